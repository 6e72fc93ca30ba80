// Self-registration of a module's factory templates with COM and the DirectShow
// filter mapper. Writes only the keys and mapper entries that the templates describe.
#pragma once

#include <windows.h>

#include "class_factory.h"

// Registers (TRUE) or unregisters (FALSE) every class of g_Templates for the module
// that g_hModule names. DllRegisterServer and DllUnregisterServer are one call of it.
// E_UNEXPECTED when g_hModule is not set (the code is not running as a loaded module).
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// CoCreateInstance of an in-process server.
HRESULT CreateInProcObject(REFCLSID clsid, REFIID iid, void** out);

// Where registration reaches COM for the filter mapper; a test replaces it to take
// the older mapper's road or to see a mapper that cannot be created.
struct RegistrationPlatform {
    HRESULT (*createObject)(REFCLSID clsid, REFIID iid, void** out) = CreateInProcObject;
};

// The work of AMovieDllRegisterServer2 for any module handle and template table.
// A malformed table (null CLSID, name or record pointer) gives E_INVALIDARG and
// nothing is written.
HRESULT RegisterFactoryTemplates(HINSTANCE module, const CFactoryTemplate* templates, int count,
                                 BOOL bRegister,
                                 const RegistrationPlatform& platform = RegistrationPlatform{});
