// The capture device's formats and the client interfaces of its pin: what a
// proposed type asks for, what is refused, the offered types and the caps
// records as ffmpeg and browsers read them, IKsPropertySet's pin category.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "device/device_format.h"
#include "device_helpers.h"
#include "grabber/yuv_frame.h"
#include "graph_helpers.h"
#include "video_types.h"

namespace {

std::string Describe(const VideoTypeDesc& d) {
    return std::to_string(d.width) + "x" + std::to_string(d.height) + " bits " +
           std::to_string(d.bitCount) + " frame time " + std::to_string(d.frameTime) + " block " +
           std::to_string(d.formatSize);
}

TEST(DeviceFormat, ParsesWhatItDeliversAndRefusesTheRest) {
    struct Case {
        VideoTypeDesc desc;
        HRESULT expected;
    };
    auto rgb = [](const GUID& subtype, WORD bits, LONG w, LONG h, REFERENCE_TIME t) {
        VideoTypeDesc d;
        d.subtype = subtype;
        d.bitCount = bits;
        d.width = w;
        d.height = h;
        d.frameTime = t;
        return d;
    };
    const GUID& r32 = MEDIASUBTYPE_RGB32;
    const GUID& r24 = MEDIASUBTYPE_RGB24;
    std::vector<Case> cases = {
        {rgb(r32, 32, 1280, 720, 333333), S_OK},
        {rgb(r24, 24, 1281, 721, 333666), S_OK},
        {rgb(r24, 24, 1366, -768, 166667), S_OK},  // top-down
        {rgb(r32, 32, kDeviceMinWidth, kDeviceMinHeight, kDeviceMaxFrameTime), S_OK},
        {rgb(r32, 32, kDeviceMaxWidth, kDeviceMaxHeight, kDeviceMinFrameTime), S_OK},
        {rgb(r32, 32, 1280, 720, 0), S_OK},  // no frame time: the current one
        {rgb(r32, 32, kDeviceMinWidth - 1, 720, 333333), VFW_E_TYPE_NOT_ACCEPTED},
        {rgb(r32, 32, 1280, kDeviceMinHeight - 1, 333333), VFW_E_TYPE_NOT_ACCEPTED},
        {rgb(r32, 32, 100000, 100000, 333333), VFW_E_TYPE_NOT_ACCEPTED},
        {rgb(r32, 32, 1280, LONG_MIN, 333333), VFW_E_TYPE_NOT_ACCEPTED},
        {rgb(r32, 32, 1280, 720, 20000), VFW_E_TYPE_NOT_ACCEPTED},  // 500 fps
        {rgb(r32, 32, 1280, 720, kDeviceMaxFrameTime + 1), VFW_E_TYPE_NOT_ACCEPTED},
        {rgb(r32, 32, 1280, 720, -333333), VFW_E_TYPE_NOT_ACCEPTED},
        {rgb(r32, 24, 1280, 720, 333333), VFW_E_TYPE_NOT_ACCEPTED},  // subtype and depth differ
        // YUY2 with BI_RGB: the FourCC must be in biCompression.
        {rgb(MEDIASUBTYPE_YUY2, 16, 1280, 720, 333333), VFW_E_TYPE_NOT_ACCEPTED},
    };
    // The YUV layouts: their FourCC and depth, even sizes (height too for 4:2:0),
    // top row first only.
    struct YuvCase {
        YuvFormat format;
        WORD bits;
        LONG width, height;
        HRESULT expected;
    };
    const YuvCase yuvCases[] = {
        {YuvFormat::Yuy2, 16, 1280, 720, S_OK},
        {YuvFormat::I420, 12, 1920, 1080, S_OK},
        {YuvFormat::Nv12, 12, 1366, 768, S_OK},
        {YuvFormat::Yuy2, 16, 1280, 721, S_OK},  // 4:2:2 keeps every row
        {YuvFormat::Nv12, 12, kDeviceMaxWidth, kDeviceMaxHeight, S_OK},
        {YuvFormat::Yuy2, 16, 1281, 720, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::I420, 12, 1281, 720, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::I420, 12, 1280, 721, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::Nv12, 12, 1280, 721, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::Nv12, 12, 1280, -720, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::Yuy2, 16, 1280, -720, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::I420, 16, 1280, 720, VFW_E_TYPE_NOT_ACCEPTED},  // depth of another layout
        {YuvFormat::Yuy2, 12, 1280, 720, VFW_E_TYPE_NOT_ACCEPTED},
        {YuvFormat::Nv12, 12, kDeviceMinWidth - 2, 720, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const YuvCase& y : yuvCases) {
        VideoTypeDesc d = rgb(YuvSubtype(y.format), y.bits, y.width, y.height, 333333);
        d.compression = YuvFourCC(y.format);
        d.imageSize = 0;  // clients leave it out
        cases.push_back({d, y.expected});
    }
    VideoTypeDesc swapped = rgb(YuvSubtype(YuvFormat::I420), 12, 1280, 720, 333333);
    swapped.compression = YuvFourCC(YuvFormat::Nv12);  // the FourCC of another subtype
    cases.push_back({swapped, VFW_E_TYPE_NOT_ACCEPTED});
    VideoTypeDesc iyuv = rgb(MEDIASUBTYPE_IYUV, 12, 1280, 720, 333333);
    iyuv.compression = MAKEFOURCC('I', 'Y', 'U', 'V');  // not offered, so not taken
    cases.push_back({iyuv, VFW_E_TYPE_NOT_ACCEPTED});
    VideoTypeDesc shortBlock = rgb(r32, 32, 1280, 720, 333333);
    shortBlock.formatSize = sizeof(VIDEOINFOHEADER) - 1;
    cases.push_back({shortBlock, VFW_E_TYPE_NOT_ACCEPTED});
    VideoTypeDesc noBlock = shortBlock;
    noBlock.formatSize = 0;
    cases.push_back({noBlock, VFW_E_TYPE_NOT_ACCEPTED});
    VideoTypeDesc audio = rgb(r32, 32, 1280, 720, 333333);
    audio.majorType = MEDIATYPE_Audio;
    cases.push_back({audio, VFW_E_TYPE_NOT_ACCEPTED});
    VideoTypeDesc info2 = rgb(r32, 32, 1280, 720, 333333);
    info2.formatType = FORMAT_VideoInfo2;
    cases.push_back({info2, VFW_E_TYPE_NOT_ACCEPTED});
    VideoTypeDesc wrongSize = rgb(r24, 24, 1281, 721, 333333);
    wrongSize.imageSize = 1281 * 721 * 3;  // unpadded, as clients compute it
    cases.push_back({wrongSize, S_OK});

    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.desc));
        CMediaType type = MakeVideoType(c.desc);
        VideoFormat format;
        EXPECT_EQ(Hex(c.expected), Hex(ParseDeviceMediaType(&type, 400000, &format)));
        if (c.expected != S_OK) continue;
        EXPECT_EQ(format.width, c.desc.width);
        EXPECT_EQ(format.height, c.desc.height);
        EXPECT_EQ(format.frameTime, c.desc.frameTime ? c.desc.frameTime : 400000);
        EXPECT_TRUE(IsEqualGUID(format.subtype, c.desc.subtype));
        EXPECT_EQ(format.imageSize, static_cast<DWORD>(DeviceFrameBytes(format)));
    }
    VideoFormat format;
    EXPECT_EQ(Hex(E_POINTER), Hex(ParseDeviceMediaType(nullptr, 400000, &format)));
}

TEST(DeviceFormat, BuildsTypesWithItsOwnSizes) {
    struct Case {
        VideoFormat format;
        WORD bits;
        DWORD compression;
        LONG bytes;
    };
    const GUID yuy2 = YuvSubtype(YuvFormat::Yuy2), i420 = YuvSubtype(YuvFormat::I420),
               nv12 = YuvSubtype(YuvFormat::Nv12);
    const Case cases[] = {
        {{MEDIASUBTYPE_RGB24, 1281, 721, 333333}, 24, BI_RGB, 3844 * 721},  // rows padded
        {{MEDIASUBTYPE_RGB32, 1920, 1080, 166667}, 32, BI_RGB, 1920 * 4 * 1080},
        {{MEDIASUBTYPE_RGB24, 1366, -768, 333333}, 24, BI_RGB, 4100 * 768},
        // YUV rows are not padded: 1366 is no multiple of 4 (nor 1.5 x 1366 of 2).
        {{yuy2, 1366, 768, 333333}, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 1366 * 2 * 768},
        {{yuy2, 1280, 721, 333333}, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 1280 * 2 * 721},
        {{i420, 1366, 768, 333333}, 12, MAKEFOURCC('I', '4', '2', '0'), 1366 * 768 * 3 / 2},
        {{nv12, 1920, 1080, 166667}, 12, MAKEFOURCC('N', 'V', '1', '2'), 1920 * 1080 * 3 / 2},
        {{nv12, 3840, 2160, 333333}, 12, MAKEFOURCC('N', 'V', '1', '2'), 3840 * 2160 * 3 / 2},
    };
    for (const Case& c : cases) {
        const VideoFormat& f = c.format;
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
                     std::to_string(c.bits) + " bits");
        CMediaType type;
        ASSERT_EQ(Hex(S_OK), Hex(BuildDeviceMediaType(f, &type)));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
        EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo));
        EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(c.bytes));
        EXPECT_EQ(type.lSampleSize, static_cast<ULONG>(c.bytes));
        EXPECT_EQ(DeviceFrameBytes(f), c.bytes);
        EXPECT_EQ(vih->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, c.compression);
        EXPECT_EQ(vih->bmiHeader.biHeight, f.height);
        EXPECT_EQ(vih->AvgTimePerFrame, f.frameTime);
        EXPECT_TRUE(type.bFixedSizeSamples);
        // What it builds, it parses back unchanged.
        VideoFormat back;
        ASSERT_EQ(Hex(S_OK), Hex(ParseDeviceMediaType(&type, 1, &back)));
        EXPECT_TRUE(SameDelivery(back, f));
        EXPECT_EQ(back.imageSize, static_cast<DWORD>(c.bytes));
    }
    // Outside the caps, or a size the layout cannot have.
    const VideoFormat refused[] = {{MEDIASUBTYPE_RGB32, 10, 10, 333333},
                                   {yuy2, 1281, 720, 333333},
                                   {i420, 1280, 721, 333333},
                                   {nv12, 1280, -720, 333333}};
    for (const VideoFormat& f : refused) {
        CMediaType type;
        EXPECT_EQ(Hex(E_INVALIDARG), Hex(BuildDeviceMediaType(f, &type)))
            << f.width << "x" << f.height;
        EXPECT_EQ(DeviceFrameBytes(f), 0);
    }
}

// Another pixel format of a format, as the caps records and the default type take
// it: YUV sizes made even (the height too for 4:2:0) and positive.
TEST(DeviceFormat, FormatInAnotherSubtypeFitsItsLayout) {
    struct Case {
        LONG width, height;
        GUID subtype;
        LONG wantWidth, wantHeight;
    };
    const Case cases[] = {
        {1281, 721, MEDIASUBTYPE_RGB24, 1281, 721},
        {1281, -721, MEDIASUBTYPE_RGB32, 1281, -721},
        {1281, 721, YuvSubtype(YuvFormat::Yuy2), 1280, 721},
        {1281, 721, YuvSubtype(YuvFormat::I420), 1280, 720},
        {1366, -768, YuvSubtype(YuvFormat::Nv12), 1366, 768},
        {1920, 1080, YuvSubtype(YuvFormat::Nv12), 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const VideoFormat from = {MEDIASUBTYPE_RGB32, c.width, c.height, 333333};
        const VideoFormat f = DeviceFormatIn(from, c.subtype);
        EXPECT_TRUE(IsEqualGUID(f.subtype, c.subtype));
        EXPECT_EQ(f.width, c.wantWidth);
        EXPECT_EQ(f.height, c.wantHeight);
        EXPECT_EQ(f.frameTime, 333333);
        EXPECT_GT(DeviceFrameBytes(f), 0);
        EXPECT_EQ(f.imageSize, static_cast<DWORD>(DeviceFrameBytes(f)));
    }
}

TEST(DeviceFormat, ListsEveryPixelFormatWithTheConfiguredOneFirst) {
    const GUID rgb32 = MEDIASUBTYPE_RGB32, rgb24 = MEDIASUBTYPE_RGB24,
               yuy2 = YuvSubtype(YuvFormat::Yuy2), i420 = YuvSubtype(YuvFormat::I420),
               nv12 = YuvSubtype(YuvFormat::Nv12);
    struct Case {
        DevicePixelFormat preferred;
        std::vector<GUID> order;
    };
    const Case cases[] = {
        {DevicePixelFormat::kRgb32, {rgb32, rgb24, yuy2, i420, nv12}},
        {DevicePixelFormat::kRgb24, {rgb24, rgb32, yuy2, i420, nv12}},
        {DevicePixelFormat::kYuy2, {yuy2, rgb32, rgb24, i420, nv12}},
        {DevicePixelFormat::kI420, {i420, rgb32, rgb24, yuy2, nv12}},
        {DevicePixelFormat::kNv12, {nv12, rgb32, rgb24, yuy2, i420}},
    };
    for (const Case& c : cases) {
        const std::vector<GUID> got = DeviceSubtypes(c.preferred);
        ASSERT_EQ(got.size(), c.order.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(IsEqualGUID(got[i], c.order[i]))
                << static_cast<int>(c.preferred) << " " << i;
        EXPECT_TRUE(IsEqualGUID(DeviceSubtypeOf(c.preferred), c.order[0]));
    }
}

TEST(DeviceFormat, OffersTheCurrentFormatFirstThenCommonSizes) {
    const GUID yuy2 = YuvSubtype(YuvFormat::Yuy2), i420 = YuvSubtype(YuvFormat::I420),
               nv12 = YuvSubtype(YuvFormat::Nv12);
    using Sizes = std::vector<std::pair<LONG, LONG>>;
    struct Case {
        VideoFormat current;
        Sizes sizes;
        // The subtypes offered at each size after the current one, in order.
        std::vector<GUID> others;
        // Of the current size, when the YUV layouts cannot have it.
        std::vector<GUID> othersAtCurrent;
    };
    const std::vector<GUID> afterRgb32 = {MEDIASUBTYPE_RGB24, yuy2, i420, nv12};
    const Case cases[] = {
        {{MEDIASUBTYPE_RGB32, 1280, 720, 333333},
         {{1280, 720}, {1920, 1080}, {640, 360}},
         afterRgb32,
         afterRgb32},
        {{MEDIASUBTYPE_RGB24, 1366, 768, 333333},
         {{1366, 768}, {1920, 1080}, {1280, 720}, {640, 360}},
         {MEDIASUBTYPE_RGB32, yuy2, i420, nv12},
         {MEDIASUBTYPE_RGB32, yuy2, i420, nv12}},
        {{nv12, 1920, 1080, 166667},
         {{1920, 1080}, {1280, 720}, {640, 360}},
         {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24, yuy2, i420},
         {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24, yuy2, i420}},
        // An odd size: RGB only there, every format at the common sizes.
        {{MEDIASUBTYPE_RGB32, 1281, 721, 333333},
         {{1281, 721}, {1920, 1080}, {1280, 720}, {640, 360}},
         afterRgb32,
         {MEDIASUBTYPE_RGB24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current.width) + "x" + std::to_string(c.current.height));
        const DeviceMenu menu(c.current);
        std::vector<std::pair<std::pair<LONG, LONG>, GUID>> want;
        for (size_t s = 0; s < c.sizes.size(); ++s) {
            want.push_back({c.sizes[s], c.current.subtype});
            for (const GUID& g : s == 0 ? c.othersAtCurrent : c.others)
                want.push_back({c.sizes[s], g});
        }
        ASSERT_EQ(menu.Count(), static_cast<int>(want.size()));
        for (int i = 0; i < menu.Count(); ++i) {
            CMediaType type;
            ASSERT_EQ(Hex(S_OK), Hex(menu.Build(i, &type)));
            VideoFormat offered;
            ASSERT_EQ(Hex(S_OK), Hex(ParseDeviceMediaType(&type, 1, &offered))) << i;
            const auto& w = want[static_cast<size_t>(i)];
            EXPECT_EQ(offered.width, w.first.first) << i;
            EXPECT_EQ(offered.height, w.first.second) << i;
            EXPECT_EQ(offered.frameTime, c.current.frameTime) << i;
            EXPECT_TRUE(IsEqualGUID(offered.subtype, w.second)) << i;
            EXPECT_EQ(type.lSampleSize, static_cast<ULONG>(DeviceFrameBytes(offered))) << i;
        }
        CMediaType type;
        EXPECT_EQ(Hex(VFW_S_NO_MORE_ITEMS), Hex(menu.Build(menu.Count(), &type)));
        EXPECT_EQ(Hex(E_INVALIDARG), Hex(menu.Build(-1, &type)));
        EXPECT_EQ(Hex(E_POINTER), Hex(menu.Build(0, nullptr)));
    }
}

// The pin through the module, as a client holds it.
class DevicePinInterfaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded());
        ASSERT_EQ(Hex(S_OK), Hex(m_device.Create(m_module)));
    }
    ScopedComApartment m_com;
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
    DevicePin m_device;
};

TEST_F(DevicePinInterfaces, AnswersThePinCategoryReadOnly) {
    IKsPropertySet* ks = m_device.properties.Get();
    GUID category = GUID_NULL;
    DWORD returned = 0;
    EXPECT_EQ(Hex(S_OK), Hex(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0,
                                     &category, sizeof(category), &returned)));
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
    EXPECT_EQ(returned, sizeof(GUID));
    returned = 0;
    EXPECT_EQ(Hex(S_OK), Hex(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr,
                                     0, &returned)));
    EXPECT_EQ(returned, sizeof(GUID));
    BYTE small[4] = {};
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0,
                                             small, sizeof(small), &returned)));
    EXPECT_EQ(Hex(E_POINTER), Hex(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0,
                                          nullptr, 0, nullptr)));
    EXPECT_EQ(Hex(E_PROP_ID_UNSUPPORTED),
              Hex(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, nullptr, 0, &category,
                          sizeof(category), &returned)));
    EXPECT_EQ(Hex(E_PROP_SET_UNSUPPORTED), Hex(ks->Get(PIN_CATEGORY_CAPTURE, 0, nullptr, 0,
                                                       &category, sizeof(category), &returned)));

    DWORD support = 0;
    EXPECT_EQ(Hex(S_OK),
              Hex(ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support)));
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
    EXPECT_TRUE(FAILED(ks->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                               sizeof(category))));
}

TEST_F(DevicePinInterfaces, CapsRecordsAsClientsWalkThem) {
    int count = 0, size = 0;
    ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetNumberOfCapabilities(&count, &size)));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(size, 128);
    struct Record {
        GUID subtype;
        WORD bits;
        DWORD compression;
        int granularityX, granularityY;
    };
    const Record expected[] = {
        {MEDIASUBTYPE_RGB32, 32, BI_RGB, 1, 1},
        {MEDIASUBTYPE_RGB24, 24, BI_RGB, 1, 1},
        {YuvSubtype(YuvFormat::Yuy2), 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 2, 1},
        {YuvSubtype(YuvFormat::I420), 12, MAKEFOURCC('I', '4', '2', '0'), 2, 2},
        {YuvSubtype(YuvFormat::Nv12), 12, MAKEFOURCC('N', 'V', '1', '2'), 2, 2},
    };
    ASSERT_EQ(count, static_cast<int>(sizeof(expected) / sizeof(expected[0])));
    // An odd address: the caller's record need not be aligned.
    std::vector<BYTE> buffer(sizeof(VIDEO_STREAM_CONFIG_CAPS) + 1);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        AM_MEDIA_TYPE* raw = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetStreamCaps(i, &raw, buffer.data() + 1)));
        ScopedMediaType type(raw);
        VIDEO_STREAM_CONFIG_CAPS caps;
        std::memcpy(&caps, buffer.data() + 1, sizeof(caps));
        const Record& want = expected[i];
        EXPECT_TRUE(IsEqualGUID(type.get()->subtype, want.subtype));
        EXPECT_TRUE(IsEqualGUID(caps.guid, FORMAT_VideoInfo));
        EXPECT_TRUE(IsEqualGUID(type.get()->formattype, FORMAT_VideoInfo));
        EXPECT_EQ(caps.MinOutputSize.cx, kDeviceMinWidth);
        EXPECT_EQ(caps.MinOutputSize.cy, kDeviceMinHeight);
        EXPECT_EQ(caps.MaxOutputSize.cx, kDeviceMaxWidth);
        EXPECT_EQ(caps.MaxOutputSize.cy, kDeviceMaxHeight);
        EXPECT_EQ(caps.OutputGranularityX, want.granularityX);
        EXPECT_EQ(caps.OutputGranularityY, want.granularityY);
        EXPECT_EQ(caps.MinFrameInterval, 100000);
        EXPECT_EQ(caps.MaxFrameInterval, 10000000);
        // The record's type is the current format: the desktop at 30 fps.
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.get()->pbFormat);
        const SIZE desktop = DesktopSize();
        EXPECT_EQ(vih->bmiHeader.biWidth, desktop.cx);
        EXPECT_EQ(vih->bmiHeader.biHeight, desktop.cy);
        EXPECT_EQ(vih->AvgTimePerFrame, 333333);
        EXPECT_EQ(vih->bmiHeader.biBitCount, want.bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, want.compression);
        VideoFormat format;
        ASSERT_EQ(Hex(S_OK), Hex(ReadVideoFormat(*type.get(), &format)));
        EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(DeviceFrameBytes(format)));
        EXPECT_EQ(type.get()->lSampleSize, vih->bmiHeader.biSizeImage);
    }
    AM_MEDIA_TYPE* raw = nullptr;
    EXPECT_EQ(Hex(S_FALSE), Hex(m_device.config->GetStreamCaps(count, &raw, buffer.data())));
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(m_device.config->GetStreamCaps(-1, &raw, buffer.data())));
    EXPECT_EQ(Hex(E_POINTER), Hex(m_device.config->GetStreamCaps(0, nullptr, buffer.data())));
    EXPECT_EQ(Hex(E_POINTER), Hex(m_device.config->GetStreamCaps(0, &raw, nullptr)));
}

// SetFormat as ffmpeg calls it: the record's type with only the size and the
// frame time changed, biSizeImage and the rectangles still the record's.
TEST_F(DevicePinInterfaces, SetFormatTakesAnySizeInsideTheCapsAndPutsItFirst) {
    struct Case {
        int record;
        LONG width, height;
        REFERENCE_TIME frameTime;
        HRESULT expected;
    };
    const Case cases[] = {
        {0, 1280, 720, 333333, S_OK},
        {1, 1281, 721, 333666, S_OK},
        {1, 1366, 768, 166667, S_OK},
        {0, 1920, 1080, 166667, S_OK},
        {0, 100000, 100000, 333333, VFW_E_TYPE_NOT_ACCEPTED},
        {0, 1280, 720, 20000, VFW_E_TYPE_NOT_ACCEPTED},
        {1, 32, 32, 333333, VFW_E_TYPE_NOT_ACCEPTED},
        {2, 1366, 768, 333333, S_OK},  // YUY2
        {2, 1280, 721, 333333, S_OK},
        {2, 1281, 720, 333333, VFW_E_TYPE_NOT_ACCEPTED},
        {3, 1920, 1080, 166667, S_OK},  // I420
        {3, 1280, 721, 333333, VFW_E_TYPE_NOT_ACCEPTED},
        {4, 1366, 768, 333333, S_OK},  // NV12
        {4, 1281, 721, 333333, VFW_E_TYPE_NOT_ACCEPTED},
        {4, 1280, -720, 333333, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " @ " +
                     std::to_string(c.frameTime));
        AM_MEDIA_TYPE* raw = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetStreamCaps(c.record, &raw,
                                                                reinterpret_cast<BYTE*>(&caps))));
        ScopedMediaType record(raw);
        AM_MEDIA_TYPE* before = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetFormat(&before)));
        ScopedMediaType previous(before);

        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(record.get()->pbFormat);
        vih->bmiHeader.biWidth = c.width;
        vih->bmiHeader.biHeight = c.height;
        vih->AvgTimePerFrame = c.frameTime;
        EXPECT_EQ(Hex(c.expected), Hex(m_device.config->SetFormat(record.get())));

        AM_MEDIA_TYPE* after = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetFormat(&after)));
        ScopedMediaType current(after);
        const auto* now = reinterpret_cast<const VIDEOINFOHEADER*>(current.get()->pbFormat);
        const auto* was = reinterpret_cast<const VIDEOINFOHEADER*>(previous.get()->pbFormat);
        if (c.expected != S_OK) {
            EXPECT_EQ(now->bmiHeader.biWidth, was->bmiHeader.biWidth);  // unchanged
            continue;
        }
        const LONG bits = vih->bmiHeader.biBitCount;
        // RGB rows padded to 4 bytes; YUV planes unpadded.
        const DWORD bytes = vih->bmiHeader.biCompression == BI_RGB
                                ? static_cast<DWORD>(((c.width * bits / 8 + 3) & ~3) * c.height)
                                : static_cast<DWORD>(LONGLONG{c.width} * c.height * bits / 8);
        EXPECT_EQ(now->bmiHeader.biWidth, c.width);
        EXPECT_EQ(now->bmiHeader.biHeight, c.height);
        EXPECT_EQ(now->AvgTimePerFrame, c.frameTime);
        EXPECT_EQ(now->bmiHeader.biSizeImage, bytes);
        EXPECT_EQ(current.get()->lSampleSize, bytes);
        EXPECT_TRUE(IsEqualGUID(current.get()->subtype, record.get()->subtype));

        // The first offered type is the one set.
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(Hex(S_OK), Hex(m_device.pin->EnumMediaTypes(&types)));
        AM_MEDIA_TYPE* first = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(types->Next(1, &first, nullptr)));
        ScopedMediaType offered(first);
        const auto* o = reinterpret_cast<const VIDEOINFOHEADER*>(offered.get()->pbFormat);
        EXPECT_EQ(o->bmiHeader.biWidth, c.width);
        EXPECT_EQ(o->bmiHeader.biHeight, c.height);
        EXPECT_EQ(o->bmiHeader.biSizeImage, bytes);
        EXPECT_TRUE(IsEqualGUID(offered.get()->subtype, record.get()->subtype));
    }
    EXPECT_EQ(Hex(E_POINTER), Hex(m_device.config->SetFormat(nullptr)));
    EXPECT_EQ(Hex(E_POINTER), Hex(m_device.config->GetFormat(nullptr)));
}

}  // namespace
