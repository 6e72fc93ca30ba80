// The multimedia-timer calls behind frame pacing, reachable through one table
// that a pacer is given, so that tests can make them fail. The timer callback
// only signals.
#pragma once

#include <windows.h>
#include <mmsystem.h>

struct MultimediaTimerApi {
    MMRESULT(WINAPI* getDevCaps)(LPTIMECAPS caps, UINT size);
    MMRESULT(WINAPI* beginPeriod)(UINT period);
    MMRESULT(WINAPI* endPeriod)(UINT period);
    MMRESULT(WINAPI* setEvent)
    (UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
    MMRESULT(WINAPI* killEvent)(UINT id);
};

// The real winmm entries.
const MultimediaTimerApi& RealTimerApi();

// The finest resolution the system offers, but not below 1 ms.
UINT ChooseTimerResolution(const TIMECAPS& caps);

// The periodic timer's callback. user: address of a std::atomic<HANDLE> holding
// the event to signal (read afresh at every tick), or 0.
void CALLBACK TimerCallback(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
