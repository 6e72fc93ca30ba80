// A live source's stream time as a pacer clock: the graph's reference clock less
// the run's start, or, with no clock, a steady counter since the first run after
// a stop, so that a resume after a pause goes on from where the stamps were.
// Start and Stop come with the filter's state changes (under its state lock),
// Now from the streaming thread through the pacer.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "common/critsec.h"
#include "filter/frame_pacer.h"

class StreamClock final : public PacerClock {
public:
    // steady: the counter used without a graph clock, and when the clock fails.
    explicit StreamClock(PacerClockFunction steady = PerformanceCounterNow);

    // A run begins at `start` on `clock` (null: the graph has none).
    void Start(IReferenceClock* clock, REFERENCE_TIME start);
    // Stopped: the clock is let go and the steady origin forgotten.
    void Stop();
    // Stream time now. The clock is called outside this object's lock.
    REFERENCE_TIME Now() override;

private:
    const PacerClockFunction m_steady;
    CCritSec m_lock;  // a leaf: held only to copy the fields
    Microsoft::WRL::ComPtr<IReferenceClock> m_clock;
    REFERENCE_TIME m_runStart = 0;
    REFERENCE_TIME m_steadyStart = 0;
    bool m_steadyStarted = false;
};
