// The scaler: a vertical pass over whole source rows into a 16-bit row, then a
// horizontal pass into the destination row. Weights are 1/16384; the 16-bit row
// keeps 7 fractional bits (at most 255 x 128, a signed 16-bit value), so that both
// passes fit pairwise 16-bit multiply-adds without overflow.
#include "grabber/frame_scaler.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "grabber/pixel_rows.h"

namespace {

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;
constexpr int kRowBits = 7;  // fractional bits of the 16-bit row
// The vertical pass drops kWeightBits - kRowBits bits; the horizontal drops the rest.
constexpr int kVerticalShift = kWeightBits - kRowBits;
constexpr int kHorizontalShift = kWeightBits + kRowBits;

// One tap list per output position; positions with fewer taps than the widest pad
// with the last index and weight 0.
struct TapList {
    std::vector<int32_t> index;
    std::vector<int32_t> weight;
};

// Area averaging: output o covers source [o * s / d, (o + 1) * s / d). In units of
// 1 / d every edge is an integer; the weights are differences of the rounded
// running sum of overlaps, so that each output's weights sum to exactly kWeightOne.
std::vector<TapList> BoxTaps(int64_t s, int64_t d) {
    std::vector<TapList> taps(static_cast<size_t>(d));
    for (int64_t o = 0; o < d; ++o) {
        const int64_t begin = o * s, end = (o + 1) * s;
        int64_t covered = 0, previous = 0;
        for (int64_t j = begin / d; j * d < end; ++j) {
            const int64_t overlap = std::min(end, (j + 1) * d) - std::max(begin, j * d);
            covered += overlap;
            const int64_t running = (covered * kWeightOne + s / 2) / s;
            taps[o].index.push_back(static_cast<int32_t>(j));
            taps[o].weight.push_back(static_cast<int32_t>(running - previous));
            previous = running;
        }
    }
    return taps;
}

// Bilinear: output o samples source position (o + 0.5) * s / d - 0.5, held at the
// first and last pixel. In units of 1 / (2d) the position is (2o + 1) s - d.
std::vector<TapList> BilinearTaps(int64_t s, int64_t d) {
    std::vector<TapList> taps(static_cast<size_t>(d));
    for (int64_t o = 0; o < d; ++o) {
        const int64_t position = (2 * o + 1) * s - d;
        int64_t j = 0, fraction = 0;  // fraction in 1 / (2d)
        if (position > 0) {
            j = position / (2 * d);
            fraction = position % (2 * d);
        }
        if (j >= s - 1) {
            j = s - 1;
            fraction = 0;
        }
        const int64_t upper = (fraction * kWeightOne + d) / (2 * d);
        taps[o].index = {static_cast<int32_t>(j), static_cast<int32_t>(std::min(j + 1, s - 1))};
        taps[o].weight = {static_cast<int32_t>(kWeightOne - upper), static_cast<int32_t>(upper)};
    }
    return taps;
}

int16_t ToInt16(int32_t v) {
    return static_cast<int16_t>(v);
}

void VerticalReference(const BYTE* const* rows, const int16_t* weights, int taps, size_t begin,
                       size_t end, int16_t* out) {
    for (size_t i = begin; i < end; ++i) {
        int32_t sum = 1 << (kVerticalShift - 1);
        for (int t = 0; t < taps; ++t) sum += int32_t{weights[t]} * rows[t][i];
        out[i] = ToInt16(sum >> kVerticalShift);
    }
}

void HorizontalReference(const int16_t* row, const ScaleTaps& columns, LONG begin, LONG end,
                         BYTE* out) {
    const int taps = columns.tapCount;
    for (LONG x = begin; x < end; ++x) {
        const int32_t* index = &columns.index[static_cast<size_t>(x) * taps];
        const int16_t* weight = &columns.weight[static_cast<size_t>(x) * taps];
        for (int c = 0; c < 4; ++c) {
            int32_t sum = 1 << (kHorizontalShift - 1);
            for (int t = 0; t < taps; ++t)
                sum += int32_t{weight[t]} * row[int64_t{index[t]} * 4 + c];
            out[int64_t{x} * 4 + c] = static_cast<BYTE>(sum >> kHorizontalShift);
        }
    }
}

// Two 16-bit weights side by side, the lower one for the first of a pair of taps.
int32_t WeightPair(const int16_t* w) {
    return static_cast<int32_t>(static_cast<uint16_t>(w[0]) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(w[1])) << 16));
}

__attribute__((target("sse2"))) void VerticalSse2(const BYTE* const* rows, const int16_t* weights,
                                                  int taps, size_t count, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kVerticalShift - 1));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
        for (int t = 0; t < taps; t += 2) {
            const __m128i pair = _mm_set1_epi32(WeightPair(weights + t));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + i));
            const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), pair));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), pair));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), pair));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), pair));
        }
        acc0 = _mm_srai_epi32(acc0, kVerticalShift);
        acc1 = _mm_srai_epi32(acc1, kVerticalShift);
        acc2 = _mm_srai_epi32(acc2, kVerticalShift);
        acc3 = _mm_srai_epi32(acc3, kVerticalShift);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(acc0, acc1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_packs_epi32(acc2, acc3));
    }
    VerticalReference(rows, weights, taps, i, count, out);
}

__attribute__((target("avx2"))) void VerticalAvx2(const BYTE* const* rows, const int16_t* weights,
                                                  int taps, size_t count, int16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (kVerticalShift - 1));
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        // Unpacks work per 128-bit lane: acc0 holds bytes 0-3 and 16-19, acc1 4-7
        // and 20-23, and so on; the final permutes put the halves back in order.
        __m256i acc0 = round, acc1 = round, acc2 = round, acc3 = round;
        for (int t = 0; t < taps; t += 2) {
            const __m256i pair = _mm256_set1_epi32(WeightPair(weights + t));
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + i));
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), pair));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), pair));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), pair));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), pair));
        }
        const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kVerticalShift),
                                               _mm256_srai_epi32(acc1, kVerticalShift));
        const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kVerticalShift),
                                               _mm256_srai_epi32(acc3, kVerticalShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute2x128_si256(p01, p23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_permute2x128_si256(p01, p23, 0x31));
    }
    VerticalReference(rows, weights, taps, i, count, out);
}

__attribute__((target("sse2"))) void HorizontalSse2(const int16_t* row, const ScaleTaps& columns,
                                                    LONG width, BYTE* out) {
    const int taps = columns.tapCount;
    const __m128i round = _mm_set1_epi32(1 << (kHorizontalShift - 1));
    for (LONG x = 0; x < width; ++x) {
        const int32_t* index = &columns.index[static_cast<size_t>(x) * taps];
        const int16_t* weight = &columns.weight[static_cast<size_t>(x) * taps];
        __m128i acc = round;
        for (int t = 0; t < taps; t += 2) {
            // The four channels of two taps interleaved: a0 b0 a1 b1 a2 b2 a3 b3.
            const __m128i a =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + int64_t{index[t]} * 4));
            const __m128i b =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + int64_t{index[t + 1]} * 4));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b),
                                                    _mm_set1_epi32(WeightPair(weight + t))));
        }
        acc = _mm_srai_epi32(acc, kHorizontalShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
        const int32_t pixel = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + int64_t{x} * 4, &pixel, 4);
    }
}

__attribute__((target("avx2"))) void HorizontalAvx2(const int16_t* row, const ScaleTaps& columns,
                                                    LONG width, BYTE* out) {
    const int taps = columns.tapCount;
    const __m256i round = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
    LONG x = 0;
    // Two output pixels at a time, one per 128-bit lane.
    for (; x + 2 <= width; x += 2) {
        const int32_t* index = &columns.index[static_cast<size_t>(x) * taps];
        const int16_t* weight = &columns.weight[static_cast<size_t>(x) * taps];
        __m256i acc = round;
        for (int t = 0; t < taps; t += 2) {
            const auto* row0 = reinterpret_cast<const __m128i*>(row + int64_t{index[t]} * 4);
            const auto* row1 = reinterpret_cast<const __m128i*>(row + int64_t{index[taps + t]} * 4);
            const auto* row2 = reinterpret_cast<const __m128i*>(row + int64_t{index[t + 1]} * 4);
            const auto* row3 =
                reinterpret_cast<const __m128i*>(row + int64_t{index[taps + t + 1]} * 4);
            const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(row0)),
                                                      _mm_loadl_epi64(row1), 1);
            const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(row2)),
                                                      _mm_loadl_epi64(row3), 1);
            const __m256i pair =
                _mm256_inserti128_si256(_mm256_set1_epi32(WeightPair(weight + t)),
                                        _mm_set1_epi32(WeightPair(weight + taps + t)), 1);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
        }
        acc = _mm256_srai_epi32(acc, kHorizontalShift);
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(acc, acc), acc);
        const int32_t first = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int32_t second = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(out + int64_t{x} * 4, &first, 4);
        std::memcpy(out + int64_t{x} * 4 + 4, &second, 4);
    }
    HorizontalReference(row, columns, x, width, out);
}

bool CpuSupportsSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

// A kernel this CPU lacks falls back to the next one down.
ScaleKernel Resolve(ScaleKernel kernel) {
    if (kernel == ScaleKernel::Best || (kernel == ScaleKernel::Avx2 && !CpuSupportsAvx2())) {
        kernel = CpuSupportsAvx2() ? ScaleKernel::Avx2 : ScaleKernel::Sse2;
    }
    if (kernel == ScaleKernel::Sse2 && !CpuSupportsSse2()) kernel = ScaleKernel::Reference;
    return kernel;
}

}  // namespace

bool ScaleTaps::Build(LONG sourceSize, LONG destSize) {
    tapCount = 0;
    index.clear();
    weight.clear();
    if (sourceSize < 1 || destSize < 1 || sourceSize > kMaxScaleSide || destSize > kMaxScaleSide)
        return false;
    std::vector<TapList> lists;
    if (destSize < sourceSize) {
        lists = BoxTaps(sourceSize, destSize);
    } else if (destSize > sourceSize) {
        lists = BilinearTaps(sourceSize, destSize);
    } else {
        lists.resize(static_cast<size_t>(destSize));
        for (LONG o = 0; o < destSize; ++o) lists[o] = {{o}, {kWeightOne}};
    }
    size_t widest = 0;
    for (const TapList& l : lists) widest = std::max(widest, l.index.size());
    tapCount = static_cast<int>((widest + 1) & ~size_t{1});
    index.resize(lists.size() * tapCount);
    weight.resize(lists.size() * tapCount);
    for (size_t o = 0; o < lists.size(); ++o) {
        for (int t = 0; t < tapCount; ++t) {
            const bool real = static_cast<size_t>(t) < lists[o].index.size();
            index[o * tapCount + t] = real ? lists[o].index[t] : lists[o].index.back();
            weight[o * tapCount + t] = static_cast<int16_t>(real ? lists[o].weight[t] : 0);
        }
    }
    return true;
}

bool FrameScaler::Prepare(LONG sourceWidth, LONG sourceHeight, LONG destWidth, LONG destHeight) {
    if (sourceWidth == m_sourceWidth && sourceHeight == m_sourceHeight &&
        destWidth == m_destWidth && destHeight == m_destHeight && m_sourceWidth > 0) {
        return true;
    }
    m_sourceWidth = m_sourceHeight = m_destWidth = m_destHeight = 0;
    if (!m_columns.Build(sourceWidth, destWidth) || !m_rows.Build(sourceHeight, destHeight))
        return false;
    m_row.assign(static_cast<size_t>(sourceWidth) * 4, 0);
    m_rowPointers.assign(static_cast<size_t>(m_rows.tapCount), nullptr);
    m_sourceRowsFor.assign(static_cast<size_t>(destHeight), 0);
    LONG reach = 0;
    for (LONG y = 0; y < destHeight; ++y) {
        for (int t = 0; t < m_rows.tapCount; ++t) {
            reach = std::max<LONG>(reach,
                                   m_rows.index[static_cast<size_t>(y) * m_rows.tapCount + t] + 1);
        }
        m_sourceRowsFor[static_cast<size_t>(y)] = reach;
    }
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_destWidth = destWidth;
    m_destHeight = destHeight;
    return true;
}

bool FrameScaler::Scale(const BYTE* source, int64_t sourcePitch, BYTE* dest, int64_t destPitch,
                        ScaleKernel kernel) {
    return ScaleRows(source, sourcePitch, dest, destPitch, 0, m_destHeight, kernel);
}

LONG FrameScaler::SourceRowsFor(LONG destRows) const {
    if (m_sourceWidth <= 0 || destRows < 1) return 0;
    return m_sourceRowsFor[static_cast<size_t>(std::min(destRows, m_destHeight) - 1)];
}

bool FrameScaler::ScaleRows(const BYTE* source, int64_t sourcePitch, BYTE* dest, int64_t destPitch,
                            LONG firstRow, LONG endRow, ScaleKernel kernel) {
    if (m_sourceWidth <= 0 || !source || !dest) return false;
    if (firstRow < 0 || endRow < firstRow || endRow > m_destHeight) return false;
    if (sourcePitch < int64_t{m_sourceWidth} * 4 || destPitch < int64_t{m_destWidth} * 4)
        return false;
    kernel = Resolve(kernel);
    const int taps = m_rows.tapCount;
    std::vector<const BYTE*>& rows = m_rowPointers;
    const size_t count = static_cast<size_t>(m_sourceWidth) * 4;
    for (LONG y = firstRow; y < endRow; ++y) {
        for (int t = 0; t < taps; ++t)
            rows[t] = source + m_rows.index[static_cast<size_t>(y) * taps + t] * sourcePitch;
        const int16_t* weights = &m_rows.weight[static_cast<size_t>(y) * taps];
        BYTE* out = dest + y * destPitch;
        switch (kernel) {
            case ScaleKernel::Avx2:
                VerticalAvx2(rows.data(), weights, taps, count, m_row.data());
                HorizontalAvx2(m_row.data(), m_columns, m_destWidth, out);
                break;
            case ScaleKernel::Sse2:
                VerticalSse2(rows.data(), weights, taps, count, m_row.data());
                HorizontalSse2(m_row.data(), m_columns, m_destWidth, out);
                break;
            default:
                VerticalReference(rows.data(), weights, taps, 0, count, m_row.data());
                HorizontalReference(m_row.data(), m_columns, 0, m_destWidth, out);
                break;
        }
    }
    return true;
}
