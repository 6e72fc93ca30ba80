// Where a pixel of a grabbed frame lies in the sample buffer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "grabber/frame_layout.h"

// Byte offset of frame pixel (x, y), y counted from the top: RGB24 rows padded to 4
// bytes, 32-bit rows 4 x width, bottom row first unless the frame is top-down.
inline int64_t FramePixelOffset(LONG width, LONG height, bool rgb24, LONG x, LONG y,
                                bool bottomUp = true) {
    const int64_t row = bottomUp ? int64_t{height} - 1 - y : y;
    return row * FrameStride(width, rgb24) + int64_t{x} * (rgb24 ? 3 : 4);
}

// Black in the 32-bit layout is 0, 0, 0 with an opaque fourth byte: true when
// every pixel of a width x height frame is that, and the bytes after it are zero.
inline bool IsBlackFrame32(const std::vector<BYTE>& frame, LONG width, LONG height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (frame.size() < pixels * 4) return false;
    for (size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] != (i < pixels * 4 && i % 4 == 3 ? 255 : 0)) return false;
    }
    return true;
}

// The pixels of a 32-bit frame whose fourth byte is not 255 (opaque).
inline size_t TransparentPixels32(const std::vector<BYTE>& frame, LONG width, LONG height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t count = 0;
    for (size_t i = 0; i < pixels && i * 4 + 3 < frame.size(); ++i)
        count += frame[i * 4 + 3] != 255;
    return count;
}
