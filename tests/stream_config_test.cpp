// IAMStreamConfig on the capture pin: the capability record byte for byte, copies
// of the current type, and imposing a type.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_fixture.h"
#include "graph_helpers.h"
#include "log_levels.h"
#include "video_types.h"

using Microsoft::WRL::ComPtr;

namespace {

using StreamConfig = CapturePinInterfaceFixture<IAMStreamConfig, IID_IAMStreamConfig>;

const VIDEOINFOHEADER* HeaderOf(const AM_MEDIA_TYPE* mt) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}

bool SameType(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE& b) {
    return IsEqualGUID(a->majortype, b.majortype) && IsEqualGUID(a->subtype, b.subtype) &&
           IsEqualGUID(a->formattype, b.formattype) &&
           a->bFixedSizeSamples == b.bFixedSizeSamples && a->lSampleSize == b.lSampleSize &&
           a->cbFormat == b.cbFormat &&
           (a->cbFormat == 0 || std::memcmp(a->pbFormat, b.pbFormat, a->cbFormat) == 0);
}

TEST_F(StreamConfig, ReportsOneCapabilityOf128Bytes) {
    int count = -1, size = -1;
    EXPECT_EQ(m_interface->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(size, 128);
    count = size = -1;
    EXPECT_EQ(m_interface->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
    EXPECT_EQ(m_interface->GetNumberOfCapabilities(&count, nullptr), E_POINTER);
    EXPECT_EQ(count, -1) << "nothing written when a pointer is null";
    EXPECT_EQ(size, -1);
}

TEST_F(StreamConfig, FreshPinGivesItsDefaultFormat) {
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(m_interface->GetFormat(&mt), S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_TRUE(IsEqualGUID(mt->majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24));
    EXPECT_TRUE(IsEqualGUID(mt->formattype, FORMAT_VideoInfo));
    ASSERT_EQ(mt->cbFormat, 1128u);
    EXPECT_NE(mt->pbFormat, Current().pbFormat) << "a copy, not the pin's block";
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biWidth, 0);
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biHeight, 0);
    EXPECT_EQ(HeaderOf(mt)->AvgTimePerFrame, 400000);
    DeleteMediaType(mt);
    // The pin's own type is intact after the copy is freed.
    ASSERT_NE(Current().pbFormat, nullptr);
    EXPECT_EQ(Current().cbFormat, 1128u);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(Current().pbFormat)->AvgTimePerFrame,
              400000);
    EXPECT_EQ(m_interface->GetFormat(nullptr), E_POINTER);
}

TEST_F(StreamConfig, CapabilityRecordIsWholeWhateverTheBufferHeld) {
    ASSERT_EQ(ApplySettings(static_cast<IPin*>(m_pin),
                            MakeSettings({0, 0, 640, 360}, {0, 0, 640, 360}, 1)),
              S_OK);
    std::vector<AM_MEDIA_TYPE*> types;
    std::vector<std::vector<BYTE>> records;
    for (BYTE fill : {0x00, 0xFF}) {
        SCOPED_TRACE("fill " + std::to_string(fill));
        BYTE record[1 + 128 + 1];
        std::memset(record, fill, sizeof(record));
        AM_MEDIA_TYPE* mt = nullptr;
        // At an odd address, as a caller's byte buffer may be.
        ASSERT_EQ(m_interface->GetStreamCaps(0, &mt, record + 1), S_OK);
        ASSERT_NE(mt, nullptr);
        types.push_back(mt);
        EXPECT_EQ(record[0], fill) << "byte before the record";
        EXPECT_EQ(record[129], fill) << "byte after the record";
        records.emplace_back(record + 1, record + 129);
        EXPECT_TRUE(SameType(mt, Current()));
    }
    for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i], records[0]) << "record " << i;
    VIDEO_STREAM_CONFIG_CAPS caps;
    std::memcpy(&caps, records[0].data(), sizeof(caps));
    EXPECT_TRUE(IsEqualGUID(caps.guid, FORMAT_VideoInfo));
    EXPECT_EQ(caps.VideoStandard, 0x10u);
    EXPECT_EQ(caps.MinCroppingSize.cx, 64);
    EXPECT_EQ(caps.MinCroppingSize.cy, 36);
    EXPECT_EQ(caps.MaxCroppingSize.cx, 7680);
    EXPECT_EQ(caps.MaxCroppingSize.cy, 5120);
    EXPECT_EQ(caps.InputSize.cx, 640);
    EXPECT_EQ(caps.InputSize.cy, 360);
    EXPECT_EQ(caps.MinFrameInterval, 100000) << "10 ms, the shortest period paced";
    EXPECT_EQ(caps.MaxFrameInterval, 100000000) << "10 s";
    EXPECT_GT(caps.MaxBitsPerSecond, caps.MinBitsPerSecond);
    for (AM_MEDIA_TYPE* mt : types) DeleteMediaType(mt);
}

// The one record is index 0: past it a caller's walk ends with S_FALSE, a
// negative index is refused, and neither hands out a type or writes the record.
TEST_F(StreamConfig, IndexesOtherThanTheOneRecordGiveNoRecord) {
    int count = 0, size = 0;
    ASSERT_EQ(m_interface->GetNumberOfCapabilities(&count, &size), S_OK);
    struct Case {
        int index;
        HRESULT expected;
    };
    const Case cases[] = {{count, S_FALSE},   {7, S_FALSE},       {1000, S_FALSE},
                          {INT_MAX, S_FALSE}, {-1, E_INVALIDARG}, {INT_MIN, E_INVALIDARG}};
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        BYTE record[128];
        std::memset(record, 0xA5, sizeof(record));
        AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(0x1234);
        EXPECT_EQ(Hex(m_interface->GetStreamCaps(c.index, &mt, record)), Hex(c.expected));
        EXPECT_EQ(mt, nullptr) << "no type to free";
        for (BYTE b : record) ASSERT_EQ(b, 0xA5) << "the record was written";
    }
}

TEST_F(StreamConfig, CapabilitiesWithNullPointersWriteNothing) {
    BYTE record[128];
    std::memset(record, 0xFF, sizeof(record));
    EXPECT_EQ(m_interface->GetStreamCaps(0, nullptr, record), E_POINTER);
    for (BYTE b : record) ASSERT_EQ(b, 0xFF);
    AM_MEDIA_TYPE* sentinel = reinterpret_cast<AM_MEDIA_TYPE*>(0x1234);
    AM_MEDIA_TYPE* mt = sentinel;
    EXPECT_EQ(m_interface->GetStreamCaps(0, &mt, nullptr), E_POINTER);
    EXPECT_EQ(mt, sentinel);
}

TEST_F(StreamConfig, SetFormatRefusesWhatSetMediaTypeRefuses) {
    EXPECT_EQ(m_interface->SetFormat(nullptr), E_POINTER);
    const std::vector<BYTE> before(Current().pbFormat, Current().pbFormat + Current().cbFormat);
    const VideoTypeDesc refused[] = {
        [] {
            VideoTypeDesc s;
            s.formatType = FORMAT_VideoInfo2;
            return s;
        }(),
        [] {
            VideoTypeDesc s;
            s.formatSize = 0;
            return s;
        }(),
        [] {
            VideoTypeDesc s;
            s.formatSize = sizeof(VIDEOINFOHEADER) - 1;
            return s;
        }(),
    };
    for (const VideoTypeDesc& desc : refused) {
        CMediaType mt = MakeVideoType(desc);
        EXPECT_EQ(m_interface->SetFormat(&mt), E_UNEXPECTED);
        ASSERT_EQ(Current().cbFormat, before.size());
        EXPECT_EQ(std::memcmp(Current().pbFormat, before.data(), before.size()), 0);
    }
}

TEST_F(StreamConfig, SetFormatImposesTheSize) {
    VideoTypeDesc desc;
    desc.subtype = MEDIASUBTYPE_RGB32;
    desc.bitCount = 32;
    desc.width = 800;
    desc.height = 600;
    desc.frameTime = 200000;
    CMediaType imposed = MakeVideoType(desc);
    ASSERT_EQ(m_interface->SetFormat(&imposed), S_OK);

    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(m_interface->GetFormat(&mt), S_OK);
    EXPECT_TRUE(SameType(mt, imposed));
    DeleteMediaType(mt);

    for (const GUID& subtype : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32}) {
        VideoTypeDesc same = desc;
        same.subtype = subtype;
        CMediaType ok = MakeVideoType(same);
        EXPECT_EQ(m_pin->CheckMediaType(&ok), S_OK);
    }
    CMediaType other = MakeVideoType(VideoTypeDesc{});
    EXPECT_EQ(m_pin->CheckMediaType(&other), E_INVALIDARG) << "640 x 480 no longer";
    CMediaType offered;
    ASSERT_EQ(m_pin->GetMediaType(0, &offered), S_OK);
    EXPECT_TRUE(IsEqualGUID(offered.subtype, MEDIASUBTYPE_RGB32)) << "the imposed subtype first";
    EXPECT_EQ(HeaderOf(&offered)->bmiHeader.biWidth, 800);
    EXPECT_EQ(HeaderOf(&offered)->AvgTimePerFrame, 200000);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(static_cast<IPin*>(m_pin)->EnumMediaTypes(types.GetAddressOf()), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(types->Next(1, &first, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(first->subtype, MEDIASUBTYPE_RGB32));
    DeleteMediaType(first);
}

// The size SetFormat gives is the output size: the grabber scales the source into
// it, and without a host's settings the source is the primary monitor, released.
TEST_F(StreamConfig, SetFormatSizeIsTheGrabbersOutputSize) {
    const RECT primary = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const struct {
        const char* name;
        bool settings;  // a host's settings first: source (8, 16, 1288, 736), output 640 x 360
        LONG width, height;
        RECT source;
        bool hold;
    } cases[] = {
        {"AloneIsThePrimaryMonitor", false, 800, 600, primary, false},
        {"AloneTopDown", false, 320, -240, primary, false},
        {"AfterSettingsKeepsTheirSource", true, 800, 600, {8, 16, 1288, 736}, true},
        {"AfterSettingsSameSize", true, 640, 360, {8, 16, 1288, 736}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFilter capture;
        ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(static_cast<IPin*>(capture.pin)->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
        if (c.settings) {
            ASSERT_EQ(ApplySettings(static_cast<IPin*>(capture.pin),
                                    MakeSettings({8, 16, 1288, 736}, {0, 0, 640, 360}, 1)),
                      S_OK);
        }
        VideoTypeDesc desc;
        desc.subtype = MEDIASUBTYPE_RGB32;
        desc.bitCount = 32;
        desc.width = c.width;
        desc.height = c.height;
        CMediaType imposed = MakeVideoType(desc);
        ASSERT_EQ(config->SetFormat(&imposed), S_OK);
        ScreenGrabber* grabber = CaptureStreamProbe::Grabber(*capture.pin);
        const RECT source = grabber->GetSourceRect(), dest = grabber->GetDestRect();
        const RECT frame = {0, 0, c.width, c.height < 0 ? -c.height : c.height};
        EXPECT_TRUE(EqualRect(&source, &c.source));
        EXPECT_TRUE(EqualRect(&dest, &frame));
        EXPECT_EQ(grabber->GetHold(), c.hold);
        EXPECT_EQ(grabber->GetBottomUp(), c.height > 0);
        EXPECT_TRUE(IsEqualGUID(grabber->GetSubtype(), MEDIASUBTYPE_RGB32));
    }
}

TEST_F(StreamConfig, SetFormatRefusesFrameTimesThePinDoesNotPace) {
    const struct {
        const char* name;
        REFERENCE_TIME frameTime;
        HRESULT expected;
    } cases[] = {
        {"TenMilliseconds", 100000, S_OK},
        {"TenSeconds", 100000000, S_OK},
        {"Sixty", 166666, S_OK},
        {"Zero", 0, VFW_E_INVALIDMEDIATYPE},
        {"BelowAMillisecond", 9999, VFW_E_INVALIDMEDIATYPE},
        {"JustBelowTenMilliseconds", 99999, VFW_E_INVALIDMEDIATYPE},
        {"Negative", -400000, VFW_E_INVALIDMEDIATYPE},
        {"WrapsToFiveMilliseconds", (4294967296LL + 5) * 10000, VFW_E_INVALIDMEDIATYPE},
        {"HundredSeconds", 1000000000, VFW_E_INVALIDMEDIATYPE},
        {"Largest", LLONG_MAX, VFW_E_INVALIDMEDIATYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> before(Current().pbFormat, Current().pbFormat + Current().cbFormat);
        VideoTypeDesc desc;
        desc.width = 320;
        desc.height = 240;
        desc.frameTime = c.frameTime;
        CMediaType imposed = MakeVideoType(desc);
        EXPECT_EQ(m_interface->SetFormat(&imposed), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(Current().pbFormat)->AvgTimePerFrame,
                      c.frameTime);
        } else {
            EXPECT_EQ(
                std::vector<BYTE>(Current().pbFormat, Current().pbFormat + Current().cbFormat),
                before)
                << "nothing stored";
        }
    }
}

TEST_F(StreamConfig, SetFormatTellsOpenEnumeratorsTheTypesChanged) {
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(static_cast<IPin*>(m_pin)->EnumMediaTypes(types.GetAddressOf()), S_OK);
    VideoTypeDesc desc;
    desc.width = 320;
    desc.height = 240;
    CMediaType imposed = MakeVideoType(desc);
    ASSERT_EQ(m_interface->SetFormat(&imposed), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    EXPECT_EQ(types->Next(1, &mt, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(types->Reset(), S_OK);
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(HeaderOf(mt)->bmiHeader.biWidth, 320);
    DeleteMediaType(mt);
}

}  // namespace
