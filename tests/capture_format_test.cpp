// The capture pin's negotiation: offered types, accepted types, setting a type
// with the grabber on hold and released, and buffer sizing.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_fixture.h"
#include "fake_media.h"
#include "log_levels.h"
#include "video_types.h"

namespace {

IUnknown* AsUnknown(CCaptureStream* pin) {
    return static_cast<IPin*>(pin);
}

const VIDEOINFOHEADER* HeaderOf(const AM_MEDIA_TYPE& mt) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

class CaptureFormat : public CapturePinFixture {
protected:
    // Gives the pin its size the way a host does; hold stays as asked.
    void SetSize(LONG width, LONG height, LONG hold = 1) {
        ASSERT_EQ(ApplySettings(AsUnknown(m_pin), MakeSettings({0, 0, width, height},
                                                                {0, 0, width, height}, hold)),
                  S_OK);
    }
    VIDEOINFOHEADER* CurrentHeader() { return reinterpret_cast<VIDEOINFOHEADER*>(Current().pbFormat); }
};

// ---- Offered types --------------------------------------------------------

struct OfferCase {
    const char* name;
    LONG width, height;
    DWORD size24, size32;   // 0: variable-size samples
};
void PrintTo(const OfferCase& c, std::ostream* os) {
    *os << c.name;
}

class OfferedTypes : public CaptureFormat, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferedTypes, RGB24ThenRGB32OfTheCurrentSize) {
    const OfferCase& c = GetParam();
    SetSize(c.width, c.height);
    CurrentHeader()->AvgTimePerFrame = 333333;
    CurrentHeader()->bmiHeader.biPlanes = 1;
    CurrentHeader()->bmiHeader.biClrImportant = 9;

    for (int position = 0; position < 2; ++position) {
        SCOPED_TRACE("position " + std::to_string(position));
        CMediaType offered;
        offered.lSampleSize = 77;   // stays when the image size is 0
        offered.pUnk = nullptr;
        ASSERT_EQ(m_pin->GetMediaType(position, &offered), S_OK);
        const DWORD size = position == 0 ? c.size24 : c.size32;
        EXPECT_TRUE(IsEqualGUID(offered.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(offered.subtype, position == 0 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32));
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
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OfferedTypes,
    ::testing::Values(OfferCase{"Odd641x480", 641, 480, 923520, 1230720},
                      OfferCase{"TopDown641", 641, -480, 923520, 1230720},
                      OfferCase{"Even640x480", 640, 480, 921600, 1228800},
                      OfferCase{"Odd321x240", 321, 240, 231360, 308160},
                      OfferCase{"OnePixel", 1, 1, 4, 4},
                      OfferCase{"BeforeAnySize", 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureFormat, OffersExactlyTwoPositions) {
    SetSize(640, 480);
    CMediaType mt;
    EXPECT_EQ(m_pin->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(m_pin->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(m_pin->GetMediaType(1000, &mt), VFW_S_NO_MORE_ITEMS);
    for (int position : {-1, 0, 1, 2}) EXPECT_EQ(m_pin->GetMediaType(position, nullptr), E_POINTER);
}

TEST_F(CaptureFormat, NeverOffersASizeThatDoesNotFitABuffer) {
    // 20000 x 30000: 1.8e9 bytes at 24 bits fits a buffer, 2.4e9 at 32 bits does not.
    SetSize(20000, 30000);
    CMediaType mt;
    ASSERT_EQ(m_pin->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biSizeImage, 1800000000u);
    EXPECT_EQ(m_pin->GetMediaType(1, &mt), E_UNEXPECTED);
    SetSize(100000, 100000);
    EXPECT_EQ(m_pin->GetMediaType(0, &mt), E_UNEXPECTED);
}

TEST_F(CaptureFormat, MissingCurrentBlockIsNeverRead) {
    SetSize(640, 480);
    Current().ResetFormatBuffer();
    CMediaType mt;
    EXPECT_EQ(m_pin->GetMediaType(0, &mt), E_UNEXPECTED);
    FakeAllocator alloc;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(m_pin->DecideBufferSize(&alloc, &request), E_UNEXPECTED);
    EXPECT_EQ(alloc.setCalls, 0);
    CMediaType good = MakeVideoType({});
    EXPECT_EQ(m_pin->CheckMediaType(&good), E_INVALIDARG);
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

VideoTypeDesc Desc() {
    return VideoTypeDesc{};
}
template <typename F>
VideoTypeDesc Desc(F change) {
    VideoTypeDesc s;
    change(s);
    return s;
}

class AcceptedTypes : public CaptureFormat, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(AcceptedTypes, OnlyFixedSizeRGBOfTheCurrentSize) {
    const CheckCase& c = GetParam();
    SetSize(640, 480);
    CMediaType mt = MakeVideoType(c.desc);
    const HRESULT hr = m_pin->CheckMediaType(&mt);
    EXPECT_EQ(hr, c.expected) << std::hex << "got 0x" << hr << ", expected 0x" << c.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Types, AcceptedTypes,
    ::testing::Values(
        CheckCase{"RGB24", Desc(), S_OK},
        CheckCase{"RGB32", Desc([](VideoTypeDesc& s) { s.subtype = MEDIASUBTYPE_RGB32; s.bitCount = 32; }), S_OK},
        CheckCase{"RGB32With24BitHeader", Desc([](VideoTypeDesc& s) { s.subtype = MEDIASUBTYPE_RGB32; }), S_OK},
        CheckCase{"AnyFrameTime", Desc([](VideoTypeDesc& s) { s.frameTime = -5; }), S_OK},
        CheckCase{"OtherFormatTypeRightSize", Desc([](VideoTypeDesc& s) { s.formatType = FORMAT_VideoInfo2; }), S_OK},
        CheckCase{"BareHeaderBlock", Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER); }), S_OK},
        CheckCase{"AudioMajorType", Desc([](VideoTypeDesc& s) { s.majorType = MEDIATYPE_Audio; }), E_INVALIDARG},
        CheckCase{"VariableSize", Desc([](VideoTypeDesc& s) { s.fixedSize = FALSE; }), E_INVALIDARG},
        CheckCase{"RGB565", Desc([](VideoTypeDesc& s) { s.subtype = MEDIASUBTYPE_RGB565; s.bitCount = 16; }), E_INVALIDARG},
        CheckCase{"NoBlock", Desc([](VideoTypeDesc& s) { s.formatSize = 0; }), E_INVALIDARG},
        CheckCase{"BlockShorterThanAHeader", Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER) - 1; }), E_INVALIDARG},
        CheckCase{"TinyBlock", Desc([](VideoTypeDesc& s) { s.formatSize = 4; }), E_INVALIDARG},
        CheckCase{"ZeroWidth", Desc([](VideoTypeDesc& s) { s.width = 0; }), E_INVALIDARG},
        CheckCase{"ZeroHeight", Desc([](VideoTypeDesc& s) { s.height = 0; }), E_INVALIDARG},
        CheckCase{"TopDownOfCurrentSize", Desc([](VideoTypeDesc& s) { s.height = -480; }), E_INVALIDARG},
        CheckCase{"OtherWidth", Desc([](VideoTypeDesc& s) { s.width = 641; }), E_INVALIDARG},
        CheckCase{"OtherHeight", Desc([](VideoTypeDesc& s) { s.height = 479; }), E_INVALIDARG},
        CheckCase{"StatedImageBeyondABuffer", Desc([](VideoTypeDesc& s) { s.imageSize = 0x80000000u; }), E_INVALIDARG}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureFormat, RefusesEverythingBeforeItHasASize) {
    CMediaType mt = MakeVideoType({});
    EXPECT_EQ(m_pin->CheckMediaType(&mt), E_INVALIDARG);
    for (int position = 0; position < 2; ++position) {
        CMediaType offered;
        ASSERT_EQ(m_pin->GetMediaType(position, &offered), S_OK);
        EXPECT_FALSE(offered.bFixedSizeSamples);
        EXPECT_EQ(m_pin->CheckMediaType(&offered), E_INVALIDARG) << "position " << position;
    }
    EXPECT_EQ(m_pin->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(CaptureFormat, AcceptsWhatItOffers) {
    SetSize(321, 240);
    for (int position = 0; position < 2; ++position) {
        CMediaType offered;
        ASSERT_EQ(m_pin->GetMediaType(position, &offered), S_OK);
        EXPECT_EQ(m_pin->CheckMediaType(&offered), S_OK) << "position " << position;
    }
}

TEST_F(CaptureFormat, RefusesSizesWhoseImageDoesNotFitABuffer) {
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
        SetSize(1, 1);
        CurrentHeader()->bmiHeader.biWidth = c.width;
        CurrentHeader()->bmiHeader.biHeight = c.height;
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
            s.width = c.width;
            s.height = c.height;
            s.subtype = c.subtype;
            s.imageSize = 0;
        }));
        EXPECT_EQ(m_pin->CheckMediaType(&mt), E_INVALIDARG);
    }
    // The largest 24-bit image that still fits is accepted.
    SetSize(20000, 30000);
    CMediaType fits = MakeVideoType(Desc([](VideoTypeDesc& s) { s.width = 20000; s.height = 30000; }));
    EXPECT_EQ(m_pin->CheckMediaType(&fits), S_OK);
}

// ---- Setting a type --------------------------------------------------------

TEST_F(CaptureFormat, SetMediaTypeRefusesTypesWithoutAVideoInfoBlock) {
    SetSize(640, 480, 0);
    const std::vector<BYTE> before(Current().pbFormat, Current().pbFormat + Current().cbFormat);
    ScreenGrabber* grabber = CaptureStreamProbe::Grabber(*m_pin);
    const VideoTypeDesc refused[] = {
        Desc([](VideoTypeDesc& s) { s.formatType = FORMAT_VideoInfo2; }),
        Desc([](VideoTypeDesc& s) { s.formatSize = 0; }),
        Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER) - 1; }),
    };
    for (const VideoTypeDesc& desc : refused) {
        CMediaType mt = MakeVideoType(desc);
        const auto log = LogOf([&] { EXPECT_EQ(m_pin->SetMediaType(&mt), E_UNEXPECTED); });
        EXPECT_TRUE(log.empty());
    }
    ASSERT_EQ(Current().cbFormat, before.size());
    EXPECT_EQ(std::memcmp(Current().pbFormat, before.data(), before.size()), 0);
    EXPECT_EQ(CaptureStreamProbe::Grabber(*m_pin), grabber);
}

TEST_F(CaptureFormat, SetMediaTypeOnHoldOnlyStoresTheType) {
    SetSize(800, 600, 1);
    CaptureStreamProbe::SetRepeatTime(*m_pin, 77);
    ScreenGrabber* grabber = CaptureStreamProbe::Grabber(*m_pin);
    HANDLE event = CaptureStreamProbe::TimerEvent(*m_pin);
    CMediaType mt = MakeVideoType(Desc([](VideoTypeDesc& s) {
        s.subtype = MEDIASUBTYPE_RGB32;
        s.bitCount = 32;
        s.width = 800;
        s.height = 600;
        s.frameTime = 333333;
    }));
    const auto log = LogOf([&] { EXPECT_EQ(m_pin->SetMediaType(&mt), S_OK); });
    EXPECT_TRUE(log.empty()) << "first line: " << (log.empty() ? "" : Narrow(log[0]));
    EXPECT_TRUE(Current() == mt);
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 77);
    EXPECT_EQ(CaptureStreamProbe::Grabber(*m_pin), grabber);
    EXPECT_EQ(CaptureStreamProbe::TimerEvent(*m_pin), event);
}

// Frames must come in the row order that the stored type announces: a positive
// height means bottom row first for RGB32 as for RGB24.
TEST_F(CaptureFormat, SetMediaTypeGivesTheGrabberTheRowOrderOfTheType) {
    struct Case {
        LONG height;
        LONG hold;
        bool bottomUp;
    } cases[] = {{120, 0, true}, {-120, 0, false}, {120, 1, true}, {-120, 1, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(ApplySettings(AsUnknown(m_pin),
                                MakeSettings({0, 0, 160, c.height < 0 ? -c.height : c.height},
                                             {0, 0, 160, c.height}, c.hold)),
                  S_OK);
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
            s.subtype = MEDIASUBTYPE_RGB32;
            s.bitCount = 32;
            s.width = 160;
            s.height = c.height;
        }));
        ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK);
        EXPECT_EQ(CaptureStreamProbe::Grabber(*m_pin)->GetBottomUp(), c.bottomUp)
            << "height " << c.height << " hold " << c.hold;
    }
}

TEST_F(CaptureFormat, SetMediaTypeReleasedBuildsANewGrabberWithTheSameSettings) {
    CaptureSettings settings = MakeSettings({8, 16, 328, 256}, {0, 0, 160, 120}, 0);
    settings.drawCursor = 1;
    settings.showClicks = 1;
    settings.multiMonitor = 0;
    ASSERT_EQ(ApplySettings(AsUnknown(m_pin), settings), S_OK);
    CaptureStreamProbe::Grabber(*m_pin)->SetClickStep(3);
    ScreenGrabber* old = CaptureStreamProbe::Grabber(*m_pin);

    // A running timer is stopped by the change.
    CaptureStreamProbe::SetRepeatTime(*m_pin, 20);
    FakeSample sample(160 * 120 * 3);
    ASSERT_EQ(CaptureStreamProbe::FillBuffer(*m_pin, &sample), S_OK);
    ASSERT_NE(CaptureStreamProbe::TimerId(*m_pin), 0u);

    CMediaType mt = MakeVideoType(Desc([](VideoTypeDesc& s) { s.width = 160; s.height = 120; s.frameTime = 333333; }));
    ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK);
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 33);
    EXPECT_EQ(CaptureStreamProbe::TimerId(*m_pin), 0u);
    EXPECT_NE(CaptureStreamProbe::TimerEvent(*m_pin), nullptr);
    EXPECT_TRUE(Current() == mt);
    ScreenGrabber* now = CaptureStreamProbe::Grabber(*m_pin);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);

    const auto lines = LogLevelsOf([&] { ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK); });
    const std::vector<LoggedLine> expected = {
        {L"CCaptureStream::SetMediaType: pvi->AvgTimePerFrame = 333333 -> set m_repeatTime: "
         L"pvi->AvgTimePerFrame / 10000 = 33",
         1}};
    EXPECT_EQ(lines, expected);
    now = CaptureStreamProbe::Grabber(*m_pin);
    EXPECT_TRUE(now->GetDrawCursor());
    EXPECT_TRUE(now->GetShowClicks());
    EXPECT_FALSE(now->GetMultiMonitor());
    EXPECT_FALSE(now->GetHold());
    EXPECT_EQ(now->GetClickStep(), 3);
    const RECT source = now->GetSourceRect(), dest = now->GetDestRect();
    EXPECT_TRUE(EqualRect(&source, &settings.sourceRect));
    EXPECT_TRUE(EqualRect(&dest, &settings.destRect));
}

struct PeriodCase {
    const char* name;
    REFERENCE_TIME frameTime;
    LONG period;
};
void PrintTo(const PeriodCase& c, std::ostream* os) {
    *os << c.name;
}

const PeriodCase kPeriodCases[] = {
    {"Default40", 400000, 40},
    {"Ntsc33", 333333, 33},
    {"Sixty16", 166833, 16},
    {"BelowAMillisecond", 9999, 0},
    {"Negative", -400000, -40},
    {"NegativeTruncatesTowardZero", -9999, 0},
    {"LowThirtyTwoBitsKept", (4294967296LL + 5) * 10000, 5},
};

class FrameTimeToPeriod : public CaptureFormat, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(FrameTimeToPeriod, SetMediaTypeDerivesThePeriod) {
    const PeriodCase& c = GetParam();
    SetSize(64, 48, 0);
    CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) { s.width = 64; s.height = 48; s.frameTime = c.frameTime; }));
    const auto log = LogOf([&] { ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK); });
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), c.period);
    const std::vector<std::wstring> expected = {
        L"CCaptureStream::SetMediaType: pvi->AvgTimePerFrame = " + std::to_wstring(c.frameTime) +
        L" -> set m_repeatTime: pvi->AvgTimePerFrame / 10000 = " + std::to_wstring(c.period)};
    EXPECT_EQ(log, expected);
}

TEST_P(FrameTimeToPeriod, StreamStartDerivesThePeriod) {
    const PeriodCase& c = GetParam();
    CurrentHeader()->AvgTimePerFrame = c.frameTime;
    CaptureStreamProbe::SetSampleTime(*m_pin, 123456);
    const auto lines = LogLevelsOf([&] { ASSERT_EQ(CaptureStreamProbe::OnThreadCreate(*m_pin), S_OK); });
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), c.period);
    EXPECT_EQ(CaptureStreamProbe::SampleTime(*m_pin), 0);
    const std::vector<LoggedLine> expected = {
        {L"CCaptureStream::OnThreadCreate()", 1},
        {L"CCaptureStream::OnThreadCreate: pvi->AvgTimePerFrame = " + std::to_wstring(c.frameTime) +
             L" -> set m_repeatTime: pvi->AvgTimePerFrame / 10000 = " + std::to_wstring(c.period),
         1}};
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(FrameTimes, FrameTimeToPeriod, ::testing::ValuesIn(kPeriodCases),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CaptureFormat, StreamStartWithoutABlockFallsBackToFortyMilliseconds) {
    for (ULONG size : {0ul, static_cast<ULONG>(sizeof(VIDEOINFOHEADER) - 1)}) {
        SCOPED_TRACE("block of " + std::to_string(size));
        if (size == 0) {
            Current().ResetFormatBuffer();
        } else {
            Current().AllocFormatBuffer(size);
        }
        CaptureStreamProbe::SetRepeatTime(*m_pin, 5);
        const auto lines = LogLevelsOf([&] { ASSERT_EQ(CaptureStreamProbe::OnThreadCreate(*m_pin), S_OK); });
        EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 40);
        const std::vector<LoggedLine> expected = {
            {L"CCaptureStream::OnThreadCreate()", 1},
            {L"CCaptureStream::OnThreadCreate: !!! no pvi available -> set m_repeatTime = 40", 5}};
        EXPECT_EQ(lines, expected);
    }
}

// ---- Buffer sizing ---------------------------------------------------------

struct BufferCase {
    const char* name;
    HRESULT setResult;
    LONG extraBytes, extraBuffers;
    HRESULT expected;
};
void PrintTo(const BufferCase& c, std::ostream* os) {
    *os << c.name;
}

class BufferSizing : public CaptureFormat, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferSizing, AsksForOneBufferOfTheImageSize) {
    const BufferCase& c = GetParam();
    SetSize(641, 480);
    CMediaType offered;
    ASSERT_EQ(m_pin->GetMediaType(0, &offered), S_OK);
    ASSERT_EQ(m_pin->SetMediaType(&offered), S_OK);

    FakeAllocator alloc;
    alloc.setResult = c.setResult;
    alloc.extraBytes = c.extraBytes;
    alloc.extraBuffers = c.extraBuffers;
    ALLOCATOR_PROPERTIES request = {4, 100, 16, 8};
    const HRESULT hr = m_pin->DecideBufferSize(&alloc, &request);
    EXPECT_EQ(hr, c.expected) << std::hex << "got 0x" << hr << ", expected 0x" << c.expected;
    ASSERT_EQ(alloc.setCalls, 1);
    EXPECT_EQ(alloc.requested.cBuffers, 1);
    EXPECT_EQ(alloc.requested.cbBuffer, 923520) << "rows of 1924 bytes";
    EXPECT_EQ(alloc.requested.cbAlign, 16);
    EXPECT_EQ(alloc.requested.cbPrefix, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Grants, BufferSizing,
    ::testing::Values(BufferCase{"Exact", S_OK, 0, 0, S_OK},
                      BufferCase{"OneByteLess", S_OK, -1, 0, E_FAIL},
                      BufferCase{"MoreBytes", S_OK, 4096, 0, S_OK},
                      BufferCase{"MoreBuffers", S_OK, 0, 3, S_OK},
                      BufferCase{"SetPropertiesFails", E_OUTOFMEMORY, 0, 0, E_OUTOFMEMORY},
                      BufferCase{"CommittedAllocator", VFW_E_ALREADY_COMMITTED, 0, 0, VFW_E_ALREADY_COMMITTED}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureFormat, BufferSizingOfATypeWithoutImageSizeUsesTheFrameSize) {
    struct Case {
        GUID subtype;
        LONG width, height;
        LONG expected;
    };
    const Case cases[] = {{MEDIASUBTYPE_RGB24, 321, 240, 231360},
                          {MEDIASUBTYPE_RGB32, 321, -240, 308160},
                          {MEDIASUBTYPE_RGB24, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
            s.subtype = c.subtype;
            s.width = c.width;
            s.height = c.height;
            s.imageSize = 0;
        }));
        ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK);
        FakeAllocator alloc;
        ALLOCATOR_PROPERTIES request = {};
        EXPECT_EQ(m_pin->DecideBufferSize(&alloc, &request), S_OK);
        EXPECT_EQ(alloc.requested.cbBuffer, c.expected);
    }
}

TEST_F(CaptureFormat, BufferSizingRefusesNullsAndSizesBeyondABuffer) {
    FakeAllocator alloc;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(m_pin->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(m_pin->DecideBufferSize(&alloc, nullptr), E_POINTER);
    CurrentHeader()->bmiHeader.biSizeImage = 0x80000000u;
    EXPECT_EQ(m_pin->DecideBufferSize(&alloc, &request), E_INVALIDARG);
    EXPECT_EQ(alloc.setCalls, 0);
}

}  // namespace
