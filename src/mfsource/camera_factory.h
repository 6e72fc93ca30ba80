// The camera source as the module makes it for COM: Media Foundation's real
// calls, the frame ring's feed and the device's stored settings. Includes no
// Media Foundation header, so the module's table needs none.
#pragma once

#include <windows.h>

#include "baseclasses/unknown.h"

// The class's name under HKCR\CLSID (its class: CLSID_QVCameraSource, ring/camera_link.h).
inline constexpr wchar_t kCameraSourceName[] = L"QVScreenCapture Camera Source";

// The factory template's creation function. HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
// where the system has no Media Foundation.
CUnknown* CreateCameraSourceObject(IUnknown* outer, HRESULT* result);
