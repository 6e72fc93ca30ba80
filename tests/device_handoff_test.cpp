// The capture device with a consumer that holds a frame in Receive: the next
// frame is grabbed meanwhile, at its own slot, and only that one (nothing
// queues); the slots the hold cost are skipped; a pause during a hold never lets
// the frame grabbed before it out, and a stop during a hold returns promptly and
// ends delivery. The graph has no clock: the device paces itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "common/com_object.h"
#include "common/unique_resource.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "test_sink.h"

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 180;
constexpr REFERENCE_TIME kFrameTime = 333333;  // 30 fps
constexpr LONG kFrameBytes = kWidth * kHeight * 4;
constexpr size_t kHeld = 5;  // the sample held: the run has settled by then

// 100 ns units of the performance counter, the clock the device's stream time
// runs on without a graph clock.
LONGLONG Now100ns() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<LONGLONG>(static_cast<double>(count.QuadPart) * 1e7 /
                                 static_cast<double>(frequency.QuadPart));
}

// A memory allocator that counts the buffers taken from it.
class CountingAllocator : public ComObject<IMemAllocator> {
public:
    explicit CountingAllocator(ComPtr<IMemAllocator> inner) : m_inner(std::move(inner)) {}
    // Over a new memory allocator; empty when none could be made.
    static ComPtr<CountingAllocator> Create() {
        ComPtr<IMemAllocator> inner;
        if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_PPV_ARGS(&inner))))
            return nullptr;
        return MakeComObject<CountingAllocator>(std::move(inner));
    }
    long Buffers() const { return m_buffers.load(); }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override {
        return m_inner->SetProperties(request, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override {
        return m_inner->GetProperties(props);
    }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) override {
        const HRESULT hr = m_inner->GetBuffer(sample, start, stop, flags);
        if (SUCCEEDED(hr)) ++m_buffers;
        return hr;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override {
        return m_inner->ReleaseBuffer(sample);
    }

private:
    ComPtr<IMemAllocator> m_inner;
    std::atomic<long> m_buffers{0};
};

// Holds sample kHeld in Receive until released or for at most maxMs, and notes
// the buffers taken and the time when the hold began and ended.
struct Hold {
    DWORD maxMs = 0;
    CountingAllocator* allocator = nullptr;
    UniqueHandle holding{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    UniqueHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<long> buffersAtEnd{-1};
    std::atomic<LONGLONG> began{0}, ended{0};

    void OnReceive(size_t index) {
        if (index != kHeld) return;
        began = Now100ns();
        SetEvent(holding.get());
        WaitForSingleObject(release.get(), maxMs);
        buffersAtEnd = allocator->Buffers();
        ended = Now100ns();
    }
    bool Over() const { return ended.load() != 0; }
};

class DeviceHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded());
        // A small region: the test is of the handoff, not of reading a desktop.
        m_settings.SetText(L"Region", L"0,0,320,180");
        ASSERT_EQ(Hex(S_OK), Hex(m_device.Create(m_module)));
        ASSERT_EQ(Hex(S_OK), Hex(SetDeviceFormat(m_device.config.Get(), MEDIASUBTYPE_RGB32, kWidth,
                                                 kHeight, kFrameTime)));
        m_allocator = CountingAllocator::Create();
        ASSERT_TRUE(m_allocator);
        ASSERT_TRUE(m_hold.holding && m_hold.release);
        m_hold.allocator = m_allocator.Get();
    }
    void TearDown() override {
        if (m_control) m_control->Stop();
        SetEvent(m_hold.release.get());
        if (m_graph && m_sinkFilter) m_graph->RemoveFilter(m_sinkFilter.Get());
        if (m_graph && m_device.filter) m_graph->RemoveFilter(m_device.filter.Get());
    }

    // Device -> holding sink in a graph without a clock; the sink hands out the
    // counting allocator.
    void Connect(DWORD holdMs) {
        m_hold.maxMs = holdMs;
        TestSinkConfig config;
        config.allocator = m_allocator.Get();
        config.onReceive = [this](IMediaSample*, size_t index) { m_hold.OnReceive(index); };
        m_sink = CTestSink::Create(config);
        ASSERT_TRUE(m_sink);
        m_sinkFilter = m_sink->Filter();
        ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(&m_graph))));
        ASSERT_EQ(Hex(S_OK), Hex(m_graph.As(&m_control)));
        ASSERT_EQ(Hex(S_OK), Hex(m_graph->AddFilter(m_device.filter.Get(), L"Device")));
        ASSERT_EQ(Hex(S_OK), Hex(m_graph->AddFilter(m_sinkFilter.Get(), L"Sink")));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(m_graph.Get())));
        ASSERT_EQ(Hex(S_OK),
                  Hex(m_graph->ConnectDirect(m_device.pin.Get(), m_sink->InputPin(), nullptr)));
        ASSERT_EQ(static_cast<IMemAllocator*>(m_allocator.Get()),
                  m_sink->Pin()->NotifiedAllocator())
            << "the device must take its buffers from the counting allocator";
    }

    // Runs and waits for the hold to begin.
    void RunToTheHold() {
        ASSERT_TRUE(SUCCEEDED(m_control->Run()));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_hold.holding.get(), 10000))
            << "samples: " << m_sink->Pin()->SampleCount();
    }

    // Buffers taken beyond the samples delivered while the hold lasts, the most
    // seen from now until it ends or `untilOne` sees one (-1: the hold ended
    // before a reading could be made).
    long OutstandingDuringHold(bool untilOne) {
        long most = -1;
        while (!m_hold.Over()) {
            const long buffers = m_allocator->Buffers();
            if (m_hold.Over()) break;  // read after the hold: Receive may have moved on
            const long outstanding = buffers - static_cast<long>(kHeld + 1);
            if (outstanding > most) most = outstanding;
            if (untilOne && outstanding >= 1) break;
            Sleep(2);
        }
        return most;
    }

    // Every sample a whole frame stamped one frame long, stamps strictly increasing.
    void ExpectWellStamped(const std::vector<CTestSinkPin::Received>& samples) {
        REFERENCE_TIME last = LLONG_MIN;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            ASSERT_EQ(Hex(S_OK), Hex(s.timeResult)) << i;
            EXPECT_EQ(kFrameBytes, s.length) << i;
            EXPECT_EQ(kFrameTime, s.stop - s.start) << i;
            EXPECT_GT(s.start, last) << i;
            last = s.start;
        }
    }

    ScopedComApartment m_com;
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
    Hold m_hold;  // outlives the sink that calls it
    DevicePin m_device;
    ComPtr<CountingAllocator> m_allocator;
    CTestSink* m_sink = nullptr;
    ComPtr<IBaseFilter> m_sinkFilter;
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
};

// While the sink holds a frame for ten frame times the grab thread takes exactly
// one more buffer and grabs the next frame at its own slot; after the hold the
// frame after that is stamped at the first slot due once there was room again.
// Grabbing in turn with delivery (only after Receive returned) takes no buffer
// during the hold and stamps the next frame a hold later.
TEST_F(DeviceHandoff, GrabsTheNextFrameWhileAFrameIsHeldAndQueuesNoMore) {
    ASSERT_NO_FATAL_FAILURE(Connect(static_cast<DWORD>(10 * kFrameTime / 10000)));
    ASSERT_NO_FATAL_FAILURE(RunToTheHold());
    const long most = OutstandingDuringHold(false);
    ASSERT_TRUE(m_sink->Pin()->WaitForSamples(kHeld + 8, 10000))
        << "samples: " << m_sink->Pin()->SampleCount();
    ASSERT_EQ(Hex(S_OK), Hex(m_control->Stop()));

    EXPECT_EQ(1, m_hold.buffersAtEnd.load() - static_cast<long>(kHeld + 1))
        << "buffers taken beyond the frames delivered when the hold ended: the next frame "
           "is grabbed while downstream holds one, and only that one";
    EXPECT_LE(most, 1) << "frames queued behind the held one";

    const auto samples = m_sink->Pin()->Samples();
    ASSERT_NO_FATAL_FAILURE(ExpectWellStamped(samples));
    const REFERENCE_TIME held = samples[kHeld].start;
    const REFERENCE_TIME next = samples[kHeld + 1].start;
    const REFERENCE_TIME after = samples[kHeld + 2].start;
    const REFERENCE_TIME holdTime = m_hold.ended.load() - m_hold.began.load();
    // Grabbed at its own slot during the hold, not when the hold was over.
    EXPECT_LE(next - held, 3 * kFrameTime)
        << "the frame after the held one is stamped " << (next - held) / 10000 << " ms later";
    // The next grab waited for room, then took the latest due slot: the hold's
    // slots are skipped, not caught up.
    EXPECT_GE(after - held, holdTime - 2 * kFrameTime)
        << "held " << holdTime / 10000 << " ms; stamps " << (after - held) / 10000 << " ms apart";
    for (size_t i = 2; i < samples.size(); ++i) {
        EXPECT_EQ(0, (samples[i].start - samples[i - 1].start) % kFrameTime)
            << "stamps are whole slots apart: " << i;
    }
    const LONGLONG skipped = (after - next) / kFrameTime - 1;
    EXPECT_GE(skipped, holdTime / kFrameTime - 4) << "slots skipped for the hold";
    // After the hold, delivery goes on at the rate: no burst of late frames.
    for (size_t i = kHeld + 3; i < samples.size(); ++i) {
        EXPECT_LE(samples[i].start - samples[i - 1].start, 3 * kFrameTime) << i;
    }
}

// A pause while a frame is held and the next one waits in the handoff: the
// waiting frame, grabbed in the run that ended, is never delivered, neither while
// paused nor after the next Run, whose frames carry stamps of the new run. The
// hold ends while paused (the pause lets the frame go), or only after the next
// Run (a frame of the old run still in the handoff then goes by its run number).
class DeviceHandoffPause : public DeviceHandoff, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceHandoffPause, NeverDeliversTheFrameGrabbedBeforeThePause) {
    const bool releasedWhilePaused = GetParam();
    ASSERT_NO_FATAL_FAILURE(Connect(10000));
    ASSERT_NO_FATAL_FAILURE(RunToTheHold());
    ASSERT_EQ(1, OutstandingDuringHold(true)) << "no frame waited in the handoff";

    const LONGLONG pauseBegan = Now100ns();
    EXPECT_TRUE(SUCCEEDED(m_control->Pause()));
    const LONGLONG paused = Now100ns();
    EXPECT_FALSE(m_hold.Over()) << "the pause waited for the held frame";
    EXPECT_LT(paused - pauseBegan, 30000000) << "the pause waited for the held frame";
    if (releasedWhilePaused) SetEvent(m_hold.release.get());
    Sleep(600);
    EXPECT_EQ(kHeld + 1, m_sink->Pin()->SampleCount()) << "frames delivered while paused";

    const LONGLONG resumed = Now100ns();
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    if (!releasedWhilePaused) {
        Sleep(100);  // the new run's first frame is grabbed behind the old one
        SetEvent(m_hold.release.get());
    }
    ASSERT_TRUE(m_sink->Pin()->WaitForSamples(kHeld + 6, 10000))
        << "samples: " << m_sink->Pin()->SampleCount();
    ASSERT_EQ(Hex(S_OK), Hex(m_control->Stop()));

    const auto samples = m_sink->Pin()->Samples();
    ASSERT_NO_FATAL_FAILURE(ExpectWellStamped(samples));
    // Without a clock stream time runs on through a pause: the first frame of the
    // new run is stamped after the pause, the stale one a frame after the held one.
    const REFERENCE_TIME lastBefore = samples[kHeld].start;
    const REFERENCE_TIME firstAfter = samples[kHeld + 1].start;
    EXPECT_GE(firstAfter - lastBefore, (resumed - paused) - kFrameTime)
        << "the first frame after the pause is stamped " << (firstAfter - lastBefore) / 10000
        << " ms after the last before it, the pause lasted " << (resumed - paused) / 10000 << " ms";
}

INSTANTIATE_TEST_SUITE_P(Release, DeviceHandoffPause, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WhilePaused" : "AfterTheNextRun");
                         });

// A stop while a frame is held and the grab thread waits for room returns once
// the hold is over, well within a generous bound, and nothing is delivered or
// grabbed after it: the waiting frame is let go with the stream.
TEST_F(DeviceHandoff, StopDuringAHoldReturnsPromptlyAndEndsDelivery) {
    ASSERT_NO_FATAL_FAILURE(Connect(static_cast<DWORD>(20 * kFrameTime / 10000)));
    ASSERT_NO_FATAL_FAILURE(RunToTheHold());
    ASSERT_EQ(1, OutstandingDuringHold(true)) << "no frame waited in the handoff";
    ASSERT_FALSE(m_hold.Over()) << "the hold ended before the stop";

    const ULONGLONG begin = GetTickCount64();
    EXPECT_EQ(Hex(S_OK), Hex(m_control->Stop()));
    const ULONGLONG took = GetTickCount64() - begin;
    EXPECT_LT(took, 3000u) << "the stop waited " << took << " ms";
    EXPECT_TRUE(m_hold.Over()) << "the stop returned while Receive still held a frame";
    const size_t atStop = m_sink->Pin()->SampleCount();
    const long buffersAtStop = m_allocator->Buffers();
    EXPECT_EQ(kHeld + 1, atStop) << "the frame waiting at the stop was delivered";
    Sleep(300);
    EXPECT_EQ(atStop, m_sink->Pin()->SampleCount()) << "a frame arrived after the stop";
    EXPECT_EQ(buffersAtStop, m_allocator->Buffers()) << "a grab after the stop";
}

}  // namespace
