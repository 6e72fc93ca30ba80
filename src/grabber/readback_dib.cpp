// ReadBackDib: one memory DC and DIB section per frame size. Never hands out bits
// of a DIB it failed to select.
#include "grabber/readback_dib.h"

bool ReadBackDib::Prepare(LONG width, LONG height) {
    if (m_bits && width == m_width && height == m_height) return true;
    Reset();
    if (width <= 0 || height <= 0) return false;
    m_dc.reset(CreateCompatibleDC(nullptr));
    if (!m_dc) return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // Top-down: the conversion puts the rows in the order of the type.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_bitmap.reset(CreateDIBSection(m_dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!m_bitmap || !bits) {
        Reset();
        return false;
    }
    m_previous = SelectObject(m_dc.get(), m_bitmap.get());
    if (!m_previous || m_previous == HGDI_ERROR) {
        m_previous = nullptr;
        Reset();
        return false;
    }
    m_bits = static_cast<BYTE*>(bits);
    m_width = width;
    m_height = height;
    return true;
}

void ReadBackDib::Reset() {
    if (m_dc && m_previous) SelectObject(m_dc.get(), m_previous);
    m_previous = nullptr;
    m_bitmap.reset();
    m_dc.reset();
    m_bits = nullptr;
    m_width = 0;
    m_height = 0;
}
