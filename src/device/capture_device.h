// The capture device: a second filter class of the module that any DirectShow
// client can open with no host program. It reads its per-user settings when it
// is created and owns exactly one pin; never waits for a host. Its property
// page reaches the settings through IDeviceSettingsStore; settings saved there
// apply at the next start of the graph, the cursor and click switches at once.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "baseclasses/streams.h"
#include "device/device_list.h"
#include "device/device_settings.h"
#include "device/device_settings_store.h"
#include "grabber/screen_grabber.h"

class CDeviceStream;

class CCaptureDevice : public CSource,
                       public IPersistStream,
                       public ISpecifyPropertyPages,
                       public IDeviceSettingsStore {
public:
    // The factory's creation work; grabbers is what the pin's grabbers borrow
    // from the module, entry which device this is (its class, settings key and
    // file).
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result,
                                    const GrabberContext& grabbers,
                                    const DeviceEntry& entry = FirstDeviceEntry());
    ~CCaptureDevice() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // IPersist: the device's own class, so a saved state reopens this device.
    STDMETHODIMP GetClassID(CLSID* clsid) override { return CSource::GetClassID(clsid); }
    // IPersistStream: the settings the device runs with (device_persist.h), a
    // format chosen with IAMStreamConfig::SetFormat in place of the stored size,
    // frame rate and pixel format. Loaded settings replace that choice: an
    // unconnected pin delivers them at once, a connected one keeps its type,
    // takes the rest at its next start and the loaded format once disconnected.
    // They are not written to the settings store. IsDirty: S_OK until saved or
    // loaded, and again after SetFormat or the page changes what would be saved.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // Under no lock: the settings the device runs with (with the pin's chosen
    // format), and a replacement, from the store or, loaded, replacing the
    // chosen format too.
    DeviceSettings Settings();
    void UseSettings(const DeviceSettings& settings, bool loaded = false);
    // What Save would write has changed.
    void MarkDirty();

    // Run to Pause must stop deliveries: a live source sends nothing while
    // paused. Out of stopped the pin first makes a connection it owes (see
    // CDeviceStream::MakeOwedConnection), and Stop makes it once downstream has
    // stopped too; leaving the graph drops it.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    // A live source cannot cue: paused, it answers VFW_S_CANT_CUE.
    STDMETHODIMP GetState(DWORD milliSecsTimeout, FILTER_STATE* state) override;

    // ISpecifyPropertyPages: the device's one page.
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IDeviceSettingsStore (capture_device_settings.cpp)
    STDMETHODIMP ReadSettings(DeviceSettings* settings) override;
    STDMETHODIMP SaveSettings(const DeviceSettings* settings) override;
    STDMETHODIMP GetActiveCapture(DeviceCapture* capture) override;

private:
    CCaptureDevice(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers,
                   const DeviceEntry& entry);
    CDeviceStream* m_stream = nullptr;  // owned by the pin table of CSource
    const DeviceEntry m_entry;
    const DpiPlatform* const m_dpi;  // the module's, or null for the real one
    DeviceSettings m_settings;       // guarded by the state lock
    bool m_dirty = true;             // guarded by the state lock: never saved or loaded
};
