// The conversion of surface images into the sample layouts: pixel formats, row
// order, padded RGB24 rows and the buffer-size rule, without a display.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_pixels.h"
#include "grabber/frame_layout.h"

namespace {

struct StrideCase {
    LONG width;
    bool rgb24;
    int64_t stride;
};

TEST(FrameStride, Rgb24RowsArePaddedToFourBytes) {
    // Three bytes per pixel, rounded up to a multiple of four: 321 gives 963, padded to 964. A
    // width of zero or less gives 0. The LONG_MAX rows need 64-bit arithmetic, since even three
    // times that width overflows a 32-bit LONG.
    const StrideCase cases[] = {{1, true, 4},
                                {2, true, 8},
                                {3, true, 12},
                                {4, true, 12},
                                {321, true, 964},
                                {320, true, 960},
                                {321, false, 1284},
                                {0, true, 0},
                                {-3, false, 0},
                                {LONG_MAX, true, (int64_t{LONG_MAX} * 3 + 3) & ~int64_t{3}},
                                {LONG_MAX, false, int64_t{LONG_MAX} * 4}};
    for (const StrideCase& c : cases) {
        EXPECT_EQ(FrameStride(c.width, c.rgb24), c.stride)
            << "width " << c.width << " rgb24 " << c.rgb24;
    }
}

// A 3 x 2 image whose six pixels have the colours below, stored in a given format.
const COLORREF kColours[6] = {RGB(255, 0, 0),     RGB(0, 255, 0), RGB(0, 0, 255),
                              RGB(255, 255, 255), RGB(0, 0, 0),   RGB(255, 0, 255)};

// A surface format: its bits per pixel, its channel masks, and the function that packs a COLORREF
// into a pixel value matching those masks.
struct FormatCase {
    const char* name;
    DWORD bitCount, red, green, blue;
    DWORD (*encode)(COLORREF);
};

DWORD Encode32(COLORREF c) {
    // A COLORREF keeps red in its low byte. This puts blue there instead, so written low byte
    // first the pixel lies in memory as B, G, R.
    return GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
}
DWORD EncodeBgr32(COLORREF c) {
    // The opposite channel order, R, G, B in memory; a conversion that ignored the masks would
    // swap red and blue.
    return GetBValue(c) << 16 | GetGValue(c) << 8 | GetRValue(c);
}
DWORD Encode565(COLORREF c) {
    // Keeps the top 5, 6 and 5 bits: RGB(255, 0, 255) becomes 31 << 11 | 31 = 0xF81F.
    return (GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 | GetBValue(c) >> 3;
}
DWORD Encode555(COLORREF c) {
    return (GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | GetBValue(c) >> 3;
}

class PixelFormats : public ::testing::TestWithParam<FormatCase> {};

// Packs the six colours into a surface-like image, then converts it to both layouts in both row
// orders. It reads each pixel back by its frame position, so one table of colours serves all four
// results.
TEST_P(PixelFormats, ConvertToBlueGreenRedInBothLayouts) {
    const FormatCase& f = GetParam();
    const int bpp = static_cast<int>(f.bitCount / 8);
    // The five extra bytes make the pitch differ from the packed row length, 17 against 12 at 32
    // bits, and put the second row of a 16-bit image at odd byte 11. A converter that assumed
    // packed rows would lose its place.
    const int64_t pitch = 3 * bpp + 5;  // rows with slack, as surfaces have
    std::vector<BYTE> bits(static_cast<size_t>(pitch * 2), 0xEE);
    for (int i = 0; i < 6; ++i) {
        const DWORD v = f.encode(kColours[i]);
        for (int b = 0; b < bpp; ++b)
            bits[(i / 3) * pitch + (i % 3) * bpp + b] = BYTE(v >> (8 * b));
    }
    const SourceImage image = {bits.data(), pitch, 3, 2, f.bitCount, f.red, f.green, f.blue};
    ASSERT_TRUE(image.IsReadable());
    for (bool rgb24 : {true, false})
        for (bool bottomUp : {true, false}) {
            // 12 in both layouts, by different routes: 9 bytes padded to 12 in RGB24, and 3 * 4
            // exactly in the 32-bit one.
            const int64_t stride = FrameStride(3, rgb24);
            std::vector<BYTE> out(static_cast<size_t>(stride * 2), 0x55);
            EXPECT_EQ(
                WriteFrame(image, 3, 2, rgb24, bottomUp, out.data(), static_cast<LONG>(out.size())),
                6);
            for (int i = 0; i < 6; ++i) {
                const int row = i / 3, x = i % 3;
                const int64_t at = FramePixelOffset(3, 2, rgb24, x, row, bottomUp);
                char seen[16], expected[16];
                std::snprintf(seen, sizeof(seen), "%02X%02X%02X", out[at], out[at + 1],
                              out[at + 2]);
                std::snprintf(expected, sizeof(expected), "%02X%02X%02X", GetBValue(kColours[i]),
                              GetGValue(kColours[i]), GetRValue(kColours[i]));
                EXPECT_STREQ(seen, expected) << "pixel " << i << " rgb24 " << rgb24 << " bottomUp "
                                             << bottomUp << " (B G R)";
                // Opaque for consumers that read the fourth byte as alpha, whatever
                // the source held there (0xEE, or none at all).
                if (!rgb24) {
                    EXPECT_EQ(out[at + 3], 255) << "pixel " << i << " fourth byte";
                }
            }
            for (int row = 0; row < 2; ++row) {
                // Covers bytes 9 to 11 of each RGB24 row. In the 32-bit layout start and end
                // coincide and nothing is checked. The 0x55 fill would show through if the padding
                // were not written.
                for (int64_t i = row * stride + 3 * (rgb24 ? 3 : 4); i < (row + 1) * stride; ++i) {
                    EXPECT_EQ(out[i], 0) << "padding byte " << i << " rgb24 " << rgb24;
                }
            }
        }
}

// At 32 bits, all-zero masks must be read as the usual red, green, blue order, so that case shares
// Encode32. At 16 bits missing masks make an image unreadable, as the SourceImage test expects.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelFormats,
    ::testing::Values(FormatCase{"Rgb32", 32, 0xFF0000, 0xFF00, 0xFF, Encode32},
                      FormatCase{"Rgb32NoMasks", 32, 0, 0, 0, Encode32},
                      FormatCase{"Bgr32", 32, 0xFF, 0xFF00, 0xFF0000, EncodeBgr32},
                      FormatCase{"Rgb24", 24, 0xFF0000, 0xFF00, 0xFF, Encode32},
                      FormatCase{"Rgb565", 16, 0xF800, 0x07E0, 0x001F, Encode565},
                      FormatCase{"Rgb555", 16, 0x7C00, 0x03E0, 0x001F, Encode555}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Black in each layout: zero bytes in RGB24, 0, 0, 0, 255 in the 32-bit one.
bool IsBlackPixel(const std::vector<BYTE>& out, size_t at, bool rgb24) {
    // In RGB24 the fourth byte is not read at all: it belongs to the next pixel or the padding, or
    // lies past the end after the last pixel.
    return out[at] == 0 && out[at + 1] == 0 && out[at + 2] == 0 && (rgb24 || out[at + 3] == 255);
}

TEST(SourceImage, UnreadableFormatsGiveABlackBuffer) {
    std::vector<BYTE> bits(64, 0x77);
    // Each entry breaks one condition. In the third, four 32-bit pixels need 16 bytes but the
    // pitch is 8; the fourth has a sufficient pitch but no bits; the fifth has a negative width.
    const SourceImage cases[] = {
        {bits.data(), 8, 8, 2, 8, 0, 0, 0},                  // palettised
        {bits.data(), 16, 8, 2, 16, 0, 0, 0},                // 16 bits without masks
        {bits.data(), 8, 4, 2, 32, 0xFF0000, 0xFF00, 0xFF},  // rows shorter than the pixels
        {nullptr, 32, 8, 2, 32, 0xFF0000, 0xFF00, 0xFF},
        {bits.data(), 32, -1, 2, 32, 0xFF0000, 0xFF00, 0xFF},
    };
    for (const SourceImage& image : cases) {
        EXPECT_FALSE(image.IsReadable()) << "bits " << image.bitCount << " pitch " << image.pitch;
        for (bool rgb24 : {true, false}) {
            // A 4 x 2 frame (RGB24: 2 rows of 12 bytes, 32-bit: 2 rows of 16), then spare bytes.
            std::vector<BYTE> out(64, 0x55);
            EXPECT_EQ(WriteFrame(image, 4, 2, rgb24, true, out.data(), 64), 0);
            const size_t frameBytes = rgb24 ? 24 : 32;
            for (size_t at = 0; at < frameBytes; at += rgb24 ? 3 : 4)
                EXPECT_TRUE(IsBlackPixel(out, at, rgb24)) << "rgb24 " << rgb24 << " byte " << at;
            for (size_t i = frameBytes; i < out.size(); ++i)
                EXPECT_EQ(out[i], 0) << "rgb24 " << rgb24 << ": byte " << i << " after the frame";
            std::vector<BYTE> black(64, 0x55);
            // WriteBlackFrame has to produce the same bytes as WriteFrame does for an unreadable
            // image, spare bytes included, so both ways of failing look alike to a consumer.
            WriteBlackFrame(4, 2, rgb24, black.data(), 64);
            EXPECT_EQ(black, out) << "rgb24 " << rgb24 << ": the black frame of a failed grab";
        }
    }
}

TEST(WriteFrame, FrameLargerThanTheImageIsBlackAroundIt) {
    // Every source byte is 0x11, the fourth ones too, so an output pixel of 0x11, 0x11, 0x11 with
    // 255 behind it shows that the fourth byte was set and not copied.
    std::vector<BYTE> bits(4 * 2 * 2, 0x11);
    const SourceImage image = {bits.data(), 8, 2, 2, 32, 0xFF0000, 0xFF00, 0xFF};
    for (bool rgb24 : {true, false})
        for (bool bottomUp : {true, false}) {
            const int64_t stride = FrameStride(5, rgb24);
            std::vector<BYTE> out(static_cast<size_t>(stride * 4), 0x55);
            EXPECT_EQ(
                WriteFrame(image, 5, 4, rgb24, bottomUp, out.data(), static_cast<LONG>(out.size())),
                4);
            const int bpp = rgb24 ? 3 : 4;
            // A 5 x 4 frame has 20 pixels, 4 from the image and 16 black. RGB24 rows of 15 bytes
            // are padded to 16, which gives 4 padding bytes in all; 32-bit rows have none.
            int imagePixels = 0, black = 0, padding = 0;
            // Goes by buffer row, not frame row, so the counts come out the same for both row
            // orders. The position of the image is tested separately below.
            for (int64_t row = 0; row < 4; ++row) {
                for (int64_t x = 0; x < 5; ++x) {
                    const size_t at = static_cast<size_t>(row * stride + x * bpp);
                    imagePixels += out[at] == 0x11 && out[at + 1] == 0x11 && out[at + 2] == 0x11 &&
                                   (rgb24 || out[at + 3] == 255);
                    black += IsBlackPixel(out, at, rgb24);
                }
                for (int64_t i = row * stride + 5 * bpp; i < (row + 1) * stride; ++i)
                    padding += out[static_cast<size_t>(i)] == 0;
            }
            EXPECT_EQ(imagePixels, 4) << "rgb24 " << rgb24;
            EXPECT_EQ(black, 16) << "rgb24 " << rgb24 << ": pixels left as they were";
            EXPECT_EQ(padding, rgb24 ? 4 : 0) << "rgb24 " << rgb24;
            // The image's top row is the frame's top row: last in a bottom-up buffer.
            EXPECT_EQ(out[bottomUp ? 3 * stride : 0], 0x11)
                << "rgb24 " << rgb24 << " bottomUp " << bottomUp;
        }
}

// What WriteFrame leaves in a buffer of kPoison bytes with a guard after size.
enum class Left { Untouched, Black, TopRowPixelsThenBlack };

// Arguments for one call, the number of image pixels it must report, and the state in which it
// must leave the buffer.
struct ArgumentCase {
    const char* name;
    LONG frameWidth, frameHeight;
    bool rgb24, bottomUp, nullBuffer;
    LONG size;
    int64_t pixels;
    Left left;
};

TEST(WriteFrame, BadArgumentsAndHugeFramesStayInsideTheBuffer) {
    // Differs from 0, 255 and the image's 0x11, so a byte that was never written can't be taken
    // for a delivered one.
    constexpr BYTE kPoison = 0xCD;
    constexpr size_t kCapacity = 64, kGuard = 32;
    std::vector<BYTE> bits(64, 0x11);
    const SourceImage image = {bits.data(), 16, 4, 4, 32, 0xFF0000, 0xFF00, 0xFF};
    const ArgumentCase cases[] = {
        {"NullBuffer", 4, 4, true, true, true, 64, 0, Left::Untouched},
        {"ZeroSize", 4, 4, true, true, false, 0, 0, Left::Untouched},
        {"NegativeSize", 4, 4, true, true, false, -64, 0, Left::Untouched},
        {"NoWidth", 0, 4, true, true, false, 64, 0, Left::Black},
        {"NegativeHeight", 4, -4, false, true, false, 64, 0, Left::Black},
        // Offsets in 64 bits: the bottom frame row lies far beyond the buffer.
        {"HugeRgb24BottomUp", LONG_MAX, LONG_MAX, true, true, false, 64, 0, Left::Black},
        {"HugeRgb32BottomUp", LONG_MAX, LONG_MAX, false, true, false, 64, 0, Left::Black},
        // The top row's first pixels fit.
        {"HugeRgb32TopDown", LONG_MAX, LONG_MAX, false, false, false, 64, 4,
         Left::TopRowPixelsThenBlack},
    };
    for (const ArgumentCase& c : cases) {
        // 64 bytes to write into and 32 of guard. The vector is checked in the null case too,
        // where it must stay as it was.
        std::vector<BYTE> out(kCapacity + kGuard, kPoison);
        BYTE* buffer = c.nullBuffer ? nullptr : out.data();
        EXPECT_EQ(
            WriteFrame(image, c.frameWidth, c.frameHeight, c.rgb24, c.bottomUp, buffer, c.size),
            c.pixels)
            << c.name;
        // A frame with pixels is black in its layout; an empty one all zero.
        const bool opaque = !c.rgb24 && c.frameWidth > 0 && c.frameHeight > 0;
        for (size_t i = 0; i < out.size(); ++i) {
            BYTE expected = kPoison;
            // Testing for Untouched first keeps the negative size of that case from reaching the
            // cast, which would turn it into a huge bound.
            if (c.left != Left::Untouched && i < static_cast<size_t>(c.size)) {
                // In the huge top-down frame the 64 bytes hold the first 16 pixels of the top row.
                // The image is four pixels wide, so the first 16 bytes come from it and the other
                // 12 pixels are black.
                expected = c.left == Left::TopRowPixelsThenBlack && i < 16 ? 0x11 : 0;
                // Applied last because it overrides both the image byte and the black one.
                // Counting from the buffer's start is valid, as the opaque cases have rows far
                // longer than 64 bytes.
                if (opaque && i % 4 == 3) expected = 255;
            }
            ASSERT_EQ(out[i], expected) << c.name << ": byte " << i;
        }
    }
}

}  // namespace
