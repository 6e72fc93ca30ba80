// ScreenStripReader: clips the rectangle to the virtual desktop, blacks the DIB
// where the clip cut, and reads the rest strip by strip.
#include "grabber/screen_reader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/unique_resource.h"

int ScreenBitsPerPixel() {
    const UniqueScreenDC screen(GetDC(nullptr));
    return screen ? GetDeviceCaps(screen.get(), BITSPIXEL) : 0;
}

bool ScreenStripReader::Read(const RECT& rect, const StripDone& onStrip) {
    const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
    if (w <= 0 || h <= 0 || w > LONG_MAX || h > LONG_MAX) return false;
    // A 32-bit DIB of the rectangle must be addressable in one allocation.
    if (w * 4 > INT_MAX / h) return false;
    if (!m_dib.Prepare(static_cast<LONG>(w), static_cast<LONG>(h))) return false;
    if (!m_screen) m_screen.reset(GetDC(nullptr));
    if (!m_screen) return false;

    const ULONGLONG now = GetTickCount64();
    if (m_desktopTime == 0 || now - m_desktopTime >= kDesktopRefreshMs) {
        const LONG x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
        m_desktop = {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                     y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        m_desktopTime = now;
    }
    const int64_t deskLeft = m_desktop.left, deskTop = m_desktop.top;
    const int64_t deskRight = m_desktop.right, deskBottom = m_desktop.bottom;
    const int64_t left = std::max<int64_t>(rect.left, deskLeft),
                  top = std::max<int64_t>(rect.top, deskTop);
    const int64_t right = std::min<int64_t>(rect.right, deskRight);
    const int64_t bottom = std::min<int64_t>(rect.bottom, deskBottom);
    // The DIB still holds the previous frame: what no read covers must be
    // cleared.
    if (left != rect.left || top != rect.top || right != rect.right || bottom != rect.bottom) {
        std::memset(Bits(), 0, static_cast<size_t>(w * 4 * h));
    }
    const bool visible = left < right && top < bottom;
    const int dx = static_cast<int>(left - rect.left), cw = static_cast<int>(right - left);
    for (int64_t y = rect.top; y < rect.bottom; y += m_stripRows) {
        const int64_t end = std::min<int64_t>(y + m_stripRows, rect.bottom);
        const int64_t readTop = std::max(y, top), readEnd = std::min(end, bottom);
        if (visible && readTop < readEnd &&
            !BitBlt(m_dib.Dc(), dx, static_cast<int>(readTop - rect.top), cw,
                    static_cast<int>(readEnd - readTop), m_screen.get(), static_cast<int>(left),
                    static_cast<int>(readTop), SRCCOPY)) {
            // A DC that stopped working is taken anew at the next read, and the
            // desktop asked for again.
            m_screen.reset();
            m_desktopTime = 0;
            return false;
        }
        if (onStrip) {
            GdiFlush();
            onStrip(static_cast<LONG>(y - rect.top), static_cast<LONG>(end - y));
        }
    }
    GdiFlush();
    return true;
}

void ScreenStripReader::SetDesktop(const RECT& desktop) {
    m_desktop = desktop;
    m_desktopTime = GetTickCount64();
    if (m_desktopTime == 0) m_desktopTime = 1;
}

void ScreenStripReader::Reset() {
    m_dib.Reset();
    m_screen.reset();
    m_desktopTime = 0;
}
