/*
 * Reads a COM object's count by taking and releasing one reference.
 */
#include "ref_count.h"

ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}
