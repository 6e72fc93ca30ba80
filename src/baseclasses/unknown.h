// Reference counting and interface lookup for every COM object of the module,
// with aggregation. Never hands out an interface without adding a reference.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

// The inner IUnknown of an object that may be aggregated.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // name: a debug name, not copied. outer: the aggregating object, or null.
    CUnknown(const char* name, IUnknown* outer);
    virtual ~CUnknown();

    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The IUnknown that the public interfaces forward to: the outer object when
    // aggregated, else this object's own non-delegating IUnknown.
    IUnknown* GetOwner() const { return m_owner; }
    const char* Name() const { return m_name; }

    // Objects alive in the process; DllCanUnloadNow answers S_FALSE while any is.
    static LONG ObjectCount() { return s_objects.load(); }

protected:
    std::atomic<LONG> m_cRef{0};

private:
    const char* m_name;
    IUnknown* m_owner;
    static std::atomic<LONG> s_objects;
};

// Hands out an interface pointer: AddRef, then store. E_POINTER for a null out.
HRESULT GetInterface(IUnknown* unknown, void** out);
// Same, for the non-delegating IUnknown of an object.
HRESULT GetInterface(INonDelegatingUnknown* unknown, void** out);

// The three IUnknown methods of an interface implemented by a CUnknown-derived
// class: they forward to the owner.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override { \
        return GetOwner()->QueryInterface(riid, out);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
