// Quality messages on the capture pin: the period scaled and bounded, the sample
// time moved, the log lines and their levels, and no wait for a running frame.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dshow.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_probe.h"
#include "fake_media.h"
#include "log_levels.h"

namespace {

struct NotifyCase {
    const char* name;
    LONG period;
    LONG proportion;
    REFERENCE_TIME late;
    REFERENCE_TIME sampleTime;
    LONG expectedPeriod;
    REFERENCE_TIME expectedSampleTime;
    std::vector<LoggedLine> lines;
};
void PrintTo(const NotifyCase& c, std::ostream* os) {
    *os << c.name;
}

const std::wstring kSet = L"CCaptureStream::Notify: set m_repeatTime = ";
const std::wstring kTooBig = L"CCaptureStream::Notify: m_repeatTime too big -> set m_repeatTime = ";
const std::wstring kTooSmall =
    L"CCaptureStream::Notify: m_repeatTime too small -> set m_repeatTime = ";
const std::wstring kNoProportion =
    L"CCaptureStream::Notify: q.Proportion <= 0 -> set m_repeatTime = ";
const std::wstring kLate = L"CCaptureStream::Notify: q.Late > 0 -> set m_sampleTime = ";

class QualityNotify : public ::testing::TestWithParam<NotifyCase> {
protected:
    void SetUp() override {
        TestHost();
        ASSERT_EQ(CreateCaptureFilter(&m_capture), S_OK);
    }
    CaptureFilter m_capture;
};

TEST_P(QualityNotify, ScalesBoundsAndMoves) {
    const NotifyCase& c = GetParam();
    CCaptureStream& pin = *m_capture.pin;
    Quality q = {};
    q.Type = Famine;
    q.Proportion = c.proportion;
    q.Late = c.late;
    // Runs once for each log threshold: each run starts from the case's state.
    const auto lines = LogLevelsOf([&] {
        FramePacer& pacer = CaptureStreamProbe::Pacer(pin);
        const REFERENCE_TIME period = static_cast<REFERENCE_TIME>(c.period) * 10000;
        pacer.Restart(period);
        if (c.sampleTime > 0) {
            // One frame, moved so that it ends where the case's sample time is.
            Quality move = {};
            move.Proportion = 1000;
            move.Late = c.sampleTime - period;
            pacer.ApplyQuality(move);
            pacer.BeginFrame();
            pacer.FinishFrame();
            ASSERT_EQ(pacer.NextStamp(), c.sampleTime);
        }
        EXPECT_EQ(static_cast<IQualityControl*>(&pin)->Notify(nullptr, q), S_OK);
    });
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(pin), c.expectedPeriod);
    EXPECT_EQ(CaptureStreamProbe::SampleTime(pin), c.expectedSampleTime);
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, QualityNotify,
    ::testing::Values(
        NotifyCase{"KeepsUp", 40, 1000, 0, 0, 40, 0, {{kSet + L"40", 1}}},
        NotifyCase{"Half", 40, 500, 0, 0, 80, 0, {{kSet + L"80", 1}}},
        NotifyCase{"Double", 40, 2000, 0, 0, 20, 0, {{kSet + L"20", 1}}},
        NotifyCase{"Truncates", 1000, 1001, 0, 0, 999, 0, {{kSet + L"999", 1}}},
        NotifyCase{"ClampedTooBig", 40, 3, 0, 0, 1000, 0, {{kTooBig + L"1000", 3}}},
        NotifyCase{"ClampedTooSmall", 40, 5000, 0, 0, 10, 0, {{kTooSmall + L"10", 3}}},
        NotifyCase{"ExactlyTheBounds", 1000, 1000, 0, 0, 1000, 0, {{kSet + L"1000", 1}}},
        NotifyCase{"ZeroProportion", 40, 0, 0, 0, 1000, 0, {{kNoProportion + L"1000", 3}}},
        NotifyCase{"NegativeProportion", 77, -5, 0, 0, 1000, 0, {{kNoProportion + L"1000", 3}}},
        NotifyCase{
            "HugePeriodDoesNotOverflow", 2147483647, 1000, 0, 0, 1000, 0, {{kTooBig + L"1000", 3}}},
        NotifyCase{"LongestPacedPeriodTenTimesTheRate",
                   10000,
                   10000,
                   0,
                   0,
                   1000,
                   0,
                   {{kSet + L"1000", 1}}},
        // A period below the paced range is paced, and scaled, as 10 ms.
        NotifyCase{"NegativePeriod", -40, 1000, 0, 0, 10, 0, {{kSet + L"10", 1}}},
        NotifyCase{"NegativePeriodFaster", -40, 2000, 0, 0, 10, 0, {{kTooSmall + L"10", 3}}},
        NotifyCase{"Late",
                   40,
                   1000,
                   2000000,
                   4000000,
                   40,
                   6000000,
                   {{kSet + L"40", 1}, {kLate + L"6000000", 4}}},
        NotifyCase{"ZeroProportionAndLate",
                   40,
                   0,
                   2000000,
                   4000000,
                   1000,
                   6000000,
                   {{kNoProportion + L"1000", 3}, {kLate + L"6000000", 4}}},
        NotifyCase{"NotLate", 40, 1000, 0, 4000000, 40, 4000000, {{kSet + L"40", 1}}},
        NotifyCase{"Early", 40, 1000, -3000000, 4000000, 40, 4000000, {{kSet + L"40", 1}}}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

TEST(QualityNotifyTiming, DoesNotWaitForARunningFrame) {
    TestHost();
    CaptureFilter capture;
    ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
    CCaptureStream& pin = *capture.pin;
    CaptureStreamProbe::SetRepeatTime(pin, 3000);
    std::atomic<bool> filled{false};
    std::thread streaming([&] {
        FakeSample first(64), second(64);
        EXPECT_EQ(CaptureStreamProbe::FillBuffer(pin, &first), S_OK);
        EXPECT_EQ(CaptureStreamProbe::FillBuffer(pin, &second), S_OK);  // waits for its slot
        filled = true;
    });
    Sleep(200);
    Quality q = {};
    q.Proportion = 500;
    q.Late = 10000;
    const DWORD start = timeGetTime();
    EXPECT_EQ(static_cast<IQualityControl*>(&pin)->Notify(nullptr, q), S_OK);
    EXPECT_LT(timeGetTime() - start, 1000u);
    EXPECT_FALSE(filled.load()) << "the frame was still waiting for its slot";
    streaming.join();
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(pin), 1000) << "3000 ms at half rate, bounded";
}

TEST(QualityNotifyTiming, StampsFollowTheNewPeriodAndTheLateAmount) {
    TestHost();
    CaptureFilter capture;
    ASSERT_EQ(CreateCaptureFilter(&capture), S_OK);
    CCaptureStream& pin = *capture.pin;
    CaptureStreamProbe::SetRepeatTime(pin, 20);
    FakeSample a(64), b(64);
    ASSERT_EQ(CaptureStreamProbe::FillBuffer(pin, &a), S_OK);
    Quality q = {};
    q.Proportion = 500;
    q.Late = 2000000;
    ASSERT_EQ(static_cast<IQualityControl*>(&pin)->Notify(nullptr, q), S_OK);
    ASSERT_EQ(CaptureStreamProbe::FillBuffer(pin, &b), S_OK);
    EXPECT_EQ(b.start, a.stop + 2000000);
    EXPECT_EQ(b.stop - b.start, 400000) << "40 ms after the message";
}

}  // namespace
