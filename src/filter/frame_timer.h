// The multimedia-timer calls behind the pin's frame pacing, reachable through one
// table so that tests can make them fail. The timer callback only signals.
#pragma once

#include <windows.h>
#include <mmsystem.h>

struct MultimediaTimerApi {
    MMRESULT(WINAPI* getDevCaps)(LPTIMECAPS caps, UINT size);
    MMRESULT(WINAPI* beginPeriod)(UINT period);
    MMRESULT(WINAPI* setEvent)(UINT delay, UINT resolution, LPTIMECALLBACK callback,
                               DWORD_PTR user, UINT flags);
    MMRESULT(WINAPI* killEvent)(UINT id);
};

// What the pin calls; winmm's functions unless a test swapped an entry.
extern MultimediaTimerApi g_timerApi;
// The real winmm entries, for tests to restore.
MultimediaTimerApi RealTimerApi();

// The finest resolution the system offers, but not below 1 ms.
UINT ChooseTimerResolution(const TIMECAPS& caps);

// The periodic timer's callback. user: address of a std::atomic<HANDLE> holding
// the event to signal (read afresh at every tick), or 0.
void CALLBACK TimerCallback(UINT id, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
