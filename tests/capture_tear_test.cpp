// Whole frames as clients receive them, at 1280x720 and 25 frames a second: the
// capture filter (RGB24) and the capture device (RGB32 and NV12) over a scene that
// shows a new picture every 7 ms, numbered in every row, deliver 300 frames
// without a torn one, and the scene moved between most of them. The device's
// opt-in strip read, set in its settings, tears them.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstdio>

#include "grabber/yuv_frame.h"
#include "tear_graph.h"

namespace {

constexpr size_t kFrames = 300;

TEST_P(CaptureTearTest, DeliversWholeFrames) {
    ASSERT_TRUE(m_module.Loaded());
    ExpectWholeFramesInGraph(m_module, GetParam(), kFrames);
}

const TearGraphCase kCases[] = {
    {"FilterRgb24", TearSource::Filter, MEDIASUBTYPE_RGB24, 400000},
    {"DeviceRgb32", TearSource::Device, MEDIASUBTYPE_RGB32, 400000},
    {"DeviceNv12", TearSource::Device, YuvSubtype(YuvFormat::Nv12), 400000},
};
INSTANTIATE_TEST_SUITE_P(At720p25, CaptureTearTest, ::testing::ValuesIn(kCases), TearGraphCaseName);

// The setting reaches the grab, and tears as it warns.
TEST(CaptureTearOptIn, TheDevicesStripReadTears) {
    ScopedComApartment com;
    ScopedDeviceSettings settings;
    settings.SetText(L"ScreenRead", L"strips");
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    const TearGraphResult r = CountTearsInGraph(
        module, {"DeviceRgb32Strips", TearSource::Device, MEDIASUBTYPE_RGB32, 400000}, 100);
    ASSERT_EQ(r.failure, "") << r.counter.Summary();
    std::printf("strips: %s\n", r.counter.Summary().c_str());
    EXPECT_GT(r.counter.Torn(), 0) << r.counter.Summary();
    EXPECT_EQ(r.counter.Unreadable(), 0) << r.counter.Summary();
}

}  // namespace
