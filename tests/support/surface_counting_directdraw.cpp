#include "surface_counting_directdraw.h"

#include "forwarding_directdraw.h"

namespace {

SurfaceCountingDirectDraw* g_counter = nullptr;

// Only the 32x32 creations are counted, refused or kept.
HRESULT CountingCreateSurface(IDirectDraw* real, LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out,
                              IUnknown* outer) {
    const bool icon = g_counter && desc && (desc->dwFlags & DDSD_WIDTH) &&
                      (desc->dwFlags & DDSD_HEIGHT) && desc->dwWidth == 32 && desc->dwHeight == 32;
    if (!icon) return real->CreateSurface(desc, out, outer);
    const int number = ++g_counter->iconCreations;
    for (int refused : g_counter->refuse) {
        if (refused == number) return DDERR_OUTOFMEMORY;
    }
    const HRESULT hr = real->CreateSurface(desc, out, outer);
    if (hr == DD_OK && out && *out) g_counter->created.emplace_back(*out);
    return hr;
}

}  // namespace

SurfaceCountingDirectDraw::SurfaceCountingDirectDraw() {
    g_counter = this;
    InstallForwardingDirectDraw(CountingCreateSurface);
}

SurfaceCountingDirectDraw::~SurfaceCountingDirectDraw() {
    // Before the table goes: releasing the DirectDraw objects ends their surfaces.
    created.clear();
    RemoveForwardingDirectDraw();
    g_counter = nullptr;
}

ULONG SurfaceCountingDirectDraw::OtherReferences(IDirectDrawSurface* surface) {
    surface->AddRef();
    return surface->Release() - 1;
}
