// The capture device as the tests get it: from the built module without
// registration, with its pin and client interfaces; and the settings key saved
// and restored around a test.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>

#include "capture_module.h"

using Microsoft::WRL::ComPtr;

struct DevicePin {
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IKsPropertySet> properties;

    // The device of that class (the first device by default) through the
    // module's class factory, its pin "Capture" and both interfaces.
    HRESULT Create(const CaptureModule& module);
    HRESULT Create(const CaptureModule& module, REFCLSID clsid);
};

// IAMStreamConfig::SetFormat with the pin's current type changed to this
// subtype (its bit count and compression), size and frame time.
HRESULT SetDeviceFormat(IAMStreamConfig* config, const GUID& subtype, LONG width, LONG height,
                        REFERENCE_TIME frameTime);

// Empties HKCU\Software\QVScreenCapture\Device for a test and puts back what
// was there (values the user set in the prefix) afterwards.
class ScopedDeviceSettings {
public:
    ScopedDeviceSettings();
    ~ScopedDeviceSettings();
    ScopedDeviceSettings(const ScopedDeviceSettings&) = delete;
    ScopedDeviceSettings& operator=(const ScopedDeviceSettings&) = delete;

    void SetDword(const wchar_t* name, DWORD value);
    void SetText(const wchar_t* name, const std::wstring& text);

private:
    struct Saved;
    Saved* m_saved;
};

// A 32-bit frame of a VIDEOINFOHEADER type, bottom-up rows of width*4 bytes:
// the colour of the desktop point the frame's pixel (x, y) shows, as 0xRRGGBB.
DWORD PixelAt(const BYTE* frame, LONG width, LONG height, WORD bitCount, LONG x, LONG y);
