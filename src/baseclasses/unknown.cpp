// Reference counting and interface lookup shared by every COM object of the module.
#include "unknown.h"

std::atomic<LONG> CUnknown::s_objects{0};

namespace {

// The non-delegating IUnknown seen through the IUnknown vtable layout: both have
// QueryInterface, AddRef and Release in slots 0 to 2.
IUnknown* AsUnknown(INonDelegatingUnknown* inner) {
    return reinterpret_cast<IUnknown*>(inner);
}

}  // namespace

CUnknown::CUnknown(const char* name, IUnknown* outer)
    : m_name(name), m_owner(outer ? outer : AsUnknown(this)) {
    s_objects.fetch_add(1);
}

CUnknown::~CUnknown() {
    s_objects.fetch_sub(1);
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(static_cast<INonDelegatingUnknown*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1) + 1);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    LONG left = m_cRef.fetch_sub(1) - 1;
    if (left == 0) {
        // Guard against a re-entrant AddRef/Release pair from the destructor.
        m_cRef.store(1);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 1);
}

HRESULT GetInterface(IUnknown* unknown, void** out) {
    if (!out) return E_POINTER;
    *out = unknown;
    unknown->AddRef();
    return S_OK;
}

HRESULT GetInterface(INonDelegatingUnknown* unknown, void** out) {
    return GetInterface(AsUnknown(unknown), out);
}
