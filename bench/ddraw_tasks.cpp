// DirectDraw and GDI-stretch references.
#include "ddraw_tasks.h"

#include <cstring>

namespace {

// Two frame tasks copy a screen rectangle into memory that the caller can read back: one locks a
// DirectDraw surface, the other shrinks through GDI. In both, Init makes the objects once and
// Frame reuses them, so Init has to succeed before the first Frame. The DirectDraw task locks
// either the primary or an offscreen copy of it, and Init and Frame follow the same flag for that
// choice. Every size is derived from m_source, which keeps the output buffers and the copies in
// step.
int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

}  // namespace

bool DirectDrawLockTask::Init() {
    if (DirectDrawCreate(nullptr, &m_directDraw, nullptr) != DD_OK) return false;
    if (m_directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL) != DD_OK) return false;
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (m_directDraw->CreateSurface(&desc, &m_primary, nullptr) != DD_OK) return false;

    if (m_lockPrimary) {
        // Locking the primary sets the depth to 32 whatever the constructor was given, so Frame's
        // row size agrees with the 4 bytes a pixel allotted here.
        m_bitCount = 32;
        m_buffer.assign(static_cast<size_t>(Width(m_source)) * Height(m_source) * 4, 0);
        return true;
    }
    DDSURFACEDESC off = {};
    off.dwSize = sizeof(off);
    if (m_primary->GetSurfaceDesc(&off) != DD_OK) return false;
    // The primary's description is the starting point, so the offscreen surface inherits its pixel
    // format unless a depth of 24 replaces it below.
    off.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    off.dwWidth = static_cast<DWORD>(Width(m_source));
    off.dwHeight = static_cast<DWORD>(Height(m_source));
    if (m_bitCount == 24) {
        off.ddpfPixelFormat.dwFlags = DDPF_RGB;
        off.ddpfPixelFormat.dwRGBBitCount = 24;
        off.ddpfPixelFormat.dwRBitMask = 0x00FF0000;
        off.ddpfPixelFormat.dwGBitMask = 0x0000FF00;
        off.ddpfPixelFormat.dwBBitMask = 0x000000FF;
    }
    off.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (m_systemMemory ? DDSCAPS_SYSTEMMEMORY : 0);
    if (m_directDraw->CreateSurface(&off, &m_offscreen, nullptr) != DD_OK) return false;
    m_buffer.assign(static_cast<size_t>(Width(m_source)) * Height(m_source) * (m_bitCount / 8), 0);
    return true;
}

// A missing surface or a failed Lock returns early and leaves the previous frame's bytes in
// m_buffer.
void DirectDrawLockTask::Frame() {
    RECT source = m_source;
    IDirectDrawSurface* locked = m_lockPrimary ? m_primary.Get() : m_offscreen.Get();
    if (!locked) return;
    if (!m_lockPrimary) m_offscreen->BltFast(0, 0, m_primary.Get(), &source, DDBLTFAST_WAIT);
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    const DWORD flags = DDLOCK_WAIT | (m_lockPrimary ? DDLOCK_READONLY : 0);
    // Given a rectangle, Lock returns a pointer to its top-left pixel, so the loop below starts at
    // row 0 in both modes.
    if (locked->Lock(m_lockPrimary ? &source : nullptr, &desc, flags, nullptr) != DD_OK) return;
    const size_t row = static_cast<size_t>(Width(m_source)) * (m_bitCount / 8);
    const BYTE* in = static_cast<const BYTE*>(desc.lpSurface);
    // Surface rows lie lPitch bytes apart, which may exceed the packed row, so each is copied
    // alone: 1920 pixels at 24 bits make 5760 bytes.
    for (int y = 0; y < Height(m_source); ++y)
        memcpy(m_buffer.data() + row * y, in + desc.lPitch * y, row);
    locked->Unlock(nullptr);
}

// The bitmap has to leave the DC before it can be deleted; the checks cover an Init that stopped
// halfway.
GdiStretchHalfTask::~GdiStretchHalfTask() {
    if (m_memDC && m_previous) SelectObject(m_memDC, m_previous);
    if (m_bitmap) DeleteObject(m_bitmap);
    if (m_memDC) DeleteDC(m_memDC);
    if (m_screenDC) ReleaseDC(nullptr, m_screenDC);
}

bool GdiStretchHalfTask::Init() {
    m_screenDC = GetDC(nullptr);
    m_memDC = CreateCompatibleDC(nullptr);
    if (!m_screenDC || !m_memDC) return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = Width(m_source) / 2;
    // A negative height makes the rows run top-down.
    info.bmiHeader.biHeight = -(Height(m_source) / 2);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(m_memDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!m_bitmap) return false;
    m_bits = static_cast<uint8_t*>(bits);
    m_previous = SelectObject(m_memDC, m_bitmap);
    SetStretchBltMode(m_memDC, COLORONCOLOR);
    return true;
}

void GdiStretchHalfTask::Frame() {
    StretchBlt(m_memDC, 0, 0, Width(m_source) / 2, Height(m_source) / 2, m_screenDC, m_source.left,
               m_source.top, Width(m_source), Height(m_source), SRCCOPY);
    // GDI may batch calls, so the flush comes before anyone reads m_bits directly.
    GdiFlush();
}

size_t GdiStretchHalfTask::OutputSize() const {
    return m_bits ? static_cast<size_t>(Width(m_source) / 2) * (Height(m_source) / 2) * 4 : 0;
}
