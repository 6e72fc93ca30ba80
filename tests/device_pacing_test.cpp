// The capture device's frame slots, on the schedule and pacer the capture pin
// uses too: exact multiples of the frame time whatever the waits do, late slots
// skipped rather than queued, stamps on the graph's stream time, and the stream
// clock the device paces on, with a fake clock and a fake timer.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/com_object.h"
#include "filter/frame_pacer.h"
#include "filter/frame_schedule.h"
#include "filter/stream_clock.h"

namespace {

// Takes every frame the moment it is due, plus a lateness per frame, as the
// device's loop does (slot taken when the grab starts, finished right after): the
// count over a long run is exact whatever the lateness, as long as it stays below
// a frame.
TEST(DeviceSlots, KeepsTheAverageRateExactDespiteLateWakes) {
    struct Case {
        LONGLONG frameTime;
        std::vector<LONGLONG> lateness;  // cycled over the frames
    };
    const Case cases[] = {
        {333333, {0}},
        {333333, {9999, 0, 15000}},  // waits that come back up to 1.5 ms late
        {166667, {150000, 0, 0}},    // one frame in three almost a frame late
        {100000, {99999}},
    };
    for (const Case& c : cases) {
        FrameSchedule s;
        s.Restart(c.frameTime);
        const LONGLONG origin = 5000000;
        LONGLONG now = origin;
        LONGLONG taken = 0, skipped = 0;
        const LONGLONG end = origin + 10 * 10000000LL;  // ten seconds
        while (true) {
            const LONGLONG due = s.NextDue(now);
            if (due > now) now = due;
            if (now >= end) break;
            now += c.lateness[static_cast<size_t>(taken) % c.lateness.size()];
            ++taken;
            skipped += s.Begin(now).skipped;
            s.Finish(now);
        }
        EXPECT_EQ(skipped, 0) << c.frameTime;
        const LONGLONG expected = (end - origin + c.frameTime - 1) / c.frameTime;
        EXPECT_NEAR(static_cast<double>(taken), static_cast<double>(expected), 1.0) << c.frameTime;
    }
}

TEST(DeviceSlots, SkipsSlotsMoreThanAFrameLate) {
    struct Case {
        LONGLONG delay;    // when the consumer let the frame after slot 0 be taken
        LONGLONG slot;     // the slot that frame gets
        LONGLONG skipped;  // slots given up
    };
    const LONGLONG t = 100000;
    const Case cases[] = {
        {0, 1, 0}, {t - 1, 1, 0}, {t, 1, 0}, {2 * t - 1, 1, 0}, {2 * t, 2, 1}, {5 * t + 7, 5, 4},
    };
    for (const Case& c : cases) {
        FrameSchedule s;
        s.Restart(t);
        EXPECT_EQ(s.NextDue(0), 0) << "the first frame is due at once";
        EXPECT_EQ(s.Begin(0).index, 0);
        s.Finish(0);
        // The device waits for the next due time, unless it is already past it.
        const LONGLONG now = c.delay > s.NextDue(c.delay) ? c.delay : s.NextDue(c.delay);
        const FrameSlot slot = s.Begin(now);
        EXPECT_EQ(slot.index, c.slot) << c.delay;
        EXPECT_EQ(slot.skipped, c.skipped) << c.delay;
        // The next frame is never more than a frame behind: no burst follows.
        EXPECT_GT(s.NextDue(now), now) << c.delay;
        EXPECT_LE(s.NextDue(now) - now, t) << c.delay;
    }
}

TEST(DeviceSlots, SteadyClockMovesForwardInHundredsOfNanoseconds) {
    const LONGLONG a = PerformanceCounterNow();
    Sleep(50);
    const LONGLONG b = PerformanceCounterNow();
    EXPECT_GT(b - a, 400000);    // at least 40 ms
    EXPECT_LT(b - a, 50000000);  // well under 5 s
}

// ---- The pacer on a stream clock, as the device runs it ------------------------------

// A timer that is never made: the pacer paces by its waits' time-outs alone, and
// the tests never wait, since the fake clock is always at or past the slot.
struct NoTimer {
    static MMRESULT WINAPI GetDevCaps(LPTIMECAPS caps, UINT) {
        caps->wPeriodMin = 1;
        caps->wPeriodMax = 1000000;
        return TIMERR_NOERROR;
    }
    static MMRESULT WINAPI Period(UINT) { return TIMERR_NOERROR; }
    static MMRESULT WINAPI SetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) { return 0; }
    static MMRESULT WINAPI KillEvent(UINT) { return TIMERR_NOERROR; }
    static constexpr MultimediaTimerApi kApi = {GetDevCaps, Period, Period, SetEvent, KillEvent};
};

class FakeClock final : public PacerClock {
public:
    REFERENCE_TIME Now() override { return now.load(); }
    std::atomic<REFERENCE_TIME> now{0};
};

// The device's frame: wait, take the slot when the grab starts, grab, finish.
FrameSlot TakeFrame(FramePacer& pacer, FakeClock& clock, REFERENCE_TIME grab) {
    EXPECT_TRUE(pacer.WaitForNextSlot()) << "due at " << clock.now.load();
    const FrameSlot slot = pacer.BeginFrame();
    clock.now += grab;
    pacer.FinishFrame();
    return slot;
}

// Stamps are the slots of the stream: on the stream grid, slot k is due and
// stamped at k frame times of stream time, the first frame is the first slot due
// at or after stream time 0 (a stream that starts after the run, as Wine's graph
// does, gets no frame before it; a device that starts late takes the slot it is
// in), and neither late wakes nor the first grab's setting-up move a stamp off
// its slot. Off the grid, stamps start at 0 from the first frame, as the host
// filter's do.
TEST(DevicePacer, StampsAreTheSlotsOfTheStream) {
    struct Case {
        REFERENCE_TIME frameTime;
        REFERENCE_TIME origin;  // stream time when the first wait begins
        bool onGrid;
        LONGLONG firstSlot;  // on the grid: the first frame's slot
    };
    const Case cases[] = {
        {333333, 0, true, 0},           {333667, -2000000, true, 0}, {166667, -1, true, 0},
        {400000, 7, true, 0},           {100000, 5000000, true, 50}, {166667, 5000000, true, 29},
        {333333, 123456789, true, 370}, {10000000, 0, true, 0},      {333333, 123456789, false, 0},
        {166666, -2000000, false, 0},
    };
    const REFERENCE_TIME setup = 30000;  // the first grab, 3 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameTime) + (c.onGrid ? " on the grid" : " from 0") +
                     " from " + std::to_string(c.origin));
        FakeClock clock;
        FramePacer pacer(&NoTimer::kApi, &clock);
        pacer.SetOnStreamGrid(c.onGrid);
        pacer.Restart(c.frameTime);  // kept across runs
        clock.now = c.origin;
        EXPECT_EQ(pacer.NextStamp(), 0);
        // On the grid nothing is due before stream time 0: the wait lasts until then.
        if (c.onGrid && c.origin < 0) clock.now = 0;
        const FrameSlot first = TakeFrame(pacer, clock, setup);
        EXPECT_EQ(first.index, c.firstSlot);
        EXPECT_EQ(first.start, c.onGrid ? c.firstSlot * c.frameTime : 0);
        EXPECT_EQ(first.stop - first.start, c.frameTime);
        // Off the grid slot 0 is anchored where its grab was done.
        const REFERENCE_TIME anchor = c.onGrid ? 0 : c.origin + setup;
        for (LONGLONG k = 1; k < 400; ++k) {
            const LONGLONG slot = first.index + k;
            // Wakes up to 1.4 ms late and grabs of 0.5 ms, in a cycle.
            clock.now = anchor + (c.onGrid ? slot : k) * c.frameTime + (k % 8) * 2000;
            const FrameSlot taken = TakeFrame(pacer, clock, 5000);
            ASSERT_EQ(taken.index, slot);
            ASSERT_EQ(taken.skipped, 0) << k;
            const REFERENCE_TIME stamp = (c.onGrid ? slot : k) * c.frameTime;
            ASSERT_EQ(taken.start, stamp) << k;
            ASSERT_EQ(taken.stop, stamp + c.frameTime) << k;
        }
    }
}

// A run after a pause goes on on the grid: the stream time it resumes at is
// still within the last slot given, so the next frame waits for the slot after
// it, never takes the same slot (or stamp) again; slots a pause passed over are a
// gap. A new stream (Restart) begins again at slot 0.
TEST(DevicePacer, AResumeGoesOnAfterTheLastSlotAndANewStreamFromZero) {
    const REFERENCE_TIME t = 333333;
    FakeClock clock;
    FramePacer pacer(&NoTimer::kApi, &clock);
    pacer.SetOnStreamGrid(true);
    pacer.Restart(t);
    clock.now = 5 * t + 1000;
    EXPECT_EQ(TakeFrame(pacer, clock, 1000).index, 5);
    pacer.Interrupt();  // paused
    EXPECT_FALSE(pacer.WaitForNextSlot());
    pacer.ClearInterrupt();  // run again, stream time where it stopped
    EXPECT_EQ(pacer.NextStamp(), 6 * t) << "the slot after the last one";
    clock.now = 6 * t;
    const FrameSlot next = TakeFrame(pacer, clock, 1000);
    EXPECT_EQ(next.index, 6);
    EXPECT_EQ(next.start, 6 * t);
    // A pause in a clockless graph: its stream time went on meanwhile.
    clock.now = 40 * t + 5;
    const FrameSlot later = TakeFrame(pacer, clock, 1000);
    EXPECT_EQ(later.index, 40);
    EXPECT_EQ(later.skipped, 33);
    EXPECT_EQ(later.start, 40 * t);

    pacer.Restart(t);
    clock.now = -t;  // a new stream, starting after its run
    EXPECT_EQ(pacer.NextStamp(), 0);
    clock.now = 0;
    const FrameSlot fresh = TakeFrame(pacer, clock, 1000);
    EXPECT_EQ(fresh.index, 0);
    EXPECT_EQ(fresh.start, 0);
}

// A consumer that holds the device up skips the slots it cost, with the stamps
// still the due times of the slots taken: a gap, never a burst or a queue.
TEST(DevicePacer, ASlowConsumerSkipsSlotsAndLeavesAGapInTheStamps) {
    const REFERENCE_TIME t = 333333;
    struct Case {
        REFERENCE_TIME heldFor;  // from the end of slot 0's grab to the next grab
        LONGLONG slot, skipped;
    };
    const Case cases[] = {{t / 2, 1, 0}, {t, 1, 0},         {2 * t - 1, 1, 0},
                          {2 * t, 2, 1}, {7 * t + 5, 7, 6}, {30 * t, 30, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heldFor);
        FakeClock clock;
        FramePacer pacer(&NoTimer::kApi, &clock);
        pacer.SetOnStreamGrid(true);
        pacer.Restart(t);
        clock.now = 0;
        TakeFrame(pacer, clock, 0);
        // The wait for slot 1 ends at its due time; downstream then takes a while.
        clock.now = c.heldFor > t ? c.heldFor : t;
        const FrameSlot slot = TakeFrame(pacer, clock, 0);
        EXPECT_EQ(slot.index, c.slot);
        EXPECT_EQ(slot.skipped, c.skipped);
        EXPECT_EQ(slot.start, c.slot * t);
        // The next slot is due within a frame: nothing is caught up.
        const FrameSlot next = [&] {
            clock.now = (c.slot + 1) * t;
            return TakeFrame(pacer, clock, 0);
        }();
        EXPECT_EQ(next.index, c.slot + 1);
        EXPECT_EQ(next.skipped, 0);
    }
}

// A wait says why it ended; a pause (Interrupt) ends a long one and every later
// one until the next run clears it, and a new run ends the wait of the old one
// with the new run's first frame due at once.
TEST(DevicePacer, WaitsEndOnInterruptAndOnANewRun) {
    FakeClock clock;
    FramePacer pacer(&NoTimer::kApi, &clock);
    pacer.SetOnStreamGrid(true);
    pacer.Restart(100000000);  // 10 s
    clock.now = 500;
    TakeFrame(pacer, clock, 0);

    const DWORD begin = GetTickCount();
    pacer.Interrupt();
    EXPECT_FALSE(pacer.WaitForNextSlot());
    EXPECT_FALSE(pacer.WaitForNextSlot()) << "stays interrupted until cleared";
    pacer.ClearInterrupt();

    bool due = false;
    std::thread waiter([&] { due = pacer.WaitForNextSlot(); });
    Sleep(50);
    clock.now = 9000000;
    pacer.Restart(333333);  // the next run
    waiter.join();
    EXPECT_TRUE(due);
    EXPECT_LT(GetTickCount() - begin, 5000u) << "no wait ran to its 10 s slot";
    const FrameSlot first = pacer.BeginFrame();
    EXPECT_EQ(first.index, 27) << "the new run's grid, at the slot the stream is in";
    EXPECT_EQ(first.start, 27 * 333333);
}

// ---- The stream clock ---------------------------------------------------------------

class FakeReferenceClock : public ComObject<IReferenceClock> {
public:
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        if (fails) return E_FAIL;
        *time = now;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
    REFERENCE_TIME now = 0;
    bool fails = false;
};

REFERENCE_TIME g_steady = 0;
REFERENCE_TIME SteadyNow() {
    return g_steady;
}

// Stream time as the device stamps it, through a run, a pause and resume, a
// stop and a new run, with the graph's clock, without one, and with a clock that
// fails (the steady counter then stands in).
TEST(DeviceStreamClock, IsTheGraphsStreamTimeOrTheSteadyTimeSinceTheFirstRun) {
    struct Step {
        enum { kStart, kStop, kRead } what;
        REFERENCE_TIME steady, reference, runStart;
        REFERENCE_TIME expected;  // for kRead
    };
    struct Case {
        const char* name;
        bool clock, fails;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"graph clock",
         true,
         false,
         {{Step::kStart, 100, 5000000, 5000000, 0},
          {Step::kRead, 200, 4000000, 0, -1000000},  // Wine starts stream time late
          {Step::kRead, 300, 9000000, 0, 4000000},
          {Step::kStart, 400, 20000000, 16000000, 0},  // a resume after a pause
          {Step::kRead, 500, 20000001, 0, 4000001}}},
        {"no clock",
         false,
         false,
         {{Step::kStart, 1000, 0, 0, 0},
          {Step::kRead, 4000, 0, 0, 3000},
          {Step::kStart, 9000, 0, 777, 0},  // a resume: stream time goes on
          {Step::kRead, 9500, 0, 0, 8500},
          {Step::kStop, 9600, 0, 0, 0},
          {Step::kStart, 20000, 0, 0, 0},  // after a stop: from 0 again
          {Step::kRead, 20050, 0, 0, 50}}},
        {"failing clock",
         true,
         true,
         {{Step::kStart, 1000, 0, 5000000, 0}, {Step::kRead, 1600, 0, 0, 600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reference = MakeComObject<FakeReferenceClock>();
        ASSERT_TRUE(reference);
        reference->fails = c.fails;
        StreamClock clock(SteadyNow);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            g_steady = s.steady;
            reference->now = s.reference;
            if (s.what == Step::kStart)
                clock.Start(c.clock ? reference.Get() : nullptr, s.runStart);
            if (s.what == Step::kStop) clock.Stop();
            if (s.what == Step::kRead) {
                EXPECT_EQ(clock.Now(), s.expected) << "step " << i;
            }
        }
        clock.Stop();
    }
}

// The clock is let go at Stop: the graph's clock outlives no stopped device.
TEST(DeviceStreamClock, StopReleasesTheGraphsClock) {
    auto reference = MakeComObject<FakeReferenceClock>();
    ASSERT_TRUE(reference);
    StreamClock clock(SteadyNow);
    clock.Start(reference.Get(), 0);
    reference->AddRef();
    EXPECT_EQ(reference->Release(), 2u) << "held by the test and the stream clock";
    clock.Stop();
    reference->AddRef();
    EXPECT_EQ(reference->Release(), 1u);
}

}  // namespace
