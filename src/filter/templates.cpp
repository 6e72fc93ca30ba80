// The module's factory-template table.
#include "baseclasses/class_factory.h"
#include "QVScreenCapture.h"

namespace {
CUnknown* CreateNothing(IUnknown*, HRESULT* result) {
    if (result) *result = E_NOTIMPL;
    return nullptr;
}
}  // namespace

const CFactoryTemplate g_Templates[] = {
    {QV_FILTER_NAME, &CLSID_QVScreenCapture, CreateNothing, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
