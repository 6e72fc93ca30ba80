// The process-wide table of up to four monitors with their DirectDraw objects and
// primary surfaces. Lends its objects without adding a reference; borrowers never
// release them. Every operation is serialised by one process-wide lock.
#pragma once

#include <windows.h>

#include <ddraw.h>

#include "baseclasses/critsec.h"

constexpr LONG kMaxMonitors = 4;

struct MonitorEntry {
    HMONITOR monitor;
    IDirectDraw* directDraw;  // owned by the table: one reference
};

using PFN_MonitorFromWindow = HMONITOR(WINAPI*)(HWND, DWORD);
using PFN_GetMonitorInfoA = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);

// Resolves the USER monitor functions when the module is loaded. Holds no data.
class MonitorCtrl {
public:
    MonitorCtrl();
    virtual ~MonitorCtrl();
};

extern MonitorCtrl g_monitorCtrl;

extern PFN_MonitorFromWindow g_pfnMonitorFromWindow;
extern PFN_GetMonitorInfoA g_pfnGetMonitorInfoA;
extern MonitorEntry g_monitors[kMaxMonitors];
extern IDirectDrawSurface* g_primarySurfaces[kMaxMonitors];  // owned, parallel to g_monitors
extern LONG g_monitorCount;
extern LONG g_currentMonitor;
extern LONG g_monitorUseCount;

// The platform calls of the table, replaceable so that tests can stage displays no
// machine here has. Production code never changes it.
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
// The calls in use; tests assign fields and restore RealMonitorPlatform() afterwards.
extern MonitorPlatform g_monitorPlatform;

// What MonitorCtrl's constructor does: resolves the two USER entry points through
// g_monitorPlatform.resolveUser32 into g_pfnMonitorFromWindow and g_pfnGetMonitorInfoA.
void ResolveMonitorFunctions();

// The table's lock: recursive, so a caller may hold it across several operations
// that must see one state of the table (ScreenGrabber::SelectDisplay does).
CCritSec& MonitorTableLock();

void AcquireMonitors();
void ReleaseMonitors();
// 1 when the enumeration ran, 0 when it failed.
int EnumerateMonitors();
// The lookups: 0 on success, 1 on failure (outputs untouched).
int GetFirstMonitor(IDirectDraw** directDraw);
int GetCurrentPrimarySurface(IDirectDrawSurface** surface);
int FindMonitorForRect(const RECT* rect, IDirectDraw** directDraw);
int GetMonitorRect(IDirectDraw* directDraw, RECT* rect);
