// The multimedia-timer seam and the frame timer's callback. The callback never
// does anything but SetEvent: it runs on the system's timer thread.
#include "filter/frame_timer.h"

#include <algorithm>
#include <atomic>

const MultimediaTimerApi& RealTimerApi() {
    static const MultimediaTimerApi kReal = {timeGetDevCaps, timeBeginPeriod, timeEndPeriod,
                                             timeSetEvent, timeKillEvent};
    return kReal;
}

UINT ChooseTimerResolution(const TIMECAPS& caps) {
    return std::min(std::max(caps.wPeriodMin, 1u), caps.wPeriodMax);
}

void CALLBACK TimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    if (!user) return;
    HANDLE event = reinterpret_cast<std::atomic<HANDLE>*>(user)->load(std::memory_order_acquire);
    if (event) SetEvent(event);
}
