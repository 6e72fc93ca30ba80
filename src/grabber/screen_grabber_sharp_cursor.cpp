// ScreenGrabber's overlay above 100 %: the system's cursor at the size it is
// shown there, its hot spot on the pointer, and the click rings drawn at the
// press's scale, on both routes. The press rules are those of the images at
// 100 %: polled only while the cursor shows in the frame, five steps a press.
#include <algorithm>
#include <climits>
#include <cmath>

#include "grabber/screen_grabber.h"
#include "grabber/surface_scopes.h"

namespace {

// Far inside the 32-bit range: a pointer far off the frame gives a rectangle
// that is still far off it.
constexpr double kFar = 1e9;

// The clamp comes before the cast, since converting a double outside LONG's range is undefined.
// Floor, unlike a plain cast, keeps rounding in one direction across zero: -0.5 gives -1, not 0.
LONG Clamped(double v) {
    return static_cast<LONG>(std::floor(std::clamp(v, -kFar, kFar)));
}

// Right and bottom are exclusive, so a rectangle ending at 0 has no pixel in the frame.
bool Meets(const RECT& r, LONG width, LONG height) {
    return r.right > 0 && r.bottom > 0 && r.left < width && r.top < height;
}

}  // namespace

// Drawing and SharpOverlayRows both place the cursor through here, so the rows held back match the
// rows drawn. On false, dest is left unset and must not be read.
bool ScreenGrabber::SharpCursorRect(POINT pointer, double scale, RECT* dest) {
    const UINT dpi = static_cast<UINT>(std::lround(scale * kBaseDpi));
    CURSORINFO info = {};
    info.cbSize = sizeof(info);
    // Stays null when the query is absent or fails, or the cursor is hidden; Prepare is still
    // asked and decides whether there is an image.
    HCURSOR shown = nullptr;
    if (m_context.input.getCursorInfo && m_context.input.getCursorInfo(&info) &&
        (info.flags & CURSOR_SHOWING))
        shown = info.hCursor;
    if (!m_systemCursor.Prepare(shown, dpi)) return false;
    const double sx = m_scaled ? m_scaleX : 1.0, sy = m_scaled ? m_scaleY : 1.0;
    const LONG size = m_systemCursor.Size();
    const POINT hot = m_systemCursor.HotSpot();
    // A strong downscale could round to 0: size 48 at 0.01 gives 0.48, kept as 1 pixel.
    const LONG w = std::max<LONG>(1, std::lround(size * sx));
    const LONG h = std::max<LONG>(1, std::lround(size * sy));
    // The hot spot is subtracted before scaling because it is in source pixels. With the pointer
    // at 500, source left 100, hot.x 10 and sx 0.5, x is 195, which puts the scaled hot spot at
    // 200, on the scaled pointer.
    const LONG x = Clamped((double(pointer.x) - m_sourceRect.left - hot.x) * sx);
    const LONG y = Clamped((double(pointer.y) - m_sourceRect.top - hot.y) * sy);
    *dest = {x, y, x + w, y + h};
    return true;
}

// True once per press: a held button keeps m_buttonDown set, and only a poll that finds it up
// rearms it. The query also uses up the "pressed since" answer, so a second poll in the same frame
// could lose a click.
bool ScreenGrabber::PollPress() {
    // Any non-zero answer: down now, or pressed since the previous query.
    if (m_context.input.getAsyncKeyState(VK_LBUTTON) == 0) {
        m_buttonDown = false;
        m_waitForRelease = false;
        return false;
    }
    if (m_buttonDown || m_waitForRelease) return false;
    m_buttonDown = true;
    return true;
}

// Each call that gets past the checks uses up one step, so call it once a frame. While the cursor
// is not shown it neither polls nor advances, and a running press resumes at the same step.
bool ScreenGrabber::NextSharpRing(bool cursorShown, POINT pointer, double scale, ScaledRing* ring) {
    if (!m_showClicks || !cursorShown) return false;
    if (PollPress()) {
        m_clickStep = 1;
        m_clickActive = true;
        // Marks the press as this route's; DrawCursorInto's image rings stay off while it is set.
        // Position and scale are kept from the press, so the rings don't follow the pointer.
        m_clickSharp = true;
        m_clickAt = pointer;
        m_clickScale = scale;
    }
    if (!m_clickActive || m_waitForRelease || !m_clickSharp) return false;
    // Steps 1 to 5 each give a ring; the call after the fifth finds 6 and ends the press.
    if (m_clickStep < 1 || m_clickStep > 5) {
        m_clickStep = 0;
        m_clickActive = false;
        return false;
    }
    const int step = static_cast<int>(m_clickStep++);
    const double sx = m_scaled ? m_scaleX : 1.0, sy = m_scaled ? m_scaleY : 1.0;
    *ring = MakeScaledRing(step, m_clickScale * sx, m_clickScale * sy,
                           (double(m_clickAt.x) - m_sourceRect.left) * sx,
                           (double(m_clickAt.y) - m_sourceRect.top) * sy);
    return !ring->mask.empty();
}

// Runs before the overlay is drawn and must cover all DrawSharpOverlay may touch, as rows outside
// the range are converted without it. It can't poll without using up the press, so it reserves
// room for a ring that may not come. A cursor above the frame can give bottom <= top, an empty
// band.
bool ScreenGrabber::SharpOverlayRows(POINT pointer, double scale, int64_t* top, int64_t* bottom) {
    RECT cursor;
    if (!SharpCursorRect(pointer, scale, &cursor)) return false;
    int64_t first = cursor.top, end = cursor.bottom;
    // The largest ring of a press now, and of the one running.
    const double sy = m_scaled ? m_scaleY : 1.0;
    const auto ringRows = [&](POINT at, double ringScale) {
        const double centre = (double(at.y) - m_sourceRect.top) * sy;
        // The extra row allows for rounding: centre 100 and half 25.5 give rows 74 up to, not
        // including, 126.
        const double half = kIconSize * ringScale * sy / 2.0 + 1.0;
        first = std::min<int64_t>(first, Clamped(centre - half));
        end = std::max<int64_t>(end, Clamped(centre + half) + 1);
    };
    if (m_showClicks) {
        ringRows(pointer, scale);
        if (m_clickActive && m_clickSharp) ringRows(m_clickAt, m_clickScale);
    }
    *top = std::max<int64_t>(first, 0);
    *bottom = end;
    return true;
}

// False comes before anything is drawn, so the caller can fall back to the stretched images. True
// means handled, even with the cursor off the frame.
bool ScreenGrabber::DrawSharpOverlay(const FrameImage& frame, POINT pointer, double scale) {
    RECT dest;
    if (!SharpCursorRect(pointer, scale, &dest)) return false;
    m_cursorX = dest.left;
    m_cursorY = dest.top;
    const bool shown = Meets(dest, frame.width, frame.height) &&
                       m_systemCursor.DrawInto(frame, dest.left, dest.top, dest.right - dest.left,
                                               dest.bottom - dest.top);
    ScaledRing ring;
    // Drawn after the cursor, so the ring lies on top of it.
    if (NextSharpRing(shown, pointer, scale, &ring)) DrawRing(ring, frame);
    return true;
}

bool ScreenGrabber::DrawSharpOnSurface(POINT pointer, double scale) {
    RECT dest;
    if (!m_frameSurface || !SharpCursorRect(pointer, scale, &dest)) return false;
    const int64_t dw = int64_t{m_destRect.right} - m_destRect.left;
    const int64_t dh = int64_t{m_destRect.bottom} - m_destRect.top;
    if (dw <= 0 || dh <= 0 || dw > LONG_MAX || dh > LONG_MAX) return false;
    const LONG w = static_cast<LONG>(dw), h = static_cast<LONG>(dh);
    ScopedSurfaceDC dc(m_frameSurface.Get());
    if (!dc) return false;
    m_cursorX = dest.left;
    m_cursorY = dest.top;
    const bool shown =
        Meets(dest, w, h) && m_systemCursor.DrawOn(dc.Get(), dest.left, dest.top,
                                                   dest.right - dest.left, dest.bottom - dest.top);
    ScaledRing ring;
    if (!NextSharpRing(shown, pointer, scale, &ring)) return true;
    const LONG rw = ring.box.right - ring.box.left, rh = ring.box.bottom - ring.box.top;
    for (LONG y = 0; y < rh; ++y)
        for (LONG x = 0; x < rw; ++x) {
            // The ring's box may reach past the frame, so each pixel is tested: with box.left -3,
            // x 0 to 2 are skipped and x 3 lands in column 0.
            const LONG fx = ring.box.left + x, fy = ring.box.top + y;
            if (ring.mask[static_cast<size_t>(y) * rw + x] && fx >= 0 && fy >= 0 && fx < w &&
                fy < h)
                SetPixelV(dc.Get(), fx, fy, RGB(0xFF, 0, 0));
        }
    return true;
}
