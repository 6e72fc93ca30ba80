// The camera's formats: exact frame-rate ratios, the offered menu, and the media
// types built from it and matched against what a client proposes.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "camera_test_support.h"
#include "mfsource/camera_format.h"
#include "mfsource/camera_media_type.h"

namespace {

// Pins down the camera's format rules: how a decimal rate becomes a ratio and a frame time, which
// formats a preference puts on the menu and in what order, and how large each format's frames are.
// The last tests take menu entries through a real Media Foundation type and back, so building and
// matching must agree with each other. Those run on a fixture that holds a Media Foundation
// session for each test.
struct RateCase {
    double rate;
    UINT32 numerator;
    UINT32 denominator;
    LONGLONG frameTime;
};

TEST(CameraRates, DecimalRatesBecomeTheRatiosCamerasUse) {
    // 29.97 and its relatives become multiples of 1000 over 1001, while other decimals are
    // reduced: 29.98 is 1499/50. Rates are held between 1 and 100, so 0.2 becomes 1 and 250
    // becomes 100. Frame times are rounded to the nearest 100 ns: 10000000 * 1001 / 30000 =
    // 333666.67 gives 333667.
    const RateCase cases[] = {
        {30.0, 30, 1, 333333},        {60.0, 60, 1, 166667},         {29.97, 30000, 1001, 333667},
        {59.94, 60000, 1001, 166833}, {23.976, 24000, 1001, 417083}, {12.5, 25, 2, 800000},
        {29.98, 1499, 50, 333556},    {0.2, 1, 1, 10000000},         {250.0, 100, 1, 100000},
    };
    for (const RateCase& c : cases) {
        const FrameRate rate = FrameRateOf(c.rate);
        EXPECT_EQ(rate.numerator, c.numerator) << c.rate;
        EXPECT_EQ(rate.denominator, c.denominator) << c.rate;
        EXPECT_EQ(FrameTimeOf(rate), c.frameTime) << c.rate;
    }
}

TEST(CameraMenu, LeadsWithThePreferenceThenCommonSizesAndRatesInEverySubtype) {
    const std::vector<CameraFormat> menu = CameraMenu({1366, 768, 25.0});
    // Four sizes, three rates and three subtypes. The subtype changes fastest, then the rate, then
    // the size, so an entry's index is size * 9 + rate * 3 + subtype: menu[6] is the first size at
    // its third rate, menu[18] the third size.
    ASSERT_EQ(menu.size(), 4u * 3u * 3u);
    EXPECT_EQ(menu[0].subtype, CameraSubtype::kNv12);
    EXPECT_EQ(menu[1].subtype, CameraSubtype::kYuy2);
    EXPECT_EQ(menu[2].subtype, CameraSubtype::kRgb32);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(menu[i].width, 1366);
        EXPECT_EQ(menu[i].height, 768);
    }
    EXPECT_EQ(menu[0].rate.numerator, 25u);
    EXPECT_EQ(menu[3].rate.numerator, 30u);
    EXPECT_EQ(menu[6].rate.numerator, 60u);
    EXPECT_EQ(menu[9].width, 1920);
    EXPECT_EQ(menu[18].width, 1280);
    EXPECT_EQ(menu[27].width, 640);
    // A set refuses a second insert of an equal key, so a repeated format is reported where it
    // turns up.
    std::set<std::tuple<int, LONG, LONG, UINT32, UINT32>> seen;
    for (const CameraFormat& f : menu) {
        EXPECT_TRUE(
            seen.insert({int(f.subtype), f.width, f.height, f.rate.numerator, f.rate.denominator})
                .second)
            << "offered twice: " << f.width << "x" << f.height;
    }
}

TEST(CameraMenu, APreferenceOfACommonSizeAndRateIsOfferedOnce) {
    const std::vector<CameraFormat> menu = CameraMenu({1280, 720, 30.0});
    // Sizes 1280x720, 1920x1080, 640x360; rates 30 and 60.
    ASSERT_EQ(menu.size(), 3u * 2u * 3u);
    EXPECT_EQ(menu[0].width, 1280);
    // With two rates left, each size takes 2 * 3 = 6 entries, so the second size starts at index
    // 6.
    EXPECT_EQ(menu[6].width, 1920);
}

TEST(CameraMenu, OddOrOutOfRangePreferencesAreMadeEvenAndBounded) {
    struct Case {
        LONG width, height, wantWidth, wantHeight;
    };
    // Odd sizes are rounded down to even ones, as 4:2:0 chroma covers two pixels each way. Too
    // small a size is raised to 64x36 and too large a one cut to 7680x4320.
    const Case cases[] = {{1365, 767, 1364, 766}, {10, 10, 64, 36}, {99999, 99999, 7680, 4320}};
    for (const Case& c : cases) {
        const std::vector<CameraFormat> menu = CameraMenu({c.width, c.height, 30.0});
        ASSERT_FALSE(menu.empty());
        EXPECT_EQ(menu[0].width, c.wantWidth) << c.width;
        EXPECT_EQ(menu[0].height, c.wantHeight) << c.height;
    }
}

TEST(CameraLayout, StridesAndFrameBytesOfEachSubtype) {
    const CameraFormat nv12 = {CameraSubtype::kNv12, 1280, 720, {30, 1}};
    const CameraFormat yuy2 = {CameraSubtype::kYuy2, 1280, 720, {30, 1}};
    const CameraFormat rgb32 = {CameraSubtype::kRgb32, 1280, 720, {30, 1}};
    EXPECT_EQ(CameraDefaultStride(nv12), 1280);
    EXPECT_EQ(CameraFrameBytes(nv12), 1280u * 720u * 3u / 2u);
    EXPECT_EQ(CameraDefaultStride(yuy2), 2560);
    EXPECT_EQ(CameraFrameBytes(yuy2), 2560u * 720u);
    EXPECT_EQ(CameraDefaultStride(rgb32), 5120);
    EXPECT_EQ(CameraFrameBytes(rgb32), 5120u * 720u);
    // 20000 * 4 * 720 is 57600000, which fits 32 bits, so the zero is a refusal of the size and
    // not an overflowed product.
    EXPECT_EQ(CameraFrameBytes({CameraSubtype::kRgb32, 20000, 720, {30, 1}}), 0u);
}

class CameraMediaTypes : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so Platform() is not used without
    // a started platform.
    void SetUp() override { ASSERT_HR(S_OK, m_mf.Result()); }
    ComPtr<IMFMediaType> Build(const CameraFormat& format) {
        ComPtr<IMFMediaType> type;
        // ASSERT macros need a function returning void, so a failure is only recorded here and the
        // caller may get a null type.
        EXPECT_HR(S_OK, BuildCameraMediaType(m_mf.Platform(), format, &type));
        return type;
    }
    // Destroyed with the fixture, after the test body has released its media types, so they do not
    // outlive the platform.
    MfSession m_mf;
};

TEST_F(CameraMediaTypes, EveryMenuTypeDescribesItsFormatAndMatchesItself) {
    // 29.97 puts 30000/1001 on the menu next to 30/1, so a match that treated nearby rates as
    // equal would return the wrong entry.
    const std::vector<CameraFormat> menu = CameraMenu({1366, 768, 29.97});
    for (const CameraFormat& format : menu) {
        ComPtr<IMFMediaType> type = Build(format);
        ASSERT_TRUE(type);
        GUID subtype = GUID_NULL;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_TRUE(IsEqualGUID(subtype, CameraSubtypeGuid(format.subtype)));
        UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
        MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
        EXPECT_EQ(LONG(width), format.width);
        EXPECT_EQ(LONG(height), format.height);
        EXPECT_EQ(numerator, format.rate.numerator);
        EXPECT_EQ(denominator, format.rate.denominator);
        // The fallback of 0 is no valid stride, so a missing attribute fails the check as well.
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_DEFAULT_STRIDE, 0),
                  UINT32(CameraDefaultStride(format)));
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_SAMPLE_SIZE, 0), CameraFrameBytes(format));
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_INTERLACE_MODE, 0),
                  UINT32(MFVideoInterlace_Progressive));
        CameraFormat matched;
        ASSERT_HR(S_OK, MatchCameraMediaType(type.Get(), menu, &matched));
        EXPECT_TRUE(SameCameraFormat(matched, format));
    }
}

TEST_F(CameraMediaTypes, TypesOutsideTheMenuAreRefused) {
    const std::vector<CameraFormat> menu = CameraMenu({1280, 720, 30.0});
    const CameraFormat offered = menu[0];
    struct Change {
        const char* what;
        void (*apply)(IMFMediaType*);
    };
    // Each change is made to a fresh copy of a type the menu accepts, so the refusal can only be
    // due to that one attribute.
    const Change changes[] = {
        {"another subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_I420); }},
        {"audio", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); }},
        {"a size not offered",
         [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 800, 600); }},
        {"a rate not offered",
         [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 25, 1); }},
        {"a zero denominator",
         [](IMFMediaType* t) { MFSetAttributeRatio(t, MF_MT_FRAME_RATE, 30, 0); }},
        {"no size", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); }},
        {"no rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_RATE); }},
        {"no subtype", [](IMFMediaType* t) { t->DeleteItem(MF_MT_SUBTYPE); }},
        {"a huge size",
         [](IMFMediaType* t) { MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 0xFFFFFFFF, 720); }},
    };
    for (const Change& change : changes) {
        ComPtr<IMFMediaType> type = Build(offered);
        change.apply(type.Get());
        // A zero denominator must be refused without dividing by it, and a width of 0xFFFFFFFF
        // would turn into -1 as a LONG.
        CameraFormat matched;
        EXPECT_HR(MF_E_INVALIDMEDIATYPE, MatchCameraMediaType(type.Get(), menu, &matched))
            << change.what;
    }
    CameraFormat matched;
    EXPECT_HR(E_POINTER, MatchCameraMediaType(nullptr, menu, &matched));
    // The same rate as another ratio (60/2) is the same rate.
    ComPtr<IMFMediaType> type = Build(offered);
    // 60/2 and 30/1 share no number, but 60 * 1 equals 30 * 2, so the rates have to be compared by
    // value.
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 60, 2);
    EXPECT_HR(S_OK, MatchCameraMediaType(type.Get(), menu, &matched));
}

}  // namespace
