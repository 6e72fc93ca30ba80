// The sample layouts of a grabbed frame and the conversion of a surface image into
// them. Writes whole pixels only and never a byte at or beyond the buffer size.
#pragma once

#include <windows.h>

#include <cstdint>

// RGB24 rows are padded to a multiple of 4 bytes, as every DirectShow consumer reads
// an RGB24 VIDEOINFOHEADER; RGB32 rows are 4 x width. Both 0 for a width <= 0.
int64_t FrameStride(LONG width, bool rgb24);

// An image in memory, top row first, rows pitch bytes apart. Pixels are described by
// their bit count and channel masks; a format the conversion cannot read gives
// IsReadable() false.
struct SourceImage {
    const BYTE* bits;
    int64_t pitch;
    LONG width;
    LONG height;
    DWORD bitCount;
    DWORD redMask;
    DWORD greenMask;
    DWORD blueMask;

    bool IsReadable() const;
};

// Writes image into buffer as a frame of frameWidth x frameHeight in the RGB24 layout
// (bottom row first, B, G, R) or the 32-bit one (top row first, B, G, R, fourth byte),
// converting from image's pixel format. Pixels of the frame outside the image are
// not written. Returns the number of pixels written.
int64_t WriteFrame(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                   BYTE* buffer, LONG size);
