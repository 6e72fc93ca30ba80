// The capture device's frame slots, on the schedule the capture pin uses too:
// exact multiples of the frame time whatever the waits do, and late slots skipped
// rather than queued.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "filter/frame_pacer.h"
#include "filter/frame_schedule.h"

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

}  // namespace
