// The frame schedule of one stream as plain arithmetic over times handed in:
// slot k is due at the origin plus k frame times and is stamped k frame times
// after the origin's stamp, so no rounding accumulates. Never reads a clock and
// never waits.
#pragma once

#include <windows.h>
#include <dshow.h>

// The slot a frame was given: its index and its stamps (100 ns, stream time).
struct FrameSlot {
    LONGLONG index = 0;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    LONGLONG skipped = 0;  // slots passed over since the previous frame
};

class FrameSchedule {
public:
    // The shortest and longest frame times a schedule keeps (10 ms to 10 s);
    // others are bounded into this range.
    static constexpr REFERENCE_TIME kMinFrameTime = 100000;
    static constexpr REFERENCE_TIME kMaxFrameTime = 100000000;
    static REFERENCE_TIME Bounded(REFERENCE_TIME frameTime);

    explicit FrameSchedule(REFERENCE_TIME frameTime = 400000) : m_repeatTime(Bounded(frameTime)) {}

    // A new run: the first frame begun sets the origin, stamps start at 0.
    void Restart(REFERENCE_TIME frameTime);

    // The slot of a frame begun at `now`, whose wait for its slot ended at
    // `released` (<= now): the latest slot due at `released`, but never one given
    // before, so slots that a slow grab let pass are skipped. The time from
    // `released` to `now` is downstream's: when it reaches past the next slot,
    // a downstream that presents by the clock holds every frame until its stamp,
    // and the schedule moves later instead (see SetHeldByClock); otherwise those
    // slots are skipped too.
    FrameSlot Begin(REFERENCE_TIME now, REFERENCE_TIME released);
    FrameSlot Begin(REFERENCE_TIME now) { return Begin(now, now); }
    // Whether downstream presents by a reference clock. Kept across Restart.
    void SetHeldByClock(bool held) { m_heldByClock = held; }
    // Slots on the grid of the times handed in (a live source's stream time, 0
    // where its stream starts): slot k is due at k frame times and stamped there,
    // so no slot lies before time 0 and no stamp is moved off its slot; the first
    // frame is the first slot due at or after time 0. Otherwise the first frame
    // sets the origin and stamps start at 0 on every run. Begins a new run in that
    // mode; kept across Restart.
    void SetOnStreamGrid(bool on);
    // The pin's work on the frame begun last ended at `now`. The first frame of a
    // run anchors the schedule here, so that its one-off setting-up costs no slot
    // (not on the stream grid, which never moves).
    void Finish(REFERENCE_TIME now);
    // When the slot after the last one begun is due; off the stream grid, `now`
    // before the first frame.
    REFERENCE_TIME NextDue(REFERENCE_TIME now) const;
    // The stamp the next frame starts at if it comes in time.
    REFERENCE_TIME NextStamp() const;

    // A new frame time from the next slot on: ticks and stamps change alike.
    void SetFrameTime(REFERENCE_TIME frameTime);
    // Moves the rest of the schedule and its stamps later by `late` (> 0). Reports
    // between two frames are one lateness, not a sum: the frame moves by the
    // largest, at most kMaxLateMove.
    void MoveLater(REFERENCE_TIME late);
    static constexpr REFERENCE_TIME kMaxLateMove = 10000000;  // 1 s

    REFERENCE_TIME FrameTime() const { return m_repeatTime; }
    bool Started() const { return m_started; }

private:
    REFERENCE_TIME DueOf(LONGLONG slot) const;
    REFERENCE_TIME StampOf(LONGLONG slot) const;

    REFERENCE_TIME m_repeatTime;  // the frame period, 100 ns units
    bool m_started = false;
    bool m_heldByClock = false;
    bool m_onStreamGrid = false;
    bool m_anchorPending = false;    // the first frame of the run is being grabbed
    bool m_firstHoldPending = true;  // no downstream hold seen yet this run
    // Slot m_originSlot was (or will be) due at m_originTime and stamped m_originStamp.
    LONGLONG m_originSlot = 0;
    REFERENCE_TIME m_originTime = 0;
    REFERENCE_TIME m_originStamp = 0;
    LONGLONG m_nextSlot = 0;               // the lowest slot the next frame may take
    REFERENCE_TIME m_movedSinceFrame = 0;  // lateness applied since the last Begin
};
