// The capture device's saved state: the record round trip for a table of
// settings, every kind of damage refused with the settings untouched, and
// IPersistStream on the device itself: a state saved from one device makes
// another deliver the saved settings, and a damaged one changes nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "device/device_identity.h"
#include "device/device_persist.h"
#include "device_helpers.h"
#include "test_sink.h"

namespace {

std::string Hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

bool Same(const DeviceSettings& a, const DeviceSettings& b) {
    return a.monitor == b.monitor && a.haveRegion == b.haveRegion &&
           (!a.haveRegion || std::memcmp(&a.region, &b.region, sizeof(RECT)) == 0) &&
           a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
           a.cursor == b.cursor && a.clicks == b.clicks && a.pixelFormat == b.pixelFormat;
}

DeviceSettings Sample() {
    DeviceSettings s;
    s.haveRegion = true;
    s.region = {-1280, 10, 0, 730};
    s.width = 640;
    s.height = 360;
    s.frameRate = 30000.0 / 1001.0;
    s.cursor = false;
    s.clicks = true;
    s.pixelFormat = DevicePixelFormat::kRgb24;
    return s;
}

void Reseal(std::vector<BYTE>* record) {
    const DWORD crc = Crc32(record->data(), record->size() - 4);
    std::memcpy(record->data() + record->size() - 4, &crc, 4);
}

TEST(DeviceState, RoundTripOfEverySetting) {
    std::vector<DeviceSettings> cases(5);
    cases[1] = Sample();
    cases[2].monitor = 3;
    cases[2].frameRate = 100;
    cases[3].frameRate = 1;
    cases[3].width = 7680;
    cases[3].height = 4320;
    cases[4].haveRegion = true;
    cases[4].region = {-65536, -65536, 65536, 65536};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<BYTE> record = EncodeDeviceState(cases[i]);
        ASSERT_EQ(record.size(), kDeviceStateBytes);
        DeviceSettings back;
        back.monitor = 99;
        ASSERT_EQ(Hex(S_OK), Hex(DecodeDeviceState(record.data(), record.size(), &back)));
        EXPECT_TRUE(Same(back, cases[i]));
    }
    // The record's header as documented, and CRC-32's check value.
    const std::vector<BYTE> record = EncodeDeviceState(Sample());
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "QVDS");
    EXPECT_EQ(record[4], kDeviceStateVersion);
    EXPECT_EQ(record[8], kDeviceStateBytes);
    EXPECT_EQ(Crc32(reinterpret_cast<const BYTE*>("123456789"), 9), 0xCBF43926u);
}

TEST(DeviceState, DamagedShortOrNewerRecordsAreRefusedAndChangeNothing) {
    const std::vector<BYTE> good = EncodeDeviceState(Sample());
    struct Case {
        const char* what;
        void (*damage)(std::vector<BYTE>*);
        HRESULT expected;
    };
    const Case cases[] = {
        {"another magic", [](std::vector<BYTE>* r) { (*r)[0] = 'X'; }, STG_E_INVALIDHEADER},
        {"a newer version", [](std::vector<BYTE>* r) { (*r)[4] = 2; }, STG_E_OLDDLL},
        {"a newer version, resealed",
         [](std::vector<BYTE>* r) {
             (*r)[4] = 2;
             Reseal(r);
         },
         STG_E_OLDDLL},
        {"version 0", [](std::vector<BYTE>* r) { (*r)[4] = 0; }, STG_E_DOCFILECORRUPT},
        {"a flipped field bit", [](std::vector<BYTE>* r) { (*r)[37] ^= 1; }, STG_E_DOCFILECORRUPT},
        {"a flipped checksum bit", [](std::vector<BYTE>* r) { r->back() ^= 0x80; },
         STG_E_DOCFILECORRUPT},
        {"cut short", [](std::vector<BYTE>* r) { r->resize(40); }, STG_E_DOCFILECORRUPT},
        {"only a header", [](std::vector<BYTE>* r) { r->resize(12); }, STG_E_DOCFILECORRUPT},
        {"too short for a header", [](std::vector<BYTE>* r) { r->resize(5); },
         STG_E_DOCFILECORRUPT},
        {"longer than it says", [](std::vector<BYTE>* r) { r->push_back(0); },
         STG_E_DOCFILECORRUPT},
        {"a wrong size field",
         [](std::vector<BYTE>* r) {
             (*r)[8] = 80;
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        // Resealed, so only the field checks can find these.
        {"an unknown flag",
         [](std::vector<BYTE>* r) {
             (*r)[16] |= 0x10;
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a rate of 500",
         [](std::vector<BYTE>* r) {
             const double rate = 500;
             std::memcpy(r->data() + 44, &rate, 8);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a width of 1",
         [](std::vector<BYTE>* r) {
             (*r)[36] = 1;
             (*r)[37] = 0;
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"an empty region",
         [](std::vector<BYTE>* r) {
             std::memcpy(r->data() + 28, r->data() + 20, 4);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"an unknown pixel format",
         [](std::vector<BYTE>* r) {
             std::memcpy(r->data() + 52, "rgb99", 5);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a monitor of 65",
         [](std::vector<BYTE>* r) {
             (*r)[12] = 65;
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
    };
    const DeviceSettings before;  // the defaults
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> record = good;
        c.damage(&record);
        DeviceSettings settings = before;
        EXPECT_EQ(Hex(c.expected), Hex(DecodeDeviceState(record.data(), record.size(), &settings)));
        EXPECT_TRUE(Same(settings, before));
    }
    DeviceSettings settings;
    EXPECT_EQ(Hex(E_POINTER), Hex(DecodeDeviceState(good.data(), good.size(), nullptr)));
    EXPECT_EQ(Hex(E_POINTER), Hex(DecodeDeviceState(nullptr, 10, &settings)));
}

// A stream over a copy of the bytes, at its start.
ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    ULONG written = 0;
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

std::vector<BYTE> BytesOf(IStream* stream) {
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

struct Delivered {
    LONG width = 0, height = 0;
    REFERENCE_TIME frameTime = 0;
    GUID subtype = GUID_NULL;
};

Delivered FormatOf(IAMStreamConfig* config) {
    Delivered d;
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config->GetFormat(&type)) || !type) return d;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    d = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame, type->subtype};
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
    return d;
}

class DevicePersist : public ::testing::Test {
protected:
    ScopedComApartment m_com{COINIT_APARTMENTTHREADED};
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
};

TEST_F(DevicePersist, SavedStateMakesAnotherDeviceDeliverTheSavedSettings) {
    m_settings.SetDword(L"Width", 320);
    m_settings.SetDword(L"Height", 180);
    m_settings.SetText(L"FrameRate", L"10");
    m_settings.SetText(L"PixelFormat", L"rgb24");
    DevicePin saved;
    ASSERT_EQ(Hex(S_OK), Hex(saved.Create(m_module)));
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(Hex(S_OK), Hex(saved.filter.As(&persist)));
    CLSID clsid = {};
    EXPECT_EQ(Hex(S_OK), Hex(persist->GetClassID(&clsid)));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QVScreenCaptureDevice));
    ULARGE_INTEGER size = {};
    EXPECT_EQ(Hex(S_OK), Hex(persist->GetSizeMax(&size)));
    EXPECT_EQ(size.QuadPart, kDeviceStateBytes);
    EXPECT_EQ(Hex(S_OK), Hex(persist->IsDirty())) << "never saved";
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_EQ(Hex(S_OK), Hex(persist->Save(stream.Get(), TRUE)));
    EXPECT_EQ(Hex(S_FALSE), Hex(persist->IsDirty()));
    const std::vector<BYTE> state = BytesOf(stream.Get());
    EXPECT_EQ(state.size(), kDeviceStateBytes);

    // Other settings in the store now: the loaded device runs with the saved ones.
    m_settings.SetDword(L"Width", 1280);
    m_settings.SetDword(L"Height", 720);
    m_settings.SetText(L"FrameRate", L"50");
    m_settings.SetText(L"PixelFormat", L"rgb32");
    DevicePin loaded;
    ASSERT_EQ(Hex(S_OK), Hex(loaded.Create(m_module)));
    ComPtr<IPersistStream> loader;
    ASSERT_EQ(Hex(S_OK), Hex(loaded.filter.As(&loader)));
    EXPECT_EQ(FormatOf(loaded.config.Get()).width, 1280);
    ASSERT_EQ(Hex(S_OK), Hex(loader->Load(StreamOf(state).Get())));
    EXPECT_EQ(Hex(S_FALSE), Hex(loader->IsDirty()));
    const Delivered d = FormatOf(loaded.config.Get());
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 180);
    EXPECT_EQ(d.frameTime, 1000000);
    EXPECT_TRUE(IsEqualGUID(d.subtype, MEDIASUBTYPE_RGB24));
    // The first offered type follows, as a client that connects without SetFormat sees it.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(Hex(S_OK), Hex(loaded.pin->EnumMediaTypes(&types)));
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(Hex(S_OK), Hex(types->Next(1, &first, nullptr)));
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(first->pbFormat)->bmiHeader.biWidth, 320);
    CoTaskMemFree(first->pbFormat);
    CoTaskMemFree(first);
    // Saving the loaded device gives the same record.
    ComPtr<IStream> again = StreamOf({});
    ASSERT_EQ(Hex(S_OK), Hex(loader->Save(again.Get(), FALSE)));
    EXPECT_EQ(BytesOf(again.Get()), state);
}

TEST_F(DevicePersist, BadStatesAreRefusedAndTheDeviceKeepsItsSettings) {
    m_settings.SetDword(L"Width", 640);
    m_settings.SetDword(L"Height", 360);
    DevicePin device;
    ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(Hex(S_OK), Hex(device.filter.As(&persist)));
    DeviceSettings other = Sample();
    std::vector<BYTE> damaged = EncodeDeviceState(other);
    damaged[36] ^= 4;
    std::vector<BYTE> newer = EncodeDeviceState(other);
    newer[4] = 2;
    newer.resize(200, 0);  // a newer record may be longer
    Reseal(&newer);
    std::vector<BYTE> cut = EncodeDeviceState(other);
    cut.resize(30);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT expected;
    };
    const Case cases[] = {
        {"damaged", damaged, STG_E_DOCFILECORRUPT},
        {"newer", newer, STG_E_OLDDLL},
        {"short", cut, STG_E_DOCFILECORRUPT},
        {"empty", {}, STG_E_DOCFILECORRUPT},
        {"not ours", std::vector<BYTE>(72, 'A'), STG_E_INVALIDHEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.expected), Hex(persist->Load(StreamOf(c.bytes).Get())));
        const Delivered d = FormatOf(device.config.Get());
        EXPECT_EQ(d.width, 640);
        EXPECT_EQ(d.height, 360);
        EXPECT_EQ(Hex(S_OK), Hex(persist->IsDirty())) << "nothing was loaded";
    }
    EXPECT_EQ(Hex(E_POINTER), Hex(persist->Load(nullptr)));
    EXPECT_EQ(Hex(E_POINTER), Hex(persist->Save(nullptr, TRUE)));
    EXPECT_EQ(Hex(E_POINTER), Hex(persist->GetSizeMax(nullptr)));
}

// A connected pin keeps its type; the loaded size is what the next connection
// gets.
TEST_F(DevicePersist, LoadedSettingsWaitForTheNextConnection) {
    m_settings.SetDword(L"Width", 640);
    m_settings.SetDword(L"Height", 360);
    DevicePin device;
    ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(&graph))));
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = CreateTestSink(&sink);
    ASSERT_TRUE(sinkFilter);
    ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(device.filter.Get(), L"Device")));
    ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(sinkFilter.Get(), L"Sink")));
    ASSERT_EQ(Hex(S_OK), Hex(graph->ConnectDirect(device.pin.Get(), sink->InputPin(), nullptr)));

    ComPtr<IPersistStream> persist;
    ASSERT_EQ(Hex(S_OK), Hex(device.filter.As(&persist)));
    DeviceSettings other;
    other.width = 320;
    other.height = 180;
    ASSERT_EQ(Hex(S_OK), Hex(persist->Load(StreamOf(EncodeDeviceState(other)).Get())));
    EXPECT_EQ(FormatOf(device.config.Get()).width, 640);

    ASSERT_EQ(Hex(S_OK), Hex(graph->Disconnect(device.pin.Get())));
    ASSERT_EQ(Hex(S_OK), Hex(graph->Disconnect(sink->InputPin())));
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(Hex(S_OK), Hex(device.pin->EnumMediaTypes(&types)));
    AM_MEDIA_TYPE* first = nullptr;
    ASSERT_EQ(Hex(S_OK), Hex(types->Next(1, &first, nullptr)));
    ASSERT_EQ(Hex(S_OK), Hex(graph->ConnectDirect(device.pin.Get(), sink->InputPin(), first)));
    CoTaskMemFree(first->pbFormat);
    CoTaskMemFree(first);
    EXPECT_EQ(FormatOf(device.config.Get()).width, 320);
    graph->RemoveFilter(sinkFilter.Get());
    graph->RemoveFilter(device.filter.Get());
}

}  // namespace
