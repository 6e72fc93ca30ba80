// The frame pacer: a 1 ms periodic multimedia timer wakes a check of the next
// slot's due time, so the schedule, not the timer, decides when a frame goes.
#include "filter/frame_pacer.h"

#include <algorithm>
#include <climits>

namespace {
constexpr REFERENCE_TIME kMinQualityFrameTime = 100000;    // 10 ms
constexpr REFERENCE_TIME kMaxQualityFrameTime = 10000000;  // 1 s
constexpr LONGLONG kFullRate = 1000;  // a proportion of 1000: the receiver keeps up
constexpr REFERENCE_TIME kUnitsPerMs = 10000;
// A tick that does not come within this slack ends the wait by its time-out.
constexpr DWORD kTickSlackMs = 2;
// A slot far ahead (a stream time that starts later) is waited for in steps of this.
constexpr LONGLONG kLongestWaitMs = 1000;
// The stop flag keeps a late tick from running after timeKillEvent returned.
constexpr UINT kTimerFlags = TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS;
}  // namespace

REFERENCE_TIME PerformanceCounterNow() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Split so that the product never leaves 64 bits.
    const LONGLONG seconds = count.QuadPart / frequency;
    const LONGLONG rest = count.QuadPart % frequency;
    return seconds * 10000000 + rest * 10000000 / frequency;
}

QualityChange::Bound ScaleFrameTime(REFERENCE_TIME frameTime, LONG proportion,
                                    REFERENCE_TIME* scaled) {
    if (proportion <= 0) {
        *scaled = kMaxQualityFrameTime;
        return QualityChange::Bound::NoProportion;
    }
    // frameTime below 2^63 / 1000 keeps the product in range; beyond, it is
    // already far above the bound.
    if (frameTime > LLONG_MAX / kFullRate) {
        *scaled = kMaxQualityFrameTime;
        return frameTime / proportion * kFullRate > kMaxQualityFrameTime
                   ? QualityChange::Bound::TooBig
                   : QualityChange::Bound::None;
    }
    const REFERENCE_TIME value = frameTime * kFullRate / proportion;
    if (value > kMaxQualityFrameTime) {
        *scaled = kMaxQualityFrameTime;
        return QualityChange::Bound::TooBig;
    }
    if (value < kMinQualityFrameTime) {
        *scaled = kMinQualityFrameTime;
        return QualityChange::Bound::TooSmall;
    }
    *scaled = value;
    return QualityChange::Bound::None;
}

FramePacer::FramePacer(const MultimediaTimerApi* timerApi, PacerClockFunction clock)
    : FramePacer(timerApi, static_cast<PacerClock*>(nullptr)) {
    m_functionClock = FunctionClock(clock ? clock : PerformanceCounterNow);
}

FramePacer::FramePacer(const MultimediaTimerApi* timerApi, PacerClock* clock)
    : m_timerApi(timerApi),
      m_functionClock(PerformanceCounterNow),
      m_clock(clock ? clock : &m_functionClock) {
    // Unnamed: no other pin, in this process or another, can signal it.
    m_tickOwner.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_tickEvent.store(m_tickOwner.get());
    m_wakeEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_changeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

FramePacer::~FramePacer() {
    StopTimer();
    m_tickEvent.store(nullptr);
}

void FramePacer::Restart(REFERENCE_TIME frameTime) {
    {
        CAutoLock lock(&m_lock);
        m_schedule.Restart(frameTime);
        m_hasReleased = false;
    }
    // A wait of the run before looks at the new schedule.
    SignalChange();
}

void FramePacer::SetHeldByClock(bool held) {
    CAutoLock lock(&m_lock);
    m_schedule.SetHeldByClock(held);
}

void FramePacer::SetOnStreamGrid(bool on) {
    {
        CAutoLock lock(&m_lock);
        m_schedule.SetOnStreamGrid(on);
        m_hasReleased = false;
    }
    SignalChange();
}

void FramePacer::SetFrameTime(REFERENCE_TIME frameTime) {
    {
        CAutoLock lock(&m_lock);
        m_schedule.SetFrameTime(frameTime);
    }
    SignalChange();
}

void FramePacer::SignalChange() {
    if (m_changeEvent) SetEvent(m_changeEvent.get());
}

QualityChange FramePacer::ApplyQuality(const Quality& q) {
    CAutoLock lock(&m_lock);
    QualityChange change;
    REFERENCE_TIME scaled = 0;
    change.bound = ScaleFrameTime(m_schedule.FrameTime(), q.Proportion, &scaled);
    m_schedule.SetFrameTime(scaled);
    change.frameTime = m_schedule.FrameTime();
    if (q.Late > 0) {
        m_schedule.MoveLater(q.Late);
        change.moved = true;
    }
    change.nextStamp = m_schedule.NextStamp();
    SignalChange();
    return change;
}

HRESULT FramePacer::EnsureTimer(bool* made, UINT* madeId) {
    CAutoLock lock(&m_lock);
    if (m_timerId != 0) return S_OK;
    TIMECAPS caps = {};
    if (m_timerApi->getDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return E_FAIL;
    const UINT resolution = ChooseTimerResolution(caps);
    if (m_periodBegun == 0 && resolution != 0 &&
        m_timerApi->beginPeriod(resolution) == TIMERR_NOERROR)
        m_periodBegun = resolution;
    // Ticks as fine as the resolution: each one checks the schedule's due time.
    m_timerId = m_timerApi->setEvent(resolution, resolution, TimerCallback,
                                     reinterpret_cast<DWORD_PTR>(&m_tickEvent), kTimerFlags);
    if (m_timerId == 0 && m_periodBegun != 0) {
        m_timerApi->endPeriod(m_periodBegun);
        m_periodBegun = 0;
    }
    *made = true;
    *madeId = m_timerId;
    return S_OK;
}

UINT FramePacer::StopTimer() {
    CAutoLock lock(&m_lock);
    const UINT id = m_timerId;
    if (id != 0) m_timerApi->killEvent(id);
    m_timerId = 0;
    if (m_periodBegun != 0) {
        m_timerApi->endPeriod(m_periodBegun);
        m_periodBegun = 0;
    }
    SignalChange();
    return id;
}

FrameSlot FramePacer::BeginFrame() {
    CAutoLock lock(&m_lock);
    const REFERENCE_TIME now = m_clock->Now();
    const REFERENCE_TIME released = m_hasReleased ? m_released : now;
    m_hasReleased = false;
    return m_schedule.Begin(now, released);
}

void FramePacer::FinishFrame() {
    CAutoLock lock(&m_lock);
    m_released = m_clock->Now();
    m_hasReleased = true;
    m_schedule.Finish(m_released);
}

bool FramePacer::WaitForNextSlot() {
    if (!m_wakeEvent || !m_changeEvent) {
        // Without events to wait on, pace by sleeping alone.
        for (;;) {
            REFERENCE_TIME remaining;
            {
                CAutoLock lock(&m_lock);
                const REFERENCE_TIME now = m_clock->Now();
                remaining = m_schedule.NextDue(now) - now;
            }
            if (remaining <= 0) return true;
            Sleep(static_cast<DWORD>(
                std::min<LONGLONG>((remaining + kUnitsPerMs - 1) / kUnitsPerMs, kLongestWaitMs)));
        }
    }
    return WaitUntilDue();
}

bool FramePacer::WaitUntilDue() {
    for (;;) {
        REFERENCE_TIME remaining;
        bool ticking;
        {
            CAutoLock lock(&m_lock);
            const REFERENCE_TIME now = m_clock->Now();
            remaining = m_schedule.NextDue(now) - now;
            ticking = m_timerId != 0;
        }
        if (remaining <= 0) return true;
        // Bounded, so that a clock that moved (a stream started anew) is read again.
        const LONGLONG ms =
            std::min<LONGLONG>((remaining + kUnitsPerMs - 1) / kUnitsPerMs, kLongestWaitMs);
        HANDLE handles[3] = {m_wakeEvent.get(), m_changeEvent.get(), m_tickEvent.load()};
        DWORD count = 2;
        DWORD timeoutMs = static_cast<DWORD>(ms);
        if (ticking && ms <= 2 * static_cast<LONGLONG>(kTickSlackMs)) {
            // The last milliseconds: the timer's ticks end the wait close to the due time.
            count = 3;
            timeoutMs += kTickSlackMs;
        } else if (ticking) {
            // Far from due: the time-out, a little short of it; the ticks finish.
            timeoutMs -= kTickSlackMs;
        }
        if (WaitForMultipleObjects(count, handles, FALSE, timeoutMs) == WAIT_OBJECT_0) return false;
    }
}

void FramePacer::Interrupt() {
    if (m_wakeEvent) SetEvent(m_wakeEvent.get());
}

void FramePacer::ClearInterrupt() {
    if (m_wakeEvent) ResetEvent(m_wakeEvent.get());
}

REFERENCE_TIME FramePacer::FrameTime() const {
    CAutoLock lock(&m_lock);
    return m_schedule.FrameTime();
}

REFERENCE_TIME FramePacer::NextStamp() const {
    CAutoLock lock(&m_lock);
    return m_schedule.NextStamp();
}

UINT FramePacer::TimerId() const {
    CAutoLock lock(&m_lock);
    return m_timerId;
}
