// The capture filter's life inside a host: repeated create/connect/run/stop/release
// cycles give everything back, a graph released while it runs ends the streaming
// thread, and two pins stream at once, in one process and in two. A cycle costs
// about 1.5 s under Wine (the monitor table enumerates DirectDraw devices at every
// lookup), so the test command runs 10 cycles per variant; QV_FUZZ_NIGHTLY=1 or
// QV_LIFETIME_CYCLES=100 runs a hundred.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "baseclasses/class_factory.h"
#include "capture_module.h"
#include "common/unique_resource.h"
#include "graph_helpers.h"
#include "media_type_fuzzer.h"
#include "monitor/monitor_table.h"
#include "process_usage.h"
#include "test_grabbers.h"
#include "test_sink.h"

namespace {

constexpr LONG kWidth = 160;
constexpr LONG kHeight = 120;
constexpr REFERENCE_TIME kFrameTime = 166666;  // 60 fps
constexpr const char* kChildVariable = "QV_RELIABILITY_CHILD";

// Creates filters either from the built module (as a host does) or from the
// module's code linked into this program, whose monitor table the test can see.
struct FilterSource {
    const char* name;
    bool inProcess;
};

HRESULT CreateInProcess(CapturePin* capture) {
    capture->Reset();
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                                   reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter,
                                 reinterpret_cast<void**>(capture->filter.GetAddressOf()));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = capture->filter->FindPin(QV_PIN_NAME, &capture->pin))) return hr;
    if (FAILED(hr = capture->pin->QueryInterface(
                   IID_IQVStatus, reinterpret_cast<void**>(capture->status.GetAddressOf()))))
        return hr;
    return capture->pin->QueryInterface(IID_IAMStreamConfig,
                                        reinterpret_cast<void**>(capture->config.GetAddressOf()));
}

// Connects with a type that carries the frame time, in a graph without a clock.
HRESULT ConnectProperly(GrabberGraph& graph) {
    HRESULT hr = RemoveClock(graph.Graph());
    if (FAILED(hr)) return hr;
    auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
    return graph.Connect(&type->type);
}

int Cycles() {
    const char* text = std::getenv("QV_LIFETIME_CYCLES");
    if (text && std::atoi(text) > 0) return std::atoi(text);
    return FuzzNightly() ? 100 : 10;
}

bool IsChild() {
    const char* value = std::getenv(kChildVariable);
    return value && *value;
}

// The module loaded for the whole test; each test makes its own pins.
template <class Base>
class LoadedModule : public Base {
protected:
    void SetUp() override {
        if (IsChild()) GTEST_SKIP() << "child process";
        ASSERT_TRUE(m_module.Loaded()) << "LoadLibrary of the module failed: " << GetLastError();
        CapturePin probe;
        if (probe.Create(m_module) == E_NOTIMPL)
            GTEST_SKIP() << "the module does not create its filter yet";
    }

    ScopedComApartment m_com;
    CaptureModule m_module;
};

class Lifetime : public LoadedModule<::testing::TestWithParam<FilterSource>> {
protected:
    HRESULT Create(CapturePin* capture) {
        return GetParam().inProcess ? CreateInProcess(capture) : capture->Create(m_module);
    }
    HRESULT CanUnloadNow() {
        return GetParam().inProcess ? DllCanUnloadNow() : m_module.CanUnloadNow();
    }
};

// Hosts load the module; the pins of these tests come from it only.
class ModuleLifetime : public LoadedModule<::testing::Test> {
protected:
    HRESULT Create(CapturePin* capture) { return capture->Create(m_module); }
};

// One graph and one sink for all cycles, as a host that records again and again
// keeps them: Wine's FilterGraph itself keeps a handle per graph ever made.
TEST_P(Lifetime, CyclesGiveEverythingBack) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&graph)));
    ComPtr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph.As(&control));
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = CreateTestSink(&sink);
    ASSERT_EQ(S_OK, graph->AddFilter(sinkFilter.Get(), L"Sink"));
    auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
    const long long frame = FrameBytes(MEDIASUBTYPE_RGB24, kWidth, kHeight);
    auto cycle = [&](int n) -> ::testing::AssertionResult {
        CapturePin capture;
        HRESULT hr = Create(&capture);
        if (FAILED(hr))
            return ::testing::AssertionFailure() << "cycle " << n << ": create " << Hex(hr);
        // Settings only: the connection type brings the format, as many hosts do it.
        if (FAILED(hr = capture.SetDesktopSettings(kWidth, kHeight)))
            return ::testing::AssertionFailure() << "cycle " << n << ": SetStatus " << Hex(hr);
        if (FAILED(hr = graph->AddFilter(capture.filter.Get(), L"Capture")))
            return ::testing::AssertionFailure() << "cycle " << n << ": AddFilter " << Hex(hr);
        if (FAILED(hr = graph->ConnectDirect(capture.pin.Get(), sink->InputPin(), &type->type)))
            return ::testing::AssertionFailure() << "cycle " << n << ": connect " << Hex(hr);
        const size_t before = sink->Pin()->SampleCount();
        if (FAILED(hr = control->Run()))
            return ::testing::AssertionFailure() << "cycle " << n << ": Run " << Hex(hr);
        const bool arrived = sink->Pin()->WaitForSamples(before + 2, 5000);
        if (FAILED(hr = control->Stop()))
            return ::testing::AssertionFailure() << "cycle " << n << ": Stop " << Hex(hr);
        if (FAILED(hr = graph->RemoveFilter(capture.filter.Get())))
            return ::testing::AssertionFailure() << "cycle " << n << ": RemoveFilter " << Hex(hr);
        if (!arrived) return ::testing::AssertionFailure() << "cycle " << n << ": no frames";
        for (const auto& sample : sink->Pin()->Samples()) {
            if (sample.length != frame)
                return ::testing::AssertionFailure()
                       << "cycle " << n << ": a frame of " << sample.length << " bytes";
        }
        return ::testing::AssertionSuccess();
    };
    // One cycle first: the system's own one-time allocations (DirectDraw, COM,
    // the graph's threads) are not the filter's.
    ASSERT_TRUE(cycle(-1));
    const int cycles = Cycles();
    const ProcessUsage before = ProcessUsage::Sample();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < cycles; ++n) ASSERT_TRUE(cycle(n));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ProcessUsage after = ProcessUsage::Sample();
    for (int i = 0; i < 50 && after.threads > before.threads; ++i) {
        Sleep(20);
        after = ProcessUsage::Sample();
    }
    RecordProperty("cycles", cycles);
    std::printf("[   INFO   ] %d cycles in %.1f s; before: %s; after: %s\n", cycles, seconds,
                before.Describe().c_str(), after.Describe().c_str());
    EXPECT_EQ("", GrowthBeyond(before, after, UsageSlack{16u << 20, 3, 3, 3, 0}));

    // The sink is a base-class object too: in-process it counts in DllCanUnloadNow.
    graph->RemoveFilter(sinkFilter.Get());
    sinkFilter.Reset();
    control.Reset();
    graph.Reset();
    EXPECT_EQ(S_OK, CanUnloadNow()) << "objects or locks left after " << cycles << " cycles";
    if (GetParam().inProcess) {
        EXPECT_EQ(0, TestMonitors().UseCount()) << "uses of the monitor table left";
        EXPECT_EQ(0, TestMonitors().Count()) << "monitors left in the table";
        for (LONG i = 0; i < kMaxMonitors; ++i) {
            EXPECT_EQ(nullptr, TestMonitors().Row(i).directDraw)
                << "DirectDraw object of row " << i;
            EXPECT_EQ(nullptr, TestMonitors().PrimarySurface(i)) << "primary surface of row " << i;
        }
    }
}

TEST_P(Lifetime, ReleasingARunningGraphEndsTheStream) {
    const ProcessUsage before = ProcessUsage::Sample();
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = CreateTestSink(&sink);
    {
        CapturePin capture;
        ASSERT_EQ(S_OK, Create(&capture));
        ASSERT_EQ(S_OK, capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&graph)));
        ASSERT_EQ(S_OK, graph->AddFilter(capture.filter.Get(), L"Capture"));
        ASSERT_EQ(S_OK, graph->AddFilter(sinkFilter.Get(), L"Sink"));
        auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
        ASSERT_EQ(S_OK, graph->ConnectDirect(capture.pin.Get(), sink->InputPin(), &type->type));
        ComPtr<IMediaControl> control;
        ASSERT_EQ(S_OK, graph.As(&control));
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        ASSERT_TRUE(sink->Pin()->WaitForSamples(5, 5000))
            << "frames: " << sink->Pin()->SampleCount();
        // Everything goes without a Stop: the graph's last reference, then ours.
    }
    const size_t atRelease = sink->Pin()->SampleCount();
    Sleep(300);
    EXPECT_LE(sink->Pin()->SampleCount(), atRelease + 1)
        << "frames still arrive after the graph went";
    // The sink is a base-class object too: in-process it counts in DllCanUnloadNow.
    sinkFilter.Reset();
    EXPECT_EQ(S_OK, CanUnloadNow()) << "the filter outlived its graph";
    ProcessUsage after = ProcessUsage::Sample();
    for (int i = 0; i < 100 && after.threads > before.threads; ++i) {
        Sleep(20);
        after = ProcessUsage::Sample();
    }
    if (before.hasThreads) {
        EXPECT_LE(after.threads, before.threads)
            << "a streaming thread outlived its filter; before: " << before.Describe()
            << "; after: " << after.Describe();
    }
}

TEST_F(ModuleLifetime, TwoPinsInOneProcessStreamAtOnce) {
    CapturePin first, second;
    ASSERT_EQ(S_OK, Create(&first));
    ASSERT_EQ(S_OK, Create(&second));
    ASSERT_EQ(S_OK, first.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
    ASSERT_EQ(S_OK, second.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
    GrabberGraph a, b;
    ASSERT_EQ(S_OK, a.Build(first.filter.Get()));
    ASSERT_EQ(S_OK, b.Build(second.filter.Get()));
    ASSERT_EQ(S_OK, ConnectProperly(a));
    ASSERT_EQ(S_OK, ConnectProperly(b));
    ASSERT_EQ(S_OK, a.Run());
    ASSERT_EQ(S_OK, b.Run());
    a.Collector().Clear();
    b.Collector().Clear();
    // The pins share one timer event and pace each other, so each may see half the ticks.
    EXPECT_TRUE(a.Collector().WaitFor(10, 5000)) << "first pin: " << a.Collector().Count();
    EXPECT_TRUE(b.Collector().WaitFor(10, 5000)) << "second pin: " << b.Collector().Count();
    EXPECT_EQ(S_OK, a.Stop());
    EXPECT_EQ(S_OK, b.Stop());
}

TEST_F(ModuleLifetime, PinsInTwoProcessesStreamAtOnce) {
    wchar_t self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command =
        std::wstring(L"\"") + self + L"\" --gtest_filter=ChildProcess.StreamsBesideItsParent";
    SetEnvironmentVariableA(kChildVariable, "1");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    ASSERT_TRUE(started) << "CreateProcess failed: " << GetLastError();
    const UniqueHandle childThread(child.hThread), childProcess(child.hProcess);

    CapturePin capture;
    ASSERT_EQ(S_OK, Create(&capture));
    ASSERT_EQ(S_OK, capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
    GrabberGraph graph;
    ASSERT_EQ(S_OK, graph.Build(capture.filter.Get()));
    ASSERT_EQ(S_OK, ConnectProperly(graph));
    ASSERT_EQ(S_OK, graph.Run());
    // The child streams for about 3 s once it runs; stream here all that time.
    const DWORD waited = WaitForSingleObject(childProcess.get(), 30000);
    const size_t frames = graph.Collector().Count();
    EXPECT_EQ(S_OK, graph.Stop());
    DWORD code = 1;
    GetExitCodeProcess(childProcess.get(), &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(childProcess.get(), 2);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the child did not end";
    EXPECT_EQ(0u, code) << "the child process did not stream (exit code " << code << ")";
    EXPECT_GE(frames, 10u) << "this process streamed too little beside the child";
}

INSTANTIATE_TEST_SUITE_P(Filter, Lifetime,
                         ::testing::Values(FilterSource{"Module", false},
                                           FilterSource{"InProcess", true}),
                         [](const ::testing::TestParamInfo<FilterSource>& info) {
                             return info.param.name;
                         });

// Runs only as the child of PinsInTwoProcessesStreamAtOnce.
TEST(ChildProcess, StreamsBesideItsParent) {
    if (!IsChild()) GTEST_SKIP() << "runs as a child process only";
    ScopedComApartment com;
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    CapturePin capture;
    ASSERT_EQ(S_OK, capture.Create(module));
    ASSERT_EQ(S_OK, capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
    GrabberGraph graph;
    ASSERT_EQ(S_OK, graph.Build(capture.filter.Get()));
    ASSERT_EQ(S_OK, ConnectProperly(graph));
    ASSERT_EQ(S_OK, graph.Run());
    Sleep(3000);
    EXPECT_GE(graph.Collector().Count(), 10u);
    EXPECT_EQ(S_OK, graph.Stop());
}

}  // namespace
