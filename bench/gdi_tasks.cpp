// The plain GDI grabbers.
#include "gdi_tasks.h"

namespace {

// Copies a screen rectangle into DIB sections with BitBlt, whole or in strips, as plain GDI reads
// to measure against. Init opens the screen DC and, where the DIB is kept, creates the GdiTarget;
// it must succeed before Frame, which draws from one DC into the other. GdiTarget owns its DC and
// bitmap, and Output points into that bitmap's memory.
int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

HBITMAP CreateDib(HDC dc, int width, int height, int bitCount, bool topDown, void** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory; a positive one stores the rows
    // bottom-up.
    info.bmiHeader.biHeight = topDown ? -height : height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace

bool GdiTarget::Create(int width, int height, int bitCount, bool topDown) {
    Reset();
    m_memDC = CreateCompatibleDC(nullptr);
    if (!m_memDC) return false;
    void* bits = nullptr;
    m_bitmap = CreateDib(m_memDC, width, height, bitCount, topDown, &bits);
    if (!m_bitmap) return false;
    m_bits = static_cast<uint8_t*>(bits);
    m_previous = SelectObject(m_memDC, m_bitmap);
    return true;
}

void GdiTarget::Reset() {
    // GDI does not delete a bitmap that is still selected, so the old object goes back first. The
    // null checks let this clean up after a Create that stopped halfway.
    if (m_memDC && m_previous) SelectObject(m_memDC, m_previous);
    if (m_bitmap) DeleteObject(m_bitmap);
    if (m_memDC) DeleteDC(m_memDC);
    m_memDC = nullptr;
    m_bitmap = nullptr;
    m_previous = nullptr;
    m_bits = nullptr;
}

ScreenDcTask::~ScreenDcTask() {
    if (m_screenDC) ReleaseDC(nullptr, m_screenDC);
}

bool ScreenDcTask::OpenScreen() {
    m_screenDC = GetDC(nullptr);
    return m_screenDC != nullptr;
}

bool GdiBaselineTask::Init() {
    return OpenScreen() &&
           m_target.Create(Width(m_source), Height(m_source), m_bitCount, m_topDown);
}

void GdiBaselineTask::Frame() {
    BitBlt(m_target.MemDC(), 0, 0, Width(m_source), Height(m_source), m_screenDC, m_source.left,
           m_source.top, SRCCOPY);
    // GDI may batch calls, so the flush makes the pixels arrive before the clock stops.
    GdiFlush();
}

// At 24 bits a 1366-pixel row has 4098 bytes and is stored in 4100.
size_t GdiBaselineTask::OutputSize() const {
    // Rows padded to 4 bytes, which 32-bit rows always are.
    const size_t stride =
        (static_cast<size_t>(Width(m_source)) * (m_bitCount / 8) + 3) & ~static_cast<size_t>(3);
    return stride * static_cast<size_t>(Height(m_source));
}

void GdiDibPerFrameTask::Frame() {
    GdiTarget target;
    if (!target.Create(Width(m_source), Height(m_source))) return;
    BitBlt(target.MemDC(), 0, 0, Width(m_source), Height(m_source), m_screenDC, m_source.left,
           m_source.top, SRCCOPY);
    GdiFlush();
}

bool GdiStripsTask::Init() {
    // Zero rows would keep the loop in Frame from advancing.
    return OpenScreen() && m_rows > 0 && m_target.Create(Width(m_source), Height(m_source));
}

void GdiStripsTask::Frame() {
    const int w = Width(m_source), h = Height(m_source);
    for (int y = 0; y < h; y += m_rows) {
        // With 720 rows in strips of 32, the 23rd strip has the last 16.
        const int rows = h - y < m_rows ? h - y : m_rows;
        BitBlt(m_target.MemDC(), 0, y, w, rows, m_screenDC, m_source.left, m_source.top + y,
               SRCCOPY);
    }
    GdiFlush();
}

size_t GdiStripsTask::OutputSize() const {
    return static_cast<size_t>(Width(m_source)) * static_cast<size_t>(Height(m_source)) * 4;
}
