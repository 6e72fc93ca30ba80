// The capture device: a second filter class of the module that any DirectShow
// client can open with no host program. It reads its per-user settings when it
// is created and owns exactly one pin; never waits for a host. Its property
// page reaches the settings through IDeviceSettingsStore; settings saved there
// apply at the next start of the graph, the cursor and click switches at once.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "baseclasses/streams.h"
#include "device/device_settings_store.h"
#include "grabber/screen_grabber.h"

class CDeviceStream;

class CCaptureDevice : public CSource, public ISpecifyPropertyPages, public IDeviceSettingsStore {
public:
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // The factory template's creation work; grabbers is what the pin's grabbers
    // borrow from the module.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result,
                                    const GrabberContext& grabbers);
    ~CCaptureDevice() override;

    // Run to Pause must stop deliveries: a live source sends nothing while
    // paused.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    // A live source cannot cue: paused, it answers VFW_S_CANT_CUE.
    STDMETHODIMP GetState(DWORD milliSecsTimeout, FILTER_STATE* state) override;

    // ISpecifyPropertyPages: the device's one page.
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IDeviceSettingsStore (capture_device_settings.cpp)
    STDMETHODIMP ReadSettings(DeviceSettings* settings) override;
    STDMETHODIMP SaveSettings(const DeviceSettings* settings) override;
    STDMETHODIMP GetActiveCapture(DeviceCapture* capture) override;

private:
    CCaptureDevice(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers);
    // The stored settings resolved against the monitors present now; bad values
    // are logged once.
    DeviceCapture LoadCapture();
    // Under the state lock, while stopped: the pin takes the stored settings.
    void ApplyStoredSettings();

    CDeviceStream* m_stream = nullptr;  // owned by the pin table of CSource
    bool m_settingsChanged = false;     // guarded by the state lock: saved while not stopped
};
