// Who the capture device is to clients and to the registry: its class, the
// names clients list, and where its per-user settings live. Constants only, so
// the tools can share them without linking the module.
#pragma once

#include <windows.h>

// {3F1B6C52-8D47-4E0A-9B61-2C5D7A8E4F13}
inline constexpr CLSID CLSID_QVScreenCaptureDevice = {
    0x3f1b6c52, 0x8d47, 0x4e0a, {0x9b, 0x61, 0x2c, 0x5d, 0x7a, 0x8e, 0x4f, 0x13}};

// What ffmpeg, OBS and browsers list; clients store it, so it never changes.
inline constexpr wchar_t kDeviceFriendlyName[] = L"QVScreenCapture Desktop";
inline constexpr wchar_t kDeviceDescription[] =
    L"The desktop as a video capture device, for any DirectShow client";
inline constexpr wchar_t kDevicePinName[] = L"Capture";

// Per-user settings, under HKEY_CURRENT_USER.
inline constexpr wchar_t kDeviceSettingsKey[] = L"Software\\QVScreenCapture\\Device";

// The device's property page, a class of its own that clients create from the
// list ISpecifyPropertyPages gives them.
// {036F30E5-4E56-4A02-B56B-C0229BFAAA8D}
inline constexpr CLSID CLSID_QVDevicePropertyPage = {
    0x036f30e5, 0x4e56, 0x4a02, {0xb5, 0x6b, 0xc0, 0x22, 0x9b, 0xfa, 0xaa, 0x8d}};
inline constexpr wchar_t kDevicePropertyPageName[] = L"QVScreenCapture Desktop Properties";
