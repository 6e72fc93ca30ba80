// The frame schedule's arithmetic.
#include "filter/frame_schedule.h"

#include <climits>

namespace {
// Far beyond any real stream (about 14 600 years), far below the wrap.
constexpr REFERENCE_TIME kMaxTime = LLONG_MAX / 2;
// A downstream hold this long (or two frame times, if longer) is a preroll or a
// pause, not slowness.
constexpr REFERENCE_TIME kLongHold = 2500000;

REFERENCE_TIME SaturatedAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
    return a > kMaxTime - b ? (a > kMaxTime ? a : kMaxTime) : a + b;
}
}  // namespace

REFERENCE_TIME FrameSchedule::Bounded(REFERENCE_TIME frameTime) {
    if (frameTime < kMinFrameTime) return kMinFrameTime;
    if (frameTime > kMaxFrameTime) return kMaxFrameTime;
    return frameTime;
}

void FrameSchedule::Restart(REFERENCE_TIME frameTime) {
    const bool held = m_heldByClock;
    const bool onGrid = m_onStreamGrid;
    *this = FrameSchedule(frameTime);
    m_heldByClock = held;
    m_onStreamGrid = onGrid;
    // The grid's origin is fixed: slot 0 at time 0, whenever the first frame comes.
    m_started = onGrid;
}

void FrameSchedule::SetOnStreamGrid(bool on) {
    m_onStreamGrid = on;
    Restart(m_repeatTime);
}

REFERENCE_TIME FrameSchedule::DueOf(LONGLONG slot) const {
    return m_originTime + (slot - m_originSlot) * m_repeatTime;
}

REFERENCE_TIME FrameSchedule::StampOf(LONGLONG slot) const {
    if (m_onStreamGrid) return DueOf(slot);
    return m_originStamp + (slot - m_originSlot) * m_repeatTime;
}

FrameSlot FrameSchedule::Begin(REFERENCE_TIME now, REFERENCE_TIME released) {
    if (!m_started) {
        m_started = true;
        m_originTime = now;
        m_originSlot = m_nextSlot;
        m_anchorPending = true;
        released = now;
    }
    if (released > now) released = now;
    const REFERENCE_TIME at = m_heldByClock ? released : now;
    LONGLONG slot = m_nextSlot;
    if (at >= DueOf(slot)) slot = m_originSlot + (at - m_originTime) / m_repeatTime;
    if (slot < m_nextSlot) slot = m_nextSlot;
    // Stamps of a clock-held downstream are its presentation times: skipping the
    // slots of a long hold (a preroll, a pause) would only make it hold the next
    // frame as long again, for ever. The schedule moves later instead, so that
    // this slot is due now. Short holds are slowness, and skip as a slow grab does.
    // The first hold of a run is the offset between the run and the clock's
    // stream time (Wine starts stream time late): it moves the schedule too.
    const REFERENCE_TIME longHold = m_repeatTime * 2 > kLongHold ? m_repeatTime * 2 : kLongHold;
    if (m_heldByClock && !m_onStreamGrid && now >= DueOf(slot + 1)) {
        if (m_firstHoldPending || now - DueOf(slot) >= longHold) {
            m_originTime += now - DueOf(slot);
        } else {
            slot = m_originSlot + (now - m_originTime) / m_repeatTime;
        }
        m_firstHoldPending = false;
    }

    m_movedSinceFrame = 0;
    FrameSlot given;
    given.index = slot;
    given.start = StampOf(slot);
    given.stop = given.start + m_repeatTime;
    given.skipped = slot - m_nextSlot;
    m_nextSlot = slot + 1;
    return given;
}

void FrameSchedule::Finish(REFERENCE_TIME now) {
    if (!m_anchorPending) return;
    m_anchorPending = false;
    const REFERENCE_TIME shift = now - DueOf(m_nextSlot - 1);
    if (shift > 0) m_originTime += shift;
}

REFERENCE_TIME FrameSchedule::NextDue(REFERENCE_TIME now) const {
    return m_started ? DueOf(m_nextSlot) : now;
}

REFERENCE_TIME FrameSchedule::NextStamp() const {
    return StampOf(m_nextSlot);
}

void FrameSchedule::SetFrameTime(REFERENCE_TIME frameTime) {
    // Rebase at the next slot, so the slots before keep their times and stamps.
    const REFERENCE_TIME due = DueOf(m_nextSlot);
    const REFERENCE_TIME stamp = StampOf(m_nextSlot);
    m_originSlot = m_nextSlot;
    m_originTime = due;
    m_originStamp = stamp;
    m_repeatTime = Bounded(frameTime);
}

void FrameSchedule::MoveLater(REFERENCE_TIME late) {
    const REFERENCE_TIME want = late < kMaxLateMove ? late : kMaxLateMove;
    if (want <= m_movedSinceFrame) return;
    const REFERENCE_TIME by = want - m_movedSinceFrame;
    m_movedSinceFrame = want;
    SetFrameTime(m_repeatTime);  // rebase at the next slot
    // Schedule and stamps move by the same amount: stream time stays elapsed time.
    m_originStamp = SaturatedAdd(m_originStamp, by);
    if (m_started) m_originTime += by;
}
