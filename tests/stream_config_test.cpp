// IAMStreamConfig on the capture pin: the capability record byte for byte, copies
// of the current type, and imposing a type.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_fixture.h"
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
           IsEqualGUID(a->formattype, b.formattype) && a->bFixedSizeSamples == b.bFixedSizeSamples &&
           a->lSampleSize == b.lSampleSize && a->cbFormat == b.cbFormat &&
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
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(Current().pbFormat)->AvgTimePerFrame, 400000);
    EXPECT_EQ(m_interface->GetFormat(nullptr), E_POINTER);
}

TEST_F(StreamConfig, CapabilityRecordWritesOnlyItsFields) {
    struct Written {
        size_t offset;
        std::vector<BYTE> bytes;
    };
    auto bytesOf = [](const auto& value) {
        const BYTE* p = reinterpret_cast<const BYTE*>(&value);
        return std::vector<BYTE>(p, p + sizeof(value));
    };
    const std::vector<Written> written = {
        {0, bytesOf(FORMAT_VideoInfo)},
        {16, bytesOf(ULONG(0x10))},
        {28, bytesOf(LONG(64))},  {32, bytesOf(LONG(36))},
        {36, bytesOf(LONG(7680))}, {40, bytesOf(LONG(5120))},
        {104, bytesOf(LONGLONG(20000))},
        {112, bytesOf(LONGLONG(100000))},
    };
    std::vector<AM_MEDIA_TYPE*> types;
    std::vector<std::vector<BYTE>> records;
    for (int index : {0, 7, -1, 1}) {
        SCOPED_TRACE("index " + std::to_string(index));
        BYTE record[128 + 1];
        std::memset(record, 0xFF, sizeof(record));
        AM_MEDIA_TYPE* mt = nullptr;
        // At an odd address, as a caller's byte buffer may be.
        ASSERT_EQ(m_interface->GetStreamCaps(index, &mt, record + 1), S_OK);
        ASSERT_NE(mt, nullptr);
        types.push_back(mt);
        std::vector<BYTE> expected(129, 0xFF);
        for (const Written& w : written) std::memcpy(&expected[1 + w.offset], w.bytes.data(), w.bytes.size());
        for (size_t i = 0; i < sizeof(record); ++i)
            EXPECT_EQ(record[i], expected[i]) << "byte " << static_cast<long>(i) - 1;
        records.emplace_back(record, record + sizeof(record));
        EXPECT_TRUE(SameType(mt, Current()));
    }
    for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i], records[0]);
    for (AM_MEDIA_TYPE* mt : types) DeleteMediaType(mt);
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
        [] { VideoTypeDesc s; s.formatType = FORMAT_VideoInfo2; return s; }(),
        [] { VideoTypeDesc s; s.formatSize = 0; return s; }(),
        [] { VideoTypeDesc s; s.formatSize = sizeof(VIDEOINFOHEADER) - 1; return s; }(),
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
    EXPECT_EQ(HeaderOf(&offered)->bmiHeader.biWidth, 800);
    EXPECT_EQ(HeaderOf(&offered)->AvgTimePerFrame, 200000);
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
