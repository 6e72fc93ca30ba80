// ScreenGrabber's screen-DC route: the screen read of the source rectangle, the
// CPU scaler, the overlay drawn into the 32-bit frame, then the layout
// conversion, band by band. Never creates a DirectDraw object and never touches the monitor
// table.
#include <dshow.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "grabber/frame_layout.h"
#include "grabber/pointer_draw.h"
#include "grabber/screen_grabber.h"
#include "grabber/yuv_frame.h"

namespace {

struct MonitorSearch {
    POINT first, last;
    bool found;
};

BOOL CALLBACK FindMonitorHolding(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* search = reinterpret_cast<MonitorSearch*>(data);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    if (PtInRect(&info.rcMonitor, search->first) && PtInRect(&info.rcMonitor, search->last)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool ScreenGrabber::SelectScreenArea() const {
    // An owner without a monitor table has no display to give.
    if (!m_context.monitors) return false;
    if (!m_multiMonitor) return true;
    // What lies off the desktop reads black: the monitor is the one holding the
    // visible part.
    RECT visible;
    if (!VisibleOnDesktop(m_sourceRect, &visible)) return false;
    // The table's rule: the points one pixel inside two opposite corners lie on
    // one monitor.
    const int64_t x1 = int64_t{visible.left} + 1, y1 = int64_t{visible.top} + 1;
    const int64_t x2 = int64_t{visible.right} - 1, y2 = int64_t{visible.bottom} - 1;
    for (int64_t v : {x1, y1, x2, y2}) {
        if (v < LONG_MIN || v > LONG_MAX) return false;
    }
    MonitorSearch search = {{static_cast<LONG>(x1), static_cast<LONG>(y1)},
                            {static_cast<LONG>(x2), static_cast<LONG>(y2)},
                            false};
    EnumDisplayMonitors(nullptr, nullptr, FindMonitorHolding, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool ScreenGrabber::ReadFrameFromScreen(BYTE* buffer, LONG size) {
    if (!m_screenSelected || m_hold) return false;
    const int64_t dw = int64_t{m_destRect.right} - m_destRect.left;
    const int64_t dh = int64_t{m_destRect.bottom} - m_destRect.top;
    if (dw <= 0 || dh <= 0 || dw > LONG_MAX || dh > LONG_MAX) return false;
    const LONG w = static_cast<LONG>(dw), h = static_cast<LONG>(dh);
    if (!m_scaled && buffer && size > 0) return ReadUnscaledInBands(buffer, size);
    if (!m_scaled) {
        if (!m_screenReader.Read(m_sourceRect)) return false;
    } else if (!ReadScaledInBands(w, h)) {
        return false;
    }

    const ReadBackDib& dib = m_screenReader.Dib();
    FrameImage frame = {m_screenReader.Bits(), int64_t{dib.Width()} * 4, dib.Width(), dib.Height()};
    if (m_scaled) frame = {m_scaledFrame.data(), int64_t{w} * 4, w, h};
    if (m_drawCursor) {
        if (!m_iconsLoaded) m_iconsLoaded = m_overlayImages.Load(m_context.iconModule);
        POINT pointer = {};
        if (m_iconsLoaded)
            DrawCursorInto(frame, m_context.input.getCursorPos(&pointer) ? &pointer : nullptr);
    }
    if (!buffer || size <= 0) return false;
    const SourceImage image = {frame.bits, frame.pitch, frame.width, frame.height,
                               32,         0x00FF0000,  0x0000FF00,  0x000000FF};
    return WriteImage(image, w, h, buffer, size);
}

// A scaled frame is scaled band by band: each destination row as soon as the
// source rows it reads are final.
bool ScreenGrabber::ReadScaledInBands(LONG w, LONG h) {
    if (int64_t{w} * 4 > INT_MAX / h) return false;
    // Only the part on the desktop is read (a source far larger than the
    // desktop would need a DIB no allocation holds) and scaled into its place.
    VisiblePart part = {m_sourceRect, {0, 0, w, h}};
    if (!FindVisiblePart(m_sourceRect, m_screenReader.Desktop(), w, h, &part)) return false;
    const int64_t sw = int64_t{part.source.right} - part.source.left;
    const int64_t sh = int64_t{part.source.bottom} - part.source.top;
    if (sw <= 0 || sh <= 0 || sw > LONG_MAX || sh > LONG_MAX) return false;
    const LONG pw = part.frame.right - part.frame.left;
    const LONG ph = part.frame.bottom - part.frame.top;
    if (!m_scaler.Prepare(static_cast<LONG>(sw), static_cast<LONG>(sh), pw, ph)) return false;
    m_scaledFrame.resize(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
    // Black where the source lies off the desktop.
    if (pw != w || ph != h) std::fill(m_scaledFrame.begin(), m_scaledFrame.end(), BYTE{0});
    BYTE* place =
        m_scaledFrame.data() + (static_cast<size_t>(part.frame.top) * static_cast<size_t>(w) +
                                static_cast<size_t>(part.frame.left)) *
                                   4;
    LONG scaled = 0;
    bool ok = true;
    const auto scaleUpTo = [&](LONG sourceRows) {
        LONG end = scaled;
        while (end < ph && m_scaler.SourceRowsFor(end + 1) <= sourceRows) ++end;
        if (end == scaled) return;
        ok = ok &&
             m_scaler.ScaleRows(m_screenReader.Bits(), sw * 4, place, int64_t{w} * 4, scaled, end);
        scaled = end;
    };
    if (!m_screenReader.Read(part.source,
                             [&](LONG first, LONG rows) { scaleUpTo(first + rows); })) {
        return false;
    }
    scaleUpTo(static_cast<LONG>(sh));
    return ok && scaled == ph;
}

// An unscaled frame is converted band by band while the band is in the cache,
// except the rows the overlay may draw on: those wait until it has drawn.
bool ScreenGrabber::ReadUnscaledInBands(BYTE* buffer, LONG size) {
    const LONG w = static_cast<LONG>(int64_t{m_sourceRect.right} - m_sourceRect.left);
    const LONG h = static_cast<LONG>(int64_t{m_sourceRect.bottom} - m_sourceRect.top);
    const bool rgb24 = IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24);
    YuvLayout layout = {};
    if (m_yuv && (FAILED(YuvPlaneLayout(m_yuvFormat, w, h, &layout)) ||
                  layout.imageSize > static_cast<size_t>(size)))
        return false;
    // I420 and NV12 take rows in pairs: bands and the overlay's band are converted
    // from an even row, and a band's odd last row waits for the next band.
    const int64_t rowStep = m_yuv && m_yuvFormat != YuvFormat::Yuy2 ? 2 : 1;
    if (m_drawCursor && !m_iconsLoaded) m_iconsLoaded = m_overlayImages.Load(m_context.iconModule);
    const bool overlay = m_drawCursor && m_iconsLoaded;
    POINT pointer = {};
    const bool havePointer = overlay && m_context.input.getCursorPos(&pointer);
    // The arrow goes 3 rows below its corner, 16 rows above the pointer; a ring at
    // the corner of the press it belongs to.
    int64_t bandTop = 0, bandEnd = 0;
    const double imageScale = havePointer ? CursorScaleAt(pointer) : 1.0;
    if (havePointer && imageScale > 1.0 &&
        SharpOverlayRows(pointer, imageScale, &bandTop, &bandEnd)) {
        bandTop -= bandTop % rowStep;
        bandEnd += bandEnd % rowStep;
    } else if (havePointer && imageScale != 1.0) {
        // Another size is stretched: the band holds its destination and a ring
        // 3 rows above it, or the ring still showing.
        const CursorPlacement p = PlaceCursor(m_sourceRect, false, 1.0, 1.0, pointer, imageScale);
        if (p.draw) {
            bandTop = std::max<int64_t>(0, int64_t{p.dest.top} - 3);
            bandEnd = p.dest.bottom;
        }
        if (m_showClicks && IsDrawableRect(m_clickDestRect)) {
            bandTop = bandTop < bandEnd ? std::min<int64_t>(bandTop, m_clickDestRect.top)
                                        : m_clickDestRect.top;
            bandEnd = std::max<int64_t>(bandEnd, m_clickDestRect.bottom);
        }
        bandTop -= bandTop % rowStep;
        bandEnd += bandEnd % rowStep;
    } else if (havePointer) {
        const int64_t corner = std::max<int64_t>(0, int64_t{pointer.y} - m_sourceRect.top - 16);
        bandTop = corner;
        bandEnd = corner + 3 + kIconSize;
        if (m_showClicks) {
            bandTop = std::min<int64_t>(bandTop, std::max<LONG>(m_clickY, 0));
            bandEnd = std::max<int64_t>(bandEnd, int64_t{m_clickY} + kIconSize);
        }
        bandTop -= bandTop % rowStep;
        bandEnd += bandEnd % rowStep;
    }
    const auto image = [&]() {
        return SourceImage{
            m_screenReader.Bits(), int64_t{w} * 4, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF};
    };
    bool converted = true;
    const auto convert = [&](int64_t first, int64_t end) {
        first = std::max<int64_t>(first, 0);
        end = std::min<int64_t>(end, h);
        if (first >= end) return;
        if (!m_yuv) {
            WriteFrameRows(image(), w, h, rgb24, m_bottomUp, buffer, size, static_cast<LONG>(first),
                           static_cast<LONG>(end - first), m_frameStores);
            return;
        }
        const size_t stride = size_t(w) * 4;
        const BgrxRows rows = {m_screenReader.Bits() + size_t(first) * stride,
                               size_t(h - first) * stride,
                               stride,
                               w,
                               static_cast<LONG>(end - first),
                               false};
        // Checked above, so a refusal is a fault of this route; the frame is then black.
        if (FAILED(ConvertBgrxToYuv(rows, YuvImage{buffer, size_t(size), m_yuvFormat, w, h},
                                    static_cast<LONG>(first))))
            converted = false;
    };
    bool zeroed = false;
    int64_t ready = 0;  // rows [0, ready) are converted or wait in the overlay's band
    const bool read = m_screenReader.Read(m_sourceRect, [&](LONG first, LONG rows) {
        if (!zeroed) {
            if (m_yuv)
                ZeroAfterYuvImage(layout, buffer, size);
            else
                BlackFrameOutsideImage(image(), w, h, rgb24, m_bottomUp, buffer, size);
        }
        zeroed = true;
        int64_t end = int64_t{first} + rows;
        if (end < h) end -= end % rowStep;
        if (end <= ready) return;
        const int64_t from = ready;  // bands arrive in order, one after another
        ready = end;
        if (bandTop >= bandEnd) return convert(from, end);
        convert(from, std::min(end, bandTop));
        convert(std::max<int64_t>(from, bandEnd), end);
    });
    if (!read) return false;
    if (overlay) {
        const ReadBackDib& dib = m_screenReader.Dib();
        DrawCursorInto({m_screenReader.Bits(), int64_t{dib.Width()} * 4, dib.Width(), dib.Height()},
                       havePointer ? &pointer : nullptr);
    }
    if (bandTop < bandEnd) convert(bandTop, bandEnd);
    return converted;
}

// The DirectDraw overlay's rules (DrawCursor, DrawClick, DrawClickScaled) with
// CPU copies in place of the keyed blits. A duplication's pointer shape takes
// the cursor image's place and, unlike it, shows wherever part of it is in the
// frame; the rings keep the cursor image's rules.
void ScreenGrabber::DrawCursorInto(const FrameImage& frame, const POINT* pointer,
                                   const PointerImage* shape, POINT shapeAt, LONG frameTop) {
    if (!pointer) return;
    const auto up = [frameTop](RECT r) {
        OffsetRect(&r, 0, -frameTop);
        return r;
    };
    if (shape) {
        const double x = double(shapeAt.x) - m_sourceRect.left,
                     y = double(shapeAt.y) - m_sourceRect.top;
        const double sx = m_scaled ? m_scaleX : 1.0, sy = m_scaled ? m_scaleY : 1.0;
        const double left = x * sx, top = y * sy;
        const double right = left + shape->width * sx, bottom = top + shape->height * sy;
        // Far off the frame: nothing of it to draw, and no value to overflow.
        if (right > 0 && bottom > 0 && left < frame.width && top < frameTop + frame.height)
            DrawPointerImage(*shape,
                             up({LONG(left), LONG(top), LONG(std::max(right, left + 1)),
                                 LONG(std::max(bottom, top + 1))}),
                             frame);
    }
    const double imageScale = CursorScaleAt(*pointer);
    if (imageScale > 1.0 && DrawSharpOverlay(frame, *pointer, imageScale)) return;
    const CursorPlacement placement =
        PlaceCursor(m_sourceRect, m_scaled, m_scaleX, m_scaleY, *pointer, imageScale);
    m_cursorX = placement.cursorX;
    m_cursorY = placement.cursorY;
    if (!placement.draw) return;

    const RECT source = placement.source;
    if (m_scaled || imageScale != 1.0) {
        const RECT dest = placement.dest;
        if (!shape) StretchKeyed(m_overlayImages.Pixels(0), source, up(dest), frame);
        if (!m_showClicks) return;
        DetectClick(source, &dest);
        if (!m_clickActive || m_waitForRelease || m_clickSharp) return;
        if (m_clickStep < 1 || m_clickStep > 5) {
            m_clickStep = 0;
            m_clickActive = false;
            return;
        }
        const LONG ring = m_clickStep++;
        StretchKeyed(m_overlayImages.Pixels(ring), m_clickSourceRect, up(m_clickDestRect), frame);
        return;
    }
    if (!shape)
        CopyKeyed(m_overlayImages.Pixels(0), source, frame, m_cursorX, m_cursorY + 3 - frameTop);
    if (!m_showClicks) return;
    DetectClick(source, nullptr);
    if (!m_clickActive || m_waitForRelease || m_clickSharp) return;
    if (m_clickStep < 1 || m_clickStep > 5) {
        m_clickStep = 0;
        return;
    }
    const LONG ring = m_clickStep++;
    CopyKeyed(m_overlayImages.Pixels(ring), m_clickSourceRect, frame, m_clickX,
              m_clickY - frameTop);
}
