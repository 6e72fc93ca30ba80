// ForwardingDirectDraw: the wrapper objects and their installation in the monitor table.
#include "forwarding_directdraw.h"

#include <wrl/client.h>

#include <memory>

#include "fake_monitors.h"
#include "monitor/monitor_table.h"
#include "test_grabbers.h"

namespace {

CreateSurfaceHook g_hook = nullptr;

// Forwards everything to the real object; CreateSurface through the installed hook.
class WrappedDirectDraw final : public Forwarder<IDirectDraw> {
public:
    explicit WrappedDirectDraw(IDirectDraw* real) : Forwarder(real) {}

    STDMETHODIMP CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out,
                               IUnknown* outer) override {
        if (!g_hook) return m_real->CreateSurface(desc, out, outer);
        return g_hook(m_real.Get(), desc, out, outer);
    }
    STDMETHODIMP Compact() override { return m_real->Compact(); }
    STDMETHODIMP CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* out, IUnknown* outer) override {
        return m_real->CreateClipper(flags, out, outer);
    }
    STDMETHODIMP CreatePalette(DWORD flags, LPPALETTEENTRY colours, LPDIRECTDRAWPALETTE* out,
                               IUnknown* outer) override {
        return m_real->CreatePalette(flags, colours, out, outer);
    }
    STDMETHODIMP DuplicateSurface(LPDIRECTDRAWSURFACE surface, LPDIRECTDRAWSURFACE* out) override {
        return m_real->DuplicateSurface(surface, out);
    }
    STDMETHODIMP EnumDisplayModes(DWORD flags, LPDDSURFACEDESC desc, LPVOID context,
                                  LPDDENUMMODESCALLBACK callback) override {
        return m_real->EnumDisplayModes(flags, desc, context, callback);
    }
    STDMETHODIMP EnumSurfaces(DWORD flags, LPDDSURFACEDESC desc, LPVOID context,
                              LPDDENUMSURFACESCALLBACK callback) override {
        return m_real->EnumSurfaces(flags, desc, context, callback);
    }
    STDMETHODIMP FlipToGDISurface() override { return m_real->FlipToGDISurface(); }
    STDMETHODIMP GetCaps(LPDDCAPS driver, LPDDCAPS hel) override {
        return m_real->GetCaps(driver, hel);
    }
    STDMETHODIMP GetDisplayMode(LPDDSURFACEDESC desc) override {
        return m_real->GetDisplayMode(desc);
    }
    STDMETHODIMP GetFourCCCodes(LPDWORD count, LPDWORD codes) override {
        return m_real->GetFourCCCodes(count, codes);
    }
    STDMETHODIMP GetGDISurface(LPDIRECTDRAWSURFACE* out) override {
        return m_real->GetGDISurface(out);
    }
    STDMETHODIMP GetMonitorFrequency(LPDWORD frequency) override {
        return m_real->GetMonitorFrequency(frequency);
    }
    STDMETHODIMP GetScanLine(LPDWORD line) override { return m_real->GetScanLine(line); }
    STDMETHODIMP GetVerticalBlankStatus(WINBOOL* inBlank) override {
        return m_real->GetVerticalBlankStatus(inBlank);
    }
    STDMETHODIMP Initialize(GUID* guid) override { return m_real->Initialize(guid); }
    STDMETHODIMP RestoreDisplayMode() override { return m_real->RestoreDisplayMode(); }
    STDMETHODIMP SetCooperativeLevel(HWND window, DWORD flags) override {
        return m_real->SetCooperativeLevel(window, flags);
    }
    STDMETHODIMP SetDisplayMode(DWORD width, DWORD height, DWORD bpp) override {
        return m_real->SetDisplayMode(width, height, bpp);
    }
    STDMETHODIMP WaitForVerticalBlank(DWORD flags, HANDLE event) override {
        return m_real->WaitForVerticalBlank(flags, event);
    }

private:
    ~WrappedDirectDraw() = default;
};

HRESULT WINAPI WrappingDirectDrawCreate(GUID* guid, LPDIRECTDRAW* out, IUnknown* outer) {
    IDirectDraw* real = nullptr;
    const HRESULT hr = RealMonitorPlatform().directDrawCreate(guid, &real, outer);
    if (FAILED(hr) || !real) return FAILED(hr) ? hr : DDERR_GENERIC;
    Microsoft::WRL::ComPtr<WrappedDirectDraw> wrapper = MakeComObject<WrappedDirectDraw>(real);
    real->Release();  // the wrapper holds its own reference
    if (!wrapper) return DDERR_OUTOFMEMORY;
    *out = wrapper.Detach();
    return DD_OK;
}

// The table whose DirectDraw objects are wrapped, while installed.
std::unique_ptr<MonitorCtrl> g_table;

}  // namespace

void InstallForwardingDirectDraw(CreateSurfaceHook hook) {
    RemoveForwardingDirectDraw();
    g_hook = hook;
    MonitorPlatform platform = RealMonitorPlatform();
    platform.directDrawCreate = WrappingDirectDrawCreate;
    g_table = std::make_unique<MonitorCtrl>(platform);
    SetTestMonitors(g_table.get());
}

void RemoveForwardingDirectDraw() {
    if (!g_table) return;
    ResetMonitorTable(*g_table);
    SetTestMonitors(nullptr);
    g_table.reset();
    g_hook = nullptr;
}
