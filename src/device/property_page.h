// The capture device's property page: a plain dialog of the module shown inside
// a client's property frame (ffmpeg's -show_video_device_dialog, OBS's
// "Configure Video", GraphStudio). It edits the device's stored settings through
// IDeviceSettingsStore and nothing else; a bad value is refused in the page with
// a message and nothing is saved.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <functional>
#include <string>
#include <vector>

#include "baseclasses/unknown.h"
#include "device/device_settings.h"
#include "device/device_settings_store.h"

class CDevicePropertyPage : public CUnknown, public IPropertyPage {
public:
    // The desktop's monitors in the order the settings number them.
    using MonitorSource = std::function<std::vector<DeviceMonitor>()>;

    // resources: the module holding the dialog template.
    CDevicePropertyPage(IUnknown* outer, HINSTANCE resources, MonitorSource monitors);
    ~CDevicePropertyPage() override;

    // The factory template's creation work, with the real monitors.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result, HINSTANCE resources);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    // On the parent window while active: when the parent is a page of a property
    // sheet (as OleCreatePropertyFrame makes), the sheet's Apply and OK reach the
    // page as PSN_APPLY there, and a change enables the sheet's Apply button.
    // Wine's frame forwards neither; a frame that does calls Apply again, which
    // then finds nothing to save.
    static LRESULT CALLBACK ParentHook(HWND parent, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
    void OnCommand(WORD id, WORD code);
    // Controls from settings; no change notifications mark the page dirty.
    void Fill(const DeviceSettings& settings);
    // The checked region choice (IDC_REGION_*); the monitor when none is.
    int RegionChoice() const;
    void UpdateRegionControls();
    // Settings from the controls: false with a message naming the bad field.
    bool ReadControls(DeviceSettings* settings, std::wstring* message) const;
    // A refusal is drawn in red, anything else in the dialog's text colour.
    void SetStatus(const std::wstring& text, bool refusal = false);
    void MarkDirty();
    SIZE PageSize();

    const HINSTANCE m_resources;
    const MonitorSource m_monitors;
    Microsoft::WRL::ComPtr<IPropertyPageSite> m_site;
    Microsoft::WRL::ComPtr<IDeviceSettingsStore> m_store;
    std::vector<DeviceMonitor> m_monitorList;  // as listed in the combo, while active
    DeviceSettings m_loaded;                   // what the controls were filled with
    HWND m_dialog = nullptr;
    HWND m_parent = nullptr;  // hooked while active
    HWND m_sheet = nullptr;   // the property sheet around the parent, once it spoke
    bool m_filling = false;
    bool m_dirty = false;
    bool m_refused = false;  // the status text is a refusal
    SIZE m_size = {};
};
