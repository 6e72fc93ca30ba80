// The reference row kernels: the fixed-point formula of yuv_convert.h, one pixel
// at a time. The SIMD kernels must match these byte for byte.
#include "grabber/yuv_convert.h"
#include "grabber/yuv_rows.h"

namespace {

BYTE ClampByte(int v) {
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

BYTE Luma(const BYTE* px) {
    return ClampByte(
        (kYR * px[2] + kYG * px[1] + kYB * px[0] + (16 << kYuvShift) + (1 << (kYuvShift - 1))) >>
        kYuvShift);
}

// sumShift is log2 of the number of pixels summed.
template <int kSumShift>
BYTE Chroma(int cr, int cg, int cb, int sumR, int sumG, int sumB) {
    constexpr int kShift = kYuvShift + kSumShift;
    return ClampByte((cr * sumR + cg * sumG + cb * sumB + (128 << kShift) + (1 << (kShift - 1))) >>
                     kShift);
}

// The 2x2 block at column x of two rows; writes its U and V.
void BlockChroma(const BYTE* top, const BYTE* bottom, BYTE* u, BYTE* v) {
    const int b = top[0] + top[4] + bottom[0] + bottom[4];
    const int g = top[1] + top[5] + bottom[1] + bottom[5];
    const int r = top[2] + top[6] + bottom[2] + bottom[6];
    *u = Chroma<2>(kUR, kUG, kUB, r, g, b);
    *v = Chroma<2>(kVR, kVG, kVB, r, g, b);
}

}  // namespace

void Yuy2RowScalar(const BYTE* src, BYTE* dst, size_t width) {
    for (size_t x = 0; x + 2 <= width; x += 2, src += 8, dst += 4) {
        const int b = src[0] + src[4], g = src[1] + src[5], r = src[2] + src[6];
        dst[0] = Luma(src);
        dst[1] = Chroma<1>(kUR, kUG, kUB, r, g, b);
        dst[2] = Luma(src + 4);
        dst[3] = Chroma<1>(kVR, kVG, kVB, r, g, b);
    }
}

void I420RowsScalar(const BYTE* top, const BYTE* bottom, BYTE* yTop, BYTE* yBottom, BYTE* u,
                    BYTE* v, size_t width) {
    for (size_t x = 0; x + 2 <= width; x += 2, top += 8, bottom += 8, yTop += 2, yBottom += 2) {
        yTop[0] = Luma(top);
        yTop[1] = Luma(top + 4);
        yBottom[0] = Luma(bottom);
        yBottom[1] = Luma(bottom + 4);
        BlockChroma(top, bottom, u++, v++);
    }
}

void Nv12RowsScalar(const BYTE* top, const BYTE* bottom, BYTE* yTop, BYTE* yBottom, BYTE* uv,
                    size_t width) {
    for (size_t x = 0; x + 2 <= width;
         x += 2, top += 8, bottom += 8, yTop += 2, yBottom += 2, uv += 2) {
        yTop[0] = Luma(top);
        yTop[1] = Luma(top + 4);
        yBottom[0] = Luma(bottom);
        yBottom[1] = Luma(bottom + 4);
        BlockChroma(top, bottom, uv, uv + 1);
    }
}

const YuvRowKernels kYuvRowsScalar = {Yuy2RowScalar, I420RowsScalar, Nv12RowsScalar};
