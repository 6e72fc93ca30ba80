// The class factory over g_Templates and the module-level COM entry points.
#include "class_factory.h"

#include <atomic>
#include <new>

HMODULE g_hModule = nullptr;

namespace {
std::atomic<LONG> g_factoryCount{0};
std::atomic<LONG> g_lockCount{0};
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* tmpl) : m_template(tmpl) {
    g_factoryCount.fetch_add(1);
}

CClassFactory::~CClassFactory() {
    g_factoryCount.fetch_sub(1);
}

LONG CClassFactory::ActiveCount() {
    return g_factoryCount.load() + g_lockCount.load();
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregating object may only ask for the inner IUnknown.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* object = NewObject(outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // Hold a reference across the lookup so a failed lookup destroys the object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, out);
    object->NonDelegatingRelease();
    return hr;
}

CUnknown* CClassFactory::NewObject(IUnknown* outer, HRESULT* result) {
    if (!m_template || !m_template->m_lpfnNew) {
        *result = E_UNEXPECTED;
        return nullptr;
    }
    return m_template->m_lpfnNew(outer, result);
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        g_lockCount.fetch_add(1);
        return S_OK;
    }
    // An unlock without a lock must not keep the module loaded for ever.
    LONG held = g_lockCount.load();
    while (held > 0 && !g_lockCount.compare_exchange_weak(held, held - 1)) {}
    return S_OK;
}

BOOL WINAPI DllEntryPoint(HINSTANCE /*instance*/, ULONG /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;

    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate* tmpl = &g_Templates[i];
        if (!tmpl->IsClassID(clsid)) continue;
        CClassFactory* factory = new (std::nothrow) CClassFactory(tmpl);
        if (!factory) return E_OUTOFMEMORY;
        *out = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    IClassFactory* runtime = nullptr;
    const HRESULT hr = GetRuntimeClassFactory(clsid, &runtime);
    if (FAILED(hr)) return hr;
    *out = runtime;
    return S_OK;
}

STDAPI DllCanUnloadNow() {
    return (CClassFactory::ActiveCount() == 0 && CUnknown::ObjectCount() == 0) ? S_OK : S_FALSE;
}
