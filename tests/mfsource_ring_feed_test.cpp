// The camera's feed on the frame ring when the publisher names its user, as the
// Frame Server's source hears it (the owner record through IKsControl::
// KsProperty): the source makes that user's global ring, the publisher moves
// there, and the frames are the screen's. A record that is not one, and a
// planted section that lets others in, are refused.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>

#include "camera_test_support.h"
#include "mfsource/camera_source.h"
#include "mfsource/ring_frame_feed.h"
#include "pattern_window.h"
#include "ring/camera_link.h"
#include "ring/ring_section.h"
#include "screen_ring_writer.h"

namespace {

const RECT kArea = {0, 0, 320, 180};

class OwnerRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HR(S_OK, m_mf.Result());
        ASSERT_HR(S_OK, CurrentUserSid(&m_sid));
        CameraSourceSetup setup;
        setup.platform = &m_mf.Platform();
        // As in the Frame Server: this process's own rings are not the user's.
        setup.feed = std::make_shared<RingFrameFeed>(std::vector<std::wstring>{});
        setup.preference = {320, 180, 30.0};
        HRESULT hr = S_OK;
        CUnknown* made = CCameraSource::CreateInstance(nullptr, &hr, std::move(setup));
        ASSERT_TRUE(made) << HrText(hr);
        made->NonDelegatingAddRef();
        made->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_source));
        made->NonDelegatingRelease();
        ASSERT_HR(S_OK, m_source.As(&m_control));
    }
    void TearDown() override {
        if (m_source) m_source->Shutdown();
    }
    HRESULT Send(const void* data, ULONG bytes) {
        KSPROPERTY property = {};
        property.Set = kRingOwnerPropertySet;
        property.Id = kRingOwnerPropertyId;
        property.Flags = KSPROPERTY_TYPE_SET;
        ULONG returned = 0;
        return m_control->KsProperty(&property, sizeof(property), const_cast<void*>(data), bytes,
                                     &returned);
    }
    // RGB32 frames of the pattern's size: the layout the writer lays out.
    uint64_t LayoutBytes() const {
        RingFormat format;
        format.width = kArea.right;
        format.height = kArea.bottom;
        format.frameTime = 333333;
        RingLayout layout;
        EXPECT_TRUE(ComputeRingLayout(RingTightFormat(format), kRingSlots, &layout));
        return layout.layoutBytes;
    }
    // Starts the source and takes one sample.
    std::vector<BYTE> OneFrame(ComPtr<IMFMediaStream>* keep) {
        ComPtr<IMFPresentationDescriptor> pd;
        m_source->CreatePresentationDescriptor(&pd);
        PROPVARIANT position;
        PropVariantInit(&position);
        if (!*keep) {
            EXPECT_HR(S_OK, m_source->Start(pd.Get(), nullptr, &position));
            ComPtr<IMFMediaEvent> started = NextEvent(m_source.Get());
            ComPtr<IMFMediaEvent> handed = NextEvent(m_source.Get());
            PROPVARIANT value;
            PropVariantInit(&value);
            if (handed) handed->GetValue(&value);
            if (value.vt == VT_UNKNOWN)
                value.punkVal->QueryInterface(IID_PPV_ARGS(keep->GetAddressOf()));
            PropVariantClear(&value);
            if (!*keep) return {};
            NextEvent(keep->Get());  // MEStreamStarted
        }
        (*keep)->RequestSample(nullptr);
        ComPtr<IMFMediaEvent> event = NextEvent(keep->Get());
        if (!event) return {};
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        ComPtr<IMFSample> sample;
        if (value.vt == VT_UNKNOWN) value.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
        PropVariantClear(&value);
        return sample ? SampleBytes(sample.Get()) : std::vector<BYTE>{};
    }

    MfSession m_mf;
    std::wstring m_sid;
    ComPtr<IMFMediaSourceEx> m_source;
    ComPtr<IKsControl> m_control;
};

TEST_F(OwnerRecordTest, TheSourceMakesTheUsersGlobalRingAndShowsWhatThePublisherWritesThere) {
    PatternWindow window(kArea, RGB(0, 0, 0), PatternWindow::Grid(320, 180, 4, 3));
    ASSERT_TRUE(window.IsShown());
    RingOwnerRecord record;
    ASSERT_TRUE(MakeRingOwnerRecord(m_sid, LayoutBytes(), &record));
    ASSERT_HR(S_OK, Send(&record, sizeof(record)));
    RingSection global;
    ASSERT_HR(S_OK,
              RingSection::Open(RingName(RingScope::kGlobal, m_sid), RingAccess::kRead, &global))
        << "the source made the global ring";

    ScreenRingWriter writer(kArea, 333333);
    ASSERT_HR(S_OK, writer.Start());
    ComPtr<IMFMediaStream> stream;
    std::vector<BYTE> expected(size_t(320) * 4 * 180);
    for (LONG y = 0; y < 180; ++y) {
        for (LONG x = 0; x < 320; ++x) {
            const COLORREF c = window.ColourAt(x, y);
            BYTE* p = &expected[(size_t(y) * 320 + x) * 4];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0;
        }
    }
    const CameraFormat nv12 = {CameraSubtype::kNv12, 320, 180, {30, 1}};
    EXPECT_TRUE(OneFrame(&stream) == PackedCameraFrame(expected, nv12))
        << "the pattern, through the global ring";
}

TEST_F(OwnerRecordTest, RecordsThatAreNotOneAreRefused) {
    RingOwnerRecord good;
    ASSERT_TRUE(MakeRingOwnerRecord(m_sid, LayoutBytes(), &good));
    struct Case {
        const char* what;
        void (*spoil)(RingOwnerRecord*);
    };
    const Case cases[] = {
        {"an unknown version", [](RingOwnerRecord* r) { r->version = 2; }},
        {"no terminator", [](RingOwnerRecord* r) { r->sid[r->sidChars] = L'1'; }},
        {"a SID too long", [](RingOwnerRecord* r) { r->sidChars = kMaxSidChars + 5; }},
        {"not a SID", [](RingOwnerRecord* r) { std::memcpy(r->sid, L"X-1-5", 10); }},
        {"a layout no ring has", [](RingOwnerRecord* r) { r->layoutBytes = 1ull << 40; }},
    };
    for (const Case& c : cases) {
        RingOwnerRecord record = good;
        c.spoil(&record);
        EXPECT_HR(E_INVALIDARG, Send(&record, sizeof(record))) << c.what;
    }
    EXPECT_HR(E_INVALIDARG, Send(&good, sizeof(good) - 1)) << "a short record";
    EXPECT_HR(E_INVALIDARG, Send(nullptr, sizeof(good))) << "no data";
    ComPtr<IMFMediaStream> stream;
    EXPECT_EQ(OneFrame(&stream).size(), size_t(320) * 180 * 3 / 2) << "the camera goes on, waiting";
}

TEST_F(OwnerRecordTest, APlantedSectionThatLetsOthersInIsRefused) {
    // Everyone may write this one: no screen may be shown from it.
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;GA;;;WD)", SDDL_REVISION_1, &raw, nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), raw, FALSE};
    UniqueHandle planted(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                            DWORD(LayoutBytes()),
                                            RingName(RingScope::kGlobal, m_sid).c_str()));
    LocalFree(raw);
    ASSERT_TRUE(planted);
    RingOwnerRecord record;
    ASSERT_TRUE(MakeRingOwnerRecord(m_sid, LayoutBytes(), &record));
    EXPECT_HR(E_ACCESSDENIED, Send(&record, sizeof(record)));
}

}  // namespace
