// ForwardingDirectDraw: the wrapper objects and their installation in the monitor table.
#include "forwarding_directdraw.h"

#include <wrl/client.h>

#include "fake_monitors.h"
#include "monitor/monitor_table.h"

namespace {

CreateSurfaceHook g_hook = nullptr;

// Forwards everything to the real object; CreateSurface through the installed hook.
class WrappedDirectDraw final : public IDirectDraw {
public:
    explicit WrappedDirectDraw(IDirectDraw* real) : m_real(real) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDirectDraw) {
            *out = static_cast<IDirectDraw*>(this);
            AddRef();
            return S_OK;
        }
        return m_real->QueryInterface(riid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = InterlockedDecrement(&m_refs);
        if (!left) delete this;
        return left;
    }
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
    Microsoft::WRL::ComPtr<IDirectDraw> m_real;
    LONG m_refs = 1;
};

HRESULT WINAPI WrappingDirectDrawCreate(GUID* guid, LPDIRECTDRAW* out, IUnknown* outer) {
    IDirectDraw* real = nullptr;
    const HRESULT hr = RealMonitorPlatform().directDrawCreate(guid, &real, outer);
    if (FAILED(hr) || !real) return FAILED(hr) ? hr : DDERR_GENERIC;
    *out = new WrappedDirectDraw(real);
    real->Release();  // the wrapper holds its own reference
    return DD_OK;
}

}  // namespace

void InstallForwardingDirectDraw(CreateSurfaceHook hook) {
    ResetMonitorTable();
    g_hook = hook;
    g_monitorPlatform.directDrawCreate = WrappingDirectDrawCreate;
}

void RemoveForwardingDirectDraw() {
    ResetMonitorTable();
    g_monitorPlatform = RealMonitorPlatform();
    g_hook = nullptr;
}
