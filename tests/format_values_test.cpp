// The negotiation values over plain data: offered types, accepted types, the
// stored type, buffer sizes, the capability record, the initial format, the frame
// period, and the grabber settings made from a host's record. No pin, no screen.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "format/grabber_settings.h"
#include "format/video_format.h"
#include "video_types.h"

namespace {

const GUID kSubtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
// The capture pin's menu: its current size in two subtypes.
const FormatMenu kMenu = {kSubtypes,    2,      nullptr,   0,   {1, 1}, {7680, 5120}, {64, 36},
                          {7680, 5120}, 100000, 100000000, 0x10};

VideoFormat Format(LONG width, LONG height) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    return f;
}

const VIDEOINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

template <typename F>
VideoTypeDesc Desc(F change) {
    VideoTypeDesc s;
    change(s);
    return s;
}

// ---- Offered types --------------------------------------------------------

struct OfferCase {
    const char* name;
    LONG width, height;
    DWORD size24, size32;  // 0: variable-size samples
};
void PrintTo(const OfferCase& c, std::ostream* os) {
    *os << c.name;
}

class OfferedTypes : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferedTypes, RGB24ThenRGB32OfTheCurrentSize) {
    const OfferCase& c = GetParam();
    VideoFormat current = Format(c.width, c.height);
    current.frameTime = 333333;
    current.planes = 1;
    current.clrImportant = 9;

    ASSERT_EQ(OfferCount(kMenu), 2);
    for (int position = 0; position < 2; ++position) {
        SCOPED_TRACE("position " + std::to_string(position));
        CMediaType offered;
        offered.lSampleSize = 77;  // stays when the image size is 0
        ASSERT_EQ(BuildOfferedType(kMenu, current, position, &offered), S_OK);
        const DWORD size = position == 0 ? c.size24 : c.size32;
        EXPECT_TRUE(IsEqualGUID(offered.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(
            IsEqualGUID(offered.subtype, position == 0 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32));
        EXPECT_TRUE(IsEqualGUID(offered.formattype, FORMAT_VideoInfo));
        EXPECT_FALSE(offered.bTemporalCompression);
        EXPECT_EQ(offered.bFixedSizeSamples, size != 0 ? TRUE : FALSE);
        EXPECT_EQ(offered.lSampleSize, size != 0 ? size : 77u);
        ASSERT_EQ(offered.cbFormat, 1128u);
        const VIDEOINFOHEADER* vih = HeaderOf(offered);
        const RECT expectedRect = {0, 0, c.width, c.height};
        EXPECT_TRUE(EqualRect(&vih->rcSource, &expectedRect));
        EXPECT_TRUE(EqualRect(&vih->rcTarget, &expectedRect));
        EXPECT_EQ(vih->dwBitRate, 0u);
        EXPECT_EQ(vih->dwBitErrorRate, 0u);
        EXPECT_EQ(vih->AvgTimePerFrame, 333333);
        EXPECT_EQ(vih->bmiHeader.biSize, 40u);
        EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
        EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
        EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
        EXPECT_EQ(vih->bmiHeader.biBitCount, position == 0 ? 24 : 32);
        EXPECT_EQ(vih->bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(vih->bmiHeader.biSizeImage, size);
        EXPECT_EQ(vih->bmiHeader.biXPelsPerMeter, 0);
        EXPECT_EQ(vih->bmiHeader.biYPelsPerMeter, 0);
        EXPECT_EQ(vih->bmiHeader.biClrUsed, 0u);
        EXPECT_EQ(vih->bmiHeader.biClrImportant, 9u);
        for (ULONG i = sizeof(VIDEOINFOHEADER); i < offered.cbFormat; ++i)
            ASSERT_EQ(offered.pbFormat[i], 0) << "byte " << i;
        // What is offered is accepted, once it has a size.
        EXPECT_EQ(CheckProposedType(kMenu, &current, &offered), size != 0 ? S_OK : E_INVALIDARG);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OfferedTypes,
                         ::testing::Values(OfferCase{"Odd641x480", 641, 480, 923520, 1230720},
                                           OfferCase{"TopDown641", 641, -480, 923520, 1230720},
                                           OfferCase{"Even640x480", 640, 480, 921600, 1228800},
                                           OfferCase{"Odd321x240", 321, 240, 231360, 308160},
                                           OfferCase{"OnePixel", 1, 1, 4, 4},
                                           OfferCase{"BeforeAnySize", 0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<OfferCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(OfferedTypePositions, ExactlyTwoAndNoneThatDoesNotFitABuffer) {
    const VideoFormat current = Format(640, 480);
    CMediaType mt;
    EXPECT_EQ(BuildOfferedType(kMenu, current, -1, &mt), E_INVALIDARG);
    EXPECT_EQ(BuildOfferedType(kMenu, current, 2, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(BuildOfferedType(kMenu, current, 1000, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(BuildOfferedType(kMenu, current, 0, nullptr), E_POINTER);
    // 20000 x 30000: 1.8e9 bytes at 24 bits fits a buffer, 2.4e9 at 32 bits does not.
    ASSERT_EQ(BuildOfferedType(kMenu, Format(20000, 30000), 0, &mt), S_OK);
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biSizeImage, 1800000000u);
    EXPECT_EQ(BuildOfferedType(kMenu, Format(20000, 30000), 1, &mt), E_UNEXPECTED);
    EXPECT_EQ(BuildOfferedType(kMenu, Format(100000, 100000), 0, &mt), E_UNEXPECTED);
}

TEST(OfferedTypePositions, AMenuOfSizesOffersEachSizeInEachSubtype) {
    const SIZE sizes[] = {{1920, 1080}, {640, 360}};
    FormatMenu menu = kMenu;
    menu.sizes = sizes;
    menu.sizeCount = 2;
    ASSERT_EQ(OfferCount(menu), 4);
    const struct {
        LONG width, height;
        WORD bits;
    } expected[] = {{1920, 1080, 24}, {1920, 1080, 32}, {640, 360, 24}, {640, 360, 32}};
    for (int position = 0; position < 4; ++position) {
        CMediaType mt;
        ASSERT_EQ(BuildOfferedType(menu, Format(0, 0), position, &mt), S_OK);
        EXPECT_EQ(HeaderOf(mt)->bmiHeader.biWidth, expected[position].width) << position;
        EXPECT_EQ(HeaderOf(mt)->bmiHeader.biHeight, expected[position].height) << position;
        EXPECT_EQ(HeaderOf(mt)->bmiHeader.biBitCount, expected[position].bits) << position;
    }
    CMediaType mt;
    EXPECT_EQ(BuildOfferedType(menu, Format(0, 0), 4, &mt), VFW_S_NO_MORE_ITEMS);
}

TEST(OfferedTypePositions, TheCurrentSubtypeFirstWhenAsked) {
    const GUID three[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565};
    FormatMenu menu = kMenu;
    menu.subtypes = three;
    menu.subtypeCount = 3;
    const struct {
        const char* name;
        GUID current;
        bool currentFirst;
        GUID expected[3];
    } cases[] = {
        {"MenuOrder", MEDIASUBTYPE_RGB32, false, {three[0], three[1], three[2]}},
        {"FirstIsCurrent", MEDIASUBTYPE_RGB24, true, {three[0], three[1], three[2]}},
        {"SecondMovesUp", MEDIASUBTYPE_RGB32, true, {three[1], three[0], three[2]}},
        {"LastMovesUp", MEDIASUBTYPE_RGB565, true, {three[2], three[0], three[1]}},
        {"CurrentNotOnTheMenu", MEDIASUBTYPE_YUY2, true, {three[0], three[1], three[2]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFormat current = Format(64, 48);
        current.subtype = c.current;
        for (int position = 0; position < 3; ++position) {
            CMediaType mt;
            ASSERT_EQ(BuildOfferedType(menu, current, position, &mt, c.currentFirst), S_OK);
            EXPECT_TRUE(IsEqualGUID(mt.subtype, c.expected[position])) << "position " << position;
        }
    }
}

TEST(OfferedTypePositions, TheTypeMayBeTheOneTheFormatWasReadFrom) {
    CMediaType mt = MakeVideoType(Desc([](VideoTypeDesc& s) {
        s.width = 320;
        s.height = 240;
    }));
    VideoFormat current;
    ASSERT_EQ(ReadVideoFormat(mt, &current), S_OK);
    ASSERT_EQ(BuildOfferedType(kMenu, current, 1, &mt), S_OK);
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biWidth, 320);
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biSizeImage, 320u * 240 * 4);
}

// ---- Accepted types -------------------------------------------------------

struct CheckCase {
    const char* name;
    VideoTypeDesc desc;
    HRESULT expected;
};
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedTypes : public ::testing::TestWithParam<CheckCase> {};

TEST_P(AcceptedTypes, OnlyFixedSizeRGBOfTheCurrentSize) {
    const CheckCase& c = GetParam();
    const VideoFormat current = Format(640, 480);
    CMediaType mt = MakeVideoType(c.desc);
    const HRESULT hr = CheckProposedType(kMenu, &current, &mt);
    EXPECT_EQ(hr, c.expected) << std::hex << "got 0x" << hr << ", expected 0x" << c.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Types, AcceptedTypes,
    ::testing::Values(
        CheckCase{"RGB24", VideoTypeDesc{}, S_OK},
        CheckCase{"RGB32", Desc([](VideoTypeDesc& s) {
                      s.subtype = MEDIASUBTYPE_RGB32;
                      s.bitCount = 32;
                  }),
                  S_OK},
        CheckCase{"RGB32With24BitHeader",
                  Desc([](VideoTypeDesc& s) { s.subtype = MEDIASUBTYPE_RGB32; }), S_OK},
        CheckCase{"TenMilliseconds", Desc([](VideoTypeDesc& s) { s.frameTime = 100000; }), S_OK},
        CheckCase{"TenSeconds", Desc([](VideoTypeDesc& s) { s.frameTime = 100000000; }), S_OK},
        CheckCase{"FrameTimeJustBelowTenMilliseconds",
                  Desc([](VideoTypeDesc& s) { s.frameTime = 99999; }), E_INVALIDARG},
        CheckCase{"FrameTimeJustAboveTenSeconds",
                  Desc([](VideoTypeDesc& s) { s.frameTime = 100000001; }), E_INVALIDARG},
        CheckCase{"ZeroFrameTime", Desc([](VideoTypeDesc& s) { s.frameTime = 0; }), E_INVALIDARG},
        CheckCase{"NegativeFrameTime", Desc([](VideoTypeDesc& s) { s.frameTime = -5; }),
                  E_INVALIDARG},
        CheckCase{"FrameTimeWrappingToFiveMilliseconds",
                  Desc([](VideoTypeDesc& s) { s.frameTime = (4294967296LL + 5) * 10000; }),
                  E_INVALIDARG},
        CheckCase{"LargestFrameTime", Desc([](VideoTypeDesc& s) { s.frameTime = LLONG_MAX; }),
                  E_INVALIDARG},
        CheckCase{"OtherFormatTypeRightSize",
                  Desc([](VideoTypeDesc& s) { s.formatType = FORMAT_VideoInfo2; }), S_OK},
        CheckCase{"BareHeaderBlock",
                  Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER); }), S_OK},
        CheckCase{"AudioMajorType", Desc([](VideoTypeDesc& s) { s.majorType = MEDIATYPE_Audio; }),
                  E_INVALIDARG},
        CheckCase{"VariableSize", Desc([](VideoTypeDesc& s) { s.fixedSize = FALSE; }),
                  E_INVALIDARG},
        CheckCase{"RGB565", Desc([](VideoTypeDesc& s) {
                      s.subtype = MEDIASUBTYPE_RGB565;
                      s.bitCount = 16;
                  }),
                  E_INVALIDARG},
        CheckCase{"NoBlock", Desc([](VideoTypeDesc& s) { s.formatSize = 0; }), E_INVALIDARG},
        CheckCase{"BlockShorterThanAHeader",
                  Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER) - 1; }),
                  E_INVALIDARG},
        CheckCase{"TinyBlock", Desc([](VideoTypeDesc& s) { s.formatSize = 4; }), E_INVALIDARG},
        CheckCase{"ZeroWidth", Desc([](VideoTypeDesc& s) { s.width = 0; }), E_INVALIDARG},
        CheckCase{"ZeroHeight", Desc([](VideoTypeDesc& s) { s.height = 0; }), E_INVALIDARG},
        CheckCase{"TopDownOfCurrentSize", Desc([](VideoTypeDesc& s) { s.height = -480; }),
                  E_INVALIDARG},
        CheckCase{"OtherWidth", Desc([](VideoTypeDesc& s) { s.width = 641; }), E_INVALIDARG},
        CheckCase{"OtherHeight", Desc([](VideoTypeDesc& s) { s.height = 479; }), E_INVALIDARG},
        CheckCase{"StatedImageBeyondABuffer",
                  Desc([](VideoTypeDesc& s) { s.imageSize = 0x80000000u; }), E_INVALIDARG}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(AcceptedTypeLimits, NothingWithoutACurrentFormatAndNoNull) {
    CMediaType mt = MakeVideoType(VideoTypeDesc{});
    EXPECT_EQ(CheckProposedType(kMenu, nullptr, &mt), E_INVALIDARG);
    const VideoFormat current = Format(640, 480);
    EXPECT_EQ(CheckProposedType(kMenu, &current, nullptr), E_POINTER);
}

TEST(AcceptedTypeLimits, RefusesSizesWhoseImageDoesNotFitABuffer) {
    struct Case {
        LONG width, height;
        GUID subtype;
    };
    // Each current size equals the type's, so only the size arithmetic refuses.
    const Case cases[] = {{50000, 50000, MEDIASUBTYPE_RGB24},
                          {20000, 30000, MEDIASUBTYPE_RGB32},
                          {2147483647, 1, MEDIASUBTYPE_RGB32},
                          {1, -2147483647 - 1, MEDIASUBTYPE_RGB24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const VideoFormat current = Format(c.width, c.height);
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
            s.width = c.width;
            s.height = c.height;
            s.subtype = c.subtype;
            s.imageSize = 0;
        }));
        EXPECT_EQ(CheckProposedType(kMenu, &current, &mt), E_INVALIDARG);
    }
    // The largest 24-bit image that still fits is accepted.
    const VideoFormat current = Format(20000, 30000);
    CMediaType fits = MakeVideoType(Desc([](VideoTypeDesc& s) {
        s.width = 20000;
        s.height = 30000;
    }));
    EXPECT_EQ(CheckProposedType(kMenu, &current, &fits), S_OK);
}

// ---- The stored type -------------------------------------------------------

TEST(StoredType, OnlyAVideoInfoBlockIsStored) {
    struct Case {
        const char* name;
        VideoTypeDesc desc;
        HRESULT expected;
    };
    const Case cases[] = {
        {"VideoInfo", Desc([](VideoTypeDesc& s) {
             s.height = -120;
             s.frameTime = 333333;
         }),
         S_OK},
        {"AnySubtype", Desc([](VideoTypeDesc& s) { s.subtype = MEDIASUBTYPE_RGB565; }), S_OK},
        {"VideoInfo2", Desc([](VideoTypeDesc& s) { s.formatType = FORMAT_VideoInfo2; }),
         E_UNEXPECTED},
        {"NoBlock", Desc([](VideoTypeDesc& s) { s.formatSize = 0; }), E_UNEXPECTED},
        {"ShortBlock", Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER) - 1; }),
         E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType mt = MakeVideoType(c.desc);
        VideoFormat f;
        EXPECT_EQ(ParseStoredType(&mt, &f), c.expected);
        if (c.expected != S_OK) continue;
        EXPECT_TRUE(IsEqualGUID(f.subtype, c.desc.subtype));
        EXPECT_EQ(f.width, c.desc.width);
        EXPECT_EQ(f.height, c.desc.height);
        EXPECT_EQ(f.BottomUp(), c.desc.height >= 0);
        EXPECT_EQ(f.frameTime, c.desc.frameTime);
    }
    VideoFormat f;
    EXPECT_EQ(ParseStoredType(nullptr, &f), E_POINTER);
}

// ---- Buffer sizing ---------------------------------------------------------

TEST(BufferBytes, AWholeFrameOrTheStatedSizeWhenLarger) {
    struct Case {
        GUID subtype;
        LONG width, height;
        DWORD stated;
        HRESULT expected;
        LONG bytes;
    };
    const Case cases[] = {
        {MEDIASUBTYPE_RGB24, 641, 480, 923520, S_OK, 923520},  // rows of 1924 bytes
        {MEDIASUBTYPE_RGB24, 321, 240, 0, S_OK, 231360},       // imposed without a size
        {MEDIASUBTYPE_RGB32, 321, -240, 0, S_OK, 308160},
        {MEDIASUBTYPE_RGB32, 321, 240, 1, S_OK, 308160},  // a connection type's 1
        {MEDIASUBTYPE_RGB24, 2, 2, 4096, S_OK, 4096},
        {MEDIASUBTYPE_RGB24, 0, 0, 0, S_OK, 0},
        {MEDIASUBTYPE_RGB24, 640, 480, 0x80000000u, E_INVALIDARG, -1},
        {MEDIASUBTYPE_RGB32, 20000, 30000, 0, E_INVALIDARG, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stated " +
                     std::to_string(c.stated));
        VideoFormat f = Format(c.width, c.height);
        f.subtype = c.subtype;
        f.imageSize = c.stated;
        LONG bytes = -1;
        EXPECT_EQ(BufferBytesFor(f, &bytes), c.expected);
        EXPECT_EQ(bytes, c.bytes);
    }
    EXPECT_EQ(BufferBytesFor(Format(1, 1), nullptr), E_POINTER);
}

// ---- The capability record -------------------------------------------------

TEST(StreamCaps, EveryByteIsWrittenAndTheFixedAnswersStay) {
    VideoFormat current = Format(640, 360);
    std::vector<std::vector<BYTE>> records;
    for (BYTE fill : {0x00, 0xFF, 0x5A}) {
        VIDEO_STREAM_CONFIG_CAPS caps;
        std::memset(&caps, fill, sizeof(caps));
        FillStreamCaps(kMenu, current, FORMAT_VideoInfo, &caps);
        const BYTE* p = reinterpret_cast<const BYTE*>(&caps);
        records.emplace_back(p, p + sizeof(caps));
    }
    EXPECT_EQ(records[1], records[0]) << "a byte kept what the caller put there";
    EXPECT_EQ(records[2], records[0]) << "a byte kept what the caller put there";

    VIDEO_STREAM_CONFIG_CAPS caps;
    FillStreamCaps(kMenu, current, FORMAT_VideoInfo, &caps);
    EXPECT_TRUE(IsEqualGUID(caps.guid, FORMAT_VideoInfo));
    EXPECT_EQ(caps.VideoStandard, 0x10u);
    EXPECT_EQ(caps.MinCroppingSize.cx, 64);
    EXPECT_EQ(caps.MinCroppingSize.cy, 36);
    EXPECT_EQ(caps.MaxCroppingSize.cx, 7680);
    EXPECT_EQ(caps.MaxCroppingSize.cy, 5120);
    EXPECT_EQ(caps.InputSize.cx, 640);
    EXPECT_EQ(caps.InputSize.cy, 360);
    EXPECT_EQ(caps.MinOutputSize.cx, 1);
    EXPECT_EQ(caps.MaxOutputSize.cx, 7680);
    EXPECT_EQ(caps.OutputGranularityX, 1);
    // The frame times the pin paces, which include its default 40 ms.
    EXPECT_EQ(caps.MinFrameInterval, 100000);
    EXPECT_EQ(caps.MaxFrameInterval, 100000000);
    EXPECT_LE(caps.MinFrameInterval, kDefaultFrameTime);
    EXPECT_GE(caps.MaxFrameInterval, kDefaultFrameTime);
    // 640 x 360 x 24 bits, at 0.1 and 100 frames a second.
    EXPECT_EQ(caps.MinBitsPerSecond, 552960);
    EXPECT_EQ(caps.MaxBitsPerSecond, 552960000);
}

TEST(StreamCaps, BitRatesSaturateAndASizelessFormatHasNone) {
    VIDEO_STREAM_CONFIG_CAPS caps;
    FillStreamCaps(kMenu, Format(7680, -5120), FORMAT_VideoInfo, &caps);
    EXPECT_EQ(caps.InputSize.cy, 5120);
    EXPECT_EQ(caps.MaxBitsPerSecond, LONG_MAX);
    FillStreamCaps(kMenu, Format(0, 0), FORMAT_VideoInfo, &caps);
    EXPECT_EQ(caps.MinBitsPerSecond, 0);
    EXPECT_EQ(caps.MaxBitsPerSecond, 0);
    EXPECT_EQ(caps.InputSize.cx, 0);
    FillStreamCaps(kMenu, Format(100000, 100000), FORMAT_VideoInfo, &caps);
    EXPECT_EQ(caps.MaxBitsPerSecond, 0) << "no buffer holds the frame";
}

// ---- The initial format -----------------------------------------------------

struct RectCase {
    const char* name;
    RECT rect;
    LONG width, height;
    DWORD imageSize;  // rows padded to 4 bytes, the layout the grab writes
};
void PrintTo(const RectCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoInfoFromRect : public ::testing::TestWithParam<RectCase> {};

TEST_P(VideoInfoFromRect, WritesSizeRectanglesAndFrameTime) {
    const RectCase& c = GetParam();
    CMediaType mt = MakeVideoType(VideoTypeDesc{});
    // Fields the call must leave alone.
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
    vih->dwBitRate = 1234;
    vih->bmiHeader.biClrImportant = 7;
    mt.bFixedSizeSamples = FALSE;

    ASSERT_EQ(WriteVideoInfoFromRect(c.rect, &mt), S_OK);

    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, c.imageSize);
    EXPECT_EQ(mt.lSampleSize, c.imageSize);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
    EXPECT_EQ(vih->bmiHeader.biSize, 40u);
    EXPECT_TRUE(EqualRect(&vih->rcSource, &c.rect));
    EXPECT_TRUE(EqualRect(&vih->rcTarget, &c.rect));
    EXPECT_EQ(vih->AvgTimePerFrame, 400000);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB32));
    EXPECT_EQ(vih->dwBitRate, 1234u);
    EXPECT_EQ(vih->bmiHeader.biClrImportant, 7u);
    EXPECT_FALSE(mt.bFixedSizeSamples);
}

INSTANTIATE_TEST_SUITE_P(
    Rects, VideoInfoFromRect,
    ::testing::Values(
        RectCase{"Odd641x480", {0, 0, 641, 480}, 641, 480, 923520},
        RectCase{"Even640x480", {0, 0, 640, 480}, 640, 480, 921600},
        RectCase{"Empty", {0, 0, 0, 0}, 0, 0, 0},
        RectCase{"Offset321x240", {10, 20, 331, 260}, 321, 240, 231360},
        RectCase{"Inverted", {0, 480, 640, 0}, 640, -480, 921600},
        RectCase{"NegativeWidth", {640, 0, 0, 480}, -640, 480, 0},
        RectCase{"TooLargeForABuffer", {0, 0, 100000, 100000}, 100000, 100000, 0},
        RectCase{"WidthWrapsInsteadOfOverflowing", {-2147483647 - 1, 0, 2147483647, 1}, -1, 1, 0}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

TEST(InitialType, RGB24OfTheRectangleAndNoWriteWithoutAHeader) {
    CMediaType mt;
    ASSERT_EQ(BuildInitialType({0, 0, 0, 0}, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    ASSERT_EQ(mt.cbFormat, 1128u);
    EXPECT_EQ(HeaderOf(mt)->AvgTimePerFrame, 400000);
    for (ULONG i = sizeof(VIDEOINFOHEADER); i < mt.cbFormat; ++i) ASSERT_EQ(mt.pbFormat[i], 0) << i;

    CMediaType bare = MakeVideoType(Desc([](VideoTypeDesc& s) { s.formatSize = 4; }));
    EXPECT_EQ(WriteVideoInfoFromRect({0, 0, 8, 8}, &bare), E_UNEXPECTED);
    EXPECT_EQ(WriteVideoInfoFromRect({0, 0, 8, 8}, nullptr), E_POINTER);
}

TEST(OutputRect, SizeAndImageSizeFollowTheRectangleInTheTypesSubtype) {
    const struct {
        const char* name;
        GUID subtype;
        RECT dest;
        LONG width, height;
        DWORD image;
    } cases[] = {
        {"Rgb24", MEDIASUBTYPE_RGB24, {0, 0, 1280, 720}, 1280, 720, 1280 * 720 * 3},
        {"Rgb32", MEDIASUBTYPE_RGB32, {0, 0, 641, 480}, 641, 480, 641 * 480 * 4},
        {"Rgb24OddWidthPadded", MEDIASUBTYPE_RGB24, {0, 0, 641, 480}, 641, 480, 1924 * 480},
        {"OffsetKeptAsGiven", MEDIASUBTYPE_RGB24, {10, 20, 330, 260}, 320, 240, 320 * 240 * 3},
        {"InvertedIsNoImage", MEDIASUBTYPE_RGB24, {500, 400, 100, 50}, -400, -350, 0},
        {"BeyondABuffer", MEDIASUBTYPE_RGB32, {0, 0, 100000, 100000}, 100000, 100000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) { s.subtype = c.subtype; }));
        ASSERT_EQ(WriteOutputRect(c.dest, &mt), S_OK);
        const VIDEOINFOHEADER* vih = HeaderOf(mt);
        EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
        EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, c.image);
        EXPECT_EQ(mt.lSampleSize, c.image);
        EXPECT_TRUE(EqualRect(&vih->rcSource, &c.dest));
        EXPECT_TRUE(EqualRect(&vih->rcTarget, &c.dest));
    }
    CMediaType bare = MakeVideoType(Desc([](VideoTypeDesc& s) { s.formatSize = 0; }));
    EXPECT_EQ(WriteOutputRect({0, 0, 8, 8}, &bare), E_UNEXPECTED);
}

// ---- Frame period for the log ---------------------------------------------------

TEST(PeriodFromFrameTimeTest, TruncatesAndKeepsTheLowThirtyTwoBits) {
    const struct {
        REFERENCE_TIME frameTime;
        LONG period;
    } cases[] = {{400000, 40},
                 {333333, 33},
                 {166833, 16},
                 {9999, 0},
                 {-400000, -40},
                 {-9999, 0},
                 {(4294967296LL + 5) * 10000, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(PeriodFromFrameTime(c.frameTime), c.period) << c.frameTime;
}

// ---- Grabber settings ---------------------------------------------------------

const SIZE kMaxOutput = {7680, 5120};

TEST(GrabberSettingsFromRecord, RectanglesWithAnAreaAndAnOutputSizeAtTheOrigin) {
    const struct {
        const char* name;
        RECT source, dest;
        HRESULT expected;
        RECT storedDest;
    } cases[] = {
        {"AtTheOrigin", {0, 0, 640, 360}, {0, 0, 320, 180}, S_OK, {0, 0, 320, 180}},
        {"OutputAwayFromTheOriginIsASize",
         {0, 0, 640, 360},
         {100, 50, 420, 230},
         S_OK,
         {0, 0, 320, 180}},
        {"NegativeOutputCorner", {0, 0, 640, 360}, {-30, -40, -10, -20}, S_OK, {0, 0, 20, 20}},
        {"SourceOffTheDesktopIsKept",
         {-5000, -5000, 100000, 90000},
         {0, 0, 64, 48},
         S_OK,
         {0, 0, 64, 48}},
        {"LargestOutput", {0, 0, 8, 8}, {0, 0, 7680, 5120}, S_OK, {0, 0, 7680, 5120}},
        {"InvertedSource", {500, 400, 100, 50}, {0, 0, 64, 48}, E_INVALIDARG, {}},
        {"EmptySource", {10, 10, 10, 50}, {0, 0, 64, 48}, E_INVALIDARG, {}},
        {"FlatSource", {10, 10, 50, 10}, {0, 0, 64, 48}, E_INVALIDARG, {}},
        {"InvertedOutput", {0, 0, 64, 48}, {-10, -20, -30, -40}, E_INVALIDARG, {}},
        {"EmptyOutput", {0, 0, 64, 48}, {0, 0, 0, 0}, E_INVALIDARG, {}},
        {"OutputWiderThanTheCaps", {0, 0, 64, 48}, {0, 0, 7681, 48}, E_INVALIDARG, {}},
        {"OutputTallerThanTheCaps", {0, 0, 64, 48}, {0, 0, 64, 5121}, E_INVALIDARG, {}},
        {"OutputSpanningAllOfLong",
         {0, 0, 64, 48},
         {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
         E_INVALIDARG,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureSettings record = MakeSettings(c.source, c.dest, 1);
        GrabberSettings s;
        EXPECT_EQ(ParseCaptureSettings(&record, QV_STATUS_CAPTURE_SETTINGS, kMaxOutput, &s),
                  c.expected);
        if (c.expected != S_OK) {
            EXPECT_TRUE(s == GrabberSettings{}) << "untouched";
            continue;
        }
        EXPECT_TRUE(EqualRect(&s.sourceRect, &c.source));
        EXPECT_TRUE(EqualRect(&s.destRect, &c.storedDest));
        EXPECT_TRUE(s.hold);
    }
}

TEST(GrabberSettingsFromRecord, SwitchesOnlyForOne) {
    struct Field {
        const char* name;
        LONG CaptureSettings::*field;
        bool GrabberSettings::*setting;
    };
    const Field fields[] = {
        {"drawCursor", &CaptureSettings::drawCursor, &GrabberSettings::drawCursor},
        {"multiMonitor", &CaptureSettings::multiMonitor, &GrabberSettings::multiMonitor},
        {"hold", &CaptureSettings::hold, &GrabberSettings::hold},
        {"showClicks", &CaptureSettings::showClicks, &GrabberSettings::showClicks},
    };
    const struct {
        LONG value;
        bool on;
    } values[] = {{1, true}, {0, false}, {2, false}, {-1, false}, {0x101, false}};
    for (const Field& f : fields) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v.value));
            CaptureSettings r = MakeSettings({0, 0, 8, 8}, {0, 0, 8, 8}, 0);
            r.*f.field = v.value;
            EXPECT_EQ(GrabberSettingsFrom(r).*f.setting, v.on);
        }
    }
}

TEST(GrabberSettingsFromRecord, KindsAndNullsLeaveTheSettingsAlone) {
    const CaptureSettings record = MakeSettings({0, 0, 1920, 1080}, {0, 0, 1280, 720}, 0);
    const struct {
        const char* name;
        const CaptureSettings* record;
        LONG kind;
        HRESULT expected;
    } cases[] = {
        {"NullRecordKind2", nullptr, 2, E_POINTER}, {"NullRecordKind1", nullptr, 1, E_POINTER},
        {"Kind1Ignored", &record, 1, S_FALSE},      {"Kind0", &record, 0, E_UNEXPECTED},
        {"Kind3", &record, 3, E_UNEXPECTED},        {"KindNegative", &record, -1, E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GrabberSettings s;
        EXPECT_EQ(ParseCaptureSettings(c.record, c.kind, kMaxOutput, &s), c.expected);
        EXPECT_TRUE(s == GrabberSettings{}) << "untouched";
    }
    // A fresh grabber's settings: nothing to capture, on hold, every monitor.
    const GrabberSettings fresh;
    EXPECT_TRUE(fresh.hold);
    EXPECT_TRUE(fresh.multiMonitor);
    EXPECT_FALSE(fresh.drawCursor);
    EXPECT_TRUE(IsRectEmpty(&fresh.sourceRect));
}

}  // namespace
