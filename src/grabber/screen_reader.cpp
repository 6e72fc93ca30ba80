// ScreenReader: clips the rectangle to the virtual desktop, blacks the DIB where
// the clip cut, and reads the rest at once or strip by strip. Under Wine each read
// of the screen DC is one X GetImage, answered at one moment: a whole read shows
// one moment of the screen, strips one moment each.
#include "grabber/screen_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/unique_resource.h"

namespace {

LONG RowsOfAbout(LONG bytes, LONG width) {
    const int64_t rowBytes = std::max<int64_t>(int64_t{width} * 4, 1);
    return static_cast<LONG>(std::max<int64_t>(bytes / rowBytes, 1));
}

}  // namespace

int ScreenBitsPerPixel() {
    const UniqueScreenDC screen(GetDC(nullptr));
    return screen ? GetDeviceCaps(screen.get(), BITSPIXEL) : 0;
}

RECT ScreenReader::Desktop() {
    const ULONGLONG now = GetTickCount64();
    if (m_desktopTime == 0 || now - m_desktopTime >= kDesktopRefreshMs) {
        const LONG x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
        m_desktop = {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                     y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        m_desktopTime = now;
    }
    return m_desktop;
}

ScreenReader::~ScreenReader() {
    Reset();
}

LONG ScreenReader::StripRowsFor(LONG width) const {
    return m_stripRows > 0 ? m_stripRows : RowsOfAbout(kStripBytes, width);
}

LONG ScreenReader::BandRowsFor(LONG width) const {
    return m_stripRows > 0 ? m_stripRows : RowsOfAbout(kBandBytes, width);
}

void ScreenReader::StripRows(const ReadPlan& plan, LONG strip, LONG* first, LONG* rows) const {
    const int64_t begin = int64_t{strip} * plan.stripRows;
    *first = static_cast<LONG>(begin);
    *rows = static_cast<LONG>(std::min<int64_t>(plan.stripRows, plan.bottom - plan.top - begin));
}

bool ScreenReader::ReadRows(const ReadPlan& plan, int64_t first, int64_t rows) {
    const int64_t y = plan.top + first, end = y + rows;
    const int64_t readTop = std::max(y, plan.readTop), readEnd = std::min(end, plan.readBottom);
    if (plan.width <= 0 || readTop >= readEnd) return true;
    return BitBlt(m_dib.Dc(), plan.dibLeft, static_cast<int>(readTop - plan.top), plan.width,
                  static_cast<int>(readEnd - readTop), m_screen.get(), plan.left,
                  static_cast<int>(readTop), SRCCOPY) != FALSE;
}

bool ScreenReader::Read(const RECT& rect, const RowsDone& onRows) {
    const int64_t w = int64_t{rect.right} - rect.left, h = int64_t{rect.bottom} - rect.top;
    if (w <= 0 || h <= 0 || w > LONG_MAX || h > LONG_MAX) return false;
    // A 32-bit DIB of the rectangle must be addressable in one allocation.
    if (w * 4 > INT_MAX / h) return false;
    if (!m_dib.Prepare(static_cast<LONG>(w), static_cast<LONG>(h))) return false;
    if (!m_screen) m_screen.reset(GetDC(nullptr));
    if (!m_screen) return false;

    Desktop();
    const int64_t left = std::max<int64_t>(rect.left, m_desktop.left),
                  top = std::max<int64_t>(rect.top, m_desktop.top);
    const int64_t right = std::min<int64_t>(rect.right, m_desktop.right);
    const int64_t bottom = std::min<int64_t>(rect.bottom, m_desktop.bottom);
    // The DIB still holds the previous frame: what no read covers must be
    // cleared.
    if (left != rect.left || top != rect.top || right != rect.right || bottom != rect.bottom) {
        std::memset(Bits(), 0, static_cast<size_t>(w * 4 * h));
    }
    ReadPlan plan;
    plan.top = rect.top;
    plan.bottom = rect.bottom;
    plan.readTop = top;
    plan.readBottom = bottom;
    const bool visible = left < right && top < bottom;
    plan.left = static_cast<int>(left);
    plan.width = visible ? static_cast<int>(right - left) : 0;
    plan.dibLeft = static_cast<int>(left - rect.left);
    const bool whole = m_mode == ScreenRead::Whole;
    plan.stripRows = whole ? BandRowsFor(static_cast<LONG>(w)) : StripRowsFor(static_cast<LONG>(w));

    if (whole && !ReadRows(plan, 0, h)) return Fail();
    for (LONG strip = 0; strip < plan.Strips(); ++strip) {
        LONG first, rows;
        StripRows(plan, strip, &first, &rows);
        if (!whole && !ReadRows(plan, first, rows)) return Fail();
        // The DIB's rows are final only once GDI has no batched work left.
        if (onRows && (strip == 0 || !whole)) GdiFlush();
        if (onRows) onRows(first, rows);
    }
    GdiFlush();
    return true;
}

bool ScreenReader::Fail() {
    // A DC that stopped working is taken anew at the next read, and the desktop
    // asked for again.
    m_screen.reset();
    m_desktopTime = 0;
    return false;
}

void ScreenReader::SetDesktop(const RECT& desktop) {
    m_desktop = desktop;
    m_desktopTime = GetTickCount64();
    if (m_desktopTime == 0) m_desktopTime = 1;
}

void ScreenReader::Reset() {
    m_dib.Reset();
    m_screen.reset();
    m_desktopTime = 0;
}
