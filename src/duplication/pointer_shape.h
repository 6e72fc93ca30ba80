// The pointer shapes a desktop duplication hands over (monochrome, colour,
// masked colour) decoded into one image form the overlay can draw: a colour
// blended over the screen by its alpha, then XORed with a mask. Reads no byte
// outside the buffer it is given.
#pragma once

#include <windows.h>

#include <dxgi1_2.h>

#include <cstdint>
#include <vector>

// Decoded shapes larger than this on a side are refused: no cursor is that big,
// and a bad size must not size an allocation.
constexpr UINT kMaxPointerSide = 1024;

// out = (screen x (255 - A) + colour x A) / 255, then XORed with xorMask, per
// pixel, top row first. Transparent pixels have A 0 and mask 0.
struct PointerImage {
    LONG width = 0;
    LONG height = 0;
    POINT hotSpot = {};             // from the top-left pixel; the shape is placed by its top-left
    std::vector<uint32_t> colour;   // B, G, R, A
    std::vector<uint32_t> xorMask;  // B, G, R, 0

    bool Empty() const { return width <= 0 || height <= 0; }
};

// Decodes a shape of info's type from size bytes. E_INVALIDARG, with *out
// untouched, for a type it does not know, a size of 0 or above kMaxPointerSide,
// a pitch too small for a row, an odd monochrome height (its AND and XOR masks
// share the rows) or a buffer shorter than pitch x rows.
HRESULT DecodePointerShape(const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info, const BYTE* buffer,
                           UINT size, PointerImage* out);
