// FaultySurfaces: a forwarding IDirectDrawSurface with chosen failures, made by the
// forwarding DirectDraw objects for every offscreen surface.
#include "faulty_surfaces.h"

#include <wrl/client.h>

#include <algorithm>

#include "forwarding_directdraw.h"

namespace {

FaultySurfaces* g_faulty = nullptr;

const SurfaceFaults& Faults() {
    static const SurfaceFaults none;
    return g_faulty ? g_faulty->faults : none;
}

class FaultySurface;
// Every live wrapper, so that a wrapper passed as a blit source can be unwrapped.
std::vector<FaultySurface*> g_wrappers;

class FaultySurface final : public Forwarder<IDirectDrawSurface> {
public:
    explicit FaultySurface(IDirectDrawSurface* real) : Forwarder(real) {
        g_wrappers.push_back(this);
    }

    // The real surface behind a wrapper, or surface itself when it is none.
    static IDirectDrawSurface* Unwrap(IDirectDrawSurface* surface) {
        for (FaultySurface* w : g_wrappers) {
            if (w == surface) return w->m_real.Get();
        }
        return surface;
    }

    STDMETHODIMP AddAttachedSurface(LPDIRECTDRAWSURFACE surface) override {
        return m_real->AddAttachedSurface(Unwrap(surface));
    }
    STDMETHODIMP AddOverlayDirtyRect(LPRECT rect) override {
        return m_real->AddOverlayDirtyRect(rect);
    }
    STDMETHODIMP Blt(LPRECT dest, LPDIRECTDRAWSURFACE source, LPRECT sourceRect, DWORD flags,
                     LPDDBLTFX fx) override {
        if (Faults().lost) return DDERR_SURFACELOST;
        if (Faults().bltFails) return DDERR_GENERIC;
        return m_real->Blt(dest, Unwrap(source), sourceRect, flags, fx);
    }
    STDMETHODIMP BltBatch(LPDDBLTBATCH batch, DWORD count, DWORD flags) override {
        return m_real->BltBatch(batch, count, flags);
    }
    STDMETHODIMP BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE source, LPRECT sourceRect,
                         DWORD flags) override {
        if (Faults().lost) return DDERR_SURFACELOST;
        if (Faults().bltFails) return DDERR_GENERIC;
        return m_real->BltFast(x, y, Unwrap(source), sourceRect, flags);
    }
    STDMETHODIMP DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE surface) override {
        return m_real->DeleteAttachedSurface(flags, Unwrap(surface));
    }
    STDMETHODIMP EnumAttachedSurfaces(LPVOID context, LPDDENUMSURFACESCALLBACK callback) override {
        return m_real->EnumAttachedSurfaces(context, callback);
    }
    STDMETHODIMP EnumOverlayZOrders(DWORD flags, LPVOID context,
                                    LPDDENUMSURFACESCALLBACK callback) override {
        return m_real->EnumOverlayZOrders(flags, context, callback);
    }
    STDMETHODIMP Flip(LPDIRECTDRAWSURFACE target, DWORD flags) override {
        return m_real->Flip(Unwrap(target), flags);
    }
    STDMETHODIMP GetAttachedSurface(LPDDSCAPS caps, LPDIRECTDRAWSURFACE* out) override {
        return m_real->GetAttachedSurface(caps, out);
    }
    STDMETHODIMP GetBltStatus(DWORD flags) override { return m_real->GetBltStatus(flags); }
    STDMETHODIMP GetCaps(LPDDSCAPS caps) override { return m_real->GetCaps(caps); }
    STDMETHODIMP GetClipper(LPDIRECTDRAWCLIPPER* out) override { return m_real->GetClipper(out); }
    STDMETHODIMP GetColorKey(DWORD flags, LPDDCOLORKEY key) override {
        return m_real->GetColorKey(flags, key);
    }
    STDMETHODIMP GetDC(HDC* dc) override {
        if (Faults().lost) return DDERR_SURFACELOST;
        if (Faults().getDCFails) return DDERR_GENERIC;
        return m_real->GetDC(dc);
    }
    STDMETHODIMP GetFlipStatus(DWORD flags) override { return m_real->GetFlipStatus(flags); }
    STDMETHODIMP GetOverlayPosition(LPLONG x, LPLONG y) override {
        return m_real->GetOverlayPosition(x, y);
    }
    STDMETHODIMP GetPalette(LPDIRECTDRAWPALETTE* out) override { return m_real->GetPalette(out); }
    STDMETHODIMP GetPixelFormat(LPDDPIXELFORMAT format) override {
        return m_real->GetPixelFormat(format);
    }
    STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC desc) override {
        if (Faults().descFails) return DDERR_GENERIC;
        const HRESULT hr = m_real->GetSurfaceDesc(desc);
        if (hr == DD_OK && Faults().palettised) {
            desc->ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
            desc->ddpfPixelFormat.dwRGBBitCount = 8;
        }
        return hr;
    }
    STDMETHODIMP Initialize(LPDIRECTDRAW directDraw, LPDDSURFACEDESC desc) override {
        return m_real->Initialize(directDraw, desc);
    }
    STDMETHODIMP IsLost() override { return Faults().lost ? DDERR_SURFACELOST : m_real->IsLost(); }
    STDMETHODIMP Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE event) override {
        if (Faults().lost) return DDERR_SURFACELOST;
        if (Faults().lockFails) return DDERR_GENERIC;
        return m_real->Lock(rect, desc, flags, event);
    }
    STDMETHODIMP ReleaseDC(HDC dc) override { return m_real->ReleaseDC(dc); }
    STDMETHODIMP Restore() override { return Faults().lost ? DDERR_WRONGMODE : m_real->Restore(); }
    STDMETHODIMP SetClipper(LPDIRECTDRAWCLIPPER clipper) override {
        return m_real->SetClipper(clipper);
    }
    STDMETHODIMP SetColorKey(DWORD flags, LPDDCOLORKEY key) override {
        return m_real->SetColorKey(flags, key);
    }
    STDMETHODIMP SetOverlayPosition(LONG x, LONG y) override {
        return m_real->SetOverlayPosition(x, y);
    }
    STDMETHODIMP SetPalette(LPDIRECTDRAWPALETTE palette) override {
        return m_real->SetPalette(palette);
    }
    STDMETHODIMP Unlock(LPVOID rect) override { return m_real->Unlock(rect); }
    STDMETHODIMP UpdateOverlay(LPRECT sourceRect, LPDIRECTDRAWSURFACE dest, LPRECT destRect,
                               DWORD flags, LPDDOVERLAYFX fx) override {
        return m_real->UpdateOverlay(sourceRect, Unwrap(dest), destRect, flags, fx);
    }
    STDMETHODIMP UpdateOverlayDisplay(DWORD flags) override {
        return m_real->UpdateOverlayDisplay(flags);
    }
    STDMETHODIMP UpdateOverlayZOrder(DWORD flags, LPDIRECTDRAWSURFACE reference) override {
        return m_real->UpdateOverlayZOrder(flags, Unwrap(reference));
    }

private:
    ~FaultySurface() { g_wrappers.erase(std::find(g_wrappers.begin(), g_wrappers.end(), this)); }
};

HRESULT FaultyCreateSurface(IDirectDraw* real, LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out,
                            IUnknown* outer) {
    const bool offscreen = g_faulty && desc && out && (desc->dwFlags & DDSD_CAPS) &&
                           (desc->ddsCaps.dwCaps & DDSCAPS_OFFSCREENPLAIN);
    if (!offscreen) return real->CreateSurface(desc, out, outer);
    const int number = ++g_faulty->offscreenCreations;
    const std::vector<int>& refused = g_faulty->faults.refuseCreations;
    if (std::find(refused.begin(), refused.end(), number) != refused.end())
        return DDERR_OUTOFMEMORY;
    IDirectDrawSurface* surface = nullptr;
    const HRESULT hr = real->CreateSurface(desc, &surface, outer);
    if (hr != DD_OK || !surface) return hr != DD_OK ? hr : DDERR_GENERIC;
    Microsoft::WRL::ComPtr<FaultySurface> wrapper = MakeComObject<FaultySurface>(surface);
    surface->Release();  // the wrapper holds its own reference
    if (!wrapper) return DDERR_OUTOFMEMORY;
    *out = wrapper.Detach();
    return DD_OK;
}

}  // namespace

FaultySurfaces::FaultySurfaces() {
    g_faulty = this;
    InstallForwardingDirectDraw(FaultyCreateSurface);
}

FaultySurfaces::~FaultySurfaces() {
    RemoveForwardingDirectDraw();
    g_faulty = nullptr;
}
