// Conversion of a surface image into the sample layouts. All offsets are 64-bit and
// checked against the buffer size before a byte is written; every 32-bit pixel
// written has 255 in its fourth byte.
#include "grabber/frame_layout.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "grabber/pixel_rows.h"

namespace {

constexpr DWORD kRed = 0x00FF0000, kGreen = 0x0000FF00, kBlue = 0x000000FF;

struct Channel {
    int shift = 0;
    int bits = 0;
    DWORD mask = 0;

    explicit Channel(DWORD m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    BYTE Expand(DWORD pixel) const {
        const DWORD value = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<BYTE>(value >> (bits - 8));
        const DWORD top = (1u << bits) - 1;
        return static_cast<BYTE>((value * 255 + top / 2) / top);
    }
};

// The masks a 24- or 32-bit RGB surface implies when it reports none.
void DefaultMasks(const SourceImage& image, DWORD* r, DWORD* g, DWORD* b) {
    *r = image.redMask;
    *g = image.greenMask;
    *b = image.blueMask;
    if ((image.bitCount == 24 || image.bitCount == 32) && !*r && !*g && !*b) {
        *r = kRed;
        *g = kGreen;
        *b = kBlue;
    }
}

DWORD ReadPixel(const BYTE* p, DWORD bitCount) {
    switch (bitCount) {
        case 16: return DWORD{p[0]} | DWORD{p[1]} << 8;
        case 24: return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16;
        default: return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
    }
}

// Zeroes bytes [begin, end) of the buffer, as far as it reaches.
void ZeroBytes(BYTE* buffer, LONG size, int64_t begin, int64_t end) {
    end = std::min<int64_t>(end, size);
    if (begin < end) std::memset(buffer + begin, 0, static_cast<size_t>(end - begin));
}

// Black frame pixels in bytes [begin, end), begin at a pixel: zeros in RGB24 (and
// its padding), opaque black in the 32-bit layout, zeros in a pixel the buffer
// cuts.
void BlackBytes(BYTE* buffer, LONG size, int64_t begin, int64_t end, bool rgb24) {
    end = std::min<int64_t>(end, size);
    if (begin >= end) return;
    if (rgb24) return ZeroBytes(buffer, size, begin, end);
    const int64_t pixels = (end - begin) / 4;
    FillOpaqueBlackRow(buffer + begin, static_cast<size_t>(pixels));
    ZeroBytes(buffer, size, begin + pixels * 4, end);
}

}  // namespace

int64_t FrameStride(LONG width, bool rgb24) {
    if (width <= 0) return 0;
    return rgb24 ? ((int64_t{width} * 3 + 3) & ~int64_t{3}) : int64_t{width} * 4;
}

bool SourceImage::IsReadable() const {
    if (!bits || width < 0 || height < 0) return false;
    if (bitCount != 16 && bitCount != 24 && bitCount != 32) return false;
    if (pitch < int64_t{width} * (bitCount / 8)) return false;
    DWORD r, g, b;
    DefaultMasks(*this, &r, &g, &b);
    return r && g && b;
}

namespace {

// WriteFrame's work, for the image rows [firstRow, endRow) only, and the zeroing of
// what no image row covers when zeroOutside.
int64_t WriteRows(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                  bool bottomUp, BYTE* buffer, LONG size, LONG firstRow, LONG endRow,
                  bool zeroOutside, FrameStores stores) {
    if (!buffer || size <= 0) return 0;
    if (frameWidth <= 0 || frameHeight <= 0 || !image.IsReadable()) {
        if (!zeroOutside) return 0;
        int64_t frameEnd = 0;
        if (frameWidth > 0 && frameHeight > 0) {
            const int64_t stride = FrameStride(frameWidth, rgb24);
            frameEnd = frameHeight > size / stride ? int64_t{size} : frameHeight * stride;
        }
        BlackBytes(buffer, size, 0, frameEnd, rgb24);
        ZeroBytes(buffer, size, frameEnd, size);
        return 0;
    }
    DWORD redMask, greenMask, blueMask;
    DefaultMasks(image, &redMask, &greenMask, &blueMask);
    const Channel red(redMask), green(greenMask), blue(blueMask);
    const bool standard = redMask == kRed && greenMask == kGreen && blueMask == kBlue;

    const int64_t outBpp = rgb24 ? 3 : 4;
    const int64_t inBpp = image.bitCount / 8;
    const int64_t stride = FrameStride(frameWidth, rgb24);
    const LONG columns = std::min(image.width, frameWidth);
    const LONG rows = std::min(image.height, frameHeight);
    // Where a frame row starts, or size for a row at or past the buffer's end. Rows
    // past the buffer are caught before their offset is formed, so that the product
    // cannot overflow even for the largest frame sizes.
    const auto rowStart = [&](int64_t row) {
        return row > size / stride ? int64_t{size} : row * stride;
    };

    // The frame rows the image does not reach are black; the bytes after the
    // frame, zero.
    if (zeroOutside && bottomUp) {
        BlackBytes(buffer, size, 0, rowStart(frameHeight - rows), rgb24);
    } else if (zeroOutside) {
        BlackBytes(buffer, size, rowStart(rows), rowStart(frameHeight), rgb24);
    }
    if (zeroOutside) ZeroBytes(buffer, size, rowStart(frameHeight), size);

    const bool stream =
        stores == FrameStores::Auto &&
        stride * std::min<int64_t>(frameHeight, size / stride + 1) >= kStreamFrameBytes;
    int64_t written = 0;
    for (LONG row = std::max<LONG>(firstRow, 0); row < std::min(endRow, rows); ++row) {
        const int64_t offset = rowStart(bottomUp ? frameHeight - 1 - row : row);
        if (offset >= size) continue;
        const int64_t fit = (size - offset) / outBpp;
        const LONG count = static_cast<LONG>(std::min<int64_t>(columns, fit));
        // Columns the image lacks, the RGB24 padding and a last pixel cut by the size.
        BlackBytes(buffer, size, offset + count * outBpp, offset + stride, rgb24);
        if (count <= 0) continue;
        const BYTE* in = image.bits + row * image.pitch;
        BYTE* out = buffer + offset;

        if (standard && inBpp == 4 && outBpp == 4) {
            if (stream)
                CopyBgrxRowOpaqueStream(in, out, static_cast<size_t>(count));
            else
                CopyBgrxRowOpaque(in, out, static_cast<size_t>(count));
        } else if (standard && inBpp == outBpp) {
            std::memcpy(out, in, static_cast<size_t>(count * outBpp));
        } else if (standard && inBpp == 4 && outBpp == 3) {
            if (stream)
                PackBgrxRowStream(in, out, static_cast<size_t>(count));
            else
                PackBgrxRow(in, out, static_cast<size_t>(count));
        } else if (standard && inBpp >= 3) {
            for (LONG x = 0; x < count; ++x, in += inBpp, out += outBpp) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                if (outBpp == 4) out[3] = 255;
            }
        } else {
            for (LONG x = 0; x < count; ++x, in += inBpp, out += outBpp) {
                const DWORD pixel = ReadPixel(in, image.bitCount);
                out[0] = blue.Expand(pixel);
                out[1] = green.Expand(pixel);
                out[2] = red.Expand(pixel);
                if (outBpp == 4) out[3] = 255;
            }
        }
        written += count;
    }
    if (stream) StreamStoresDone();
    return written;
}

}  // namespace

int64_t WriteFrame(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                   bool bottomUp, BYTE* buffer, LONG size, FrameStores stores) {
    return WriteRows(image, frameWidth, frameHeight, rgb24, bottomUp, buffer, size, 0, LONG_MAX,
                     true, stores);
}

void WriteBlackFrame(LONG frameWidth, LONG frameHeight, bool rgb24, BYTE* buffer, LONG size) {
    WriteRows(SourceImage{}, frameWidth, frameHeight, rgb24, false, buffer, size, 0, 0, true,
              FrameStores::Cached);
}

void BlackFrameOutsideImage(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                            bool bottomUp, BYTE* buffer, LONG size) {
    WriteRows(image, frameWidth, frameHeight, rgb24, bottomUp, buffer, size, 0, 0, true,
              FrameStores::Cached);
}

int64_t WriteFrameRows(const SourceImage& image, LONG frameWidth, LONG frameHeight, bool rgb24,
                       bool bottomUp, BYTE* buffer, LONG size, LONG firstRow, LONG rowCount,
                       FrameStores stores) {
    if (rowCount <= 0) return 0;
    const LONG endRow =
        static_cast<LONG>(std::min<int64_t>(int64_t{firstRow} + rowCount, LONG_MAX));
    return WriteRows(image, frameWidth, frameHeight, rgb24, bottomUp, buffer, size, firstRow,
                     endRow, false, stores);
}
