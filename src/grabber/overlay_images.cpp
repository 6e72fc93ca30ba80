// OverlayImages and the keyed copies. The images are drawn once per load; a
// copy reads only the source rectangle it was given and writes only inside the
// frame.
#include "grabber/overlay_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/unique_resource.h"

namespace {

// Turns icon resources into pixel arrays to lay over a frame, and computes click rings at the
// wanted scale instead of stretching them. Load fills the arrays that can serve as the image
// argument of CopyKeyed and StretchKeyed; both copies share the rectangle checks here and skip key
// pixels. Rings take a separate path: MakeScaledRing builds a box and mask without touching a
// frame, and DrawRing clips them to one and paints them.
bool InsideImage(const RECT& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= kIconSize && r.bottom <= kIconSize &&
           r.left < r.right && r.top < r.bottom;
}

// Takes 64-bit edges so that a position near the LONG limit plus a size cannot wrap round and
// pass. Right and bottom are exclusive. An empty or reversed rectangle fails too, which keeps the
// divisors in StretchKeyed above zero.
bool InsideFrame(const FrameImage& f, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    return f.bits && left >= 0 && top >= 0 && right <= f.width && bottom <= f.height &&
           left < right && top < bottom;
}

uint32_t* FramePixel(const FrameImage& f, int64_t x, int64_t y) {
    return reinterpret_cast<uint32_t*>(f.bits + y * f.pitch + x * 4);
}

// The rings' sizes in the icons, step 1 to 5.
constexpr SIZE kRingSizes[5] = {{4, 4}, {10, 10}, {17, 16}, {24, 24}, {32, 32}};
// No monitor scale or frame makes a ring larger than this.
constexpr LONG kLargestRing = 4096;

// The key is matched on the colour bytes; the fourth byte carries no colour.
bool IsKey(uint32_t pixel) {
    return (pixel & 0x00FFFFFFu) == kOverlayKey;
}

}  // namespace

bool OverlayImages::Load(HMODULE module) {
    // Cleared first, so a reload that returns early also leaves Loaded() false.
    m_loaded = false;
    UniqueDC dc(CreateCompatibleDC(nullptr));
    if (!dc) return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kIconSize;
    // Negative for a top-down DIB, because the copies find a row at row * kIconSize from the
    // start.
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
        // GDI may batch drawing, so the previous slot's icon must be finished before the CPU
        // overwrites the shared DIB.
        GdiFlush();
        // Pixels the icon does not paint keep the key and are skipped by the copies.
        for (size_t i = 0; i < count; ++i) pixels[i] = kOverlayKey;
        const UniqueIcon icon(LoadIconW(module, MAKEINTRESOURCEW(kIconResource[slot])));
        if (icon) DrawIcon(dc.get(), 0, 0, icon.get());
        GdiFlush();
        // Copied out because the next slot reuses the DIB, which is freed on return.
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
            // The truncated step keeps the last sample inside the source without a clamp. From 32
            // to 48 pixels stepX is 43690: column 47 reads source column 31, and column 3 reads 1
            // where the exact ratio would give 2.
            const uint32_t pixel = in[source.left + ((col * stepX) >> 16)];
            if (!IsKey(pixel)) out[col] = pixel;
        }
    }
    return true;
}

ScaledRing MakeScaledRing(int step, double scaleX, double scaleY, double centreX, double centreY) {
    ScaledRing ring = {{0, 0, 0, 0}, {}};
    // Written as !(scale > 0) so that NaN is refused as well. The 1e9 limit keeps the box edges
    // within a LONG. A refused ring has an empty mask, which DrawRing ignores.
    if (step < 1 || step > 5 || !(scaleX > 0) || !(scaleY > 0) || !std::isfinite(centreX) ||
        !std::isfinite(centreY) || std::fabs(centreX) > 1e9 || std::fabs(centreY) > 1e9)
        return ring;
    const SIZE size = kRingSizes[step - 1];
    // Step 3 at scale 1.5 gives 25.5 x 24, rounded to 26 x 24, with a line of 2; centred on (100,
    // 100) its box is (87, 88) to (113, 112).
    const LONG w = std::clamp<LONG>(std::lround(size.cx * scaleX), 1, kLargestRing);
    const LONG h = std::clamp<LONG>(std::lround(size.cy * scaleY), 1, kLargestRing);
    const LONG line = std::max<LONG>(1, std::lround(std::min(scaleX, scaleY)));
    const LONG left = static_cast<LONG>(std::floor(centreX - w / 2.0 + 0.5));
    const LONG top = static_cast<LONG>(std::floor(centreY - h / 2.0 + 0.5));
    ring.box = {left, top, left + w, top + h};
    ring.mask.assign(static_cast<size_t>(w) * h, 0);
    const double rx = w / 2.0, ry = h / 2.0;
    // Tests the pixel's centre against the ellipse that fills the box. Positions off the box count
    // as outside, so pixels at its edge belong to the line. At 4 x 4 the corners and the middle 2
    // x 2 stay clear, leaving 8 pixels set.
    const auto inside = [&](LONG x, LONG y) {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
        return dx * dx + dy * dy <= 1.0;
    };
    // The inner boundary against the neighbours a line away: a closed line.
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
            if (inside(x, y) && !(inside(x + line, y) && inside(x - line, y) &&
                                  inside(x, y + line) && inside(x, y - line)))
                ring.mask[static_cast<size_t>(y) * w + x] = 1;
    return ring;
}

void DrawRing(const ScaledRing& ring, const FrameImage& frame) {
    if (!frame.bits || ring.mask.empty()) return;
    const LONG w = ring.box.right - ring.box.left, h = ring.box.bottom - ring.box.top;
    // Clip limits in ring coordinates: a box starting at -5 begins at column 5, and a box wholly
    // off the frame leaves an empty range.
    const int64_t x0 = std::max<int64_t>(0, -int64_t{ring.box.left});
    const int64_t y0 = std::max<int64_t>(0, -int64_t{ring.box.top});
    const int64_t x1 = std::min<int64_t>(w, int64_t{frame.width} - ring.box.left);
    const int64_t y1 = std::min<int64_t>(h, int64_t{frame.height} - ring.box.top);
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            if (ring.mask[static_cast<size_t>(y * w + x)])
                *FramePixel(frame, ring.box.left + x, ring.box.top + y) = kRingColour;
}
