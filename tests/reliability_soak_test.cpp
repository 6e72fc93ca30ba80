// A capture stream at 60 frames per second whose settings change every second, with
// the process's private bytes, handles, GDI objects and threads sampled along the
// way: nothing may grow with the run. 20 s by default; QV_SOAK_SECONDS sets the
// length and QV_SOAK_REPORT a file for the figures (bench/soak runs ten minutes).
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture_module.h"
#include "graph_helpers.h"
#include "guard_alloc.h"
#include "media_type_fuzzer.h"
#include "process_usage.h"
#include "test_sink.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so one second is 10000000 and 10000000 / 60 truncates to
// 166666.
constexpr REFERENCE_TIME kFrameTime = 166666;  // 60 fps
// Seconds run before the first usage sample, so that one-time start-up allocations are part of the
// baseline and not counted as growth. They hold settings changes only: the first format change
// comes at second 4, already inside the measured part.
constexpr int kWarmUpSeconds = 3;

// An unset variable, text without a leading number, zero and a negative value all end in the 20 s
// default, because atoi gives 0 when it finds no digits.
int SoakSeconds() {
    const char* text = std::getenv("QV_SOAK_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 20;
}

// One row of the report. The second counts from the end of the warm-up, while frames is the sink's
// running total, so readers subtract the first mark's count.
struct Mark {
    int second;
    size_t frames;
    ProcessUsage usage;
};

// What changes at second n of the run: the switches and the source rectangle every
// second, a format change (a new grabber) every 5 s, a stop, a new connection and a
// new run every 15 s.
enum class Step { Settings, Format, Restart };

// The restart has to be tested first, since each second that matches it also matches the format
// rule: 14 % 15 is 14, but 14 % 5 is 4 as well. The default run covers seconds 0 to 22 and so gets
// format changes at 4, 9 and 19 and one restart at 14.
Step StepAt(int second) {
    if (second % 15 == 14) return Step::Restart;
    if (second % 5 == 4) return Step::Format;
    return Step::Settings;
}

TEST(Soak, SettingsChangingEverySecondAt60FpsGrowNothing) {
    ScopedComApartment com;
    CaptureModule module;
    ASSERT_TRUE(module.Loaded()) << "LoadLibrary of the module failed: " << GetLastError();
    CapturePin capture;
    const HRESULT created = capture.Create(module);
    if (created == E_NOTIMPL) GTEST_SKIP() << "the module does not create its filter yet";
    ASSERT_EQ(S_OK, created) << Hex(created);

    const SIZE desktop = DesktopSize();
    const LONG width = desktop.cx, height = desktop.cy;
    ASSERT_EQ(S_OK, capture.Configure(MEDIASUBTYPE_RGB24, width, height, kFrameTime));
    ComPtr<GuardAllocator> allocator;
    allocator = MakeComObject<GuardAllocator>();
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = CreateTestSink(&sink, allocator.Get());
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&graph)));
    ComPtr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph.As(&control));
    ASSERT_EQ(S_OK, graph->AddFilter(capture.filter.Get(), L"Capture"));
    ASSERT_EQ(S_OK, graph->AddFilter(sinkFilter.Get(), L"Sink"));
    auto type = ProperVideoType(MEDIASUBTYPE_RGB24, width, height, kFrameTime);
    ASSERT_EQ(S_OK, graph->ConnectDirect(capture.pin.Get(), sink->InputPin(), &type->type));
    // Asked once, before the stream runs. Only E_NOTIMPL turns the format steps off; those seconds
    // then take the settings branch and the count of format changes stays 0. Another failure still
    // counts as support and shows up at the first format step.
    const bool hasSetFormat =
        capture.SetFormat(MEDIASUBTYPE_RGB24, width, height, kFrameTime) != E_NOTIMPL;
    const long long frameBytes = FrameBytes(MEDIASUBTYPE_RGB24, width, height);
    // Run returns S_FALSE while the graph is still on its way to the running state. GetState then
    // waits up to 5 s and its result replaces hr, so S_OK from here means that the transition has
    // finished, both at the start and after a restart.
    auto run = [&] {
        HRESULT hr = control->Run();
        if (hr == S_FALSE) {
            OAFilterState state;
            hr = control->GetState(5000, &state);
        }
        return hr;
    };
    ASSERT_EQ(S_OK, run());

    const int seconds = SoakSeconds();
    FuzzRng rng(FuzzSeed(0x50A4));
    std::vector<Mark> marks;
    const auto begin = std::chrono::steady_clock::now();
    int restarts = 0, formats = 0;
    for (int second = 0; second < kWarmUpSeconds + seconds; ++second) {
        // The baseline is taken before second 3 does its own step, with the stream already
        // running. It becomes marks.front(), which the frame count and the growth check are
        // measured from.
        if (second == kWarmUpSeconds)
            marks.push_back({0, sink->Pin()->SampleCount(), ProcessUsage::Sample()});
        const Step step = StepAt(second);
        if (step == Step::Restart) {
            // A new connection builds a new grabber, as a format change does.
            ASSERT_EQ(S_OK, control->Stop()) << "second " << second;
            // Pins can be disconnected only while the filters are stopped, hence Stop first.
            // IFilterGraph::Disconnect breaks just the one pin it is given, so both ends need a
            // call before ConnectDirect can join them again.
            ASSERT_EQ(S_OK, graph->Disconnect(capture.pin.Get())) << "second " << second;
            ASSERT_EQ(S_OK, graph->Disconnect(sink->InputPin())) << "second " << second;
            ASSERT_EQ(S_OK, capture.SetDesktopSettings(width, height)) << "second " << second;
            ASSERT_EQ(S_OK, graph->ConnectDirect(capture.pin.Get(), sink->InputPin(), &type->type))
                << "second " << second;
            ASSERT_EQ(S_OK, run()) << "second " << second;
            ++restarts;
        } else if (step == Step::Format && hasSetFormat) {
            // The format equals the one in use, so only the change itself is exercised and the
            // sample length checked at the end stays valid.
            ASSERT_EQ(S_OK, capture.SetFormat(MEDIASUBTYPE_RGB24, width, height, kFrameTime))
                << "second " << second;
            ++formats;
        } else {
            // Another part of the desktop at the same output size, switches flipped.
            CaptureSettings s = {};
            const LONG dx = static_cast<LONG>(rng.Below(static_cast<uint32_t>(width / 4) + 1));
            const LONG dy = static_cast<LONG>(rng.Below(static_cast<uint32_t>(height / 4) + 1));
            const bool scaled = rng.Chance(30);
            // The inset is taken off both sides: dx = 480 on a 1920 wide desktop gives columns 480
            // to 1440, a 960 wide source for an output that stays 1920 wide.
            s.sourceRect =
                scaled ? RECT{dx, dy, width - dx, height - dy} : RECT{0, 0, width, height};
            s.destRect = RECT{0, 0, width, height};
            s.drawCursor = static_cast<LONG>(rng.Below(2));
            s.showClicks = static_cast<LONG>(rng.Below(2));
            s.multiMonitor = static_cast<LONG>(rng.Below(2));
            s.hold = rng.Chance(10) ? 1 : 0;
            ASSERT_EQ(S_OK, capture.status->SetStatus(&s, 0, QV_STATUS_CAPTURE_SETTINGS))
                << "second " << second;
        }
        // Deadlines count from the start of the loop, not from the end of the step, so a slow step
        // shortens its own wait and does not push later seconds back. Second 4, for example, ends
        // 5 s after the start.
        const auto due = begin + std::chrono::seconds(second + 1);
        while (std::chrono::steady_clock::now() < due) Sleep(5);
        const int soaked = second + 1 - kWarmUpSeconds;
        const int every = seconds > 120 ? 60 : 10;
        // Zero and negative values are the warm-up. The second condition adds a final mark when
        // the length is no multiple of the interval: 25 s gives marks at 10, 20 and 25. The last
        // mark thus spans the whole run, as the division by seconds below needs.
        if (soaked > 0 && (soaked % every == 0 || soaked == seconds))
            marks.push_back({soaked, sink->Pin()->SampleCount(), ProcessUsage::Sample()});
    }
    // The stream stops only after the last mark, so the first and last usage samples both describe
    // a running graph and their thread and handle counts can be compared.
    ASSERT_EQ(S_OK, control->Stop());
    const Mark& first = marks.front();
    const Mark& last = marks.back();
    const size_t frames = last.frames - first.frames;
    const double fps = static_cast<double>(frames) / seconds;

    std::string report;
    char line[400];
    std::snprintf(line, sizeof(line),
                  "%d s at %ld x %ld RGB24, 60 fps asked: %zu frames (%.1f fps), %d format "
                  "changes, %d restarts\n",
                  seconds, static_cast<long>(width), static_cast<long>(height), frames, fps,
                  formats, restarts);
    report += line;
    report +=
        "| second | frames | private MiB | working set MiB | handles | GDI | USER | threads |\n"
        "|---|---|---|---|---|---|---|---|\n";
    for (const Mark& m : marks) {
        // A counter that could not be read is shown as n/a, so it is not mistaken for a real zero.
        auto figure = [](bool has, unsigned long long v) {
            return has ? std::to_string(v) : std::string("n/a");
        };
        char privateMiB[32];
        std::snprintf(privateMiB, sizeof(privateMiB), "%.1f", m.usage.privateBytes / 1048576.0);
        std::snprintf(line, sizeof(line), "| %d | %zu | %s | %.1f | %s | %s | %s | %s |\n",
                      m.second, m.frames - first.frames,
                      m.usage.hasPrivateBytes ? privateMiB : "n/a", m.usage.workingSet / 1048576.0,
                      figure(m.usage.hasHandles, m.usage.handles).c_str(),
                      figure(m.usage.hasGdiObjects, m.usage.gdiObjects).c_str(),
                      figure(m.usage.hasUserObjects, m.usage.userObjects).c_str(),
                      figure(m.usage.hasThreads, m.usage.threads).c_str());
        report += line;
    }
    // The report goes out before the checks below, because a failed ASSERT leaves the test at once
    // and the figures are wanted most then.
    std::printf("%s", report.c_str());
    if (const char* path = std::getenv("QV_SOAK_REPORT")) {
        if (FILE* out = std::fopen(path, "w")) {
            std::fputs(report.c_str(), out);
            std::fclose(out);
        }
    }

    auto samples = sink->Pin()->Samples();
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(frameBytes, samples[i].length) << "sample " << i;
    EXPECT_EQ(0, allocator->DamagedHeads());
    // Generous sanity bound: the stream kept running at all.
    EXPECT_GE(fps, 10.0) << frames << " frames in " << seconds << " s";
    // Growth allowed for the heap's own slack, not for a per-frame or per-change leak:
    // at 60 fps even 100 bytes a frame pass 6 MiB in ten minutes.
    EXPECT_EQ("", GrowthBeyond(first.usage, last.usage, UsageSlack{8u << 20, 16, 8, 8, 2}));

    graph->RemoveFilter(sinkFilter.Get());
    graph->RemoveFilter(capture.filter.Get());
}

}  // namespace
