// Malformed CaptureSettings records and format changes thrown at a streaming capture
// pin from other threads. The pin writes every frame into buffers that end against
// an inaccessible page: the stream must go on delivering frames of the negotiated
// size, and no grab may write outside its buffer.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "capture_module.h"
#include "capture_module_fixture.h"
#include "common/scoped_media_type.h"
#include "graph_helpers.h"
#include "guard_alloc.h"
#include "media_type_fuzzer.h"
#include "test_sink.h"

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
constexpr REFERENCE_TIME kFrameTime = 166666;  // 60 fps

// What SetStatus answers on the connected pin: a record without an area is
// refused, one of another output size may not change the connection, and a pan
// at the connected size is taken.
HRESULT ExpectedAnswer(const CaptureSettings& s) {
    const RECT& a = s.sourceRect;
    const RECT& b = s.destRect;
    if (a.right <= a.left || a.bottom <= a.top || b.right <= b.left || b.bottom <= b.top)
        return E_INVALIDARG;
    const long long w = static_cast<long long>(b.right) - b.left;
    const long long h = static_cast<long long>(b.bottom) - b.top;
    if (w > 7680 || h > 5120) return E_INVALIDARG;
    return w == kWidth && h == kHeight ? S_OK : VFW_E_WRONG_STATE;
}

// The capture filter -> a test sink whose allocator is a GuardAllocator, in a
// FilterGraph.
class GuardedStream : public CaptureModuleFixture<> {
protected:
    void SetUp() override {
        CaptureModuleFixture::SetUp();
        if (SetUpStopped()) return;
        ASSERT_EQ(S_OK, m_capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
        m_allocator = MakeComObject<GuardAllocator>();
        m_sinkFilter = CreateTestSink(&m_sink, m_allocator.Get());
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_PPV_ARGS(&m_graph)));
        ASSERT_EQ(S_OK, m_graph.As(&m_control));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_capture.filter.Get(), L"Capture"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_sinkFilter.Get(), L"Sink"));
        auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
        ASSERT_EQ(S_OK,
                  m_graph->ConnectDirect(m_capture.pin.Get(), m_sink->InputPin(), &type->type));
        m_frameBytes = FrameBytes(MEDIASUBTYPE_RGB24, kWidth, kHeight);
        ASSERT_EQ(m_frameBytes, m_allocator->LastRequest().cbBuffer)
            << "buffer size asked at connection";
        m_seed = FuzzSeed(0x5E77);
        m_seconds = FuzzNightly() ? 120 : 4;
    }

    void TearDown() override {
        if (m_control) m_control->Stop();
        if (m_graph) {
            m_graph->RemoveFilter(m_sinkFilter.Get());
            m_graph->RemoveFilter(m_capture.filter.Get());
        }
        m_control.Reset();
        m_graph.Reset();
        m_sinkFilter.Reset();
        m_capture.Reset();
        if (m_allocator) {
            EXPECT_EQ(0, m_allocator->Outstanding()) << "samples never returned";
        }
    }

    void Run() {
        HRESULT hr = m_control->Run();
        if (hr == S_FALSE) {
            OAFilterState state;
            hr = m_control->GetState(5000, &state);
        }
        ASSERT_EQ(S_OK, hr) << Hex(hr);
        ASSERT_TRUE(m_sink->Pin()->WaitForSamples(3, 5000))
            << "no stream before the fuzz: " << m_sink->Pin()->SampleCount();
    }

    // Every sample so far had the negotiated size, and the stream moved on during
    // the last phase.
    void ExpectWholeFramesSince(size_t before, const char* phase) {
        auto samples = m_sink->Pin()->Samples();
        ASSERT_GT(samples.size(), before + 5)
            << phase << ": the stream stalled; " << samples.size() - before << " frames in "
            << m_seconds << " s";
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_EQ(m_frameBytes, samples[i].length) << phase << ": sample " << i;
        }
        EXPECT_EQ(0, m_allocator->DamagedHeads())
            << phase << ": a grab wrote in front of its buffer";
    }

    template <typename Work>
    void ForSeconds(int seconds, Work work) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (uint64_t i = 0; std::chrono::steady_clock::now() < end; ++i) work(i);
    }

    ComPtr<GuardAllocator> m_allocator;
    ComPtr<IBaseFilter> m_sinkFilter;
    CTestSink* m_sink = nullptr;
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    long long m_frameBytes = 0;
    uint64_t m_seed = 0;
    int m_seconds = 0;
};

TEST_F(GuardedStream, FuzzedSettingsWhileStreamingKeepWholeFramesInsideTheBuffers) {
    Run();
    const size_t before = m_sink->Pin()->SampleCount();
    const SIZE desktop = DesktopSize();
    std::atomic<bool> failed{false};
    std::atomic<long> calls{0};
    // Two writers race each other and the streaming thread; a reader copies the format.
    auto writer = [&](uint64_t seed) {
        ScopedComApartment com;
        SettingsFuzzer fuzzer(seed, desktop.cx, desktop.cy);
        FuzzRng rng(seed);
        ForSeconds(m_seconds, [&](uint64_t) {
            CaptureSettings s = fuzzer.Next();
            static const LONG kinds[] = {QV_STATUS_CAPTURE_SETTINGS,
                                         QV_STATUS_CAPTURE_SETTINGS,
                                         QV_STATUS_CAPTURE_SETTINGS,
                                         QV_STATUS_IGNORED,
                                         0,
                                         3,
                                         -1};
            const LONG kind = kinds[rng.Below(7)];
            const bool nullRecord = rng.Chance(3);
            const HRESULT hr = m_capture.status->SetStatus(nullRecord ? nullptr : &s, 0, kind);
            const bool valid = nullRecord                           ? hr == E_POINTER
                               : kind == QV_STATUS_IGNORED          ? hr == S_OK
                               : kind == QV_STATUS_CAPTURE_SETTINGS ? hr == ExpectedAnswer(s)
                                                                    : hr == E_UNEXPECTED;
            if (!valid && !failed.exchange(true)) {
                ADD_FAILURE() << "SetStatus(" << (nullRecord ? "null" : SettingsFuzzer::Describe(s))
                              << ", kind " << kind << ") answered " << Hex(hr);
            }
            ++calls;
            if (rng.Chance(20)) Sleep(1);
        });
    };
    auto reader = [&] {
        ScopedComApartment com;
        ForSeconds(m_seconds, [&](uint64_t) {
            ScopedMediaType type;
            m_capture.config->GetFormat(type.put());
            auto proper = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
            const HRESULT hr = m_capture.pin->QueryAccept(&proper->type);
            if (hr != S_OK && hr != S_FALSE && !failed.exchange(true))
                ADD_FAILURE() << "QueryAccept " << Hex(hr);
            Sleep(1);
        });
    };
    std::thread a(writer, m_seed), b(writer, m_seed ^ 0xB), r(reader);
    a.join();
    b.join();
    r.join();
    std::printf("[   INFO   ] %ld SetStatus calls in %d s, %zu frames\n", calls.load(), m_seconds,
                m_sink->Pin()->SampleCount() - before);
    ExpectWholeFramesSince(before, "fuzzed settings");

    // A sane record again, and the stream goes on.
    ASSERT_EQ(S_OK, m_capture.SetDesktopSettings(kWidth, kHeight));
    const size_t resumed = m_sink->Pin()->SampleCount();
    EXPECT_TRUE(m_sink->Pin()->WaitForSamples(resumed + 5, 5000)) << "no frames after the fuzz";
    ASSERT_EQ(S_OK, m_control->Stop());
}

// A format change builds a new grabber, kills the timer and renews the event while
// the streaming thread may be inside a grab or waiting for a tick.
TEST_F(GuardedStream, FormatChangesWhileStreamingNeitherCrashNorStallTheStream) {
    if (m_capture.SetFormat(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime) == E_NOTIMPL)
        GTEST_SKIP() << "IAMStreamConfig::SetFormat is not implemented yet";
    Run();
    const size_t before = m_sink->Pin()->SampleCount();
    std::atomic<long> changes{0};
    std::atomic<bool> failed{false};
    auto changer = [&](uint64_t seed) {
        ScopedComApartment com;
        FuzzRng rng(seed);
        ForSeconds(m_seconds, [&](uint64_t) {
            static const REFERENCE_TIME times[] = {kFrameTime, 333333, 100000, 400000};
            // Blocks of two sizes, so a change really replaces the block readers see.
            auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, times[rng.Below(4)]);
            std::vector<BYTE> whole(sizeof(VIDEOINFO), 0);
            if (rng.Chance(50)) {
                std::memcpy(whole.data(), type->type.pbFormat, type->type.cbFormat);
                type->type.pbFormat = whole.data();
                type->type.cbFormat = static_cast<ULONG>(whole.size());
            }
            const HRESULT hr = m_capture.config->SetFormat(&type->type);
            if (hr != S_OK && !failed.exchange(true))
                ADD_FAILURE() << "SetFormat answered " << Hex(hr);
            ++changes;
            Sleep(rng.Below(30));
        });
    };
    auto settings = [&] {
        ScopedComApartment com;
        ForSeconds(m_seconds, [&](uint64_t i) {
            m_capture.SetDesktopSettings(kWidth, kHeight, static_cast<LONG>(i & 1));
            Sleep(3);
        });
    };
    // Readers of the format a change replaces: copies, offers and acceptance tests.
    auto reader = [&] {
        ScopedComApartment com;
        ForSeconds(m_seconds, [&](uint64_t) {
            ScopedMediaType type;
            m_capture.config->GetFormat(type.put());
            VIDEO_STREAM_CONFIG_CAPS caps = {};
            m_capture.config->GetStreamCaps(0, type.put(), reinterpret_cast<BYTE*>(&caps));
            ComPtr<IEnumMediaTypes> offers;
            if (m_capture.pin->EnumMediaTypes(&offers) == S_OK) {
                ScopedMediaType offered;
                while (offers->Next(1, offered.put(), nullptr) == S_OK) {
                    const HRESULT hr = m_capture.pin->QueryAccept(offered.get());
                    if (hr != S_OK && hr != S_FALSE && !failed.exchange(true))
                        ADD_FAILURE() << "QueryAccept " << Hex(hr);
                }
            }
        });
    };
    std::thread a(changer, m_seed), s(settings), r(reader);
    a.join();
    s.join();
    r.join();
    std::printf("[   INFO   ] %ld format changes in %d s, %zu frames\n", changes.load(), m_seconds,
                m_sink->Pin()->SampleCount() - before);
    ExpectWholeFramesSince(before, "format changes");
    const size_t resumed = m_sink->Pin()->SampleCount();
    EXPECT_TRUE(m_sink->Pin()->WaitForSamples(resumed + 5, 5000))
        << "no frames after the format changes";
    const auto stopStart = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, m_control->Stop());
    const double stopMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopStart)
            .count();
    EXPECT_LT(stopMs, 2000.0) << "Stop after format changes";
}

// Quality messages come from downstream filters, on their threads: whatever
// proportion and lateness they report, the stamps go on moving forward and the
// stream keeps its frames.
TEST_F(GuardedStream, FuzzedQualityMessagesNeverTurnTheStampsBack) {
    Run();
    const size_t before = m_sink->Pin()->SampleCount();
    ComPtr<IQualityControl> quality;
    ASSERT_EQ(S_OK, m_capture.pin->QueryInterface(
                        IID_IQualityControl, reinterpret_cast<void**>(quality.GetAddressOf())));
    std::atomic<bool> failed{false};
    auto sender = [&](uint64_t seed) {
        ScopedComApartment com;
        FuzzRng rng(seed);
        ForSeconds(m_seconds / 2 + 1, [&](uint64_t) {
            static const LONG proportions[] = {1000, 500,     2000,    0, -5,
                                               1,    INT_MAX, INT_MIN, 3, 999999};
            static const REFERENCE_TIME lateness[] = {
                0, -1, 1, 2000000, -2000000, LLONG_MAX, LLONG_MAX / 2, LLONG_MIN, 0x7FFFFFFFFFFF};
            Quality q = {};
            q.Type = rng.Chance(50) ? Famine : Flood;
            q.Proportion = rng.Chance(80) ? proportions[rng.Below(10)] : rng.Int32();
            q.Late =
                rng.Chance(80) ? lateness[rng.Below(9)] : static_cast<REFERENCE_TIME>(rng.Next());
            q.TimeStamp = static_cast<REFERENCE_TIME>(rng.Next());
            const HRESULT hr = quality->Notify(m_capture.filter.Get(), q);
            if (hr != S_OK && !failed.exchange(true))
                ADD_FAILURE() << "Notify(" << q.Proportion << ", " << q.Late << ") answered "
                              << Hex(hr);
            Sleep(rng.Below(3));
        });
    };
    std::thread a(sender, m_seed), b(sender, m_seed ^ 0x9);
    a.join();
    b.join();
    // A flood of lateness may hold the stream up to a second a frame; once it
    // ends the stream must go on.
    m_sink->Pin()->WaitForSamples(before + 6, 10000);
    ExpectWholeFramesSince(before, "quality messages");
    auto samples = m_sink->Pin()->Samples();
    for (size_t i = before; i < samples.size(); ++i) {
        ASSERT_EQ(S_OK, samples[i].timeResult) << "sample " << i;
        ASSERT_GT(samples[i].stop, samples[i].start) << "sample " << i;
        if (i > before) {
            ASSERT_GE(samples[i].start, samples[i - 1].stop)
                << "sample " << i
                << " starts before the previous one ended: the sample time wrapped";
        }
    }
    ASSERT_EQ(S_OK, m_control->Stop());
}

}  // namespace
