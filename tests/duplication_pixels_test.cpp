// The duplication room's pure parts: the FP16 scRGB tone mapping against known
// sRGB values, the table against the function, and each pointer shape kind
// decoded into blend and XOR pixels, with the sizes a bad shape may claim
// refused before a byte is read.
#include <windows.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "duplication/hdr_tone_map.h"
#include "duplication/pointer_shape.h"

namespace {

struct ToneCase {
    float value;
    ULONG white;
    BYTE expected;
};

TEST(ToneMap, KnownValuesAtTheirWhiteLevels) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ToneCase cases[] = {
        {0.0f, 1000, 0},     // black
        {1.0f, 1000, 255},   // scRGB 1.0 is 80 nits, the default SDR white
        {0.5f, 1000, 188},   // sRGB of half the light: 0.7354
        {0.18f, 1000, 118},  // middle grey: 0.4614
        {0.002f, 1000, 7},   // on the linear toe: 12.92 x 0.002
        {2.0f, 2000, 255},   // white of a 160-nit SDR level
        {1.0f, 2000, 188},   // 80 nits on it is half its light
        {2.5f, 2500, 255},   // a 200-nit level
        {5.0f, 2000, 255},   // HDR highlights above white clip
        {-0.25f, 1000, 0},   // out-of-gamut negatives clip
        {nan, 1000, 0},      //
        {inf, 1000, 255},    //
        {1.0f, 0, 255},      // no level known: the default
    };
    for (const ToneCase& c : cases) {
        EXPECT_EQ(ToneMapScRgb(c.value, c.white), c.expected)
            << "value " << c.value << " at white " << c.white;
    }
}

TEST(ToneMap, HalvesDecodeExactly) {
    const struct {
        uint16_t half;
        float value;
    } cases[] = {{0x0000, 0.0f},
                 {0x3C00, 1.0f},
                 {0x3800, 0.5f},
                 {0x4000, 2.0f},
                 {0xBC00, -1.0f},
                 {0x7BFF, 65504.0f},
                 {0x0001, 5.9604645e-8f},
                 {0x03FF, 6.0975552e-5f},
                 {0x7C00, std::numeric_limits<float>::infinity()}};
    for (const auto& c : cases) EXPECT_EQ(HalfToFloat(c.half), c.value) << std::hex << c.half;
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(ToneMap, TableAndRowGiveTheFunctionsBytes) {
    ToneMapTable table;
    table.Build(2000);
    ASSERT_TRUE(table.Built());
    for (uint32_t h = 0; h < 65536; h += 7) {
        ASSERT_EQ(table.Map(static_cast<uint16_t>(h)),
                  ToneMapScRgb(HalfToFloat(static_cast<uint16_t>(h)), 2000))
            << std::hex << h;
    }
    // R 1.0, G 2.0, B 0.5, A 1.0 at 160 nits: B, G, R, 255.
    const uint16_t rgba[] = {0x3C00, 0x4000, 0x3800, 0x3C00};
    BYTE bgrx[4] = {};
    table.MapRow(rgba, 1, bgrx);
    EXPECT_EQ(bgrx[0], ToneMapScRgb(0.5f, 2000));
    EXPECT_EQ(bgrx[1], 255);
    EXPECT_EQ(bgrx[2], 188);
    EXPECT_EQ(bgrx[3], 255);
}

// Shapes of 3 x 2 pixels, one byte row per mask row for monochrome.
DXGI_OUTDUPL_POINTER_SHAPE_INFO Info(UINT type, UINT w, UINT h, UINT pitch) {
    return {type, w, h, pitch, {1, 1}};
}

TEST(PointerShape, MonochromeGivesBlackWhiteClearAndInverted) {
    // AND row then XOR row per pixel row; bits from the left.
    // Pixel row 0: AND 0 1 1, XOR 0 0 1 -> black, clear, invert.
    // Pixel row 1: AND 0 1 0, XOR 1 0 0 -> white, clear, black.
    const BYTE bytes[] = {0b01100000, 0b01000000, 0b00100000, 0b10000000};
    PointerImage image;
    ASSERT_EQ(DecodePointerShape(Info(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME, 3, 4, 1), bytes,
                                 sizeof(bytes), &image),
              S_OK);
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(image.hotSpot.x, 1);
    const uint32_t colour[] = {0xFF000000, 0, 0, 0xFFFFFFFF, 0, 0xFF000000};
    const uint32_t xorMask[] = {0, 0, 0x00FFFFFF, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(image.colour[i], colour[i]) << "pixel " << i;
        EXPECT_EQ(image.xorMask[i], xorMask[i]) << "pixel " << i;
    }
}

TEST(PointerShape, ColourKeepsItsAlphaAndMaskedColourReplacesOrXors) {
    const uint32_t pixels[] = {0x80102030, 0x00000000, 0xFF405060,
                               0x00A0B0C0, 0xFF010203, 0x00FFFFFF};
    PointerImage colour, masked;
    ASSERT_EQ(DecodePointerShape(Info(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 3, 2, 12),
                                 reinterpret_cast<const BYTE*>(pixels), sizeof(pixels), &colour),
              S_OK);
    ASSERT_EQ(DecodePointerShape(Info(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR, 3, 2, 12),
                                 reinterpret_cast<const BYTE*>(pixels), sizeof(pixels), &masked),
              S_OK);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(colour.colour[i], pixels[i]) << "pixel " << i;
        EXPECT_EQ(colour.xorMask[i], 0u) << "pixel " << i;
        const bool replace = (pixels[i] >> 24) == 0;
        EXPECT_EQ(masked.colour[i], replace ? (0xFF000000u | pixels[i]) : 0u) << "pixel " << i;
        EXPECT_EQ(masked.xorMask[i], replace ? 0u : (pixels[i] & 0x00FFFFFFu)) << "pixel " << i;
    }
}

TEST(PointerShape, RefusesWhatItCannotReadWithinTheBuffer) {
    std::vector<BYTE> bytes(4096, 0xAB);
    const UINT colourType = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    const UINT mono = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
    const struct {
        const char* what;
        DXGI_OUTDUPL_POINTER_SHAPE_INFO info;
        UINT size;
    } cases[] = {
        {"unknown type", Info(3, 4, 4, 16), 4096},
        {"no width", Info(colourType, 0, 4, 16), 4096},
        {"no height", Info(colourType, 4, 0, 16), 4096},
        {"too wide", Info(colourType, kMaxPointerSide + 1, 1, (kMaxPointerSide + 1) * 4), 4096},
        {"pitch below a row", Info(colourType, 4, 4, 15), 4096},
        {"buffer below pitch x rows", Info(colourType, 4, 4, 16), 63},
        {"odd monochrome height", Info(mono, 8, 5, 1), 4096},
        {"monochrome pitch below a row", Info(mono, 9, 4, 1), 4096},
        {"rows that wrap 32 bits", Info(colourType, 1, 1024, 0x00400000), 4096},
    };
    for (const auto& c : cases) {
        PointerImage image;
        image.width = 7;
        EXPECT_EQ(DecodePointerShape(c.info, bytes.data(), c.size, &image), E_INVALIDARG) << c.what;
        EXPECT_EQ(image.width, 7) << c.what << ": the image was touched";
    }
}

}  // namespace
