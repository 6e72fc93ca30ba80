// ScreenGrabber: geometry, display selection and the frame grab. Never releases the
// DirectDraw object or primary surface it borrows from the monitor table, and never
// uses them once its use of the table is given back.
#include "grabber/screen_grabber.h"

#include <dshow.h>

#include <algorithm>
#include <climits>
#include <string>

#include "QVScreenCapture.h"
#include "common/critsec.h"
#include "duplication/duplication_controller.h"
#include "grabber/frame_layout.h"
#include "grabber/surface_scopes.h"
#include "log/log.h"
#include "monitor/display_watch.h"
#include "monitor/monitor_table.h"

namespace {

int64_t Width(const RECT& r) {
    return int64_t{r.right} - r.left;
}
int64_t Height(const RECT& r) {
    return int64_t{r.bottom} - r.top;
}

bool FitsLong(int64_t v) {
    return v >= LONG_MIN && v <= LONG_MAX;
}

void RestoreIfLost(IDirectDrawSurface* surface) {
    if (surface && surface->IsLost() != DD_OK) surface->Restore();
}

// The size a frame of the destination rectangle occupies, or false when the
// rectangle gives no frame at all.
bool FrameSize(const RECT& dest, LONG* width, LONG* height) {
    const int64_t w = Width(dest), h = Height(dest);
    if (w <= 0 || h <= 0 || w > LONG_MAX || h > LONG_MAX) return false;
    *width = static_cast<LONG>(w);
    *height = static_cast<LONG>(h);
    return true;
}

// Bit count and masks of an RGB surface; 0 bits for one the conversion cannot read
// (palettised, YUV), which then gives a black frame.
void DescribePixels(const DDPIXELFORMAT& format, SourceImage* image) {
    const bool rgb = (format.dwFlags & DDPF_RGB) && !(format.dwFlags & DDPF_PALETTEINDEXED8);
    image->bitCount = rgb ? format.dwRGBBitCount : 0;
    image->redMask = format.dwRBitMask;
    image->greenMask = format.dwGBitMask;
    image->blueMask = format.dwBBitMask;
}

// dshow.h forbids the stream classes here: the text is put together by hand.
std::wstring RegionTextOf(const RECT& r) {
    return std::to_wstring(r.left) + L',' + std::to_wstring(r.top) + L',' +
           std::to_wstring(r.right) + L',' + std::to_wstring(r.bottom) + L" (" +
           std::to_wstring(Width(r)) + L'x' + std::to_wstring(Height(r)) + L')';
}

}  // namespace

bool FindVisiblePart(const RECT& source, const RECT& bounds, LONG w, LONG h, VisiblePart* out) {
    const int64_t sl = source.left, st = source.top, sr = source.right, sb = source.bottom;
    const int64_t l = std::max<int64_t>(sl, bounds.left), t = std::max<int64_t>(st, bounds.top);
    const int64_t r = std::min<int64_t>(sr, bounds.right);
    const int64_t b = std::min<int64_t>(sb, bounds.bottom);
    if (l >= r || t >= b || w <= 0 || h <= 0) return false;
    const int64_t sw = sr - sl, sh = sb - st;  // below 2^33: the products stay small
    const int64_t fl = (l - sl) * w / sw, ft = (t - st) * h / sh;
    const int64_t fr = std::min<int64_t>(w, ((r - sl) * w + sw - 1) / sw);
    const int64_t fb = std::min<int64_t>(h, ((b - st) * h + sh - 1) / sh);
    if (fl >= fr || ft >= fb) return false;
    out->source = {static_cast<LONG>(l), static_cast<LONG>(t), static_cast<LONG>(r),
                   static_cast<LONG>(b)};
    out->frame = {static_cast<LONG>(fl), static_cast<LONG>(ft), static_cast<LONG>(fr),
                  static_cast<LONG>(fb)};
    return true;
}

bool VisibleOnDesktop(const RECT& source, RECT* visible) {
    const int64_t x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int64_t left = std::max<int64_t>(source.left, x);
    const int64_t top = std::max<int64_t>(source.top, y);
    const int64_t right = std::min<int64_t>(source.right, x + GetSystemMetrics(SM_CXVIRTUALSCREEN));
    const int64_t bottom =
        std::min<int64_t>(source.bottom, y + GetSystemMetrics(SM_CYVIRTUALSCREEN));
    if (left >= right || top >= bottom) return false;
    *visible = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                static_cast<LONG>(bottom)};
    return true;
}

ScreenGrabber::ScreenGrabber(const GrabberContext& context, LONG width, LONG height)
    : m_context(context),
      m_subtype(MEDIASUBTYPE_RGB24),
      m_layout(new DisplayLayout()),
      m_pointerDpi(context.dpi) {
    m_sourceRect = {0, 0, width, height};
    m_configuredSource = m_sourceRect;
    m_destRect = m_sourceRect;
    UpdateScale();
    if (m_context.display) m_context.display->AddUser();
    if (m_context.duplication) m_context.duplication->AddUser();
    m_setDpiContext = (m_context.dpi ? *m_context.dpi : RealDpiPlatform()).resolve();
}

ScreenGrabber::~ScreenGrabber() {
    m_screenReader.Reset();
    m_readBackDib.Reset();
    m_sourceSurface.Reset();
    m_frameSurface.Reset();
    for (auto& icon : m_iconSurfaces) icon.Reset();
    m_primarySurface = nullptr;
    m_directDraw = nullptr;
    if (m_holdsMonitorUse) m_context.monitors->ReleaseMonitors();
    if (m_context.display) m_context.display->RemoveUser();
    if (m_context.duplication) m_context.duplication->RemoveUser();
}

void ScreenGrabber::SetSourceRect(const RECT& rect) {
    m_sourceRect = rect;
    m_screenAreaKnown = false;
    m_configuredSource = rect;
    m_onFallback = false;
    UpdateScale();
}

void ScreenGrabber::SetSourceRect(LONG left, LONG top, LONG right, LONG bottom) {
    SetSourceRect(RECT{left, top, right, bottom});
}

void ScreenGrabber::MoveSource(const RECT& rect) {
    const bool sameSize =
        Width(rect) == Width(m_sourceRect) && Height(rect) == Height(m_sourceRect);
    SetSourceRect(rect);
    if (m_route != ReadRoute::DirectDraw) return;
    if (!sameSize) m_sourceSurface.Reset();
    // Without multi-monitor mode the first monitor's objects read any source.
    if (!m_multiMonitor || !m_context.monitors || !m_directDraw) return;
    IDirectDraw* holder = nullptr;
    {
        MonitorCtrl* monitors = m_context.monitors;
        CAutoLock lock(&monitors->Lock());
        RECT visible = {};
        if (monitors->FindMonitorForRect(&m_sourceRect, &holder) != 0 &&
            (!VisibleOnDesktop(m_sourceRect, &visible) ||
             monitors->FindMonitorForRect(&visible, &holder) != 0))
            holder = nullptr;
    }
    if (holder == m_directDraw) return;
    DropSurfaces();
    SelectDisplay(m_subtype);
}

void ScreenGrabber::DropSurfaces() {
    m_sourceSurface.Reset();
    m_frameSurface.Reset();
    for (auto& icon : m_iconSurfaces) icon.Reset();
    m_iconsLoaded = false;
    m_primarySurface = nullptr;
    m_directDraw = nullptr;
}

void ScreenGrabber::SetDestRect(const RECT& rect) {
    m_destRect = rect;
    UpdateScale();
}

void ScreenGrabber::UpdateScale() {
    // 64-bit widths: edges far apart must not overflow.
    const int64_t sw = Width(m_sourceRect), sh = Height(m_sourceRect);
    const int64_t dw = Width(m_destRect), dh = Height(m_destRect);
    if (sw == dw && sh == dh) {
        m_scaled = false;
        m_scaleX = 1.0;
        m_scaleY = 1.0;
        return;
    }
    m_scaled = true;
    m_scaleX = sw == 0 ? 1.0 : static_cast<double>(dw) / static_cast<double>(sw);
    m_scaleY = sh == 0 ? 1.0 : static_cast<double>(dh) / static_cast<double>(sh);
}

void ScreenGrabber::SelectDisplay(const GUID& subtype) {
    const ScopedPhysicalPixels physical(m_setDpiContext);
    m_subtype = subtype;
    m_screenAreaKnown = false;
    m_yuv = YuvFormatOfSubtype(subtype, &m_yuvFormat);
    m_route = m_routeRequest;
    if (m_route == ReadRoute::Auto || m_route == ReadRoute::Duplication) {
        if (TryDuplication()) return;
        m_route = ReadRoute::Gdi;
    }
    if (m_route == ReadRoute::Gdi) {
        // Only a 32-bit desktop reads through the screen DC exactly as the surfaces do.
        m_route = ScreenBitsPerPixel() == 32 ? ReadRoute::ScreenDc : ReadRoute::DirectDraw;
    }
    if (m_route == ReadRoute::ScreenDc) {
        m_screenSelected = SelectScreenArea();
        return;
    }
    // One lock over the whole selection: another pin's lookup must not move the
    // current row between finding the monitor and taking its primary surface.
    MonitorCtrl* monitors = m_context.monitors;
    if (!monitors) return;
    CAutoLock lock(&monitors->Lock());
    if (!m_holdsMonitorUse) {
        monitors->AcquireMonitors();
        m_holdsMonitorUse = true;
    }
    int missing = m_multiMonitor ? monitors->FindMonitorForRect(&m_sourceRect, &m_directDraw)
                                 : monitors->GetFirstMonitor(&m_directDraw);
    // A source reaching off the desktop: the monitor that holds its visible part.
    RECT visible = {};
    if (missing && m_multiMonitor && VisibleOnDesktop(m_sourceRect, &visible))
        missing = monitors->FindMonitorForRect(&visible, &m_directDraw);
    if (missing) return;
    if (m_directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL) != DD_OK) return;
    monitors->GetCurrentPrimarySurface(&m_primarySurface);
}

ScreenGrabber::SurfacePtr ScreenGrabber::CreateOffscreenSurface(IDirectDrawSurface* template_,
                                                                int64_t width, int64_t height) {
    if (!template_ || !m_directDraw) return {};
    if (width <= 0 || height <= 0 || width > LONG_MAX || height > LONG_MAX) return {};
    RestoreIfLost(m_primarySurface);
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    if (template_->GetSurfaceDesc(&desc) != DD_OK) return {};
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc.dwWidth = static_cast<DWORD>(width);
    desc.dwHeight = static_cast<DWORD>(height);
    // Only a 32-bit primary is narrowed to 24 bits: DirectDraw does not convert other
    // depths in a blit, and the read-back converts them instead.
    if (m_multiMonitor && IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24) &&
        (desc.ddpfPixelFormat.dwFlags & DDPF_RGB) && desc.ddpfPixelFormat.dwRGBBitCount == 32) {
        desc.ddpfPixelFormat.dwRGBBitCount = 24;
    }
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    SurfacePtr surface;
    if (m_directDraw->CreateSurface(&desc, surface.GetAddressOf(), nullptr) != DD_OK) return {};
    return surface;
}

ScreenGrabber::SurfacePtr ScreenGrabber::CreateFrameSurface(IDirectDrawSurface* template_) {
    if (!m_primarySurface) return {};
    return CreateOffscreenSurface(template_, Width(m_destRect), Height(m_destRect));
}

ScreenGrabber::SurfacePtr ScreenGrabber::CreateSourceSurface(IDirectDrawSurface* template_) {
    return CreateOffscreenSurface(template_, Width(m_sourceRect), Height(m_sourceRect));
}

void ScreenGrabber::FollowDisplay() {
    DisplayWatch* watch = m_context.display;
    if (!watch) return;
    const LONG serial = watch->Refresh();
    if (m_displayKnown && serial == m_displaySerial) return;
    const DisplayLayout layout = watch->Layout();
    if (!m_displayKnown) {
        m_displaySerial = serial;
        m_displayKnown = true;
        *m_layout = layout;
        return;
    }
    m_displaySerial = serial;
    const bool wasHeld = m_layout->MonitorHolding(m_configuredSource) != nullptr;
    *m_layout = layout;
    Log(L"Display changed: desktop " + RegionTextOf(layout.desktop) + L", " +
            std::to_wstring(layout.monitors.size()) + L" monitor(s)",
        QV_LOG_TRACE);
    m_screenReader.SetDesktop(layout.desktop);
    // Monitor handles may be new, and a monitor's scale with them.
    m_pointerDpi.Forget();
    if (m_multiMonitor) {
        const bool held = layout.MonitorHolding(m_configuredSource) != nullptr;
        if (held && m_onFallback) {
            m_sourceRect = m_configuredSource;
            m_onFallback = false;
            Log(L"The captured monitor is back: capturing " + RegionTextOf(m_sourceRect),
                QV_LOG_FAILURE);
        } else if (!held && !m_onFallback && wasHeld) {
            m_sourceRect = layout.PrimaryRect();
            m_onFallback = true;
            Log(L"The captured monitor is gone: capturing the primary monitor " +
                    RegionTextOf(m_sourceRect),
                QV_LOG_FAILURE);
        } else if (!held && m_onFallback) {
            // Still away; the primary itself may have changed size.
            m_sourceRect = layout.PrimaryRect();
        }
        UpdateScale();
    }
    if (m_route == ReadRoute::DirectDraw && m_context.monitors) {
        // Surfaces of the old objects go; the table lends new ones.
        m_context.monitors->RefreshFor(serial);
        DropSurfaces();
    }
    if (m_route != ReadRoute::Auto) SelectDisplay(m_subtype);
}

void ScreenGrabber::GrabFrame(BYTE* buffer, LONG size) {
    // Geometry, the screen read and the pointer all in physical pixels.
    const ScopedPhysicalPixels physical(m_setDpiContext);
    FollowDisplay();
    if (m_reselect) {
        m_reselect = false;
        if (m_route != ReadRoute::Duplication) {
            if (m_route == ReadRoute::DirectDraw) DropSurfaces();
            SelectDisplay(m_subtype);
        }
    }
    // A Duplication request on Gdi tries again when due.
    if (m_routeRequest == ReadRoute::Duplication && m_route != ReadRoute::Duplication &&
        m_route != ReadRoute::Auto && TryDuplication())
        DropSurfaces();
    // Said once a run, when frames are read at all.
    if (!m_hold) LogRoute();
    // A sample buffer comes back from the allocator holding an earlier frame: a grab
    // that stops early must not deliver it again.
    if (!ReadFrame(buffer, size) && buffer && size > 0) WriteBlack(buffer, size);
}

void ScreenGrabber::WriteBlack(BYTE* buffer, LONG size) const {
    LONG w = 0, h = 0;
    if (!FrameSize(m_destRect, &w, &h))
        ZeroMemory(buffer, static_cast<size_t>(size));
    else if (m_yuv)
        FillYuvBlack(m_yuvFormat, w, h, buffer, size);
    else
        WriteBlackFrame(w, h, IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24), buffer, size);
}

bool ScreenGrabber::WriteImage(const SourceImage& image, LONG width, LONG height, BYTE* buffer,
                               LONG size) {
    if (m_yuv) return WriteYuvFrame(image, m_yuvFormat, width, height, buffer, size, &m_yuvBand);
    WriteFrame(image, width, height, IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24), m_bottomUp, buffer,
               size, m_frameStores);
    return true;
}

bool ScreenGrabber::ReadFrame(BYTE* buffer, LONG size) {
    if (m_route == ReadRoute::Duplication) return ReadFrameFromDuplication(buffer, size);
    if (m_route == ReadRoute::ScreenDc) return ReadFrameFromScreen(buffer, size);
    if (!m_frameSurface) m_frameSurface = CreateFrameSurface(m_primarySurface);
    if (!m_frameSurface) return false;
    RestoreIfLost(m_frameSurface.Get());
    RestoreIfLost(m_primarySurface);
    if (m_hold) return false;
    if (!CopyIntoFrameSurface()) return false;
    if (m_drawCursor) {
        if (!m_iconsLoaded) LoadIconSurfaces();
        if (m_iconsLoaded) DrawCursor();
    }
    if (!buffer || size <= 0) return false;
    return m_multiMonitor ? ReadBackLocked(buffer, size) : ReadBackThroughDC(buffer, size);
}

bool ScreenGrabber::CopyIntoFrameSurface() {
    RECT source = m_sourceRect;
    if (m_multiMonitor) {
        // The primary surface of a monitor is addressed from that monitor's corner.
        RECT monitor = {};
        m_context.monitors->GetMonitorRect(m_directDraw, &monitor);
        const int64_t left = int64_t{source.left} - monitor.left;
        const int64_t top = int64_t{source.top} - monitor.top;
        const int64_t right = int64_t{source.right} - monitor.left;
        const int64_t bottom = int64_t{source.bottom} - monitor.top;
        if (!FitsLong(left) || !FitsLong(top) || !FitsLong(right) || !FitsLong(bottom)) {
            return false;
        }
        source = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                  static_cast<LONG>(bottom)};
    }
    // The primary surface ends with its monitor: of a source reaching past it the
    // part on it is read into its place, and the rest of the frame is black.
    DDSURFACEDESC primary = {};
    primary.dwSize = sizeof(primary);
    LONG w, h;
    if (m_primarySurface->GetSurfaceDesc(&primary) == DD_OK && FrameSize(m_destRect, &w, &h)) {
        const RECT bounds = {0, 0, static_cast<LONG>(primary.dwWidth),
                             static_cast<LONG>(primary.dwHeight)};
        VisiblePart part;
        const bool any = FindVisiblePart(source, bounds, w, h, &part);
        if (!any || !EqualRect(&part.source, &source)) {
            DDBLTFX fx = {};
            fx.dwSize = sizeof(fx);
            fx.dwFillColor = 0;
            m_frameSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
            if (!any) return true;  // a black frame, the overlay still drawn
            if (m_scaled) {
                m_frameSurface->Blt(&part.frame, m_primarySurface, &part.source, DDBLT_WAIT,
                                    nullptr);
            } else {
                m_frameSurface->BltFast(part.frame.left, part.frame.top, m_primarySurface,
                                        &part.source, DDBLTFAST_WAIT);
            }
            return true;
        }
    }
    if (m_scaled && m_multiMonitor) {
        if (!m_sourceSurface) m_sourceSurface = CreateSourceSurface(m_primarySurface);
        if (!m_sourceSurface) return false;
        const int64_t w = Width(source), h = Height(source);
        if (!FitsLong(w) || !FitsLong(h)) return false;
        m_sourceSurface->BltFast(0, 0, m_primarySurface, &source, DDBLTFAST_WAIT);
        RECT staged = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
        m_frameSurface->Blt(&m_destRect, m_sourceSurface.Get(), &staged, DDBLT_WAIT, nullptr);
    } else if (m_scaled) {
        m_frameSurface->Blt(&m_destRect, m_primarySurface, &source, DDBLT_WAIT, nullptr);
    } else {
        m_frameSurface->BltFast(0, 0, m_primarySurface, &source, DDBLTFAST_WAIT);
    }
    return true;
}

bool ScreenGrabber::ReadBackLocked(BYTE* buffer, LONG size) {
    LONG w, h;
    if (!FrameSize(m_destRect, &w, &h)) return false;
    // The surface keeps the size it was made with; read no more of it than it has.
    DDSURFACEDESC surfaceDesc = {};
    surfaceDesc.dwSize = sizeof(surfaceDesc);
    if (m_frameSurface->GetSurfaceDesc(&surfaceDesc) != DD_OK) return false;
    const LONG cw = static_cast<LONG>(std::min<int64_t>(w, surfaceDesc.dwWidth));
    const LONG ch = static_cast<LONG>(std::min<int64_t>(h, surfaceDesc.dwHeight));
    if (cw <= 0 || ch <= 0) return false;

    RECT lockRect = {0, 0, cw, ch};
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_HEIGHT | DDSD_WIDTH;
    desc.dwWidth = static_cast<DWORD>(w);
    desc.dwHeight = static_cast<DWORD>(h);
    ScopedSurfaceLock lock(m_frameSurface.Get(), &lockRect, &desc);
    if (!lock) return false;
    SourceImage image = {static_cast<const BYTE*>(desc.lpSurface), desc.lPitch, cw, ch, 0, 0, 0, 0};
    DescribePixels(surfaceDesc.ddpfPixelFormat, &image);
    // A surface whose pixels cannot be read gives a black frame.
    if (!image.IsReadable()) return false;
    return WriteImage(image, w, h, buffer, size);
}

bool ScreenGrabber::ReadBackThroughDC(BYTE* buffer, LONG size) {
    LONG w, h;
    if (!FrameSize(m_destRect, &w, &h)) return false;
    // A 32-bit DIB of the frame must be addressable in one allocation.
    if (int64_t{w} * 4 > INT_MAX / h) return false;
    DDSURFACEDESC surfaceDesc = {};
    surfaceDesc.dwSize = sizeof(surfaceDesc);
    m_frameSurface->GetSurfaceDesc(&surfaceDesc);
    const LONG cw = static_cast<LONG>(std::min<int64_t>(w, surfaceDesc.dwWidth));
    const LONG ch = static_cast<LONG>(std::min<int64_t>(h, surfaceDesc.dwHeight));
    if (cw <= 0 || ch <= 0) return false;

    if (!m_readBackDib.Prepare(w, h)) return false;
    {
        ScopedSurfaceDC surfaceDC(m_frameSurface.Get());
        // The kept DIB still holds the previous frame: without a fresh copy there is
        // nothing to deliver but black.
        if (!surfaceDC) return false;
        if (!BitBlt(m_readBackDib.Dc(), 0, 0, cw, ch, surfaceDC.Get(), 0, 0, SRCCOPY)) return false;
    }
    GdiFlush();
    // Only the part the surface filled: the DIB's rest may hold an earlier frame,
    // and WriteFrame zeroes the frame around the image.
    const SourceImage image = {m_readBackDib.Bits(), int64_t{w} * 4, cw,        ch, 32,
                               0x00FF0000,           0x0000FF00,     0x000000FF};
    return WriteImage(image, w, h, buffer, size);
}
