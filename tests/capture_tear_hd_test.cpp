// Whole frames as clients receive them, at 1920x1080 and 60 frames a second: the
// capture filter (RGB32) and the capture device (RGB24 and I420) over a scene that
// shows a new picture every 7 ms, numbered in every row, deliver 300 frames
// without a torn one, and the scene moved between most of them.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include "grabber/yuv_frame.h"
#include "tear_graph.h"

namespace {

constexpr size_t kFrames = 300;

TEST_P(CaptureTearTest, DeliversWholeFrames) {
    ASSERT_TRUE(m_module.Loaded());
    ExpectWholeFramesInGraph(m_module, GetParam(), kFrames);
}

const TearGraphCase kCases[] = {
    {"FilterRgb32", TearSource::Filter, MEDIASUBTYPE_RGB32, 166667},
    {"DeviceRgb24", TearSource::Device, MEDIASUBTYPE_RGB24, 166667},
    {"DeviceI420", TearSource::Device, YuvSubtype(YuvFormat::I420), 166667},
};
INSTANTIATE_TEST_SUITE_P(At1080p60, CaptureTearTest, ::testing::ValuesIn(kCases),
                         TearGraphCaseName);

}  // namespace
