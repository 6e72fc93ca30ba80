// The filter and capture-pin objects: creation through the class factory, the
// pin's interfaces, its first media type, its log, and that nothing outlives the
// last reference.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <ostream>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "capture_pin_probe.h"
#include "fake_media.h"
#include "log_levels.h"
#include "monitor/monitor_table.h"
#include "test_grabbers.h"

using Microsoft::WRL::ComPtr;

namespace {

// Creates filters through CreateCaptureFilter and examines the pin from two sides: through its COM
// interfaces, and through CaptureStreamProbe, which reads state that the interfaces do not expose.
// Tests of a fresh pin share the CaptureObjects fixture. The log and lifetime tests build their
// filters in a scope of their own instead, because they need the destruction to happen before
// their last checks. Logs are compared as whole vectors, so an additional line fails a test just
// as a missing one does.
const wchar_t kConstructedLine[] =
    L"CCaptureStream::CCaptureStream -> m_timerID = 0, g_dwFBTimer = 0";
const wchar_t kDestroyedLine[] = L"CCaptureStream::~CCaptureStream";

class CaptureObjects : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use m_capture.pin
    // without checking it again.
    void SetUp() override {
        TestHost();
        ASSERT_EQ(CreateCaptureFilter(&m_capture), S_OK);
        ASSERT_NE(m_capture.pin, nullptr);
    }
    CaptureFilter m_capture;
};

TEST_F(CaptureObjects, FilterHasOnePinNamedCapture) {
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(m_capture.filter->EnumPins(pins.GetAddressOf()), S_OK);
    std::vector<ComPtr<IPin>> seen;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        // Next hands over a reference and ComPtr takes one of its own, so the enumerator's
        // reference is released on the next line. Without that the pin would stay referenced after
        // the test.
        seen.emplace_back(pin);
        pin->Release();
    }
    ASSERT_EQ(seen.size(), 1u);
    PIN_INFO info = {};
    ASSERT_EQ(seen[0]->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Capture");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    // QueryPinInfo returns pFilter with a reference that belongs to the caller. Leaking it would
    // keep the filter alive and upset the later test that expects an object count of 0.
    if (info.pFilter) info.pFilter->Release();
}

TEST_F(CaptureObjects, PinAnswersItsInterfacesAndNoOthers) {
    // COM identifies an object by its IUnknown pointer, so this one is the reference value for the
    // comparison inside the loop.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(static_cast<IPin*>(m_capture.pin)
                  ->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())),
              S_OK);
    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"IAMStreamConfig", IID_IAMStreamConfig, S_OK},
        {"IQVStatus", IID_IQVStatus, S_OK},
        {"IPin", IID_IPin, S_OK},
        {"IQualityControl", IID_IQualityControl, S_OK},
        {"IUnknown", IID_IUnknown, S_OK},
        {"IBaseFilter", IID_IBaseFilter, E_NOINTERFACE},
        {"IMemInputPin", IID_IMemInputPin, E_NOINTERFACE},
        {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
        {"IModuleHost", IID_IModuleHost, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null value so that the check after a failed call proves that
        // QueryInterface itself cleared the pointer.
        void* out = reinterpret_cast<void*>(1);
        HRESULT hr = static_cast<IPin*>(m_capture.pin)->QueryInterface(c.iid, &out);
        EXPECT_EQ(hr, c.expected) << std::hex << "hr 0x" << hr;
        if (FAILED(hr)) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        IUnknown* got = static_cast<IUnknown*>(out);
        ComPtr<IUnknown> back;
        ASSERT_EQ(got->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(back.Get(), identity.Get()) << "every interface leads to the same identity";
        got->Release();
    }
    EXPECT_EQ(static_cast<IPin*>(m_capture.pin)->QueryInterface(IID_IQVStatus, nullptr), E_POINTER);
}

TEST_F(CaptureObjects, FreshPinHasTheDefaultType) {
    CCaptureStream& pin = *m_capture.pin;
    EXPECT_EQ(CaptureStreamProbe::TimerId(pin), 0u);
    EXPECT_EQ(CaptureStreamProbe::SampleTime(pin), 0);
    EXPECT_NE(CaptureStreamProbe::TimerEvent(pin), nullptr);
    ASSERT_NE(CaptureStreamProbe::Grabber(pin), nullptr);
    EXPECT_TRUE(CaptureStreamProbe::Grabber(pin)->GetHold());

    const CMediaType& mt = CaptureStreamProbe::CurrentType(pin);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
    // The block is larger than the 88 bytes of VIDEOINFOHEADER; the loop at the end checks that
    // the other 1040 bytes are zero.
    EXPECT_EQ(mt.cbFormat, 1128u);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    ASSERT_NE(mt.pbFormat, nullptr);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 0);
    EXPECT_EQ(vih->bmiHeader.biHeight, 0);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 0u);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    // In units of 100 ns: 400000 is 40 ms, or 25 frames a second.
    EXPECT_EQ(vih->AvgTimePerFrame, 400000);
    // Past the header the block stays zero.
    for (ULONG i = sizeof(VIDEOINFOHEADER); i < mt.cbFormat; ++i)
        ASSERT_EQ(mt.pbFormat[i], 0) << "byte " << i;
}

TEST(CaptureLog, CreationAndDestructionLogAtLevelOne) {
    const auto lines = LogLevelsOf([] {
        // Declared inside the lambda so that the filter is destroyed before the log is collected.
        // An ASSERT in here leaves the lambda only, not the test.
        CaptureFilter capture;
        ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
    });
    const std::vector<LoggedLine> expected = {{kConstructedLine, 1}, {kDestroyedLine, 1}};
    EXPECT_EQ(lines, expected);
}

TEST(CaptureLog, DestroyingAPinWithATimerKillsIt) {
    TestHost();
    UINT timerId = 0;
    const auto lines = LogOf([&] {
        CaptureFilter capture;
        ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
        FakeSample sample(16);
        // The first FillBuffer starts the timer, which gives the destructor something to kill. The
        // id is copied out because the pin no longer exists when the log is compared.
        ASSERT_EQ(CaptureStreamProbe::FillBuffer(*capture.pin, &sample), S_OK);
        timerId = CaptureStreamProbe::TimerId(*capture.pin);
        ASSERT_NE(timerId, 0u);
        // Drops the lines of creation and filling, so that what remains is what the destructor
        // writes: its own line first, then the kill.
        ClearTestLog();
    });
    const std::vector<std::wstring> expected = {kDestroyedLine,
                                                L"timeKillEvent " + std::to_wstring(timerId)};
    EXPECT_EQ(lines, expected);
}

TEST(CaptureObjectsShared, SecondPinResetsTimingAndHasAnEventOfItsOwn) {
    TestHost();
    CaptureFilter first, second;
    ASSERT_EQ(CreateCaptureFilter(&first), S_OK);
    // Arbitrary non-zero values in the globals that pins of one process share; constructing the
    // second pin must set both back to 0.
    g_dwFBTimer = 1234;
    g_dwFBLast = 5678;
    ASSERT_EQ(CreateCaptureFilter(&second), S_OK);
    EXPECT_EQ(g_dwFBTimer.load(), 0u);
    EXPECT_EQ(g_dwFBLast.load(), 0u);
    HANDLE a = CaptureStreamProbe::TimerEvent(*first.pin);
    HANDLE b = CaptureStreamProbe::TimerEvent(*second.pin);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    // The starting state: b is not signalled yet, so the same wait after SetEvent(a) shows whether
    // the signal crossed over.
    ASSERT_EQ(WaitForSingleObject(b, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a tick of one pin must not wake the other";
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // Nor can another program reach it by the name pins once shared.
    HANDLE named = OpenEventW(SYNCHRONIZE, FALSE, L"TimerEventHandle");
    // OpenEventW returns null when no event of that name exists. The handle is closed below in
    // case the expectation fails.
    EXPECT_EQ(named, nullptr);
    if (named) CloseHandle(named);
}

TEST(CaptureObjectsShared, NothingOutlivesTheLastReference) {
    TestHost();
    {
        CaptureFilter capture;
        ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        ComPtr<IQVStatus> status;
        ASSERT_EQ(
            static_cast<IPin*>(capture.pin)
                ->QueryInterface(IID_IQVStatus, reinterpret_cast<void**>(status.GetAddressOf())),
            S_OK);
        // capture.pin is a plain pointer and holds nothing, so from here status is the one
        // reference left. The module must still refuse to unload.
        capture.filter.Reset();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a pin interface keeps the filter";
    }
    // Asked after the scope has ended, because status and capture give up their references at its
    // closing brace.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(CUnknown::ObjectCount(), 0);
    EXPECT_EQ(TestMonitors().UseCount(), 0);
    EXPECT_EQ(TestMonitors().Count(), 0) << "the monitor table is empty again";
}

}  // namespace
