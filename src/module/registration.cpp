// Self-registration entry points, called by a registration tool such as regsvr32.
// They hand over to the base-class layer's registration routine, and add the
// capture devices to the video-capture category: the first one, and again every
// device added by name, at this module's path.
#include <windows.h>

#include <string>

#include "baseclasses/class_factory.h"
#include "baseclasses/dll_setup.h"
#include "device/device_list.h"
#include "device/device_registration.h"

namespace {
std::wstring ModulePath() {
    std::wstring path(32768, L'\0');
    const DWORD chars = GetModuleFileNameW(g_hModule, &path[0], static_cast<DWORD>(path.size()));
    path.resize(chars < path.size() ? chars : 0);
    return path;
}
}  // namespace

STDAPI DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    hr = RegisterCaptureDevice();
    if (FAILED(hr)) return hr;
    const std::wstring path = ModulePath();
    if (path.empty()) return E_UNEXPECTED;
    return RegisterAddedDevices(path);
}

STDAPI DllUnregisterServer() {
    // The category entries go first, while the devices' class keys still exist.
    HRESULT hr = UnregisterAddedDevices();
    if (FAILED(hr)) return hr;
    hr = UnregisterCaptureDevice();
    if (FAILED(hr)) return hr;
    return AMovieDllRegisterServer2(FALSE);
}
