// The frame scaler: the SIMD kernels give the reference kernel's bytes at every
// size in the table, the filters keep what nearest-neighbour loses (a one-pixel
// line survives a 2:1 shrink at half intensity, a flat image stays flat, an equal
// size copies), rows scaled as a frame arrives equal one whole scale, the taps'
// weights are whole, and bad sizes, pitches and row ranges are refused without a
// byte written.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "grabber/frame_scaler.h"
#include "grabber/pixel_rows.h"

namespace {

std::vector<BYTE> Noise(size_t bytes, uint32_t seed) {
    std::vector<BYTE> v(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (BYTE& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<BYTE>(x >> 7);
    }
    return v;
}

struct SizeCase {
    LONG sw, sh, dw, dh;
};

// Shrinks by whole and fractional ratios, growth, mixed axes, one-pixel sides and
// widths that leave SIMD tails.
const SizeCase kSizes[] = {
    {64, 48, 32, 24},  {1920, 12, 960, 6}, {1920, 18, 1280, 12}, {1280, 8, 1920, 12},
    {37, 29, 17, 11},  {17, 11, 37, 29},   {33, 40, 33, 13},     {33, 13, 33, 40},
    {50, 20, 71, 9},   {71, 9, 50, 20},    {1, 1, 5, 3},         {5, 3, 1, 1},
    {1, 7, 1, 7},      {7, 1, 3, 1},       {300, 3, 7, 3},       {13, 13, 13, 13},
    {1000, 2, 999, 2}, {999, 2, 1000, 2},
};

std::string Name(const SizeCase& c) {
    char text[64];
    std::snprintf(text, sizeof(text), "%ldx%ld -> %ldx%ld", c.sw, c.sh, c.dw, c.dh);
    return text;
}

TEST(FrameScaler, SimdKernelsEqualTheReferenceAtEverySize) {
    const bool avx2 = CpuSupportsAvx2();
    for (const SizeCase& c : kSizes) {
        // A pitch with slack after each row: the slack must never be read into a pixel.
        const int64_t sourcePitch = int64_t{c.sw} * 4 + 12, destPitch = int64_t{c.dw} * 4 + 8;
        const std::vector<BYTE> source =
            Noise(static_cast<size_t>(sourcePitch * c.sh), c.sw * 31 + c.dh);
        FrameScaler scaler;
        ASSERT_TRUE(scaler.Prepare(c.sw, c.sh, c.dw, c.dh)) << Name(c);
        std::vector<BYTE> expected(static_cast<size_t>(destPitch * c.dh), 0xEE);
        ASSERT_TRUE(scaler.Scale(source.data(), sourcePitch, expected.data(), destPitch,
                                 ScaleKernel::Reference));
        for (ScaleKernel k : {ScaleKernel::Sse2, ScaleKernel::Avx2, ScaleKernel::Best}) {
            if (k == ScaleKernel::Avx2 && !avx2) continue;
            std::vector<BYTE> seen(expected.size(), 0xEE);
            ASSERT_TRUE(scaler.Scale(source.data(), sourcePitch, seen.data(), destPitch, k));
            ASSERT_EQ(seen, expected) << Name(c) << ", kernel " << static_cast<int>(k);
        }
    }
}

// A frame that arrives in strips: each destination row scaled as soon as the
// source rows SourceRowsFor names have arrived, with every later source row still
// poison, equals one Scale of the whole frame byte for byte, at every size and
// strip height; SourceRowsFor never shrinks and ends at the source height or less.
TEST(FrameScaler, RowsScaledAsTheStripsArriveEqualOneScale) {
    for (const SizeCase& c : kSizes) {
        const int64_t pitch = int64_t{c.sw} * 4, destPitch = int64_t{c.dw} * 4;
        const std::vector<BYTE> source = Noise(static_cast<size_t>(pitch * c.sh), c.sh * 7 + c.dw);
        FrameScaler scaler;
        ASSERT_TRUE(scaler.Prepare(c.sw, c.sh, c.dw, c.dh)) << Name(c);
        std::vector<BYTE> expected(static_cast<size_t>(destPitch * c.dh));
        ASSERT_TRUE(scaler.Scale(source.data(), pitch, expected.data(), destPitch));
        LONG previous = 0;
        for (LONG y = 1; y <= c.dh; ++y) {
            EXPECT_GE(scaler.SourceRowsFor(y), previous) << Name(c);
            previous = scaler.SourceRowsFor(y);
        }
        EXPECT_LE(previous, c.sh) << Name(c);
        for (LONG strip : {1, 3, 16}) {
            std::vector<BYTE> arrived(source.size(), 0xA5);
            std::vector<BYTE> seen(expected.size(), 0xEE);
            LONG scaled = 0;
            for (LONG have = 0; have < c.sh;) {
                const LONG now = std::min<LONG>(c.sh, have + strip);
                std::copy(source.begin() + have * pitch, source.begin() + now * pitch,
                          arrived.begin() + have * pitch);
                have = now;
                LONG end = scaled;
                while (end < c.dh && scaler.SourceRowsFor(end + 1) <= have) ++end;
                ASSERT_TRUE(
                    scaler.ScaleRows(arrived.data(), pitch, seen.data(), destPitch, scaled, end))
                    << Name(c);
                scaled = end;
            }
            EXPECT_EQ(scaled, c.dh) << Name(c) << ", strips of " << strip;
            EXPECT_EQ(seen, expected) << Name(c) << ", strips of " << strip;
        }
    }
}

// Flat grey with a one-pixel white column at every even x (and row at every even y):
// a 2:1 shrink must show each line as half intensity, where nearest neighbour
// would keep it whole or drop it.
TEST(FrameScaler, OnePixelLinesSurviveAHalvingAtHalfIntensity) {
    const LONG w = 64, h = 32;
    for (bool columns : {true, false}) {
        std::vector<BYTE> source(static_cast<size_t>(w) * h * 4, 0);
        for (LONG y = 0; y < h; ++y) {
            for (LONG x = 0; x < w; ++x) {
                const bool line = columns ? x % 4 == 0 : y % 4 == 0;
                for (int c = 0; c < 3; ++c)
                    source[(static_cast<size_t>(y) * w + x) * 4 + c] = line ? 255 : 0;
            }
        }
        FrameScaler scaler;
        ASSERT_TRUE(scaler.Prepare(w, h, w / 2, h / 2));
        std::vector<BYTE> dest(static_cast<size_t>(w / 2) * (h / 2) * 4, 0xEE);
        ASSERT_TRUE(scaler.Scale(source.data(), w * 4, dest.data(), w / 2 * 4));
        for (LONG y = 0; y < h / 2; ++y) {
            for (LONG x = 0; x < w / 2; ++x) {
                const bool line = columns ? x % 2 == 0 : y % 2 == 0;
                const BYTE b = dest[(static_cast<size_t>(y) * (w / 2) + x) * 4];
                if (line) {
                    ASSERT_TRUE(b == 127 || b == 128)
                        << "line pixel " << x << "," << y << " is " << int{b};
                } else {
                    ASSERT_EQ(b, 0) << "gap pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(FrameScaler, FlatImagesStayFlatAndEqualSizesCopy) {
    for (const SizeCase& c : kSizes) {
        std::vector<BYTE> flat(static_cast<size_t>(c.sw) * c.sh * 4);
        for (size_t i = 0; i < flat.size(); ++i)
            flat[i] = static_cast<BYTE>(0x11 * (i % 4 + 1) + 0x40);
        FrameScaler scaler;
        ASSERT_TRUE(scaler.Prepare(c.sw, c.sh, c.dw, c.dh));
        std::vector<BYTE> dest(static_cast<size_t>(c.dw) * c.dh * 4, 0);
        ASSERT_TRUE(scaler.Scale(flat.data(), c.sw * 4, dest.data(), c.dw * 4));
        for (size_t i = 0; i < dest.size(); ++i) {
            ASSERT_EQ(dest[i], flat[i % 4]) << Name(c) << ", byte " << i;
        }
    }
    const std::vector<BYTE> noise = Noise(41 * 23 * 4, 5);
    FrameScaler scaler;
    ASSERT_TRUE(scaler.Prepare(41, 23, 41, 23));
    std::vector<BYTE> copy(noise.size(), 0);
    ASSERT_TRUE(scaler.Scale(noise.data(), 41 * 4, copy.data(), 41 * 4));
    EXPECT_EQ(copy, noise);
}

TEST(FrameScaler, TapWeightsAreWholeAndIndicesInside) {
    for (const SizeCase& c : kSizes) {
        for (const auto& axis :
             {std::pair<LONG, LONG>{c.sw, c.dw}, std::pair<LONG, LONG>{c.sh, c.dh}}) {
            ScaleTaps taps;
            ASSERT_TRUE(taps.Build(axis.first, axis.second));
            ASSERT_EQ(taps.tapCount % 2, 0);
            for (LONG o = 0; o < axis.second; ++o) {
                int32_t sum = 0;
                for (int t = 0; t < taps.tapCount; ++t) {
                    const size_t at = static_cast<size_t>(o) * taps.tapCount + t;
                    ASSERT_GE(taps.index[at], 0);
                    ASSERT_LT(taps.index[at], axis.first);
                    ASSERT_GE(taps.weight[at], 0);
                    sum += taps.weight[at];
                }
                ASSERT_EQ(sum, 16384) << axis.first << " -> " << axis.second << ", output " << o;
            }
        }
    }
}

TEST(FrameScaler, RefusesBadSizesAndPitchesWithoutWriting) {
    FrameScaler scaler;
    std::vector<BYTE> source(64 * 4, 7), dest(64 * 4, 0xEE);
    EXPECT_FALSE(scaler.Scale(source.data(), 32, dest.data(), 32)) << "before any Prepare";
    const SizeCase bad[] = {
        {0, 4, 4, 4}, {4, 0, 4, 4}, {4, 4, 0, 4}, {4, 4, 4, -1}, {kMaxScaleSide + 1, 1, 4, 1}};
    for (const SizeCase& c : bad) EXPECT_FALSE(scaler.Prepare(c.sw, c.sh, c.dw, c.dh)) << Name(c);
    EXPECT_FALSE(scaler.Scale(source.data(), 32, dest.data(), 32)) << "after a refused Prepare";
    ASSERT_TRUE(scaler.Prepare(8, 8, 4, 4));
    EXPECT_FALSE(scaler.Scale(source.data(), 31, dest.data(), 16)) << "source pitch short of a row";
    EXPECT_FALSE(scaler.Scale(source.data(), 32, dest.data(), 15))
        << "destination pitch short of a row";
    EXPECT_FALSE(scaler.Scale(nullptr, 32, dest.data(), 16));
    EXPECT_FALSE(scaler.Scale(source.data(), 32, nullptr, 16));
    for (const auto& rows : {std::pair<LONG, LONG>{-1, 2}, {3, 2}, {0, 5}}) {
        EXPECT_FALSE(scaler.ScaleRows(source.data(), 32, dest.data(), 16, rows.first, rows.second))
            << "rows " << rows.first << " .. " << rows.second;
    }
    EXPECT_EQ(dest, std::vector<BYTE>(64 * 4, 0xEE));
}

}  // namespace
