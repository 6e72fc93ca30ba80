// YUV frames from the grab's images. Every size is checked by the layout and the
// band conversion before a byte is written.
#include "grabber/yuv_frame.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Rows per band of the converted copy: even, so that 4:2:0 bands stay whole, and
// small enough to stay in the first-level cache at full-HD widths.
constexpr LONG kBandRows = 16;

bool IsStandardBgrx(const SourceImage& image) {
    if (image.bitCount != 32) return false;
    const bool defaults = !image.redMask && !image.greenMask && !image.blueMask;
    return defaults || (image.redMask == 0x00FF0000 && image.greenMask == 0x0000FF00 &&
                        image.blueMask == 0x000000FF);
}

}  // namespace

GUID YuvSubtype(YuvFormat format) {
    return GUID{
        YuvFourCC(format), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

bool YuvFormatOfSubtype(const GUID& subtype, YuvFormat* format) {
    for (YuvFormat f : {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12}) {
        const GUID candidate = YuvSubtype(f);
        if (IsEqualGUID(subtype, candidate)) {
            *format = f;
            return true;
        }
    }
    return false;
}

void ZeroAfterYuvImage(const YuvLayout& layout, BYTE* buffer, LONG size) {
    if (buffer && size > 0 && layout.imageSize < size_t(size))
        std::memset(buffer + layout.imageSize, 0, size_t(size) - layout.imageSize);
}

void FillYuvBlack(YuvFormat format, LONG width, LONG height, BYTE* buffer, LONG size) {
    if (!buffer || size <= 0) return;
    YuvLayout layout;
    if (FAILED(YuvPlaneLayout(format, width, height, &layout)) || layout.imageSize > size_t(size)) {
        std::memset(buffer, 0, size_t(size));
        return;
    }
    if (format == YuvFormat::Yuy2) {
        // Y U Y V: luma at the even bytes, chroma at the odd ones.
        for (size_t i = 0; i < layout.imageSize; i += 2) {
            buffer[i] = 16;
            buffer[i + 1] = 128;
        }
    } else {
        const size_t luma = layout.offset[1];
        std::memset(buffer, 16, luma);
        std::memset(buffer + luma, 128, layout.imageSize - luma);
    }
    ZeroAfterYuvImage(layout, buffer, size);
}

bool WriteYuvFrame(const SourceImage& image, YuvFormat format, LONG width, LONG height,
                   BYTE* buffer, LONG size, std::vector<BYTE>* scratch) {
    YuvLayout layout;
    if (!buffer || size <= 0 || FAILED(YuvPlaneLayout(format, width, height, &layout)) ||
        layout.imageSize > size_t(size))
        return false;
    if (!image.IsReadable()) {
        FillYuvBlack(format, width, height, buffer, size);
        return true;
    }
    const YuvImage out = {buffer, size_t(size), format, width, height};
    if (IsStandardBgrx(image) && image.width == width && image.height == height) {
        const size_t bytes = size_t(image.pitch) * size_t(height - 1) + size_t(width) * 4;
        const BgrxRows rows = {image.bits, bytes, size_t(image.pitch), width, height, false};
        if (FAILED(ConvertBgrxFrameToYuv(rows, out))) return false;
        ZeroAfterYuvImage(layout, buffer, size);
        return true;
    }
    // Any other image: each band written as a 32-bit frame of the band's rows (black
    // where the image ends), then converted.
    if (!scratch) return false;
    const size_t bandStride = size_t(width) * 4;
    scratch->resize(bandStride * kBandRows);
    for (LONG top = 0; top < height; top += kBandRows) {
        const LONG rows = std::min(kBandRows, height - top);
        SourceImage band = image;
        band.height = std::max<LONG>(0, std::min(rows, image.height - top));
        if (band.height > 0) band.bits = image.bits + int64_t{top} * image.pitch;
        const LONG bandBytes = static_cast<LONG>(bandStride * size_t(rows));
        WriteFrame(band, width, rows, false, false, scratch->data(), bandBytes);
        const BgrxRows source = {
            scratch->data(), size_t(bandBytes), bandStride, width, rows, false};
        if (FAILED(ConvertBgrxToYuv(source, out, top))) return false;
    }
    ZeroAfterYuvImage(layout, buffer, size);
    return true;
}

bool PlaceYuvImage(const YuvImage& part, LONG left, LONG top, const YuvImage& frame) {
    YuvLayout in, out;
    if (!part.bits || !frame.bits || part.format != frame.format) return false;
    if (FAILED(YuvPlaneLayout(part.format, part.width, part.height, &in)) ||
        FAILED(YuvPlaneLayout(frame.format, frame.width, frame.height, &out)))
        return false;
    if (in.imageSize > part.bytes || out.imageSize > frame.bytes || frame.bytes > size_t(LONG_MAX))
        return false;
    // 4:2:0 chroma planes have a row for every two image rows.
    const bool halfRows = frame.format != YuvFormat::Yuy2;
    if (left < 0 || top < 0 || left % 2 != 0 || (halfRows && top % 2 != 0)) return false;
    if (int64_t{left} + part.width > frame.width || int64_t{top} + part.height > frame.height)
        return false;
    FillYuvBlack(frame.format, frame.width, frame.height, frame.bits, LONG(frame.bytes));
    for (int p = 0; p < out.planeCount; ++p) {
        const size_t divisor = halfRows && p > 0 ? 2 : 1;
        // Bytes per pixel pair are the same in both images: strides scale with widths.
        const size_t x = size_t(left) * out.stride[p] / size_t(frame.width);
        BYTE* to = frame.bits + out.offset[p] + size_t(top) / divisor * out.stride[p] + x;
        const BYTE* from = part.bits + in.offset[p];
        for (size_t r = 0; r < size_t(part.height) / divisor; ++r)
            std::memcpy(to + r * out.stride[p], from + r * in.stride[p], in.stride[p]);
    }
    return true;
}
