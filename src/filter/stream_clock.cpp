// The stream time a live source stamps and paces on.
#include "filter/stream_clock.h"

StreamClock::StreamClock(PacerClockFunction steady)
    : m_steady(steady ? steady : PerformanceCounterNow) {}

void StreamClock::Start(IReferenceClock* clock, REFERENCE_TIME start) {
    CAutoLock lock(&m_lock);
    m_clock = clock;
    m_runStart = start;
    if (!m_steadyStarted) {
        m_steadyStart = m_steady();
        m_steadyStarted = true;
    }
}

void StreamClock::Stop() {
    Microsoft::WRL::ComPtr<IReferenceClock> released;
    CAutoLock lock(&m_lock);
    // Released after the lock: a clock's last reference may do anything.
    released.Swap(m_clock);
    m_steadyStarted = false;
}

REFERENCE_TIME StreamClock::Now() {
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    REFERENCE_TIME runStart = 0, steadyStart = 0;
    {
        CAutoLock lock(&m_lock);
        clock = m_clock;
        runStart = m_runStart;
        steadyStart = m_steadyStart;
    }
    if (clock) {
        REFERENCE_TIME now = 0;
        if (SUCCEEDED(clock->GetTime(&now))) return now - runStart;
    }
    return m_steady() - steadyStart;
}
