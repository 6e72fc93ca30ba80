// The multimedia-timer seam and the frame timer's callback. The callback never
// does anything but SetEvent: it runs on the system's timer thread.
#include "filter/frame_timer.h"

#include <algorithm>
#include <atomic>

MultimediaTimerApi RealTimerApi() {
    return {timeGetDevCaps, timeBeginPeriod, timeSetEvent, timeKillEvent};
}

MultimediaTimerApi g_timerApi = RealTimerApi();

UINT ChooseTimerResolution(const TIMECAPS& caps) {
    return std::min(std::max(caps.wPeriodMin, 1u), caps.wPeriodMax);
}

void CALLBACK TimerCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    if (!user) return;
    HANDLE event = reinterpret_cast<std::atomic<HANDLE>*>(user)->load(std::memory_order_acquire);
    if (event) SetEvent(event);
}
