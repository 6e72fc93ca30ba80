// DrawPointerImage: the blend and XOR of each covered frame pixel; the image is
// sampled at the 16.16 steps the overlay's stretch uses.
#include "grabber/pointer_draw.h"

#include <algorithm>
#include <cstdint>

namespace {

// Lays a pointer image over a frame, one destination pixel at a time. DrawPointerImage clips the
// destination to the frame, maps each remaining pixel back to an image pixel, has Blend mix its
// colour with the screen, then applies the XOR mask. Alpha 0 with a mask of 0x00FFFFFF therefore
// inverts the screen.
uint32_t Blend(uint32_t screen, uint32_t colour) {
    const uint32_t a = colour >> 24;
    if (a == 0) return screen;
    if (a == 255) return colour & 0x00FFFFFFu;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (screen >> shift) & 0xFF, c = (colour >> shift) & 0xFF;
        // Adding 127 rounds to nearest: screen 0, colour 255 and alpha 128 give 32767 / 255 = 128.
        out |= ((c * a + s * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

}  // namespace

bool DrawPointerImage(const PointerImage& image, const RECT& dest, const FrameImage& frame) {
    if (image.Empty() || !frame.bits) return false;
    const int64_t dw = int64_t{dest.right} - dest.left, dh = int64_t{dest.bottom} - dest.top;
    if (dw <= 0 || dh <= 0) return false;
    const int64_t left = std::max<int64_t>(dest.left, 0), top = std::max<int64_t>(dest.top, 0);
    const int64_t right = std::min<int64_t>(dest.right, frame.width);
    const int64_t bottom = std::min<int64_t>(dest.bottom, frame.height);
    if (left >= right || top >= bottom) return false;
    const int64_t stepX = (int64_t{image.width} << 16) / dw;
    const int64_t stepY = (int64_t{image.height} << 16) / dh;
    for (int64_t y = top; y < bottom; ++y) {
        const int64_t sy = std::min<int64_t>(((y - dest.top) * stepY) >> 16, image.height - 1);
        const uint32_t* colour = image.colour.data() + sy * image.width;
        const uint32_t* mask = image.xorMask.data() + sy * image.width;
        uint32_t* out = reinterpret_cast<uint32_t*>(frame.bits + y * frame.pitch);
        for (int64_t x = left; x < right; ++x) {
            // Measured from dest.left, not the clipped edge, so an unscaled pointer at -16 starts
            // with its column 16.
            const int64_t sx = std::min<int64_t>(((x - dest.left) * stepX) >> 16, image.width - 1);
            const uint32_t pixel = Blend(out[x], colour[sx]) ^ mask[sx];
            // The frame's fourth byte is kept; only the colour bytes change.
            out[x] = (out[x] & 0xFF000000u) | (pixel & 0x00FFFFFFu);
        }
    }
    return true;
}
