// Allocation failures while the filter is made or its format changes: each gives
// E_OUTOFMEMORY, leaks nothing and leaves the pin as it was. This program replaces
// the non-throwing operator new, which the module's code uses for its objects, so
// that a chosen object size can fail.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <new>
#include <string>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "capture_pin_probe.h"
#include "filter/capture_screen.h"
#include "log_levels.h"
#include "monitor/monitor_table.h"
#include "test_grabbers.h"
#include "video_types.h"

namespace {
std::atomic<size_t> g_failSize{0};
}  // namespace

// The non-throwing forms, on top of the default throwing ones (whose delete stays
// the default one).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size != 0 && size == g_failSize.load()) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (size != 0 && size == g_failSize.load()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

class FailingAllocation {
public:
    explicit FailingAllocation(size_t size) { g_failSize = size; }
    ~FailingAllocation() { g_failSize = 0; }
};

struct CreationCase {
    const char* name;
    size_t size;
};
void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

class CreationOutOfMemory : public ::testing::TestWithParam<CreationCase> {};

TEST_P(CreationOutOfMemory, FailsCleanly) {
    TestHost();
    const LONG useCount = TestMonitors().UseCount();
    HRESULT hr = S_OK;
    {
        FailingAllocation failing(GetParam().size);
        CaptureFilter capture;
        hr = CreateCaptureFilter(&capture);
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY) << std::hex << "hr 0x" << hr;
    EXPECT_EQ(CUnknown::ObjectCount(), 0) << "nothing of the filter is left";
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_EQ(TestMonitors().UseCount(), useCount);
    // And the next creation works.
    CaptureFilter capture;
    EXPECT_EQ(CreateCaptureFilter(&capture), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Objects, CreationOutOfMemory,
                         ::testing::Values(CreationCase{"Filter", sizeof(CCaptureScreen)},
                                           CreationCase{"Grabber", sizeof(ScreenGrabber)},
                                           CreationCase{"Pin", sizeof(CCaptureStream)}),
                         [](const ::testing::TestParamInfo<CreationCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(FormatChangeOutOfMemory, KeepsGrabberTypeAndTimer) {
    TestHost();
    CaptureFilter capture;
    ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
    CCaptureStream& pin = *capture.pin;
    const RECT area = {0, 0, 64, 48};
    ASSERT_EQ(ApplySettings(static_cast<IPin*>(&pin), MakeSettings(area, area, 0)), S_OK);
    CaptureStreamProbe::SetRepeatTime(pin, 25);
    ScreenGrabber* grabber = CaptureStreamProbe::Grabber(pin);
    const CMediaType before = CaptureStreamProbe::CurrentType(pin);

    CMediaType mt = MakeVideoType(VideoTypeDesc{MEDIASUBTYPE_RGB32, 64, 48, 32, 333333});
    HRESULT hr;
    std::vector<std::wstring> log;
    {
        FailingAllocation failing(sizeof(ScreenGrabber));
        log = LogOf([&] { hr = pin.SetMediaType(&mt); });
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(CaptureStreamProbe::Grabber(pin), grabber);
    EXPECT_TRUE(CaptureStreamProbe::CurrentType(pin) == before);
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(pin), 25);
}

}  // namespace
