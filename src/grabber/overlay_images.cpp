// OverlayImages and the keyed copies. The images are drawn once per load; a
// copy reads only the source rectangle it was given and writes only inside the
// frame.
#include "grabber/overlay_images.h"

#include <cstring>

#include "common/unique_resource.h"

namespace {

bool InsideImage(const RECT& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= kIconSize && r.bottom <= kIconSize &&
           r.left < r.right && r.top < r.bottom;
}

bool InsideFrame(const FrameImage& f, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    return f.bits && left >= 0 && top >= 0 && right <= f.width && bottom <= f.height &&
           left < right && top < bottom;
}

uint32_t* FramePixel(const FrameImage& f, int64_t x, int64_t y) {
    return reinterpret_cast<uint32_t*>(f.bits + y * f.pitch + x * 4);
}

// The key is matched on the colour bytes; the fourth byte carries no colour.
bool IsKey(uint32_t pixel) {
    return (pixel & 0x00FFFFFFu) == kOverlayKey;
}

}  // namespace

bool OverlayImages::Load(HMODULE module) {
    m_loaded = false;
    UniqueDC dc(CreateCompatibleDC(nullptr));
    if (!dc) return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kIconSize;
    info.bmiHeader.biHeight = -kIconSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap dib(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dib || !bits) return false;
    ScopedSelectObject select(dc.get(), dib.get());
    if (!select.Selected()) return false;
    uint32_t* pixels = static_cast<uint32_t*>(bits);
    const size_t count = static_cast<size_t>(kIconSize) * kIconSize;
    for (int slot = 0; slot < 6; ++slot) {
        GdiFlush();
        for (size_t i = 0; i < count; ++i) pixels[i] = kOverlayKey;
        const UniqueIcon icon(LoadIconW(module, MAKEINTRESOURCEW(kIconResource[slot])));
        if (icon) DrawIcon(dc.get(), 0, 0, icon.get());
        GdiFlush();
        m_pixels[slot].assign(pixels, pixels + count);
    }
    m_loaded = true;
    return true;
}

bool CopyKeyed(const uint32_t* image, const RECT& source, const FrameImage& frame, LONG x, LONG y) {
    if (!image || !InsideImage(source)) return false;
    const int64_t w = source.right - source.left, h = source.bottom - source.top;
    if (!InsideFrame(frame, x, y, int64_t{x} + w, int64_t{y} + h)) return false;
    for (int64_t row = 0; row < h; ++row) {
        const uint32_t* in = image + (source.top + row) * kIconSize + source.left;
        uint32_t* out = FramePixel(frame, x, y + row);
        for (int64_t col = 0; col < w; ++col) {
            if (!IsKey(in[col])) out[col] = in[col];
        }
    }
    return true;
}

bool StretchKeyed(const uint32_t* image, const RECT& source, const RECT& dest,
                  const FrameImage& frame) {
    if (!image || !InsideImage(source)) return false;
    if (!InsideFrame(frame, dest.left, dest.top, dest.right, dest.bottom)) return false;
    const int64_t sw = source.right - source.left, sh = source.bottom - source.top;
    const int64_t dw = int64_t{dest.right} - dest.left, dh = int64_t{dest.bottom} - dest.top;
    // 16.16 steps, truncated, as the DirectDraw stretch steps through its source.
    const int64_t stepX = (sw << 16) / dw, stepY = (sh << 16) / dh;
    for (int64_t row = 0; row < dh; ++row) {
        const int64_t sy = source.top + ((row * stepY) >> 16);
        const uint32_t* in = image + sy * kIconSize;
        uint32_t* out = FramePixel(frame, dest.left, dest.top + row);
        for (int64_t col = 0; col < dw; ++col) {
            const uint32_t pixel = in[source.left + ((col * stepX) >> 16)];
            if (!IsKey(pixel)) out[col] = pixel;
        }
    }
    return true;
}
