// The capture device's entry in CLSID_VideoInputDeviceCategory, through
// IFilterMapper2. Never touches the entries of other classes.
#include "device/device_registration.h"

#include <dshow.h>
#include <uuids.h>
#include <wrl/client.h>

#include <cwchar>
#include <string>

#include "common/com_apartment.h"
#include "common/unique_resource.h"
#include "device/device_identity.h"

using Microsoft::WRL::ComPtr;

namespace {

const REGPINTYPES kDevicePinTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
};

const REGFILTERPINS kDevicePins[] = {{
    const_cast<LPWSTR>(kDevicePinName),  // the record's field is not const; never written
    FALSE,                               // rendered
    TRUE,                                // output
    FALSE,                               // zero instances allowed
    FALSE,                               // many instances allowed
    &CLSID_NULL,
    nullptr,
    sizeof(kDevicePinTypes) / sizeof(kDevicePinTypes[0]),
    kDevicePinTypes,
}};

// The mapper's answer for an entry it does not hold.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT OpenMapper(ComPtr<IFilterMapper2>* mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(mapper->ReleaseAndGetAddressOf()));
}

std::wstring InstanceKey(REFCLSID clsid) {
    wchar_t category[39] = {};
    wchar_t device[39] = {};
    StringFromGUID2(CLSID_VideoInputDeviceCategory, category, 39);
    StringFromGUID2(clsid, device, 39);
    return std::wstring(L"CLSID\\") + category + L"\\Instance\\" + device;
}

void SetText(HKEY key, const wchar_t* name, const wchar_t* text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

}  // namespace

HRESULT RegisterCaptureDevice() {
    return RegisterDeviceEntry(CLSID_QVScreenCaptureDevice, kDeviceFriendlyName, nullptr);
}

HRESULT UnregisterCaptureDevice() {
    return UnregisterDeviceEntry(CLSID_QVScreenCaptureDevice);
}

HRESULT RegisterDeviceEntry(REFCLSID clsid, const wchar_t* friendlyName,
                            const wchar_t* devicePath) {
    ScopedComApartment apartment(COINIT_APARTMENTTHREADED);
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = OpenMapper(&mapper);
    if (FAILED(hr)) return hr;
    // A stale entry (an older path, other pins) is replaced.
    mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, clsid);

    REGFILTER2 filter = {};
    filter.dwVersion = 1;
    filter.dwMerit = MERIT_DO_NOT_USE;
    filter.cPins = sizeof(kDevicePins) / sizeof(kDevicePins[0]);
    filter.rgPins = kDevicePins;
    hr = mapper->RegisterFilter(clsid, friendlyName, nullptr, &CLSID_VideoInputDeviceCategory,
                                nullptr, &filter);
    if (FAILED(hr)) return hr;

    // Clients that show more than the name read the description from the entry;
    // some tell devices apart by their path.
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKey(clsid).c_str(), 0, KEY_SET_VALUE, &raw) ==
        ERROR_SUCCESS) {
        UniqueRegKey key(raw);
        SetText(key.get(), L"Description", kDeviceDescription);
        if (devicePath) SetText(key.get(), L"DevicePath", devicePath);
    }
    return S_OK;
}

HRESULT UnregisterDeviceEntry(REFCLSID clsid) {
    ScopedComApartment apartment(COINIT_APARTMENTTHREADED);
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = OpenMapper(&mapper);
    if (FAILED(hr)) return hr;
    hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, clsid);
    if (hr == kNotRegistered || hr == S_FALSE) return S_OK;
    if (FAILED(hr)) {
        // Some mappers report a missing entry differently: absent is success.
        UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKey(clsid).c_str(), 0, KEY_READ, key.put()) !=
            ERROR_SUCCESS)
            return S_OK;
    }
    return hr;
}
