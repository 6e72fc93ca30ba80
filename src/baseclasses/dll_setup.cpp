// Self-registration: the COM keys under HKCR\CLSID and the filter mapper's entries.
// A class's keys are removed only after the mapper has let go of the filter, so a
// failed unregistration never leaves a mapper entry without its server.
#include "dll_setup.h"

#include <objbase.h>
#include <strmif.h>
#include <uuids.h>
#include <wrl/client.h>

#include <cwchar>
#include <memory>
#include <new>

#include "common/com_apartment.h"
#include "common/unique_resource.h"

using Microsoft::WRL::ComPtr;

namespace {

// The mapper's answer for a filter it holds no registration of.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Longest path Windows can hand back, in characters with the terminator.
constexpr DWORD kMaxModulePath = 32768;

// "CLSID\" followed by the braced GUID text and its terminator.
constexpr size_t kClsidPrefixChars = 6;
constexpr size_t kGuidChars = 39;
constexpr size_t kClsidKeyChars = kClsidPrefixChars + kGuidChars;

// A Win32 error as an HRESULT; a missing error code must still read as a failure.
HRESULT Win32Failure(DWORD error) {
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

HRESULT NotRegisteredIsSuccess(HRESULT hr) {
    return hr == kNotRegistered ? S_OK : hr;
}

// The filter mapper in whichever form the system offers: FilterMapper2, else the
// older FilterMapper. COM stays initialised for as long as the session lives.
class MapperSession {
public:
    MapperSession() = default;
    ~MapperSession() {
        if (!m_mapper2 && !m_mapper) return;
        m_mapper2.Reset();
        m_mapper.Reset();
        CoFreeUnusedLibraries();
    }
    MapperSession(const MapperSession&) = delete;
    MapperSession& operator=(const MapperSession&) = delete;

    HRESULT Open(const RegistrationPlatform& platform) {
        // A thread already in the multithreaded apartment can still use COM.
        HRESULT hr = m_apartment.result() == RPC_E_CHANGED_MODE ? S_OK : m_apartment.result();
        if (FAILED(hr)) return hr;
        hr = platform.createObject(CLSID_FilterMapper2, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(m_mapper2.ReleaseAndGetAddressOf()));
        if (SUCCEEDED(hr) && m_mapper2) return S_OK;
        m_mapper2.Reset();
        hr = platform.createObject(CLSID_FilterMapper, IID_IFilterMapper,
                                   reinterpret_cast<void**>(m_mapper.ReleaseAndGetAddressOf()));
        if (SUCCEEDED(hr) && !m_mapper) return E_UNEXPECTED;
        return hr;
    }

    // Replaces any earlier registration of the filter by the one the record describes.
    HRESULT Register(const AMOVIESETUP_FILTER& setup) {
        const CLSID& clsid = *setup.clsID;
        if (m_mapper2) {
            m_mapper2->UnregisterFilter(nullptr, nullptr, clsid);  // there may be none
            REGFILTER2 filter = {};
            filter.dwVersion = 1;
            filter.dwMerit = setup.dwMerit;
            filter.cPins = setup.nPins;
            filter.rgPins = setup.lpPin;
            return m_mapper2->RegisterFilter(clsid, setup.strName, nullptr, nullptr, nullptr,
                                             &filter);
        }
        m_mapper->UnregisterFilter(clsid);  // there may be none
        HRESULT hr = m_mapper->RegisterFilter(clsid, setup.strName, setup.dwMerit);
        if (FAILED(hr)) return hr;
        for (UINT p = 0; p < setup.nPins; ++p) {
            hr = RegisterPin(clsid, setup.lpPin[p]);
            if (FAILED(hr)) return hr;
        }
        return hr;
    }

    HRESULT Unregister(REFCLSID clsid) {
        if (m_mapper2) return m_mapper2->UnregisterFilter(nullptr, nullptr, clsid);
        return m_mapper->UnregisterFilter(clsid);
    }

private:
    HRESULT RegisterPin(REFCLSID clsid, const AMOVIESETUP_PIN& pin) {
        HRESULT hr = m_mapper->RegisterPin(
            clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
            pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL, pin.strConnectsToPin);
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = m_mapper->RegisterPinType(clsid, pin.strName, *type.clsMajorType,
                                           *type.clsMinorType);
        }
        return hr;
    }

    ScopedComApartment m_apartment{
        COINIT_APARTMENTTHREADED};  // first member: outlives the mapper references
    ComPtr<IFilterMapper2> m_mapper2;
    ComPtr<IFilterMapper> m_mapper;
};

// The table is constant module data, but a malformed record must give an error
// before anything is written, not a null read inside the mapper.
HRESULT CheckTemplate(const CFactoryTemplate& tmpl) {
    if (!tmpl.m_ClsID || !tmpl.m_Name) return E_INVALIDARG;
    const AMOVIESETUP_FILTER* setup = tmpl.m_pAMovieSetup_Filter;
    if (!setup) return S_OK;
    if (!setup->clsID || *setup->clsID != *tmpl.m_ClsID || !setup->strName) return E_INVALIDARG;
    if (setup->nPins && !setup->lpPin) return E_INVALIDARG;
    for (UINT p = 0; p < setup->nPins; ++p) {
        const AMOVIESETUP_PIN& pin = setup->lpPin[p];
        if (!pin.strName || (pin.nMediaTypes && !pin.lpMediaType)) return E_INVALIDARG;
        for (UINT t = 0; t < pin.nMediaTypes; ++t) {
            if (!pin.lpMediaType[t].clsMajorType || !pin.lpMediaType[t].clsMinorType) {
                return E_INVALIDARG;
            }
        }
    }
    return S_OK;
}

// The module's full path; a path that does not fit is an error, never truncated.
HRESULT ReadModulePath(HINSTANCE module, std::unique_ptr<WCHAR[]>& path) {
    for (DWORD size = MAX_PATH;; size *= 2) {
        if (size > kMaxModulePath) size = kMaxModulePath;
        path.reset(new (std::nothrow) WCHAR[size]);
        if (!path) return E_OUTOFMEMORY;
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetModuleFileNameW(module, path.get(), size);
        if (length == 0) return Win32Failure(GetLastError());
        if (length < size) return S_OK;
        if (size == kMaxModulePath) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
}

HRESULT ClsidKeyName(REFCLSID clsid, WCHAR (&name)[kClsidKeyChars]) {
    wcscpy(name, L"CLSID\\");
    if (StringFromGUID2(clsid, name + kClsidPrefixChars, kGuidChars) == 0) return E_UNEXPECTED;
    return S_OK;
}

HRESULT CreateKey(HKEY parent, const WCHAR* subKey, UniqueRegKey& key) {
    LONG status = RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, key.put(), nullptr);
    return status == ERROR_SUCCESS ? S_OK : Win32Failure(status);
}

HRESULT SetString(HKEY key, const WCHAR* valueName, const WCHAR* text) {
    size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    if (bytes > MAXDWORD) return E_INVALIDARG;
    LONG status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(bytes));
    return status == ERROR_SUCCESS ? S_OK : Win32Failure(status);
}

HRESULT RegisterServer(const CFactoryTemplate& tmpl, const WCHAR* modulePath) {
    WCHAR keyName[kClsidKeyChars];
    HRESULT hr = ClsidKeyName(*tmpl.m_ClsID, keyName);
    if (FAILED(hr)) return hr;
    UniqueRegKey classKey;
    hr = CreateKey(HKEY_CLASSES_ROOT, keyName, classKey);
    if (FAILED(hr)) return hr;
    hr = SetString(classKey.get(), nullptr, tmpl.m_Name);
    if (FAILED(hr)) return hr;
    UniqueRegKey serverKey;
    hr = CreateKey(classKey.get(), L"InprocServer32", serverKey);
    if (FAILED(hr)) return hr;
    hr = SetString(serverKey.get(), nullptr, modulePath);
    if (FAILED(hr)) return hr;
    return SetString(serverKey.get(), L"ThreadingModel", L"Both");
}

// Removes the class key with everything below it, whoever added it.
HRESULT UnregisterServer(REFCLSID clsid) {
    WCHAR keyName[kClsidKeyChars];
    HRESULT hr = ClsidKeyName(clsid, keyName);
    if (FAILED(hr)) return hr;
    LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
    return Win32Failure(status);
}

bool AnyFilterSetup(const CFactoryTemplate* templates, int count) {
    for (int i = 0; i < count; ++i) {
        if (templates[i].m_pAMovieSetup_Filter) return true;
    }
    return false;
}

HRESULT RegisterAll(const CFactoryTemplate* templates, int count, const WCHAR* modulePath,
                    const RegistrationPlatform& platform) {
    for (int i = 0; i < count; ++i) {
        HRESULT hr = RegisterServer(templates[i], modulePath);
        if (FAILED(hr)) return hr;
    }
    // Classes without setup data are COM servers only; they need no mapper.
    if (!AnyFilterSetup(templates, count)) return S_OK;

    MapperSession mapper;
    HRESULT hr = mapper.Open(platform);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].m_pAMovieSetup_Filter) continue;
        hr = NotRegisteredIsSuccess(mapper.Register(*templates[i].m_pAMovieSetup_Filter));
        if (FAILED(hr)) return hr;
    }
    return hr;
}

HRESULT UnregisterAll(const CFactoryTemplate* templates, int count,
                      const RegistrationPlatform& platform) {
    if (AnyFilterSetup(templates, count)) {
        MapperSession mapper;
        HRESULT hr = mapper.Open(platform);
        if (FAILED(hr)) return hr;
        for (int i = 0; i < count; ++i) {
            if (!templates[i].m_pAMovieSetup_Filter) continue;
            hr = NotRegisteredIsSuccess(mapper.Unregister(*templates[i].m_ClsID));
            if (FAILED(hr)) return hr;
        }
    }  // the mapper is released and COM uninitialised before the keys go
    for (int i = 0; i < count; ++i) {
        HRESULT hr = UnregisterServer(*templates[i].m_ClsID);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT CreateInProcObject(REFCLSID clsid, REFIID iid, void** out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

HRESULT RegisterFactoryTemplates(HINSTANCE module, const CFactoryTemplate* templates, int count,
                                 BOOL bRegister, const RegistrationPlatform& platform) {
    if (!module || count < 0 || (count > 0 && !templates) || !platform.createObject) {
        return E_INVALIDARG;
    }
    for (int i = 0; i < count; ++i) {
        HRESULT hr = CheckTemplate(templates[i]);
        if (FAILED(hr)) return hr;
    }
    std::unique_ptr<WCHAR[]> modulePath;
    HRESULT hr = ReadModulePath(module, modulePath);
    if (FAILED(hr)) return hr;
    return bRegister ? RegisterAll(templates, count, modulePath.get(), platform)
                     : UnregisterAll(templates, count, platform);
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    // Without the module's own handle the path would name the host program.
    if (!g_hModule) return E_UNEXPECTED;
    return RegisterFactoryTemplates(g_hModule, g_Templates, g_cTemplates, bRegister);
}
