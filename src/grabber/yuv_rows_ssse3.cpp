// SSSE3 row kernels: sixteen pixels per step, 16-bit sums and 32-bit products, the
// exact arithmetic of the scalar kernels; the last width % 16 pixels go to those.
#include <tmmintrin.h>

#include "grabber/yuv_convert.h"
#include "grabber/yuv_rows.h"

#define QV_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

namespace {

QV_SSSE3 __m128i Load(const BYTE* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four 32-bit luma values from four pixels: B, G word pairs and R words, each
// multiplied and summed in one madd, so no horizontal add is needed.
QV_SSSE3 __m128i Luma4(__m128i px) {
    const __m128i bg = _mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m128i r = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    const __m128i bgCoef = _mm_setr_epi16(kYB, kYG, kYB, kYG, kYB, kYG, kYB, kYG);
    const __m128i rCoef = _mm_setr_epi16(kYR, 0, kYR, 0, kYR, 0, kYR, 0);
    const __m128i offset = _mm_set1_epi32((16 << kYuvShift) + (1 << (kYuvShift - 1)));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(px, bg), bgCoef),
                                      _mm_madd_epi16(_mm_shuffle_epi8(px, r), rCoef));
    return _mm_srai_epi32(_mm_add_epi32(sum, offset), kYuvShift);
}

// The channel sums of pixels 0+1 and 2+3 as 16-bit B G R X B G R X.
QV_SSSE3 __m128i PairSums(__m128i px) {
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    return _mm_maddubs_epi16(_mm_shuffle_epi8(px, pairs), _mm_set1_epi8(1));
}

// From the channel sums of two pairs (or of two 2x2 blocks) the 32-bit U01, U23,
// V01, V23. kSumShift is log2 of the pixels summed.
template <int kSumShift>
QV_SSSE3 __m128i Chroma2(__m128i sums) {
    constexpr int kShift = kYuvShift + kSumShift;
    const __m128i u = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m128i v = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m128i offset = _mm_set1_epi32((128 << kShift) + (1 << (kShift - 1)));
    const __m128i sum = _mm_hadd_epi32(_mm_madd_epi16(sums, u), _mm_madd_epi16(sums, v));
    return _mm_srai_epi32(_mm_add_epi32(sum, offset), kShift);
}

QV_SSSE3 __m128i PackBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

// Packed chroma comes out as U0 U1 V0 V1 U2 U3 V2 V3 ...; these put it in order.
QV_SSSE3 __m128i InterleavedUv() {
    return _mm_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
}
QV_SSSE3 __m128i PlanarUv() {
    return _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
}

// Sixteen pixels of two rows: 16 luma bytes each and 8 U, 8 V as PackBytes leaves them.
struct Block420 {
    __m128i yTop, yBottom, chroma;
};

QV_SSSE3 Block420 Convert420(const BYTE* top, const BYTE* bottom) {
    __m128i yt[4], yb[4], c[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i t = Load(top + 16 * k), b = Load(bottom + 16 * k);
        yt[k] = Luma4(t);
        yb[k] = Luma4(b);
        c[k] = Chroma2<2>(_mm_add_epi16(PairSums(t), PairSums(b)));
    }
    return {PackBytes(yt[0], yt[1], yt[2], yt[3]), PackBytes(yb[0], yb[1], yb[2], yb[3]),
            PackBytes(c[0], c[1], c[2], c[3])};
}

QV_SSSE3 void Store(BYTE* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

__attribute__((target("ssse3"))) QV_SIMD_ENTRY void Yuy2Row(const BYTE* src, BYTE* dst,
                                                            size_t width) {
    size_t x = 0;
    for (; x + 16 <= width; x += 16, src += 64, dst += 32) {
        __m128i y[4], c[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i px = Load(src + 16 * k);
            y[k] = Luma4(px);
            c[k] = Chroma2<1>(PairSums(px));
        }
        const __m128i luma = PackBytes(y[0], y[1], y[2], y[3]);
        const __m128i uv = _mm_shuffle_epi8(PackBytes(c[0], c[1], c[2], c[3]), InterleavedUv());
        Store(dst, _mm_unpacklo_epi8(luma, uv));
        Store(dst + 16, _mm_unpackhi_epi8(luma, uv));
    }
    Yuy2RowScalar(src, dst, width - x);
}

__attribute__((target("ssse3"))) QV_SIMD_ENTRY void I420Rows(const BYTE* top, const BYTE* bottom,
                                                             BYTE* yTop, BYTE* yBottom, BYTE* u,
                                                             BYTE* v, size_t width) {
    size_t x = 0;
    for (; x + 16 <= width;
         x += 16, top += 64, bottom += 64, yTop += 16, yBottom += 16, u += 8, v += 8) {
        const Block420 b = Convert420(top, bottom);
        Store(yTop, b.yTop);
        Store(yBottom, b.yBottom);
        const __m128i planar = _mm_shuffle_epi8(b.chroma, PlanarUv());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u), planar);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(planar, 8));
    }
    I420RowsScalar(top, bottom, yTop, yBottom, u, v, width - x);
}

__attribute__((target("ssse3"))) QV_SIMD_ENTRY void Nv12Rows(const BYTE* top, const BYTE* bottom,
                                                             BYTE* yTop, BYTE* yBottom, BYTE* uv,
                                                             size_t width) {
    size_t x = 0;
    for (; x + 16 <= width; x += 16, top += 64, bottom += 64, yTop += 16, yBottom += 16, uv += 16) {
        const Block420 b = Convert420(top, bottom);
        Store(yTop, b.yTop);
        Store(yBottom, b.yBottom);
        Store(uv, _mm_shuffle_epi8(b.chroma, InterleavedUv()));
    }
    Nv12RowsScalar(top, bottom, yTop, yBottom, uv, width - x);
}

}  // namespace

const YuvRowKernels kYuvRowsSsse3 = {Yuy2Row, I420Rows, Nv12Rows};
