// Where a pixel of a grabbed frame lies in the sample buffer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "grabber/frame_layout.h"

// Byte offset of frame pixel (x, y), y counted from the top: RGB24 rows padded to 4
// bytes, 32-bit rows 4 x width, bottom row first unless the frame is top-down.
inline int64_t FramePixelOffset(LONG width, LONG height, bool rgb24, LONG x, LONG y,
                                bool bottomUp = true) {
    const int64_t row = bottomUp ? int64_t{height} - 1 - y : y;
    return row * FrameStride(width, rgb24) + int64_t{x} * (rgb24 ? 3 : 4);
}
