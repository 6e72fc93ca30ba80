// The table of up to four monitors with their DirectDraw objects and primary
// surfaces, shared by every grabber of its owner. Lends its objects without adding a
// reference; borrowers never release them. Every operation is serialised by the
// table's own lock. Does no work before its first use.
#pragma once

#include <windows.h>

#include <ddraw.h>

#include <vector>

#include "common/critsec.h"

constexpr LONG kMaxMonitors = 4;

struct MonitorEntry {
    HMONITOR monitor;
    IDirectDraw* directDraw;  // owned by the table: one reference
};

using PFN_MonitorFromWindow = HMONITOR(WINAPI*)(HWND, DWORD);
using PFN_GetMonitorInfoA = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);

// The platform calls of the table, so that tests can stage displays no machine here
// has.
struct MonitorPlatform {
    // DirectDrawEnumerateExA, with ddraw.dll loaded for the call; DDERR_GENERIC
    // when the library or the entry point is missing.
    HRESULT (*enumerateDevices)(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
    HRESULT(WINAPI* directDrawCreate)(GUID* guid, LPDIRECTDRAW* out, IUnknown* outer);
    // An entry point of a freshly loaded user32.dll, or null.
    FARPROC (*resolveUser32)(const char* name);
};

// The real calls.
const MonitorPlatform& RealMonitorPlatform();

// Filled lazily by DirectDraw device enumeration, emptied when its use count falls
// to zero. Never releases an object while its use count is above zero, and never
// holds more than four rows. Destroying it releases nothing: at module unload the
// objects still listed are left to the process.
class MonitorCtrl {
public:
    explicit MonitorCtrl(const MonitorPlatform& platform = RealMonitorPlatform());
    virtual ~MonitorCtrl();
    MonitorCtrl(const MonitorCtrl&) = delete;
    MonitorCtrl& operator=(const MonitorCtrl&) = delete;

    // The table's lock: recursive, so a caller may hold it across several operations
    // that must see one state of the table (ScreenGrabber::SelectDisplay does). Taken
    // under a pin's stream lock, never the other way round.
    CCritSec& Lock() { return m_lock; }

    void AcquireMonitors();
    void ReleaseMonitors();
    // 1 when the enumeration ran, 0 when it failed.
    int EnumerateMonitors();
    // The lookups: 0 on success, 1 on failure (outputs untouched).
    int GetFirstMonitor(IDirectDraw** directDraw);
    int GetCurrentPrimarySurface(IDirectDrawSurface** surface);
    int FindMonitorForRect(const RECT* rect, IDirectDraw** directDraw);
    int GetMonitorRect(IDirectDraw* directDraw, RECT* rect);

    // A display change: the rows are set aside (their objects stay alive for the
    // borrowers that still use them, until the use count falls to zero) and the
    // next lookup enumerates anew. Once per serial of the display watch, however
    // many grabbers report it; each refresh adds one to Generation(), which
    // grabbers compare to know they must select their display again.
    void RefreshFor(LONG displaySerial);
    LONG Generation();
    LONG RetiredCount();

    // Resolves the two USER entry points again through the platform. The first
    // lookup resolves them by itself; tests that change what user32 offers call it.
    void ResolveMonitorFunctions();

    // State, for diagnostics and the tests; take Lock() to read several at once.
    LONG Count();
    MonitorEntry Row(LONG index);
    IDirectDrawSurface* PrimarySurface(LONG index);
    LONG CurrentMonitor();
    LONG UseCount();

private:
    static BOOL CALLBACK EnumerateCallback(GUID* guid, LPSTR description, LPSTR driver,
                                           LPVOID context, HMONITOR monitor);
    BOOL AddDevice(GUID* guid, HMONITOR monitor);
    // Resolves the USER entry points on first use; true when both are there.
    bool HaveUserFunctions();
    bool ReadMonitorRect(HMONITOR monitor, RECT* rect);

    const MonitorPlatform m_platform;
    CCritSec m_lock;
    bool m_userResolved = false;                               // guarded by m_lock
    PFN_MonitorFromWindow m_monitorFromWindow = nullptr;       // guarded by m_lock
    PFN_GetMonitorInfoA m_getMonitorInfoA = nullptr;           // guarded by m_lock
    MonitorEntry m_monitors[kMaxMonitors] = {};                // guarded by m_lock
    IDirectDrawSurface* m_primarySurfaces[kMaxMonitors] = {};  // guarded by m_lock; owned
    LONG m_monitorCount = 0;                                   // guarded by m_lock
    LONG m_currentMonitor = 0;                                 // guarded by m_lock
    LONG m_monitorUseCount = 0;                                // guarded by m_lock
    LONG m_generation = 0;                                     // guarded by m_lock
    LONG m_refreshedSerial = 0;                                // guarded by m_lock
    // Objects of rows set aside by a refresh, released with the last use.
    std::vector<IUnknown*> m_retired;  // guarded by m_lock
};
