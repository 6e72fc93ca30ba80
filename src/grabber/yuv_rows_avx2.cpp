// AVX2 row kernels: the SSSE3 arithmetic on two 128-bit lanes, thirty-two pixels
// per step; packing interleaves the lanes, so one permute puts each result in order.
#include <immintrin.h>

#include "grabber/yuv_convert.h"
#include "grabber/yuv_rows.h"

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace {

QV_AVX2 __m256i Load(const BYTE* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
QV_AVX2 void Store(BYTE* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// A 128-bit shuffle pattern repeated in both lanes.
QV_AVX2 __m256i BothLanes(__m128i pattern) {
    return _mm256_broadcastsi128_si256(pattern);
}

// Per lane: four 32-bit luma values, as in the SSSE3 kernels.
QV_AVX2 __m256i Luma4(__m256i px) {
    const __m256i bg =
        BothLanes(_mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1));
    const __m256i r =
        BothLanes(_mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1));
    const __m256i bgCoef = BothLanes(_mm_setr_epi16(kYB, kYG, kYB, kYG, kYB, kYG, kYB, kYG));
    const __m256i rCoef = BothLanes(_mm_setr_epi16(kYR, 0, kYR, 0, kYR, 0, kYR, 0));
    const __m256i offset = _mm256_set1_epi32((16 << kYuvShift) + (1 << (kYuvShift - 1)));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, bg), bgCoef),
                                         _mm256_madd_epi16(_mm256_shuffle_epi8(px, r), rCoef));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, offset), kYuvShift);
}

// Per lane: the 16-bit channel sums of pixels 0+1 and 2+3.
QV_AVX2 __m256i PairSums(__m256i px) {
    const __m256i pairs =
        BothLanes(_mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(px, pairs), _mm256_set1_epi8(1));
}

// Per lane: U01, U23, V01, V23 from the sums of two pairs or two 2x2 blocks.
template <int kSumShift>
QV_AVX2 __m256i Chroma2(__m256i sums) {
    constexpr int kShift = kYuvShift + kSumShift;
    const __m256i u = BothLanes(_mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0));
    const __m256i v = BothLanes(_mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0));
    const __m256i offset = _mm256_set1_epi32((128 << kShift) + (1 << (kShift - 1)));
    const __m256i sum = _mm256_hadd_epi32(_mm256_madd_epi16(sums, u), _mm256_madd_epi16(sums, v));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, offset), kShift);
}

// Packs four registers of per-lane dwords into bytes. Lane-wise packing leaves the
// groups of four pixels in the order 0 2 4 6 | 1 3 5 7; the permute restores it.
QV_AVX2 __m256i PackBytes(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Within each lane: U0 U1 V0 V1 U2 U3 V2 V3 ... into UV pairs, or into U then V.
QV_AVX2 __m256i InterleavedUv() {
    return _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6,
                            5, 7, 8, 10, 9, 11, 12, 14, 13, 15);
}
QV_AVX2 __m256i PlanarUv() {
    return _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                            12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
}

struct Block420 {
    __m256i yTop, yBottom, chroma;
};

QV_AVX2 Block420 Convert420(const BYTE* top, const BYTE* bottom) {
    __m256i yt[4], yb[4], c[4];
    for (int k = 0; k < 4; ++k) {
        const __m256i t = Load(top + 32 * k), b = Load(bottom + 32 * k);
        yt[k] = Luma4(t);
        yb[k] = Luma4(b);
        c[k] = Chroma2<2>(_mm256_add_epi16(PairSums(t), PairSums(b)));
    }
    return {PackBytes(yt[0], yt[1], yt[2], yt[3]), PackBytes(yb[0], yb[1], yb[2], yb[3]),
            PackBytes(c[0], c[1], c[2], c[3])};
}

__attribute__((target("avx2"))) QV_SIMD_ENTRY void Yuy2Row(const BYTE* src, BYTE* dst,
                                                           size_t width) {
    size_t x = 0;
    for (; x + 32 <= width; x += 32, src += 128, dst += 64) {
        __m256i y[4], c[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i px = Load(src + 32 * k);
            y[k] = Luma4(px);
            c[k] = Chroma2<1>(PairSums(px));
        }
        const __m256i luma = PackBytes(y[0], y[1], y[2], y[3]);
        const __m256i uv = _mm256_shuffle_epi8(PackBytes(c[0], c[1], c[2], c[3]), InterleavedUv());
        // Lane-wise unpacking gives pixels 0-7 | 16-23 and 8-15 | 24-31.
        const __m256i lo = _mm256_unpacklo_epi8(luma, uv), hi = _mm256_unpackhi_epi8(luma, uv);
        Store(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store(dst + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    Yuy2RowScalar(src, dst, width - x);
}

__attribute__((target("avx2"))) QV_SIMD_ENTRY void I420Rows(const BYTE* top, const BYTE* bottom,
                                                            BYTE* yTop, BYTE* yBottom, BYTE* u,
                                                            BYTE* v, size_t width) {
    size_t x = 0;
    for (; x + 32 <= width;
         x += 32, top += 128, bottom += 128, yTop += 32, yBottom += 32, u += 16, v += 16) {
        const Block420 b = Convert420(top, bottom);
        Store(yTop, b.yTop);
        Store(yBottom, b.yBottom);
        // U0-7 V0-7 | U8-15 V8-15 becomes U0-15 | V0-15.
        const __m256i planar =
            _mm256_permute4x64_epi64(_mm256_shuffle_epi8(b.chroma, PlanarUv()), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(planar));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(planar, 1));
    }
    I420RowsScalar(top, bottom, yTop, yBottom, u, v, width - x);
}

__attribute__((target("avx2"))) QV_SIMD_ENTRY void Nv12Rows(const BYTE* top, const BYTE* bottom,
                                                            BYTE* yTop, BYTE* yBottom, BYTE* uv,
                                                            size_t width) {
    size_t x = 0;
    for (; x + 32 <= width;
         x += 32, top += 128, bottom += 128, yTop += 32, yBottom += 32, uv += 32) {
        const Block420 b = Convert420(top, bottom);
        Store(yTop, b.yTop);
        Store(yBottom, b.yBottom);
        Store(uv, _mm256_shuffle_epi8(b.chroma, InterleavedUv()));
    }
    Nv12RowsScalar(top, bottom, yTop, yBottom, uv, width - x);
}

}  // namespace

const YuvRowKernels kYuvRowsAvx2 = {Yuy2Row, I420Rows, Nv12Rows};
