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
        {rgb(MEDIASUBTYPE_YUY2, 16, 1280, 720, 333333), VFW_E_TYPE_NOT_ACCEPTED},
    };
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
    }
    VideoFormat format;
    EXPECT_EQ(Hex(E_POINTER), Hex(ParseDeviceMediaType(nullptr, 400000, &format)));
}

TEST(DeviceFormat, BuildsTypesWithItsOwnSizes) {
    const VideoFormat cases[] = {
        {MEDIASUBTYPE_RGB24, 1281, 721, 333333},  // rows padded: 3844 bytes
        {MEDIASUBTYPE_RGB32, 1920, 1080, 166667},
        {MEDIASUBTYPE_RGB24, 1366, -768, 333333},
    };
    for (const VideoFormat& f : cases) {
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
        CMediaType type;
        ASSERT_EQ(Hex(S_OK), Hex(BuildDeviceMediaType(f, &type)));
        const LONG bits = IsEqualGUID(f.subtype, MEDIASUBTYPE_RGB24) ? 24 : 32;
        const LONG stride = (f.width * bits / 8 + 3) & ~3;
        const LONG rows = f.height < 0 ? -f.height : f.height;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        ASSERT_GE(type.cbFormat, sizeof(VIDEOINFOHEADER));
        EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(stride * rows));
        EXPECT_EQ(type.lSampleSize, static_cast<ULONG>(stride * rows));
        EXPECT_EQ(DeviceFrameBytes(f), stride * rows);
        EXPECT_EQ(vih->bmiHeader.biBitCount, bits);
        EXPECT_EQ(vih->bmiHeader.biHeight, f.height);
        EXPECT_EQ(vih->AvgTimePerFrame, f.frameTime);
        EXPECT_TRUE(type.bFixedSizeSamples);
        // What it builds, it parses back unchanged.
        VideoFormat back;
        ASSERT_EQ(Hex(S_OK), Hex(ParseDeviceMediaType(&type, 1, &back)));
        EXPECT_TRUE(SameDelivery(back, f));
        EXPECT_EQ(back.imageSize, static_cast<DWORD>(stride * rows));
    }
    CMediaType type;
    EXPECT_EQ(Hex(E_INVALIDARG),
              Hex(BuildDeviceMediaType({MEDIASUBTYPE_RGB32, 10, 10, 333333}, &type)));
}

TEST(DeviceFormat, OffersTheCurrentFormatFirstThenCommonSizes) {
    struct Case {
        VideoFormat current;
        std::vector<std::pair<LONG, LONG>> sizes;
    };
    const Case cases[] = {
        {{MEDIASUBTYPE_RGB32, 1280, 720, 333333}, {{1280, 720}, {1920, 1080}, {640, 360}}},
        {{MEDIASUBTYPE_RGB24, 1366, 768, 333333},
         {{1366, 768}, {1920, 1080}, {1280, 720}, {640, 360}}},
    };
    for (const Case& c : cases) {
        const DeviceMenu menu(c.current);
        const int count = OfferCount(menu.Get());
        ASSERT_EQ(count, static_cast<int>(c.sizes.size() * 2));
        for (int i = 0; i < count; ++i) {
            CMediaType type;
            ASSERT_EQ(Hex(S_OK), Hex(BuildOfferedType(menu.Get(), c.current, i, &type)));
            VideoFormat offered;
            ASSERT_EQ(Hex(S_OK), Hex(ParseDeviceMediaType(&type, 1, &offered))) << i;
            // Both pixel formats of a size, the current one first.
            const auto& size = c.sizes[static_cast<size_t>(i / 2)];
            EXPECT_EQ(offered.width, size.first) << i;
            EXPECT_EQ(offered.height, size.second) << i;
            EXPECT_EQ(offered.frameTime, c.current.frameTime) << i;
            EXPECT_EQ(IsEqualGUID(offered.subtype, c.current.subtype), i % 2 == 0) << i;
        }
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
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 128);
    const GUID expected[] = {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24};
    // An odd address: the caller's record need not be aligned.
    std::vector<BYTE> buffer(sizeof(VIDEO_STREAM_CONFIG_CAPS) + 1);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        AM_MEDIA_TYPE* raw = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetStreamCaps(i, &raw, buffer.data() + 1)));
        ScopedMediaType type(raw);
        VIDEO_STREAM_CONFIG_CAPS caps;
        std::memcpy(&caps, buffer.data() + 1, sizeof(caps));
        EXPECT_TRUE(IsEqualGUID(type.get()->subtype, expected[i]));
        EXPECT_TRUE(IsEqualGUID(caps.guid, FORMAT_VideoInfo));
        EXPECT_TRUE(IsEqualGUID(type.get()->formattype, FORMAT_VideoInfo));
        EXPECT_EQ(caps.MinOutputSize.cx, kDeviceMinWidth);
        EXPECT_EQ(caps.MinOutputSize.cy, kDeviceMinHeight);
        EXPECT_EQ(caps.MaxOutputSize.cx, kDeviceMaxWidth);
        EXPECT_EQ(caps.MaxOutputSize.cy, kDeviceMaxHeight);
        EXPECT_GT(caps.OutputGranularityX, 0);
        EXPECT_GT(caps.OutputGranularityY, 0);
        EXPECT_EQ(caps.MinFrameInterval, 100000);
        EXPECT_EQ(caps.MaxFrameInterval, 10000000);
        // The record's type is the current format: the desktop at 30 fps.
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.get()->pbFormat);
        const SIZE desktop = DesktopSize();
        EXPECT_EQ(vih->bmiHeader.biWidth, desktop.cx);
        EXPECT_EQ(vih->bmiHeader.biHeight, desktop.cy);
        EXPECT_EQ(vih->AvgTimePerFrame, 333333);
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
        const DWORD bytes = static_cast<DWORD>(((c.width * bits / 8 + 3) & ~3) * c.height);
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
