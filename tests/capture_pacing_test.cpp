// Frame pacing without real time: the schedule's due times and stamps over a few
// hundred slots for frame times that are not whole milliseconds, skips when the
// grab is slow, quality changes, lateness, a clock-held downstream; and the
// pacer's timer seam (a failing caps query, timeEndPeriod paired with every
// timeBeginPeriod) with a fake clock.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <ostream>
#include <string>
#include <vector>

#include "filter/frame_pacer.h"
#include "filter/frame_schedule.h"

namespace {

struct RateCase {
    const char* name;
    REFERENCE_TIME frameTime;
    LONG proportion;       // a quality message before the first frame; 1000: none
    REFERENCE_TIME paced;  // the frame time the slots then follow
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kSlots = 600;
constexpr REFERENCE_TIME kStart = 123456789;  // the clock's reading at the first frame

class ScheduleRates : public ::testing::TestWithParam<RateCase> {
protected:
    FrameSchedule Made() const {
        const RateCase& c = GetParam();
        FrameSchedule schedule(c.frameTime);
        if (c.proportion != 1000) {
            REFERENCE_TIME scaled = 0;
            ScaleFrameTime(c.frameTime, c.proportion, &scaled);
            schedule.SetFrameTime(scaled);
        }
        return schedule;
    }
};

TEST_P(ScheduleRates, DueTimesAndStampsKeepTimeWithoutDrift) {
    const RateCase& c = GetParam();
    FrameSchedule schedule = Made();
    ASSERT_EQ(schedule.FrameTime(), c.paced);
    REFERENCE_TIME now = kStart;
    for (int k = 0; k < kSlots; ++k) {
        // A frame begun exactly when its slot is due (the first sets the origin).
        const FrameSlot slot = schedule.Begin(now);
        schedule.Finish(now);
        ASSERT_EQ(slot.index, k);
        ASSERT_EQ(slot.skipped, 0) << "slot " << k;
        ASSERT_EQ(slot.start, k * c.paced) << "slot " << k;
        ASSERT_EQ(slot.stop, (k + 1) * c.paced) << "slot " << k;
        const REFERENCE_TIME due = schedule.NextDue(now);
        ASSERT_EQ(due, kStart + (k + 1) * c.paced)
            << "slot " << k + 1 << " is due k+1 frame times on";
        now = due;
    }
    EXPECT_EQ(schedule.NextStamp(), kSlots * c.paced);
}

TEST_P(ScheduleRates, LateWakesTakeTheirOwnSlotAndDoNotShiftTheRest) {
    const RateCase& c = GetParam();
    FrameSchedule schedule = Made();
    // Wakes up to a third of a period late, as single timer ticks under load are.
    for (int k = 0; k < kSlots; ++k) {
        const REFERENCE_TIME now = kStart + k * c.paced + (k % 7) * c.paced / 21;
        const FrameSlot slot = schedule.Begin(now);
        schedule.Finish(k == 0 ? kStart : now);
        ASSERT_EQ(slot.index, k);
        ASSERT_EQ(slot.start, k * c.paced);
        ASSERT_EQ(schedule.NextDue(now), kStart + (k + 1) * c.paced);
    }
}

TEST_P(ScheduleRates, ASlowGrabSkipsTheSlotsItMissedInsteadOfBursting) {
    const RateCase& c = GetParam();
    FrameSchedule schedule = Made();
    REFERENCE_TIME now = kStart;
    LONGLONG expectedSlot = 0, skippedTotal = 0, lastSlot = 0;
    for (int frame = 0; frame < 200; ++frame) {
        const FrameSlot slot = schedule.Begin(now);
        ASSERT_EQ(slot.index, expectedSlot) << "frame " << frame;
        ASSERT_EQ(slot.start, slot.index * c.paced) << "a skipped slot is a gap in the stamps";
        skippedTotal += slot.skipped;
        lastSlot = slot.index;
        // Every fifth grab takes three and a half periods.
        const REFERENCE_TIME grab = frame % 5 == 4 ? c.paced * 7 / 2 : c.paced / 10;
        const REFERENCE_TIME done = now + grab;
        schedule.Finish(frame == 0 ? now : done);
        const REFERENCE_TIME due = schedule.NextDue(done);
        now = due > done ? due : done;
        expectedSlot = frame % 5 == 4 ? slot.index + 3 : slot.index + 1;
    }
    EXPECT_EQ(skippedTotal, 2 * (200 / 5 - 1)) << "two slots each slow grab but the last";
    // Stream time stays wall time: stamps are the elapsed time on the grid.
    EXPECT_EQ(lastSlot, 199 + skippedTotal);
    EXPECT_EQ(schedule.NextStamp(), (lastSlot + 1) * c.paced);
}

INSTANTIATE_TEST_SUITE_P(
    FrameTimes, ScheduleRates,
    ::testing::Values(RateCase{"Fps25", 400000, 1000, 400000},
                      RateCase{"Fps30", 333333, 1000, 333333},
                      RateCase{"Ntsc2997", 333667, 1000, 333667},
                      RateCase{"Fps60", 166666, 1000, 166666},
                      RateCase{"Fps100", 100000, 1000, 100000},
                      RateCase{"OneEverySecond", 10000000, 1000, 10000000},
                      RateCase{"Fps30AtTwoThirdsOfTheRate", 333333, 667, 499749},
                      RateCase{"BelowTheRangeIsTenMilliseconds", 9999, 1000, 100000},
                      RateCase{"BeyondTheRangeIsTenSeconds", 2000000000, 1000, 100000000}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(ScheduleChanges, AQualityPeriodChangesTicksAndStampsFromTheNextSlot) {
    FrameSchedule schedule(400000);
    REFERENCE_TIME now = 0;
    for (int k = 0; k < 3; ++k) {
        schedule.Begin(now);
        now = schedule.NextDue(now);
    }
    ASSERT_EQ(now, 1200000);
    REFERENCE_TIME scaled = 0;
    ASSERT_EQ(ScaleFrameTime(400000, 500, &scaled), QualityChange::Bound::None);
    schedule.SetFrameTime(scaled);
    EXPECT_EQ(schedule.NextDue(now), 1200000) << "the slot already due stays";
    for (int k = 3; k < 10; ++k) {
        const FrameSlot slot = schedule.Begin(now);
        EXPECT_EQ(slot.start, 1200000 + (k - 3) * 800000);
        EXPECT_EQ(slot.stop - slot.start, 800000);
        now = schedule.NextDue(now);
        EXPECT_EQ(now, slot.start + 800000) << "ticks and stamps alike";
    }
}

TEST(ScheduleChanges, LatenessMovesScheduleAndStampsTogetherOncePerFrame) {
    FrameSchedule schedule(400000);
    REFERENCE_TIME now = 1000;
    schedule.Begin(now);
    schedule.Finish(now);
    schedule.MoveLater(2000000);
    schedule.MoveLater(1500000);  // a second report before the next frame: not added
    schedule.MoveLater(-5);
    EXPECT_EQ(schedule.NextStamp(), 2400000);
    EXPECT_EQ(schedule.NextDue(now), 1000 + 2400000);
    const FrameSlot slot = schedule.Begin(1000 + 2400000);
    EXPECT_EQ(slot.start, 2400000);
    EXPECT_EQ(slot.skipped, 0);
    // Absurd lateness moves a frame by at most a second, and never wraps.
    schedule.MoveLater(LLONG_MAX);
    EXPECT_EQ(schedule.NextStamp(), 2800000 + FrameSchedule::kMaxLateMove);
    EXPECT_EQ(schedule.NextDue(0), 1000 + 2800000 + FrameSchedule::kMaxLateMove);
}

TEST(ScheduleChanges, AClockHeldDownstreamMovesTheScheduleInsteadOfSkipping) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by a clock" : "no clock");
        FrameSchedule schedule(400000);
        schedule.SetHeldByClock(held);
        schedule.Restart(400000);  // kept across runs
        schedule.Begin(0);
        schedule.Finish(0);
        // Downstream holds the first frame for a second (a paused renderer), then
        // takes each frame as it comes.
        const FrameSlot second = schedule.Begin(10000000, 400000);
        schedule.Finish(10000000);
        EXPECT_EQ(second.start, held ? 400000 : 10000000);
        EXPECT_EQ(second.skipped, held ? 0 : 24);
        EXPECT_EQ(schedule.NextDue(10000000), 10400000);
        const FrameSlot third = schedule.Begin(10400000, 10000000);
        EXPECT_EQ(third.skipped, 0);
        EXPECT_EQ(third.start, second.stop);
    }
    // A short hold (150 ms, below a quarter second) is slowness: its slots are
    // skipped, so stream time stays wall time behind a slow writer too.
    FrameSchedule schedule(400000);
    schedule.SetHeldByClock(true);
    schedule.Begin(0);
    schedule.Finish(0);
    // The first hold of a run, however short, is the clock's offset: it moves.
    const FrameSlot offset = schedule.Begin(400000 + 1500000, 400000);
    EXPECT_EQ(offset.skipped, 0);
    EXPECT_EQ(schedule.NextDue(1900000), 2300000);
    schedule.Finish(1900000);
    schedule.Restart(400000);
    schedule.Begin(0);
    schedule.Finish(0);
    schedule.Begin(400000 + 1500000, 400000);  // the run's first hold
    schedule.Finish(1900000);
    const FrameSlot late = schedule.Begin(2300000 + 1500000, 2300000);
    EXPECT_EQ(late.index, 5);
    EXPECT_EQ(late.skipped, 3);
    EXPECT_EQ(late.start, 5 * 400000);
}

TEST(ScheduleChanges, TheFirstFrameAnchorsAfterItsGrab) {
    FrameSchedule schedule(400000);
    schedule.Begin(0);
    schedule.Finish(3000000);  // setting up the first grab took 300 ms
    EXPECT_EQ(schedule.NextDue(3000000), 3400000);
    const FrameSlot slot = schedule.Begin(3400000);
    EXPECT_EQ(slot.index, 1);
    EXPECT_EQ(slot.skipped, 0);
}

TEST(QualityScaling, BoundsAndNoOverflow) {
    const struct {
        REFERENCE_TIME frameTime;
        LONG proportion;
        QualityChange::Bound bound;
        REFERENCE_TIME scaled;
    } cases[] = {
        {400000, 1000, QualityChange::Bound::None, 400000},
        {400000, 500, QualityChange::Bound::None, 800000},
        {333333, 667, QualityChange::Bound::None, 499749},
        {10000000, 1001, QualityChange::Bound::None, 9990009},
        {400000, 3, QualityChange::Bound::TooBig, 10000000},
        {400000, 5000, QualityChange::Bound::TooSmall, 100000},
        {400000, 0, QualityChange::Bound::NoProportion, 10000000},
        {400000, -5, QualityChange::Bound::NoProportion, 10000000},
        {LLONG_MAX, 1000, QualityChange::Bound::TooBig, 10000000},
        {LLONG_MAX, 2147483647, QualityChange::Bound::TooBig, 10000000},
        {-400000, 1000, QualityChange::Bound::TooSmall, 100000},
    };
    for (const auto& c : cases) {
        REFERENCE_TIME scaled = -1;
        EXPECT_EQ(ScaleFrameTime(c.frameTime, c.proportion, &scaled), c.bound)
            << c.frameTime << " at " << c.proportion;
        EXPECT_EQ(scaled, c.scaled) << c.frameTime << " at " << c.proportion;
    }
}

// ---- The pacer with a fake clock and a fake timer ------------------------------------

struct FakeTimer {
    static FakeTimer* s_current;
    bool capsFail = false;
    bool setFails = false;
    int begun = 0, ended = 0, made = 0, killed = 0;
    UINT lastResolution = 0;

    static MMRESULT WINAPI GetDevCaps(LPTIMECAPS caps, UINT) {
        if (s_current->capsFail) return TIMERR_NOCANDO;
        caps->wPeriodMin = 1;
        caps->wPeriodMax = 1000000;
        return TIMERR_NOERROR;
    }
    static MMRESULT WINAPI BeginPeriod(UINT period) {
        ++s_current->begun;
        s_current->lastResolution = period;
        return TIMERR_NOERROR;
    }
    static MMRESULT WINAPI EndPeriod(UINT period) {
        EXPECT_EQ(period, s_current->lastResolution) << "ends the period it began";
        ++s_current->ended;
        return TIMERR_NOERROR;
    }
    static MMRESULT WINAPI SetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) {
        if (s_current->setFails) return 0;
        return static_cast<MMRESULT>(++s_current->made + 100);
    }
    static MMRESULT WINAPI KillEvent(UINT) {
        ++s_current->killed;
        return TIMERR_NOERROR;
    }
    static constexpr MultimediaTimerApi kApi = {GetDevCaps, BeginPeriod, EndPeriod, SetEvent,
                                                KillEvent};
};
FakeTimer* FakeTimer::s_current = nullptr;

REFERENCE_TIME g_fakeNow = 0;
REFERENCE_TIME FakeNow() {
    return g_fakeNow;
}

class PacerSeams : public ::testing::Test {
protected:
    void SetUp() override {
        FakeTimer::s_current = &m_timer;
        g_fakeNow = 5000000;
    }
    FakeTimer m_timer;
};

TEST_F(PacerSeams, EveryBeginPeriodIsEndedWhereverTheTimerGoes) {
    {
        FramePacer pacer(&FakeTimer::kApi, FakeNow);
        bool made = false;
        UINT id = 0;
        ASSERT_EQ(pacer.EnsureTimer(&made, &id), S_OK);
        EXPECT_TRUE(made);
        EXPECT_EQ(id, 101u);
        made = false;
        ASSERT_EQ(pacer.EnsureTimer(&made, &id), S_OK);
        EXPECT_FALSE(made) << "a running timer is kept";
        EXPECT_EQ(pacer.StopTimer(), 101u);
        EXPECT_EQ(m_timer.begun, 1);
        EXPECT_EQ(m_timer.ended, 1);
        EXPECT_EQ(pacer.StopTimer(), 0u);
        EXPECT_EQ(m_timer.ended, 1) << "nothing to end twice";
        ASSERT_EQ(pacer.EnsureTimer(&made, &id), S_OK);
        EXPECT_EQ(id, 102u);
    }  // the destructor kills the second timer
    EXPECT_EQ(m_timer.made, 2);
    EXPECT_EQ(m_timer.killed, 2);
    EXPECT_EQ(m_timer.begun, 2);
    EXPECT_EQ(m_timer.ended, 2);
}

TEST_F(PacerSeams, FailuresOfTheTimerLeaveNoPeriodBegunAndNeverHang) {
    FramePacer pacer(&FakeTimer::kApi, FakeNow);
    bool made = false;
    UINT id = 77;
    m_timer.capsFail = true;
    EXPECT_EQ(pacer.EnsureTimer(&made, &id), E_FAIL);
    EXPECT_FALSE(made);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(m_timer.begun, 0);
    m_timer.capsFail = false;
    m_timer.setFails = true;
    EXPECT_EQ(pacer.EnsureTimer(&made, &id), S_OK);
    EXPECT_TRUE(made);
    EXPECT_EQ(id, 0u) << "refused";
    EXPECT_EQ(m_timer.begun, m_timer.ended) << "a refused timer ends its period at once";
    // Without a timer a wait for a slot that is due returns at once.
    pacer.Restart(400000);
    pacer.WaitForNextSlot();
    const FrameSlot slot = pacer.BeginFrame();
    pacer.FinishFrame();
    EXPECT_EQ(slot.start, 0);
    g_fakeNow += 400000;
    const DWORD start = GetTickCount();
    pacer.WaitForNextSlot();
    EXPECT_LT(GetTickCount() - start, 1000u);
}

TEST_F(PacerSeams, EachPacerHasAnUnnamedEventOfItsOwn) {
    FramePacer a(&FakeTimer::kApi, FakeNow), b(&FakeTimer::kApi, FakeNow);
    ASSERT_NE(a.TickEvent(), nullptr);
    ASSERT_NE(b.TickEvent(), nullptr);
    EXPECT_NE(a.TickEvent(), b.TickEvent());
    ::SetEvent(a.TickEvent());
    EXPECT_EQ(WaitForSingleObject(b.TickEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(PacerSeams, AnInterruptEndsALongWaitUntilCleared) {
    FramePacer pacer(&FakeTimer::kApi, FakeNow);
    pacer.Restart(100000000);  // 10 s
    pacer.WaitForNextSlot();
    pacer.BeginFrame();
    pacer.FinishFrame();
    pacer.Interrupt();
    const DWORD start = GetTickCount();
    pacer.WaitForNextSlot();
    pacer.WaitForNextSlot();
    EXPECT_LT(GetTickCount() - start, 1000u);
    pacer.ClearInterrupt();
    EXPECT_EQ(WaitForSingleObject(pacer.TickEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
