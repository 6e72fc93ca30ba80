// The frame pacer of one pin: its frame schedule, its own unnamed tick event and
// the multimedia timer that signals it, under one lock. Never holds its lock
// while it waits, and never waits without a bound.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>

#include "common/critsec.h"
#include "common/unique_resource.h"
#include "filter/frame_schedule.h"
#include "filter/frame_timer.h"

// What a pacer reads the time from, in 100 ns units: the performance counter, a
// live source's stream time (stream_clock.h), or a test's fake. Called under the
// pacer's lock, so it takes no lock but a leaf of its own.
class PacerClock {
public:
    virtual REFERENCE_TIME Now() = 0;

protected:
    ~PacerClock() = default;
};
// A plain function as a clock.
using PacerClockFunction = REFERENCE_TIME (*)();
REFERENCE_TIME PerformanceCounterNow();

// What a quality message did, for the caller's log.
struct QualityChange {
    enum class Bound { None, TooBig, TooSmall, NoProportion };
    Bound bound = Bound::None;
    REFERENCE_TIME frameTime = 0;  // the new frame time
    bool moved = false;            // a lateness moved the schedule
    REFERENCE_TIME nextStamp = 0;  // where the next frame's stamp now starts
};

// A frame time scaled by 1000 / proportion and bounded to 10 ms .. 1 s, or 1 s
// for a proportion of 0 or below. 64-bit throughout: no period overflows.
QualityChange::Bound ScaleFrameTime(REFERENCE_TIME frameTime, LONG proportion,
                                    REFERENCE_TIME* scaled);

class FramePacer {
public:
    // The timer table and the clock are borrowed and must outlive the pacer.
    explicit FramePacer(const MultimediaTimerApi* timerApi = &RealTimerApi(),
                        PacerClockFunction clock = PerformanceCounterNow);
    FramePacer(const MultimediaTimerApi* timerApi, PacerClock* clock);
    ~FramePacer();
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    // A new run at this frame time: stamps from 0, the first frame sets the origin
    // (on the stream grid: slot 0 at the clock's time 0).
    void Restart(REFERENCE_TIME frameTime);
    // Whether downstream presents by a reference clock; kept across runs.
    void SetHeldByClock(bool held);
    // Slots and stamps on the grid of the pacer's clock, k frame times from its
    // time 0, instead of from the first frame; a new run, and kept across runs.
    // For a live source whose clock is its stream time.
    void SetOnStreamGrid(bool on);
    // A new frame time from the next slot on.
    void SetFrameTime(REFERENCE_TIME frameTime);
    // Moves the schedule and the stamps by a quality message.
    QualityChange ApplyQuality(const Quality& q);

    // Starts the timer when none runs; *madeId is its id (0: refused) when this
    // call made it, else untouched. E_FAIL when the timer caps cannot be read.
    HRESULT EnsureTimer(bool* made, UINT* madeId);
    // Kills the timer and ends its period; the id killed, or 0. A wait goes on.
    UINT StopTimer();

    // A frame: wait for its slot (at once for the first of a run off the stream
    // grid, or after Interrupt()), take it when the grab starts, and say when the
    // pin's own work on it ended; the time until the next frame begins is
    // downstream's.
    // The wait is true when the slot is due, false when an interrupt ended it.
    bool WaitForNextSlot();
    FrameSlot BeginFrame();
    void FinishFrame();
    // Ends the current and every later wait until ClearInterrupt().
    void Interrupt();
    void ClearInterrupt();

    REFERENCE_TIME FrameTime() const;
    REFERENCE_TIME NextStamp() const;
    UINT TimerId() const;
    // The pacer's own tick event, for diagnostics; lives as long as the pacer.
    HANDLE TickEvent() const { return m_tickEvent.load(); }

private:
    class FunctionClock final : public PacerClock {
    public:
        explicit FunctionClock(PacerClockFunction now) : m_now(now) {}
        REFERENCE_TIME Now() override { return m_now(); }

    private:
        PacerClockFunction m_now;
    };

    void SignalChange();
    bool WaitUntilDue();

    const MultimediaTimerApi* m_timerApi;
    FunctionClock m_functionClock;
    PacerClock* m_clock;  // m_functionClock or borrowed
    mutable CCritSec m_lock;
    FrameSchedule m_schedule;       // guarded by m_lock
    UINT m_timerId = 0;             // guarded by m_lock
    UINT m_periodBegun = 0;         // guarded by m_lock; the resolution begun, 0 none
    REFERENCE_TIME m_released = 0;  // guarded by m_lock; when the last frame was done
    bool m_hasReleased = false;     // guarded by m_lock
    // Made once and closed only after the timer is killed; the callback reads it.
    std::atomic<HANDLE> m_tickEvent{nullptr};
    UniqueHandle m_tickOwner;
    UniqueHandle m_wakeEvent;    // manual-reset: set while waits must end
    UniqueHandle m_changeEvent;  // a wait looks at the schedule again
};
