// The capture device's settings as its property page reaches them: a small
// in-process interface of the device (never marshalled, so it may pass C++
// records). The device decides where its settings live; the page only reads and
// writes through this.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "device/device_list.h"
#include "device/device_settings.h"

// {FDBD43CB-0C6D-46D9-981F-42977DD141E8}
inline constexpr IID IID_IDeviceSettingsStore = {
    0xfdbd43cb, 0x0c6d, 0x46d9, {0x98, 0x1f, 0x42, 0x97, 0x7d, 0xd1, 0x41, 0xe8}};

struct IDeviceSettingsStore : public IUnknown {
    // The settings as stored now: what the next start of the graph runs with.
    virtual HRESULT STDMETHODCALLTYPE ReadSettings(DeviceSettings* settings) = 0;
    // Checks and stores the settings. E_INVALIDARG, with nothing written, for a
    // value out of range; a failed write gives its Win32 error as an HRESULT. The
    // cursor and click switches reach a running device at once, the rest at the
    // next start of the graph.
    virtual HRESULT STDMETHODCALLTYPE SaveSettings(const DeviceSettings* settings) = 0;
    // What the pin captures with now.
    virtual HRESULT STDMETHODCALLTYPE GetActiveCapture(DeviceCapture* capture) = 0;
};
// So that __uuidof, IID_PPV_ARGS and ComPtr::As know it.
__CRT_UUID_DECL(IDeviceSettingsStore, 0xfdbd43cb, 0x0c6d, 0x46d9, 0x98, 0x1f, 0x42, 0x97, 0x7d,
                0xd1, 0x41, 0xe8)

// Whether every field of a settings record lies in the ranges the store keeps.
bool DeviceSettingsInRange(const DeviceSettings& settings);

// Writes every value of the record to the device's store: its settings file
// when it has one, else its registry key. A value the record does not hold is
// removed: a monitor choice removes a stored region, and a record without a
// window or a followed region removes those, so the store ends with exactly the
// region kind the record names (a window drops a followed region; the monitor
// and region stay beneath either as they are). The screen read is not the page's
// to set: it stays as stored. Win32 error codes; checks nothing.
LONG WriteDeviceSettingsOf(const DeviceEntry& entry, const DeviceSettings& settings);
