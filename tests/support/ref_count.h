// The reference count of a COM object, for tests that check who holds references
// to a stand-in they own.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Out of line, so that the compiler never sees a Release it could follow into a
// stand-in's delete.
ULONG RefCount(IUnknown* object);
