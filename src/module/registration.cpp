// Self-registration entry points, called by a registration tool such as regsvr32.
// They hand over to the base-class layer's registration routine, and add the
// capture device to the video-capture category.
#include <windows.h>

#include "baseclasses/dll_setup.h"
#include "device/device_registration.h"

STDAPI DllRegisterServer() {
    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    return RegisterCaptureDevice();
}

STDAPI DllUnregisterServer() {
    // The category entry goes first, while the device's class keys still exist.
    const HRESULT hr = UnregisterCaptureDevice();
    if (FAILED(hr)) return hr;
    return AMovieDllRegisterServer2(FALSE);
}
