// The conversion of surface images into the sample layouts: pixel formats, row
// order, padded RGB24 rows and the buffer-size rule, without a display.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "grabber/frame_layout.h"

namespace {

struct StrideCase {
    LONG width;
    bool rgb24;
    int64_t stride;
};

TEST(FrameStride, Rgb24RowsArePaddedToFourBytes) {
    const StrideCase cases[] = {{1, true, 4},     {2, true, 8},        {3, true, 12},
                                {4, true, 12},    {321, true, 964},    {320, true, 960},
                                {321, false, 1284}, {0, true, 0},      {-3, false, 0},
                                {LONG_MAX, true, (int64_t{LONG_MAX} * 3 + 3) & ~int64_t{3}},
                                {LONG_MAX, false, int64_t{LONG_MAX} * 4}};
    for (const StrideCase& c : cases) {
        EXPECT_EQ(FrameStride(c.width, c.rgb24), c.stride) << "width " << c.width << " rgb24 " << c.rgb24;
    }
}

// A 3 x 2 image whose six pixels have the colours below, stored in a given format.
const COLORREF kColours[6] = {RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(0, 0, 255),
                              RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 0, 255)};

struct FormatCase {
    const char* name;
    DWORD bitCount, red, green, blue;
    DWORD (*encode)(COLORREF);
};

DWORD Encode32(COLORREF c) { return GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }
DWORD EncodeBgr32(COLORREF c) { return GetBValue(c) << 16 | GetGValue(c) << 8 | GetRValue(c); }
DWORD Encode565(COLORREF c) { return (GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 | GetBValue(c) >> 3; }
DWORD Encode555(COLORREF c) { return (GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | GetBValue(c) >> 3; }

class PixelFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PixelFormats, ConvertToBlueGreenRedInBothLayouts) {
    const FormatCase& f = GetParam();
    const int bpp = static_cast<int>(f.bitCount / 8);
    const int64_t pitch = 3 * bpp + 5;  // rows with slack, as surfaces have
    std::vector<BYTE> bits(static_cast<size_t>(pitch * 2), 0xEE);
    for (int i = 0; i < 6; ++i) {
        const DWORD v = f.encode(kColours[i]);
        for (int b = 0; b < bpp; ++b) bits[(i / 3) * pitch + (i % 3) * bpp + b] = BYTE(v >> (8 * b));
    }
    const SourceImage image = {bits.data(), pitch, 3, 2, f.bitCount, f.red, f.green, f.blue};
    ASSERT_TRUE(image.IsReadable());
    for (bool rgb24 : {true, false}) {
        const int64_t stride = FrameStride(3, rgb24);
        std::vector<BYTE> out(static_cast<size_t>(stride * 2), 0x55);
        EXPECT_EQ(WriteFrame(image, 3, 2, rgb24, out.data(), static_cast<LONG>(out.size())), 6);
        for (int i = 0; i < 6; ++i) {
            const int row = i / 3, x = i % 3;
            const int64_t at = rgb24 ? (1 - row) * stride + 3 * x : row * stride + 4 * x;
            char seen[16], expected[16];
            std::snprintf(seen, sizeof(seen), "%02X%02X%02X", out[at], out[at + 1], out[at + 2]);
            std::snprintf(expected, sizeof(expected), "%02X%02X%02X", GetBValue(kColours[i]),
                          GetGValue(kColours[i]), GetRValue(kColours[i]));
            EXPECT_STREQ(seen, expected) << "pixel " << i << " rgb24 " << rgb24 << " (B G R)";
        }
        if (rgb24) {
            EXPECT_EQ(out[9], 0x55) << "padding is not written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PixelFormats,
    ::testing::Values(FormatCase{"Rgb32", 32, 0xFF0000, 0xFF00, 0xFF, Encode32},
                      FormatCase{"Rgb32NoMasks", 32, 0, 0, 0, Encode32},
                      FormatCase{"Bgr32", 32, 0xFF, 0xFF00, 0xFF0000, EncodeBgr32},
                      FormatCase{"Rgb24", 24, 0xFF0000, 0xFF00, 0xFF, Encode32},
                      FormatCase{"Rgb565", 16, 0xF800, 0x07E0, 0x001F, Encode565},
                      FormatCase{"Rgb555", 16, 0x7C00, 0x03E0, 0x001F, Encode555}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(SourceImage, UnreadableFormatsWriteNothing) {
    std::vector<BYTE> bits(64, 0x77);
    const SourceImage cases[] = {
        {bits.data(), 8, 8, 2, 8, 0, 0, 0},             // palettised
        {bits.data(), 16, 8, 2, 16, 0, 0, 0},           // 16 bits without masks
        {bits.data(), 8, 4, 2, 32, 0xFF0000, 0xFF00, 0xFF},  // rows shorter than the pixels
        {nullptr, 32, 8, 2, 32, 0xFF0000, 0xFF00, 0xFF},
        {bits.data(), 32, -1, 2, 32, 0xFF0000, 0xFF00, 0xFF},
    };
    for (const SourceImage& image : cases) {
        EXPECT_FALSE(image.IsReadable()) << "bits " << image.bitCount << " pitch " << image.pitch;
        std::vector<BYTE> out(64, 0x55);
        EXPECT_EQ(WriteFrame(image, 4, 2, true, out.data(), 64), 0);
        EXPECT_EQ(out, std::vector<BYTE>(64, 0x55));
    }
}

TEST(WriteFrame, FrameLargerThanTheImageLeavesTheRestAlone) {
    std::vector<BYTE> bits(4 * 2 * 2, 0x11);
    const SourceImage image = {bits.data(), 8, 2, 2, 32, 0xFF0000, 0xFF00, 0xFF};
    for (bool rgb24 : {true, false}) {
        const int64_t stride = FrameStride(5, rgb24);
        std::vector<BYTE> out(static_cast<size_t>(stride * 4), 0x55);
        EXPECT_EQ(WriteFrame(image, 5, 4, rgb24, out.data(), static_cast<LONG>(out.size())), 4);
        int written = 0;
        for (BYTE b : out) written += b != 0x55;
        EXPECT_EQ(written, rgb24 ? 12 : 16) << "rgb24 " << rgb24;
        // The image's top row is the frame's top row: last in the RGB24 buffer.
        EXPECT_EQ(out[rgb24 ? 3 * stride : 0], 0x11) << "rgb24 " << rgb24;
    }
}

TEST(WriteFrame, BadArgumentsWriteNothing) {
    std::vector<BYTE> bits(64, 0x11);
    const SourceImage image = {bits.data(), 16, 4, 4, 32, 0xFF0000, 0xFF00, 0xFF};
    std::vector<BYTE> out(64, 0x55);
    EXPECT_EQ(WriteFrame(image, 4, 4, true, nullptr, 64), 0);
    EXPECT_EQ(WriteFrame(image, 4, 4, true, out.data(), 0), 0);
    EXPECT_EQ(WriteFrame(image, 4, 4, true, out.data(), -64), 0);
    EXPECT_EQ(WriteFrame(image, 0, 4, true, out.data(), 64), 0);
    EXPECT_EQ(WriteFrame(image, 4, -4, false, out.data(), 64), 0);
    EXPECT_EQ(out, std::vector<BYTE>(64, 0x55));
    // Huge frame sizes against a small buffer: offsets in 64 bits, nothing beyond.
    EXPECT_EQ(WriteFrame(image, LONG_MAX, LONG_MAX, true, out.data(), 64), 0)
        << "the bottom frame row lies far beyond the buffer";
    EXPECT_EQ(WriteFrame(image, LONG_MAX, LONG_MAX, false, out.data(), 64), 4)
        << "the top row's first pixels fit";
    for (size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], 0x55) << i;
}

}  // namespace
