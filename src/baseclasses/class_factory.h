// The module's class factory over the factory-template table, and the module-level
// entry points that the base-class layer provides. Creates only what the table lists.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "setup_data.h"
#include "unknown.h"

typedef CUnknown* (*LPFNNewCOMObject)(IUnknown* outer, HRESULT* result);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return m_ClsID && *m_ClsID == clsid; }
};

// Defined by the module: its table of creatable classes.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// The module's instance handle: DllMain writes it on every call; registration names
// the module's file through it and the overlay loads its icons from it.
extern HMODULE g_hModule;

// Defined by the module: a factory for a class its table does not list (one
// made at run time), or CLASS_E_CLASSNOTAVAILABLE.
HRESULT GetRuntimeClassFactory(REFCLSID clsid, IClassFactory** factory);

class CClassFactory : public IClassFactory {
public:
    // A derived factory of a run-time class passes no template and makes its
    // objects in NewObject; it is counted for DllCanUnloadNow all the same.
    explicit CClassFactory(const CFactoryTemplate* tmpl);
    virtual ~CClassFactory();

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

    // Factories alive plus server locks; DllCanUnloadNow answers S_FALSE while > 0.
    static LONG ActiveCount();

protected:
    // One new object with no reference taken yet, or null with *result saying why;
    // by default the template's creation function.
    virtual CUnknown* NewObject(IUnknown* outer, HRESULT* result);

private:
    LONG m_cRef = 1;
    const CFactoryTemplate* m_template;
};

// Entry of the base-class layer, called by DllMain.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);
STDAPI DllCanUnloadNow();
