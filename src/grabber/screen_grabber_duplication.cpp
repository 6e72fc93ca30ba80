// ScreenGrabber's Desktop Duplication route: the frame written from the kept
// copies the controller holds, by the same kernels as the other routes. A copy
// is never drawn on: the overlay's rows are copied out and drawn there. A read
// the duplication refuses is read through Gdi, in the same frame.
#include <dshow.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "QVScreenCapture.h"
#include "duplication/duplication_controller.h"
#include "grabber/frame_layout.h"
#include "grabber/route_texts.h"
#include "grabber/screen_grabber.h"
#include "grabber/yuv_frame.h"
#include "log/log.h"

namespace {

// Shifts out one nibble per step, highest first (i = 0 by 28 bits, i = 7 by 0), so leading zeros
// stay and every code has eight digits: E_ACCESSDENIED gives 0x80070005.
std::wstring HexOf(HRESULT hr) {
    wchar_t text[16];
    const unsigned long v = static_cast<unsigned long>(hr);
    for (int i = 0; i < 8; ++i) text[2 + i] = L"0123456789ABCDEF"[(v >> (28 - 4 * i)) & 0xF];
    text[0] = L'0';
    text[1] = L'x';
    text[10] = 0;
    return text;
}

// Wraps the pixels without copying them, so the memory behind bits must outlive the returned
// image.
SourceImage Bgrx(const BYTE* bits, int64_t pitch, LONG w, LONG h) {
    return {bits, pitch, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF};
}

}  // namespace

// Probes with a Read that only notes whether any output holds the source. m_route changes only on
// success; after false the caller still has to choose a route.
bool ScreenGrabber::TryDuplication() {
    DuplicationController* duplication = m_context.duplication;
    if (!duplication) return false;
    // Auto asks once a grabber's life; a Duplication request again when due.
    if (FAILED(m_duplicationResult) &&
        (m_routeRequest != ReadRoute::Duplication || duplication->NowMs() < m_duplicationRetryAt))
        return false;
    bool any = false;
    const HRESULT hr =
        duplication->Read(m_sourceRect, m_displaySerial, 0,
                          [&](const DuplicationView& view) { any = view.outputs > 0; });
    // A source on no output (empty, or off the desktop) is read as Gdi reads it,
    // refusing nothing.
    if (SUCCEEDED(hr) && !any) return false;
    // A failure at 5000 ms bars a Duplication request until 6000 ms; under Auto the stored failure
    // alone bars every later try.
    if (FAILED(hr)) {
        m_duplicationResult = hr;
        m_duplicationRetryAt = duplication->NowMs() + kDuplicationRetryMs;
        return false;
    }
    m_duplicationResult = S_OK;
    m_route = ReadRoute::Duplication;
    return true;
}

// The failure is stored before SelectDisplay runs, so a TryDuplication made during that selection
// finds it and does not ask again at once. m_context.duplication must not be null here.
void ScreenGrabber::RefuseDuplication(HRESULT hr) {
    m_duplicationResult = hr;
    m_duplicationRetryAt = m_context.duplication->NowMs() + kDuplicationRetryMs;
    SelectDisplay(m_subtype);
}

void ScreenGrabber::NewRun() {
    m_routeLogged = false;
    // With m_route still Auto nothing has been selected yet, so a refusal handed over by
    // SetRouteHistory survives for the first selection to honour.
    if (FAILED(m_duplicationResult) && m_route != ReadRoute::Auto) {
        m_duplicationResult = S_OK;
        m_reselect = true;
    }
}

// The braces fill RouteHistory in the order its fields are declared; reordering the struct means
// changing this line too.
ScreenGrabber::RouteHistory ScreenGrabber::GetRouteHistory() const {
    return {m_duplicationResult, m_duplicationRetryAt, m_routeLogged, m_loggedRoute};
}

void ScreenGrabber::SetRouteHistory(const RouteHistory& history) {
    m_duplicationResult = history.duplication;
    m_duplicationRetryAt = history.retryAt;
    m_routeLogged = history.logged;
    m_loggedRoute = history.route;
}

// Logs once per route taken, not once per frame: after Duplication was logged, a fall to ScreenDc
// logs one more line with the refusal code, and later calls on ScreenDc stay silent until NewRun.
void ScreenGrabber::LogRoute() {
    if (m_route == ReadRoute::Auto || (m_routeLogged && m_loggedRoute == m_route)) return;
    m_routeLogged = true;
    m_loggedRoute = m_route;
    std::wstring text = m_route == ReadRoute::Duplication ? route_text::kDuplication
                        : m_route == ReadRoute::ScreenDc  ? route_text::kScreenDc
                                                          : route_text::kDirectDraw;
    if (m_route != ReadRoute::Duplication && FAILED(m_duplicationResult))
        text += route_text::kRefused + HexOf(m_duplicationResult) + route_text::kRefusedEnd;
    Log(text, QV_LOG_TRACE);
}

// The result of Read decides the path: S_FALSE reads this one frame from the screen DC and keeps
// the route, another success returns what the callback wrote, and a failure changes the route and
// reads again.
bool ScreenGrabber::ReadFrameFromDuplication(BYTE* buffer, LONG size) {
    if (m_hold) return false;
    // Widened before subtracting, because the difference of two LONG edges can overflow; the range
    // check below then makes the casts back to LONG lossless.
    const int64_t dw = int64_t{m_destRect.right} - m_destRect.left;
    const int64_t dh = int64_t{m_destRect.bottom} - m_destRect.top;
    if (dw <= 0 || dh <= 0 || dw > LONG_MAX || dh > LONG_MAX) return false;
    if (m_drawCursor && !m_iconsLoaded) m_iconsLoaded = m_overlayImages.Load(m_context.iconModule);
    bool wrote = false;
    // The frame is written inside the callback, and no pointer from the view is kept after it
    // returns.
    const HRESULT hr = m_context.duplication->Read(
        m_sourceRect, m_displaySerial, 0, [&](const DuplicationView& view) {
            if (!view.complete) return;
            wrote =
                WriteDuplicated(view, static_cast<LONG>(dw), static_cast<LONG>(dh), buffer, size);
        });
    // S_FALSE also passes SUCCEEDED, so it has to be tested first.
    if (hr == S_FALSE) {
        // An output just opened has no image yet: this frame as the screen DC
        // reads it, never black for want of one.
        if (!m_screenAreaKnown) m_screenSelected = SelectScreenArea();
        m_screenAreaKnown = true;
        return ReadFrameFromScreen(buffer, size);
    }
    // A view that was incomplete or could not be written returns false here without giving up the
    // route.
    if (SUCCEEDED(hr)) return wrote;
    // The source reached an output that never opened: this frame and the rest
    // of the run through Gdi.
    RefuseDuplication(hr);
    if (!m_hold) LogRoute();
    return ReadFrame(buffer, size);
}

bool ScreenGrabber::WriteDuplicated(const DuplicationView& view, LONG w, LONG h, BYTE* buffer,
                                    LONG size) {
    if (view.parts.empty() || !buffer || size <= 0) return false;
    const DuplicationPart& first = view.parts.front();
    // One part is not enough: if it is smaller than the source, the rest must be black, which
    // takes the composed copy below.
    const bool whole = view.parts.size() == 1 && EqualRect(&first.desktop, &m_sourceRect);
    if (!m_scaled && whole)
        return WriteDuplicatedInBands(first.bits, first.pitch, view, buffer, size);

    // The parts side by side, black between and around them: the source when
    // unscaled (it is the frame's size), else the parts' bounds.
    const RECT visible = m_scaled ? view.bounds : m_sourceRect;
    const int64_t vw = int64_t{visible.right} - visible.left;
    const int64_t vh = int64_t{visible.bottom} - visible.top;
    // Keeps a row's bytes within LONG and the whole picture within INT_MAX, dividing so that the
    // test itself cannot overflow. At vw = 1920 a row is 7680 bytes and vh may reach 279620.
    if (vw <= 0 || vh <= 0 || vw > LONG_MAX / 4 || vh > INT_MAX / (vw * 4)) return false;
    const BYTE* bits = first.bits;
    int64_t pitch = first.pitch;
    if (!whole) {
        // Zeroes the whole picture each time, so gaps between parts are black and show nothing of
        // the previous frame.
        m_composed.assign(size_t(vw) * 4 * size_t(vh), 0);
        for (const DuplicationPart& part : view.parts) {
            const size_t rowBytes = size_t(part.desktop.right - part.desktop.left) * 4;
            for (LONG y = part.desktop.top; y < part.desktop.bottom; ++y) {
                // Each part must lie inside visible, or the copy leaves m_composed. With visible
                // starting at (-1920, 0) and 3840 wide, row 10 of a part whose left is 0 lands at
                // (10 * 3840 + 1920) * 4 = 161280.
                std::memcpy(m_composed.data() + (size_t(y - visible.top) * size_t(vw) +
                                                 size_t(part.desktop.left - visible.left)) *
                                                    4,
                            part.bits + int64_t{y - part.desktop.top} * part.pitch, rowBytes);
            }
        }
        bits = m_composed.data();
        pitch = vw * 4;
    }
    // Right as it stands only when unscaled: a whole source has then already returned, so
    // m_composed was just filled and has the frame's size. The scaled branch replaces it.
    FrameImage frame = {m_composed.data(), int64_t{w} * 4, w, h};
    if (m_scaled) {
        VisiblePart part;
        // Finds where the covered part of the source falls in the frame: for a source 2000 wide
        // scaled to 1000, bounds covering its first 1920 columns fill frame columns 0 to 960.
        if (!FindVisiblePart(m_sourceRect, visible, w, h, &part)) return false;
        const LONG pw = part.frame.right - part.frame.left;
        const LONG ph = part.frame.bottom - part.frame.top;
        if (int64_t{w} * 4 > INT_MAX / h) return false;
        if (!m_scaler.Prepare(static_cast<LONG>(vw), static_cast<LONG>(vh), pw, ph)) return false;
        m_scaledFrame.resize(size_t(w) * 4 * size_t(h));
        // resize keeps the last frame's bytes, so the frame is cleared unless the scaled picture
        // covers all of it.
        if (pw != w || ph != h) std::fill(m_scaledFrame.begin(), m_scaledFrame.end(), BYTE{0});
        BYTE* place = m_scaledFrame.data() +
                      (size_t(part.frame.top) * size_t(w) + size_t(part.frame.left)) * 4;
        if (!m_scaler.Scale(bits, pitch, place, int64_t{w} * 4)) return false;
        frame = {m_scaledFrame.data(), int64_t{w} * 4, w, h};
    }
    const DuplicationPointer& p = view.pointer;
    if (m_drawCursor && m_iconsLoaded && p.known && p.visible) {
        // With a shape, p.position is the image's top-left and the hot spot is added to get the
        // point aimed at; without one, p.position is used as that point.
        const POINT hot =
            p.shape ? POINT{p.position.x + p.shape->hotSpot.x, p.position.y + p.shape->hotSpot.y}
                    : p.position;
        DrawCursorInto(frame, &hot, p.shape, p.position);
    }
    return WriteImage(Bgrx(frame.bits, frame.pitch, w, h), w, h, buffer, size);
}

// An unscaled source on one output: every row converted straight from its kept
// copy but those the overlay may draw on, which are copied out, drawn on and
// converted from there.
bool ScreenGrabber::WriteDuplicatedInBands(const BYTE* bits, int64_t pitch,
                                           const DuplicationView& view, BYTE* buffer, LONG size) {
    // The caller has checked that the source is unscaled and equals the single part's rectangle,
    // so this size is both the frame's and the copy's.
    const LONG w = static_cast<LONG>(int64_t{m_sourceRect.right} - m_sourceRect.left);
    const LONG h = static_cast<LONG>(int64_t{m_sourceRect.bottom} - m_sourceRect.top);
    const bool rgb24 = IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24);
    const SourceImage image = Bgrx(bits, pitch, w, h);
    YuvLayout layout = {};
    // Checked before anything is written, so a sample too small for the YUV image is left
    // untouched.
    if (m_yuv && (FAILED(YuvPlaneLayout(m_yuvFormat, w, h, &layout)) ||
                  layout.imageSize > static_cast<size_t>(size)))
        return false;
    // I420 and NV12 share one chroma row between two picture rows, so a band must start on an even
    // row; YUY2 has chroma in each row.
    const int64_t rowStep = m_yuv && m_yuvFormat != YuvFormat::Yuy2 ? 2 : 1;

    const DuplicationPointer& p = view.pointer;
    const bool overlay = m_drawCursor && m_iconsLoaded && p.known && p.visible;
    const PointerImage* shape = p.shape;
    const POINT hot = shape
                          ? POINT{p.position.x + shape->hotSpot.x, p.position.y + shape->hotSpot.y}
                          : p.position;
    // Starts inverted, meaning empty; include widens it to a single span, which also takes in any
    // rows between the pointer and a ring.
    int64_t bandTop = h, bandEnd = 0;
    const auto include = [&](int64_t top, int64_t end) {
        if (top >= end) return;
        bandTop = std::min(bandTop, top);
        bandEnd = std::max(bandEnd, end);
    };
    if (overlay) {
        if (shape) {
            const int64_t top = int64_t{p.position.y} - m_sourceRect.top;
            include(top, top + shape->height);
        }
        // The cursor image (where no shape came) and the rings go where the
        // strip read puts them.
        const double imageScale = CursorScaleAt(hot);
        if (imageScale != 1.0) {
            const CursorPlacement c = PlaceCursor(m_sourceRect, false, 1.0, 1.0, hot, imageScale);
            if (c.draw) include(int64_t{c.dest.top} - 3, c.dest.bottom);
            if (m_showClicks && IsDrawableRect(m_clickDestRect))
                include(m_clickDestRect.top, m_clickDestRect.bottom);
        } else {
            // With the pointer at desktop row 500 and a source starting at row 100, corner is 384
            // and the span runs to 387 + kIconSize.
            const int64_t corner = int64_t{hot.y} - m_sourceRect.top - 16;
            include(corner, corner + 3 + kIconSize);
            if (m_showClicks) include(m_clickY, int64_t{m_clickY} + kIconSize);
        }
        // Clipped before rounding, since the remainder of a negative row would be negative. With a
        // step of 2, rows 101 to 133 become 100 to 134, and the end is held to h again.
        bandTop = std::max<int64_t>(bandTop, 0);
        bandEnd = std::min<int64_t>(bandEnd, h);
        bandTop -= bandTop % rowStep;
        bandEnd = std::min<int64_t>(h, bandEnd + bandEnd % rowStep);
    }
    // With no overlay, or one wholly outside the frame, both become 0: the first direct conversion
    // is then empty and the second covers the full frame, instead of both converting it.
    if (bandTop >= bandEnd) bandTop = bandEnd = 0;

    bool converted = true;
    // first and end are frame rows, and rows points at the first of them. The direct RGB branch
    // ignores rows and indexes the whole image by first instead.
    const auto convertRows = [&](const BYTE* rows, int64_t rowsPitch, int64_t first, int64_t end,
                                 bool fromBand) {
        if (first >= end) return;
        const LONG count = static_cast<LONG>(end - first);
        if (m_yuv) {
            // The length leaves out padding after the last row: two rows 1920 wide with a pitch of
            // 8192 make 8192 + 7680 = 15872 bytes.
            const BgrxRows band = {rows,
                                   size_t(count - 1) * size_t(rowsPitch) + size_t(w) * 4,
                                   size_t(rowsPitch),
                                   w,
                                   count,
                                   false};
            if (FAILED(ConvertBgrxToYuv(band, YuvImage{buffer, size_t(size), m_yuvFormat, w, h},
                                        static_cast<LONG>(first))))
                converted = false;
            return;
        }
        if (!fromBand) {
            WriteFrameRows(image, w, h, rgb24, m_bottomUp, buffer, size, static_cast<LONG>(first),
                           count, m_frameStores);
            return;
        }
        // The band as a frame of its own, at its rows' place in the sample.
        const int64_t stride = FrameStride(w, rgb24);
        // Bottom-up, the band's last row comes first in memory: rows 100 to 140 of 1080 start 940
        // strides in, against 100 strides top-down.
        const int64_t start = (m_bottomUp ? h - end : first) * stride;
        // A sample shorter than the frame may end before the band; if it ends within it, the size
        // passed below is cut to what is left.
        if (start >= size) return;
        WriteFrameRows(Bgrx(rows, rowsPitch, w, count), w, count, rgb24, m_bottomUp, buffer + start,
                       static_cast<LONG>(std::min<int64_t>(size - start, count * stride)), 0, count,
                       m_frameStores);
    };
    if (m_yuv)
        ZeroAfterYuvImage(layout, buffer, size);
    else
        BlackFrameOutsideImage(image, w, h, rgb24, m_bottomUp, buffer, size);
    convertRows(bits, pitch, 0, bandTop, false);
    convertRows(bits + bandEnd * pitch, pitch, bandEnd, h, false);
    if (bandTop < bandEnd) {
        const size_t rowBytes = size_t(w) * 4;
        const size_t rows = size_t(bandEnd - bandTop);
        m_band.resize(rowBytes * rows);
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(m_band.data() + r * rowBytes, bits + (bandTop + int64_t(r)) * pitch,
                        rowBytes);
        // Passing bandTop as frameTop lets desktop positions be placed in a buffer whose first row
        // is not the frame's first.
        DrawCursorInto({m_band.data(), int64_t(rowBytes), w, static_cast<LONG>(rows)}, &hot, shape,
                       p.position, static_cast<LONG>(bandTop));
        convertRows(m_band.data(), int64_t(rowBytes), bandTop, bandEnd, true);
    }
    // Only a failed YUV conversion clears this; the RGB branches leave it true.
    return converted;
}
