// The capture device in the video-capture category of the filter mapper, where
// clients (ffmpeg, OBS, browsers) look for cameras. Its COM keys are written
// with the module's other classes; this adds and removes only the category
// entry.
#pragma once

#include <windows.h>

HRESULT RegisterCaptureDevice();
// Success when there is nothing to remove.
HRESULT UnregisterCaptureDevice();

// One device's entry in the category, with its name and, when given, its
// device path; the COM class key must be written by the caller.
HRESULT RegisterDeviceEntry(REFCLSID clsid, const wchar_t* friendlyName, const wchar_t* devicePath);
HRESULT UnregisterDeviceEntry(REFCLSID clsid);
