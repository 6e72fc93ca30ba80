// The cursor and click overlay: icon surfaces, the cursor blit, press detection and
// the click-ring animation, drawn into the frame surface between the copy and the
// read-back. Never blits a rectangle that is empty, inverted or off the frame's
// top-left, and never indexes an icon slot from an unchecked step.
#include "grabber/cursor_overlay.h"

#include <dshow.h>
#include <wrl/client.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "../../resources/resource.h"
#include "common/unique_resource.h"
#include "grabber/screen_grabber.h"
#include "grabber/surface_scopes.h"
#include "monitor/display_watch.h"

const WORD kIconResource[6] = {IDI_CURSOR, IDI_CLICK1, IDI_CLICK2,
                               IDI_CLICK3, IDI_CLICK4, IDI_CLICK5};

namespace {

const OverlayInput kRealInput = {GetCursorPos, GetAsyncKeyState, GetCursorInfo};

// The blit flags the overlay draws with: keyed on the image's own source key.
constexpr DWORD kBltKeyed = DDBLT_WAIT | DDBLT_KEYSRC;
constexpr DWORD kBltFastKeyed = DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT;
// Pure blue in the 24- and 32-bit layouts; the record of the scaled cursor blit
// carries it although the keyed blit uses the image surface's own key.
constexpr DWORD kBlueKey = 0xFF;

// Far inside int64_t, and exact in a double: a truncation of any product of a
// 32-bit coordinate and a scale factor lands here before it is compared.
constexpr double kTruncLimit = 9007199254740992.0;  // 2^53

// Double to integer, truncating toward zero, clamped far outside the 32-bit range
// so that a value that does not fit is still seen as not fitting.
int64_t Trunc(double value) {
    if (std::isnan(value)) return 0;
    if (value > kTruncLimit) return static_cast<int64_t>(kTruncLimit);
    if (value < -kTruncLimit) return -static_cast<int64_t>(kTruncLimit);
    return static_cast<int64_t>(value);
}

bool FitsLong(int64_t v) {
    return v >= LONG_MIN && v <= LONG_MAX;
}

struct Rect64 {
    int64_t left, top, right, bottom;
};

bool FitsLong(const Rect64& r) {
    return FitsLong(r.left) && FitsLong(r.top) && FitsLong(r.right) && FitsLong(r.bottom);
}

RECT ToRect(const Rect64& r) {
    return {static_cast<LONG>(r.left), static_cast<LONG>(r.top), static_cast<LONG>(r.right),
            static_cast<LONG>(r.bottom)};
}

LONG ClampLong(int64_t v) {
    return static_cast<LONG>(v < LONG_MIN ? LONG_MIN : v > LONG_MAX ? LONG_MAX : v);
}

void RestoreIfLost(IDirectDrawSurface* surface) {
    if (surface && surface->IsLost() != DD_OK) surface->Restore();
}

// A 32x32 offscreen surface in the frame surface's pixel format, in system memory:
// a keyed stretch from a video-memory image is filtered (Wine), which mixes the key
// colour into the ring and the outline as purple and blue fringes that the key then
// no longer removes. From system memory the stretch samples whole pixels.
Microsoft::WRL::ComPtr<IDirectDrawSurface> CreateIconSurface(IDirectDraw* directDraw,
                                                             const DDPIXELFORMAT& format) {
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = kIconSize;
    desc.dwHeight = kIconSize;
    desc.ddpfPixelFormat = format;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    Microsoft::WRL::ComPtr<IDirectDrawSurface> surface;
    if (directDraw->CreateSurface(&desc, surface.GetAddressOf(), nullptr) != DD_OK) return {};
    return surface;
}

// Scaled frame: the image's corner 16 left of and 13 above the pointer, scaled with
// the frame; clipped against the frame's edges in frame pixels. f is the image's
// own scale in desktop pixels (the pointer's monitor DPI over 96): it sizes the
// image and moves the corner with the hot spot, not the pointer's place.
CursorPlacement PlaceScaled(int64_t x, int64_t y, int64_t w, int64_t h, double sx, double sy,
                            double f) {
    CursorPlacement p = {false, 0, 0, {0, 0, kIconSize, kIconSize}, {0, 0, 0, 0}};
    const int64_t frameW = Trunc(static_cast<double>(w) * sx);
    const int64_t frameH = Trunc(static_cast<double>(h) * sy);
    const int64_t cx = Trunc((static_cast<double>(x) - 16.0 * f) * sx);
    const int64_t cy = Trunc((static_cast<double>(y) - 13.0 * f) * sy);
    // Frame pixels per image pixel.
    const double ix = sx * f, iy = sy * f;
    p.cursorX = ClampLong(cx);
    p.cursorY = ClampLong(cy);
    if (!FitsLong(cx) || !FitsLong(cy)) return p;

    const double imageW = kIconSize * ix, imageH = kIconSize * iy;
    const int64_t w32 = Trunc(imageW), h32 = Trunc(imageH);
    Rect64 d = {cx, cy, w32 + cx, h32 + cy};
    Rect64 s = {0, 0, kIconSize, kIconSize};
    if (imageW > static_cast<double>(d.right)) d.right = w32;
    if (imageH > static_cast<double>(d.bottom)) d.bottom = h32;
    if (d.left < 0) {
        if (!(imageW > static_cast<double>(-d.left))) return p;
        if (ix != 0.0) s.left = Trunc(static_cast<double>(-d.left) / ix);
        d.right += d.left;
        d.left = 0;
    }
    if (d.top < 0) {
        if (!(imageH > static_cast<double>(-d.top))) return p;
        if (iy != 0.0) s.top = Trunc(static_cast<double>(-d.top) / iy);
        d.bottom += d.top;
        d.top = 0;
    }
    // Clipped at both sides (a frame narrower than the image), the source keeps the
    // part the left clip skipped: its right edge is counted from its left one.
    if (d.right > frameW) {
        if (frameW - cx <= 0) return p;
        d.right = frameW;
        if (ix != 0.0) {
            s.right = s.left + Trunc(static_cast<double>(d.right - d.left) / ix);
            if (s.right <= s.left) s.right = s.left + 1;
            if (s.right > kIconSize) s.right = kIconSize;
        }
    }
    if (d.bottom > frameH) {
        if (frameH - cy <= 0) return p;
        d.bottom = frameH;
        if (iy != 0.0) {
            s.bottom = s.top + Trunc(static_cast<double>(d.bottom - d.top) / iy);
            if (s.bottom <= s.top) s.bottom = s.top + 1;
            if (s.bottom > kIconSize) s.bottom = kIconSize;
        }
    }
    if (!(d.bottom > d.top && d.right > d.left && d.top >= 0 && d.left >= 0)) return p;
    if (!FitsLong(d) || s.left >= s.right || s.top >= s.bottom) return p;
    p.source = ToRect(s);
    p.dest = ToRect(d);
    p.draw = true;
    return p;
}

// Unscaled frame: the image is copied to (x - 16, y - 16 + 3); the clip of its
// bottom counts those 3 rows (hence 35), and a pointer near the top loses the image
// rows that would fall on frame rows 0 to 2.
CursorPlacement PlaceUnscaled(int64_t x, int64_t y, int64_t w, int64_t h) {
    CursorPlacement p = {false, 0, 0, {0, 0, kIconSize, kIconSize}, {0, 0, 0, 0}};
    int64_t cx = x - 16, cy = y - 16;
    Rect64 s = {0, 0, kIconSize, kIconSize};
    p.cursorX = ClampLong(cx);
    p.cursorY = ClampLong(cy);
    if (cx < 0) {
        if (-cx >= kIconSize) return p;
        s.left = -cx;
        cx = 0;
    }
    if (cy < 0) {
        if (-cy >= kIconSize) return p;
        s.top = -cy;
        cy = 0;
    }
    p.cursorX = ClampLong(cx);
    p.cursorY = ClampLong(cy);
    // As in the scaled case, a part skipped at the left or top is not counted twice.
    if (cx + kIconSize > w) {
        if (w - cx <= 0) return p;
        s.right = std::min<int64_t>(kIconSize, s.left + (w - cx));
    }
    if (cy + kIconSize + 3 > h) {
        if (h - cy - 3 <= 0) return p;
        s.bottom = std::min<int64_t>(kIconSize, s.top + (h - cy - 3));
    }
    // The blit goes to cursorY + 3, which must stay a 32-bit coordinate.
    if (!FitsLong(cx) || !FitsLong(cy + 3)) return p;
    if (s.left >= s.right || s.top >= s.bottom) return p;
    p.source = ToRect(s);
    p.draw = true;
    return p;
}

}  // namespace

const OverlayInput& RealOverlayInput() {
    return kRealInput;
}

CursorPlacement PlaceCursor(const RECT& sourceRect, bool scaled, double scaleX, double scaleY,
                            POINT pointer) {
    return PlaceCursor(sourceRect, scaled, scaleX, scaleY, pointer, 1.0);
}

CursorPlacement PlaceCursor(const RECT& sourceRect, bool scaled, double scaleX, double scaleY,
                            POINT pointer, double imageScale) {
    // 64-bit throughout: a pointer far from an extreme source edge must not overflow.
    const int64_t x = int64_t{pointer.x} - sourceRect.left;
    const int64_t y = int64_t{pointer.y} - sourceRect.top;
    const int64_t w = int64_t{sourceRect.right} - sourceRect.left;
    const int64_t h = int64_t{sourceRect.bottom} - sourceRect.top;
    // Another image size is a stretch even into an unscaled frame.
    if (imageScale != 1.0) {
        if (!scaled) scaleX = scaleY = 1.0;
        return PlaceScaled(x, y, w, h, scaleX, scaleY, imageScale);
    }
    return scaled ? PlaceScaled(x, y, w, h, scaleX, scaleY, 1.0) : PlaceUnscaled(x, y, w, h);
}

RECT PlaceScaledClick(const RECT& cursorDest) {
    int64_t top = int64_t{cursorDest.top} - 3;
    if (top >= -3 && top <= -1) top = 0;
    const int64_t bottom = int64_t{cursorDest.bottom} - 3;
    return {cursorDest.left, ClampLong(top), cursorDest.right, ClampLong(bottom)};
}

bool IsDrawableRect(const RECT& r) {
    return r.bottom > r.top && r.right > r.left && r.top >= 0 && r.left >= 0;
}

bool PureBlueKey(const DDPIXELFORMAT& format, DWORD* key) {
    constexpr DWORD kIndexed = DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED4 |
                               DDPF_PALETTEINDEXED8 | DDPF_PALETTEINDEXEDTO8;
    if (!(format.dwFlags & DDPF_RGB) || (format.dwFlags & kIndexed)) return false;
    const DWORD bits = format.dwRGBBitCount;
    if (bits != 16 && bits != 24 && bits != 32) return false;
    DWORD blue = format.dwBBitMask;
    // A 24- or 32-bit RGB format that names no masks has the usual ones.
    if (!blue && !format.dwRBitMask && !format.dwGBitMask && bits != 16) blue = kBlueKey;
    if (!blue) return false;
    *key = blue;
    return true;
}

void ScreenGrabber::LoadIconSurfaces() {
    if (!m_directDraw || !m_frameSurface) return;
    // A failed earlier attempt left the slots it had made: this one makes all six anew.
    for (auto& icon : m_iconSurfaces) icon.Reset();

    // The icon surfaces take the frame surface's format, so its key is theirs.
    DDSURFACEDESC frameDesc = {};
    frameDesc.dwSize = sizeof(frameDesc);
    if (m_frameSurface->GetSurfaceDesc(&frameDesc) != DD_OK) return;
    DWORD key = 0;
    if (!PureBlueKey(frameDesc.ddpfPixelFormat, &key)) return;

    RestoreIfLost(m_primarySurface);
    static const int kLoadOrder[6] = {1, 2, 3, 4, 5, 0};
    for (int slot : kLoadOrder) {
        const UniqueIcon icon(
            LoadIconW(m_context.iconModule, MAKEINTRESOURCEW(kIconResource[slot])));
        Microsoft::WRL::ComPtr<IDirectDrawSurface> surface =
            CreateIconSurface(m_directDraw, frameDesc.ddpfPixelFormat);
        if (!surface) return;
        // Filled with the key first: a slot whose image cannot be drawn stays
        // transparent instead of showing whatever the new surface held.
        DDBLTFX fill = {};
        fill.dwSize = sizeof(fill);
        fill.dwFillColor = key;
        surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
        DDCOLORKEY colourKey = {key, key};
        surface->SetColorKey(DDCKEY_SRCBLT, &colourKey);
        if (icon.get()) {
            ScopedSurfaceDC dc(surface.Get());
            if (dc) DrawIcon(dc.Get(), 0, 0, icon.get());
        }
        m_iconSurfaces[slot] = surface;
    }
    m_iconsLoaded = true;
}

void ScreenGrabber::DrawCursor() {
    for (auto& icon : m_iconSurfaces) RestoreIfLost(icon.Get());
    POINT pointer = {};
    // Without a pointer position there is nothing to place.
    if (!m_context.input.getCursorPos(&pointer)) return;
    const double imageScale = CursorScaleAt(pointer);
    if (imageScale > 1.0 && DrawSharpOnSurface(pointer, imageScale)) return;
    const CursorPlacement placement =
        PlaceCursor(m_sourceRect, m_scaled, m_scaleX, m_scaleY, pointer, imageScale);
    m_cursorX = placement.cursorX;
    m_cursorY = placement.cursorY;
    if (!m_iconSurfaces[0] || !placement.draw) return;

    RECT source = placement.source;
    if (m_scaled || imageScale != 1.0) {
        RECT dest = placement.dest;
        DDBLTFX fx = {};
        fx.dwSize = sizeof(fx);
        fx.ddckSrcColorkey.dwColorSpaceLowValue = kBlueKey;
        fx.ddckSrcColorkey.dwColorSpaceHighValue = kBlueKey;
        m_frameSurface->Blt(&dest, m_iconSurfaces[0].Get(), &source, kBltKeyed, &fx);
        if (m_showClicks) DrawClickScaled(dest, source, fx);
        return;
    }
    m_frameSurface->BltFast(m_cursorX, m_cursorY + 3, m_iconSurfaces[0].Get(), &source,
                            kBltFastKeyed);
    if (m_showClicks) DrawClick(source);
}

void ScreenGrabber::DetectClick(const RECT& source, const RECT* dest) {
    if (!PollPress()) return;
    m_clickStep = 1;
    m_clickActive = true;
    m_clickSharp = false;
    m_clickX = m_cursorX;
    m_clickY = m_cursorY;
    m_clickSourceRect = source;
    if (dest) {
        m_clickDestRect = PlaceScaledClick(*dest);
        if (!IsDrawableRect(m_clickDestRect)) m_clickActive = false;
    }
    if (!IsDrawableRect(m_clickSourceRect)) m_clickActive = false;
}

void ScreenGrabber::DrawClick(const RECT& source) {
    DetectClick(source, nullptr);
    // A ring drawn at a scale is not stretched or copied here.
    if (!m_clickActive || m_waitForRelease || m_clickSharp) return;
    if (m_clickStep < 1 || m_clickStep > 5) {
        m_clickStep = 0;
        return;
    }
    const LONG ring = m_clickStep++;
    if (!m_iconSurfaces[ring]) return;
    m_frameSurface->BltFast(m_clickX, m_clickY, m_iconSurfaces[ring].Get(), &m_clickSourceRect,
                            kBltFastKeyed);
}

void ScreenGrabber::DrawClickScaled(const RECT& dest, const RECT& source, DDBLTFX& fx) {
    DetectClick(source, &dest);
    if (!m_clickActive || m_waitForRelease || m_clickSharp) return;
    if (m_clickStep < 1 || m_clickStep > 5) {
        m_clickStep = 0;
        m_clickActive = false;
        return;
    }
    const LONG ring = m_clickStep++;
    if (!m_iconSurfaces[ring]) return;
    m_frameSurface->Blt(&m_clickDestRect, m_iconSurfaces[ring].Get(), &m_clickSourceRect, kBltKeyed,
                        &fx);
}

double ScreenGrabber::CursorScaleAt(POINT pointer) {
    // The layout the display watch gave holds the monitors: no display call. A
    // pointer outside them all (a layout a moment old) takes the nearest one.
    HMONITOR monitor = nullptr;
    LONGLONG nearest = -1;
    for (const LayoutMonitor& m : m_layout->monitors) {
        const LONGLONG dx = pointer.x < m.rect.left     ? m.rect.left - pointer.x
                            : pointer.x >= m.rect.right ? pointer.x - m.rect.right + 1
                                                        : 0;
        const LONGLONG dy = pointer.y < m.rect.top       ? m.rect.top - pointer.y
                            : pointer.y >= m.rect.bottom ? pointer.y - m.rect.bottom + 1
                                                         : 0;
        const LONGLONG distance = dx * dx + dy * dy;
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            monitor = m.handle;
        }
        if (distance == 0) break;
    }
    return m_pointerDpi.At(pointer, monitor, GetTickCount64());
}

OverlayState ScreenGrabber::GetOverlayState() const {
    return {m_cursorX,       m_cursorY,   m_clickX,      m_clickY,     m_clickSourceRect,
            m_clickDestRect, m_clickStep, m_clickActive, m_buttonDown, m_waitForRelease};
}
