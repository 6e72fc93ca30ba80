// Frame delivery and pacing: the timer set-up, the stamps, the failure paths, the
// bounded tick wait, and format or settings changes racing a running FillBuffer.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dshow.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_fixture.h"
#include "fake_media.h"
#include "filter/frame_timer.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "log_levels.h"
#include "pattern_window.h"
#include "video_types.h"

namespace {

IUnknown* AsUnknown(CCaptureStream* pin) {
    return static_cast<IPin*>(pin);
}

DWORD ElapsedMs(DWORD since) {
    return timeGetTime() - since;
}

// A timing line split into its three numbers; false when the text is no such line.
bool ParseTiming(const std::wstring& text, DWORD* now, DWORD* sinceFirst, DWORD* sinceLast) {
    unsigned long a, b, c;
    if (swscanf(text.c_str(), L"CCaptureStream::FillBuffer[%lu][%lu]: trigger output = %lu", &a, &b,
                &c) != 3)
        return false;
    *now = a;
    *sinceFirst = b;
    *sinceLast = c;
    return true;
}

class FrameDelivery : public CapturePinFixture {
protected:
    HRESULT Fill(IMediaSample* sample) { return CaptureStreamProbe::FillBuffer(*m_pin, sample); }
};

TEST(TimerResolution, FinestOfferedButNotBelowOneMillisecond) {
    struct Case {
        UINT min, max, expected;
    };
    const Case cases[] = {{0, 1000000, 1}, {1, 1000000, 1}, {5, 1000000, 5},
                          {0, 0, 0},       {10, 4, 4},      {1, 1, 1}};
    for (const Case& c : cases) {
        TIMECAPS caps = {c.min, c.max};
        EXPECT_EQ(ChooseTimerResolution(caps), c.expected) << "min " << c.min << ", max " << c.max;
    }
}

TEST(TimerCallbackTest, SignalsTheEventHeldAtTheAddress) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<HANDLE> slot{event};
    TimerCallback(1, 0, reinterpret_cast<DWORD_PTR>(&slot), 0, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    TimerCallback(1, 0, 0, 0, 0);  // no address: nothing happens
    slot = nullptr;
    TimerCallback(1, 0, reinterpret_cast<DWORD_PTR>(&slot), 0, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(event);
}

TEST_F(FrameDelivery, FirstCallStartsTheTimerAndStampsFromZero) {
    CaptureStreamProbe::SetRepeatTime(*m_pin, 40);
    FakeSample first(1024), second(1024);
    std::vector<std::wstring> log = LogOf([&] {
        ASSERT_EQ(Fill(&first), S_OK);
        ASSERT_EQ(Fill(&second), S_OK);
    });
    const UINT id = CaptureStreamProbe::TimerId(*m_pin);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(log.size(), 3u) << "one set-up line, then a timing line per call";
    EXPECT_EQ(log[0], L"CCaptureStream::FillBuffer: m_timerID not initialized -> set timerevent " +
                          std::to_wstring(id) + L" (m_repeatTime = 40)");
    DWORD now, sinceFirst, sinceLast;
    ASSERT_TRUE(ParseTiming(log[1], &now, &sinceFirst, &sinceLast)) << Narrow(log[1]);
    EXPECT_EQ(sinceFirst, 0u);
    EXPECT_EQ(sinceLast, now) << "nothing delivered before in this process's pin";
    DWORD now2, sinceFirst2, sinceLast2;
    ASSERT_TRUE(ParseTiming(log[2], &now2, &sinceFirst2, &sinceLast2)) << Narrow(log[2]);
    EXPECT_EQ(sinceFirst2, now2 - now);
    EXPECT_EQ(sinceLast2, now2 - now);

    EXPECT_EQ(first.start, 0);
    EXPECT_EQ(first.stop, 400000);
    EXPECT_EQ(second.start, 400000);
    EXPECT_EQ(second.stop, 800000);
    EXPECT_TRUE(first.sync && second.sync);
    EXPECT_EQ(first.syncCalls, 1);
    for (BYTE b : first.Buffer()) ASSERT_EQ(b, 0) << "cleared, and nothing grabbed on hold";
    EXPECT_EQ(CaptureStreamProbe::SampleTime(*m_pin), 800000);
}

TEST_F(FrameDelivery, LogLevelsOfTheDeliveryLines) {
    // Timer ids differ from run to run: the lines that carry one compare by form.
    const std::wstring setUpPrefix =
        L"CCaptureStream::FillBuffer: m_timerID not initialized -> set timerevent ";
    const std::wstring killPrefix = L"timeKillEvent ";
    const auto key = [&](const std::wstring& text) {
        DWORD a, b, c;
        if (ParseTiming(text, &a, &b, &c)) return std::wstring(L"<timing>");
        if (text.rfind(setUpPrefix, 0) == 0) {
            const size_t space = text.find(L' ', setUpPrefix.size());
            const std::wstring id = text.substr(setUpPrefix.size(), space - setUpPrefix.size());
            return (id != L"0" ? L"<set up>" : L"<set up without a timer>") + text.substr(space);
        }
        if (text.rfind(killPrefix, 0) == 0 && text != killPrefix + L"0")
            return std::wstring(L"<killed>");
        return text;
    };
    const auto lines = LogLevelsOf(
        [&] {
            CaptureFilter capture;
            ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
            CaptureStreamProbe::SetRepeatTime(*capture.pin, 10);
            FakeSample failing(16), good(16);
            failing.pointerResult = E_FAIL;
            EXPECT_EQ(CaptureStreamProbe::FillBuffer(*capture.pin, &failing), E_FAIL);
            EXPECT_EQ(CaptureStreamProbe::FillBuffer(*capture.pin, &good), S_OK);
        },
        key);
    const std::vector<LoggedLine> expected = {
        {L"CCaptureStream::CCaptureStream -> m_timerID = 0, g_dwFBTimer = 0", 1},
        {L"<set up> (m_repeatTime = 10)", 1},
        {L"CCaptureStream::FillBuffer: failed", 5},
        {L"<timing>", 1},
        {L"<timing>", 1},
        {L"CCaptureStream::~CCaptureStream", 1},
        {L"<killed>", 1}};
    EXPECT_EQ(lines, expected);
}

TEST_F(FrameDelivery, StampsFollowThePeriodAndMovedSampleTime) {
    CaptureStreamProbe::SetRepeatTime(*m_pin, 20);
    FakeSample a(64), b(64), c(64);
    ASSERT_EQ(Fill(&a), S_OK);
    CaptureStreamProbe::SetRepeatTime(*m_pin, 80);
    ASSERT_EQ(Fill(&b), S_OK);
    EXPECT_EQ(b.start, a.stop);
    EXPECT_EQ(b.stop - b.start, 800000) << "the new period is the stamped duration";
    Quality late = {};
    late.Proportion = 1000;
    late.Late = 2000000;
    CaptureStreamProbe::Pacer(*m_pin).ApplyQuality(late);
    const DWORD before = timeGetTime();
    ASSERT_EQ(Fill(&c), S_OK);
    EXPECT_EQ(c.start, b.stop + 2000000);
    EXPECT_GE(ElapsedMs(before), 150u) << "the schedule moved with the stamps";
}

TEST_F(FrameDelivery, SecondCallKeepsTheRunningTimer) {
    CaptureStreamProbe::SetRepeatTime(*m_pin, 10);
    FakeSample sample(64);
    ASSERT_EQ(Fill(&sample), S_OK);
    const UINT id = CaptureStreamProbe::TimerId(*m_pin);
    CaptureStreamProbe::SetRepeatTime(*m_pin, 30);
    const auto log = LogOf([&] { ASSERT_EQ(Fill(&sample), S_OK); });
    EXPECT_EQ(CaptureStreamProbe::TimerId(*m_pin), id);
    ASSERT_EQ(log.size(), 1u) << "only the timing line";
}

TEST_F(FrameDelivery, FailedGetPointerReturnsAtOnceWithItsResult) {
    CaptureStreamProbe::SetRepeatTime(*m_pin, 2000);
    FakeSample warm(16);
    warm.pointerResult = E_OUTOFMEMORY;
    for (HRESULT failure : {E_OUTOFMEMORY, E_FAIL, S_FALSE}) {
        FakeSample sample(16);
        sample.pointerResult = failure;
        const DWORD start = timeGetTime();
        EXPECT_EQ(Fill(&sample), failure);
        EXPECT_LT(ElapsedMs(start), 1000u) << "no wait for a 2 s tick";
        EXPECT_FALSE(sample.timeSet);
        EXPECT_EQ(sample.syncCalls, 0);
        EXPECT_EQ(sample.Buffer()[0], 0xAB) << "buffer untouched";
    }
}

// A sample comes from the allocator holding whatever it held before. FillBuffer
// does not clear it first, so each case checks that the delivered bytes equal a
// zeroed buffer grabbed into by the same grabber (a still picture and no cursor:
// the same frame), and that no byte of the poison is left.
struct SampleCase {
    const char* name;
    bool hold;
    bool multiMonitor;
    bool rgb24;
    bool bottomUp;
    RECT source;  // empty: no monitor to capture from
    LONG destWidth, destHeight;
    LONG spare;  // bytes the sample has beyond the frame
    bool picture;
};

TEST_F(FrameDelivery, EverySampleByteIsTheGrabsOrBlack) {
    constexpr BYTE kPoison = 0xCD;
    const RECT pattern = {37, 50, 358, 291};
    PatternWindow window(pattern, RGB(0x10, 0x50, 0x30), PatternWindow::Grid(321, 241, 40, 30));
    ASSERT_TRUE(window.IsShown());
    const SampleCase cases[] = {
        {"Hold", true, false, true, true, pattern, 321, 241, 0, false},
        {"Rgb24DcOddWidthSpareBytes", false, false, true, true, pattern, 321, 241, 1003, true},
        {"Rgb32DcScaled", false, false, false, true, pattern, 160, 120, 0, true},
        {"Rgb24LockScaledSpareBytes", false, true, true, true, pattern, 161, 121, 9, true},
        {"Rgb32LockTopDownSpareBytes", false, true, false, false, pattern, 321, 241, 4096, true},
        {"NoMonitor", false, true, true, true, {0, 0, 0, 0}, 321, 241, 64, false},
    };
    for (const SampleCase& c : cases) {
        // A pin of its own: the grabber keeps the surfaces of its first selection.
        CaptureFilter capture;
        ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
        CaptureStreamProbe::SetRepeatTime(*capture.pin, 10);
        ScreenGrabber* g = CaptureStreamProbe::Grabber(*capture.pin);
        g->SetHold(c.hold);
        g->SetMultiMonitor(c.multiMonitor);
        g->SetBottomUp(c.bottomUp);
        g->SetSourceRect(c.source);
        g->SetDestRect({0, 0, c.destWidth, c.destHeight});
        g->SelectDisplay(c.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
        const LONG size =
            static_cast<LONG>(FrameStride(c.destWidth, c.rgb24) * c.destHeight) + c.spare;
        // Under Wine the fourth bytes of a new 32-bit surface read back 0xFF after its
        // first blit and 0 after later ones: neither compared grab is the first.
        std::vector<BYTE> first(static_cast<size_t>(size));
        g->GrabFrame(first.data(), size);
        FakeSample sample(size, kPoison);
        ASSERT_EQ(CaptureStreamProbe::FillBuffer(*capture.pin, &sample), S_OK) << c.name;
        std::vector<BYTE> expected(static_cast<size_t>(size), 0);
        g->GrabFrame(expected.data(), size);

        const std::vector<BYTE>& seen = sample.Buffer();
        size_t differences = 0, firstDifference = 0, nonBlack = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] != expected[i] && differences++ == 0) firstDifference = i;
            nonBlack += seen[i] != 0;
        }
        EXPECT_EQ(differences, 0u)
            << c.name << ": first at byte " << firstDifference << ", saw 0x" << std::hex
            << int{seen[firstDifference]} << " expected 0x" << int{expected[firstDifference]};
        if (c.picture) {
            EXPECT_GT(nonBlack, static_cast<size_t>(size) / 2) << c.name << ": no picture";
        } else {
            EXPECT_EQ(nonBlack, 0u) << c.name << ": not black";
        }
    }
}

TEST_F(FrameDelivery, NullSampleOnTheFirstCallStillStartsTheTimer) {
    CaptureStreamProbe::SetRepeatTime(*m_pin, 40);
    EXPECT_EQ(Fill(nullptr), E_POINTER);
    EXPECT_NE(CaptureStreamProbe::TimerId(*m_pin), 0u);
}

TEST_F(FrameDelivery, PeriodsBelowThePacedRangeArePacedAtTenMilliseconds) {
    for (LONG period : {0, -40, 1}) {
        SCOPED_TRACE("period " + std::to_string(period));
        CaptureFilter capture;
        ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
        CaptureStreamProbe::SetRepeatTime(*capture.pin, period);
        FakeSample a(16), b(16), c(16);
        FakeSample* samples[] = {&a, &b, &c};
        for (FakeSample* sample : samples) {
            const DWORD start = timeGetTime();
            EXPECT_EQ(CaptureStreamProbe::FillBuffer(*capture.pin, sample), S_OK);
            EXPECT_LT(ElapsedMs(start), 5000u);
        }
        EXPECT_NE(CaptureStreamProbe::TimerId(*capture.pin), 0u);
        for (int i = 0; i < 3; ++i) {
            // Slots are skipped, never crowded, if a call came late.
            EXPECT_EQ(samples[i]->start % 100000, 0) << i;
            EXPECT_EQ(samples[i]->stop - samples[i]->start, 100000) << i;
            if (i > 0) {
                EXPECT_GE(samples[i]->start, samples[i - 1]->stop) << i;
            }
        }
        EXPECT_EQ(a.start, 0);
    }
}

// A FillBuffer waiting for the second slot of a 4 s period, and a change made
// meanwhile on another thread.
class LongTickWait : public FrameDelivery {
protected:
    void StartWaitingFill() {
        CaptureStreamProbe::SetRepeatTime(*m_pin, 4000);
        FakeSample first(64);
        ASSERT_EQ(Fill(&first), S_OK) << "the first slot is due at once";
        m_streaming = std::thread([this] {
            FakeSample sample(64);
            const DWORD start = timeGetTime();
            m_fillResult = Fill(&sample);
            m_fillTook = ElapsedMs(start);
        });
        Sleep(300);  // let FillBuffer reach its wait
    }
    void TearDown() override {
        if (m_streaming.joinable()) m_streaming.join();
        FrameDelivery::TearDown();
    }
    std::thread m_streaming;
    std::atomic<DWORD> m_fillTook{0};
    std::atomic<HRESULT> m_fillResult{E_FAIL};
};

TEST_F(LongTickWait, SettingsDoNotWaitForTheTick) {
    StartWaitingFill();
    const DWORD start = timeGetTime();
    EXPECT_EQ(ApplySettings(AsUnknown(m_pin), MakeSettings({0, 0, 64, 48}, {0, 0, 64, 48}, 1)),
              S_OK);
    EXPECT_LT(ElapsedMs(start), 2000u) << "the waiting FillBuffer holds no lock";
    m_streaming.join();
    EXPECT_EQ(m_fillResult.load(), S_OK);
    EXPECT_GT(m_fillTook.load(), 2000u) << "the wait itself went on to the tick";
}

TEST_F(LongTickWait, AFormatChangeKillsTheTimerAndTheWaitEndsAtItsSlot) {
    ASSERT_EQ(ApplySettings(AsUnknown(m_pin), MakeSettings({0, 0, 64, 48}, {0, 0, 64, 48}, 0)),
              S_OK);
    StartWaitingFill();
    CMediaType mt = MakeVideoType(VideoTypeDesc{MEDIASUBTYPE_RGB24, 64, 48, 24, 400000});
    const DWORD start = timeGetTime();
    EXPECT_EQ(m_pin->SetMediaType(&mt), S_OK);
    EXPECT_LT(ElapsedMs(start), 2000u);
    m_streaming.join();
    EXPECT_EQ(m_fillResult.load(), S_OK);
    // The slot was already due 4 s after the frame: a wait needs no tick to end.
    EXPECT_GT(m_fillTook.load(), 2000u);
    EXPECT_LT(m_fillTook.load(), 8000u);
    EXPECT_EQ(CaptureStreamProbe::TimerId(*m_pin), 0u);
}

// A streaming thread fills samples while the host changes formats and settings:
// every call must come back, and the pin must stay usable.
TEST_F(FrameDelivery, FormatAndSettingsChangesRaceARunningStream) {
    const RECT area = {0, 0, 64, 48};
    ASSERT_EQ(ApplySettings(AsUnknown(m_pin), MakeSettings(area, area, 0)), S_OK);
    CMediaType rgb24 = MakeVideoType(VideoTypeDesc{MEDIASUBTYPE_RGB24, 64, 48, 24, 100000});
    CMediaType rgb32 = MakeVideoType(VideoTypeDesc{MEDIASUBTYPE_RGB32, 64, 48, 32, 100000});
    ASSERT_EQ(m_pin->SetMediaType(&rgb24), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> fills{0}, failures{0};
    std::thread streaming([&] {
        FakeSample sample(64 * 48 * 4);
        while (!stop) {
            if (Fill(&sample) != S_OK) ++failures;
            ++fills;
        }
    });
    // Each change reselects the display, which costs Wine about half a second.
    for (int i = 0; i < 24; ++i) {
        if (i % 4 == 0) Sleep(5);  // let frames through now and then
        ASSERT_EQ(m_pin->SetMediaType(i % 2 ? &rgb32 : &rgb24), S_OK);
        CaptureSettings settings = MakeSettings(area, area, 0);
        settings.drawCursor = i % 3 == 0;
        ASSERT_EQ(ApplySettings(AsUnknown(m_pin), settings), S_OK);
        CMediaType probe = MakeVideoType(VideoTypeDesc{MEDIASUBTYPE_RGB24, 64, 48});
        EXPECT_EQ(m_pin->CheckMediaType(&probe), S_OK);
    }
    stop = true;
    streaming.join();
    EXPECT_GT(fills.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
