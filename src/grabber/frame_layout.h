// The sample layouts of a grabbed frame and the conversion of a surface image into
// them. Copies whole pixels only, black elsewhere, and never a byte at or beyond the
// buffer size.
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

// How the rows are stored into the buffer: Auto bypasses the cache for a frame
// larger than kStreamFrameBytes (its lines would be evicted before anyone reads
// them), Cached never does (the comparison of the benchmark).
enum class FrameStores { Auto, Cached };
constexpr int64_t kStreamFrameBytes = 2 * 1024 * 1024;

// Writes image into buffer as a frame of frameWidth x frameHeight in the RGB24 layout
// (B, G, R) or the 32-bit one (B, G, R, 255: opaque whatever the image's fourth byte),
// converting from image's pixel format, bottom row first when bottomUp (a positive
// biHeight) else top row first. Every byte of buffer is written, so that it needs no
// clearing first: frame pixels outside the image (all of them for an unreadable image)
// are black, 0, 0, 0, 255 in the 32-bit layout; RGB24 row padding, a pixel cut by the
// size, the bytes after the frame and the whole buffer of an empty frame are zero.
// Returns the number of image pixels written.
int64_t WriteFrame(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                   bool bottomUp, BYTE* buffer, LONG size, FrameStores stores = FrameStores::Auto);

// A black frame, as WriteFrame writes one for an unreadable image: for a grab that
// has no picture.
void WriteBlackFrame(LONG frameWidth, LONG frameHeight, bool rgb24, BYTE* buffer, LONG size);

// WriteFrame in parts, for an image that arrives in bands: BlackFrameOutsideImage
// writes what no image row gives, black or zero as WriteFrame does (the whole buffer
// for an unreadable image or an empty frame), WriteFrameRows the frame rows of image
// rows [firstRow, firstRow + rowCount) with their padding and the black columns the
// image lacks. Together, over all rows, they write what WriteFrame writes.
// WriteFrameRows returns the number of image pixels written.
void BlackFrameOutsideImage(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                            bool bottomUp, BYTE* buffer, LONG size);
int64_t WriteFrameRows(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                       bool bottomUp, BYTE* buffer, LONG size, LONG firstRow, LONG rowCount,
                       FrameStores stores = FrameStores::Auto);
