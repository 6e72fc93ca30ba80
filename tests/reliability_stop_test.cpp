// How long IMediaControl::Stop takes on a streaming capture filter: within two frame
// periods and a small margin at 1 and at 60 frames per second, and no hang at frame
// times the timer cannot serve.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "capture_module.h"
#include "capture_module_fixture.h"
#include "graph_helpers.h"
#include "media_type_fuzzer.h"

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
// Scheduling slack under a loaded Wine; the measured values are printed.
constexpr double kMarginMs = 150.0;

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

using StopLatency = CaptureModuleFixture<::testing::TestWithParam<int>>;

TEST_P(StopLatency, StopReturnsWithinTwoFramePeriods) {
    const int fps = GetParam();
    const REFERENCE_TIME frameTime = 10000000 / fps;
    const double periodMs = 1000.0 / fps;
    ASSERT_EQ(S_OK, m_capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, frameTime));
    GrabberGraph graph;
    ASSERT_EQ(S_OK, graph.Build(m_capture.filter.Get()));
    auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, frameTime);
    ASSERT_EQ(S_OK, graph.Connect(&type->type));
    FuzzRng rng(FuzzSeed(0x570F) + fps);
    const int trials = fps >= 30 ? 10 : 3;
    double worst = 0, total = 0;
    for (int trial = 0; trial < trials; ++trial) {
        graph.Collector().Clear();
        ASSERT_EQ(S_OK, graph.Run()) << "trial " << trial;
        ASSERT_TRUE(graph.Collector().WaitFor(2, static_cast<DWORD>(periodMs * 4 + 3000)))
            << "trial " << trial << ": " << graph.Collector().Count() << " frames";
        // Stop at some point inside a period, not always right after a delivery.
        Sleep(static_cast<DWORD>(rng.Below(static_cast<uint32_t>(periodMs) + 1)));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(S_OK, graph.Stop()) << "trial " << trial;
        const double ms = MsSince(start);
        worst = std::max(worst, ms);
        total += ms;
        OAFilterState state = State_Running;
        EXPECT_EQ(S_OK, graph.State(&state, 0));
        EXPECT_EQ(State_Stopped, state);
        // Nothing arrives after Stop has returned.
        const size_t atStop = graph.Collector().Count();
        Sleep(static_cast<DWORD>(std::min(periodMs * 2, 300.0)));
        EXPECT_EQ(atStop, graph.Collector().Count()) << "trial " << trial << ": frames after Stop";
    }
    std::printf(
        "[   INFO   ] %d fps: Stop took %.1f ms at worst, %.1f ms on average over %d runs (bound "
        "%.0f ms)\n",
        fps, worst, total / trials, trials, 2 * periodMs + kMarginMs);
    RecordProperty("worst_stop_ms", std::to_string(worst));
    RecordProperty("mean_stop_ms", std::to_string(total / trials));
    EXPECT_LE(worst, 2 * periodMs + kMarginMs);
}

INSTANTIATE_TEST_SUITE_P(Rates, StopLatency, ::testing::Values(1, 60),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "fps";
                         });

// Frame times whose period the multimedia timer cannot serve (0 ms, negative, beyond
// its maximum) or would serve only once in hours: the graph either refuses them or
// runs, and Stop still returns promptly.
using AbsurdFrameTime = CaptureModuleFixture<::testing::TestWithParam<REFERENCE_TIME>>;

TEST_P(AbsurdFrameTime, NeitherHangsNorCrashes) {
    const REFERENCE_TIME frameTime = GetParam();
    ASSERT_EQ(S_OK, m_capture.SetDesktopSettings(kWidth, kHeight));
    const HRESULT set = m_capture.SetFormat(MEDIASUBTYPE_RGB24, kWidth, kHeight, frameTime);
    ASSERT_TRUE(set == S_OK || FAILED(set)) << Hex(set);
    // Without SetFormat, or when it refused, the connection type brings the frame time.
    GrabberGraph graph;
    ASSERT_EQ(S_OK, graph.Build(m_capture.filter.Get()));
    ASSERT_EQ(S_OK, RemoveClock(graph.Graph()));
    auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, frameTime);
    const HRESULT connected = graph.Connect(&type->type);
    if (FAILED(connected)) {
        std::printf("[   INFO   ] frame time %lld: connection refused with %s\n",
                    static_cast<long long>(frameTime), Hex(connected).c_str());
        return;
    }
    const HRESULT run = graph.Run();
    Sleep(500);
    const size_t frames = graph.Collector().Count();
    const auto start = std::chrono::steady_clock::now();
    const HRESULT stop = graph.Stop();
    const double ms = MsSince(start);
    std::printf(
        "[   INFO   ] frame time %lld: Run %s, %zu frames in 0.5 s, Stop %s after %.1f ms\n",
        static_cast<long long>(frameTime), Hex(run).c_str(), frames, Hex(stop).c_str(), ms);
    EXPECT_EQ(S_OK, stop);
    EXPECT_LT(ms, 2500.0) << "Stop hung on a stream with frame time " << frameTime;
    // The pin still works with a sane frame time.
    graph.Release();
    ASSERT_EQ(S_OK, m_capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, 166666));
    GrabberGraph again;
    ASSERT_EQ(S_OK, again.Build(m_capture.filter.Get()));
    ASSERT_EQ(S_OK, RemoveClock(again.Graph()));
    auto sane = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, 166666);
    ASSERT_EQ(S_OK, again.Connect(&sane->type));
    ASSERT_EQ(S_OK, again.Run());
    EXPECT_TRUE(again.Collector().WaitFor(3, 5000))
        << again.Collector().Count() << " frames afterwards";
}

INSTANTIATE_TEST_SUITE_P(Times, AbsurdFrameTime,
                         ::testing::Values(0, -400000, 21474836480000LL, LLONG_MAX),
                         [](const ::testing::TestParamInfo<REFERENCE_TIME>& info) {
                             const REFERENCE_TIME t = info.param;
                             if (t >= 0) return "t" + std::to_string(t);
                             return "tminus" +
                                    std::to_string(static_cast<unsigned long long>(-(t + 1)) + 1);
                         });

}  // namespace
