// DecodePointerShape: each kind's pixel rules written out once. A monochrome
// shape's AND and XOR bits give black, white, transparent or inverted; a
// masked colour's alpha byte chooses between replacing and XORing.
#include "duplication/pointer_shape.h"

#include <cstring>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kColourBits = 0x00FFFFFFu;

// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 and shifts it right by 5.
bool Bit(const BYTE* row, UINT x) {
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Copied with memcpy because neither the buffer nor the pitch has to be aligned for a 32-bit read.
uint32_t Pixel(const BYTE* row, UINT x) {
    uint32_t value;
    std::memcpy(&value, row + size_t{x} * 4, sizeof(value));
    return value;
}

}  // namespace

HRESULT DecodePointerShape(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const BYTE* buffer,
                           UINT size, PointerImage* out) {
    if (!out || !buffer) return E_POINTER;
    const bool mono = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
    const bool colour = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    const bool masked = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR;
    if (!mono && !colour && !masked) return E_INVALIDARG;
    const UINT width = info.Width;
    const UINT rows = info.Height;
    const UINT height = mono ? rows / 2 : rows;
    if (width == 0 || height == 0 || width > kMaxPointerSide || height > kMaxPointerSide)
        return E_INVALIDARG;
    if (mono && rows % 2 != 0) return E_INVALIDARG;
    // One bit per pixel rounded up to whole bytes, so a width of 33 needs 5, or four bytes per
    // pixel.
    const uint64_t rowBytes = mono ? (uint64_t{width} + 7) / 8 : uint64_t{width} * 4;
    // The product is taken in 64 bits so that a huge pitch cannot wrap past the check. It uses
    // rows, not height, and so covers both monochrome masks.
    if (info.Pitch < rowBytes || uint64_t{info.Pitch} * rows > size) return E_INVALIDARG;

    // Built apart from *out, which is assigned only once every row is decoded.
    PointerImage image;
    image.width = static_cast<LONG>(width);
    image.height = static_cast<LONG>(height);
    image.hotSpot = info.HotSpot;
    const size_t count = size_t{width} * height;
    image.colour.assign(count, 0);
    image.xorMask.assign(count, 0);
    for (UINT y = 0; y < height; ++y) {
        uint32_t* colourRow = image.colour.data() + size_t{y} * width;
        uint32_t* xorRow = image.xorMask.data() + size_t{y} * width;
        const BYTE* row = buffer + size_t{y} * info.Pitch;
        if (mono) {
            // The XOR mask follows the whole AND mask: with 64 rows, image row 0 pairs buffer rows
            // 0 and 32.
            const BYTE* xorBits = buffer + size_t{y + height} * info.Pitch;
            for (UINT x = 0; x < width; ++x) {
                const bool andBit = Bit(row, x), xorBit = Bit(xorBits, x);
                // AND 1 with XOR 0 matches neither branch and keeps the zeros from assign, which
                // means transparent.
                if (!andBit) {
                    colourRow[x] = kOpaque | (xorBit ? kColourBits : 0);
                } else if (xorBit) {
                    xorRow[x] = kColourBits;
                }
            }
        } else if (colour) {
            for (UINT x = 0; x < width; ++x) colourRow[x] = Pixel(row, x);
        } else {
            for (UINT x = 0; x < width; ++x) {
                const uint32_t p = Pixel(row, x);
                // Any nonzero alpha selects XOR; the colour then stays 0, so the blend leaves the
                // screen pixel as it is before the mask applies.
                if ((p >> 24) == 0)
                    colourRow[x] = kOpaque | (p & kColourBits);
                else
                    xorRow[x] = p & kColourBits;
            }
        }
    }
    *out = std::move(image);
    return S_OK;
}
