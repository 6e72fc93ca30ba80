// The monitor table: filled lazily by DirectDraw device enumeration, emptied when
// its use count falls to zero. Never releases an object while its use count is above
// zero, and never holds more than four rows.
#include "monitor/monitor_table.h"

#include <cstdint>

namespace {

constexpr DWORD kMonitorInfoSize = 40;

HRESULT RealEnumerateDevices(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
    HMODULE ddraw = LoadLibraryW(L"ddraw.dll");
    if (!ddraw) return DDERR_GENERIC;
    auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(
        reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawEnumerateExA")));
    HRESULT hr = enumerate ? enumerate(callback, context, flags) : DDERR_GENERIC;
    FreeLibrary(ddraw);
    return hr;
}

FARPROC RealResolveUser32(const char* name) {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) return nullptr;
    FARPROC address = GetProcAddress(user32, name);
    // The module links user32 directly, so the library stays loaded and the
    // address stays valid after this reference is given back.
    FreeLibrary(user32);
    return address;
}

const MonitorPlatform kRealPlatform = {RealEnumerateDevices, DirectDrawCreate,
                                       RealResolveUser32};

bool HaveUserFunctions() { return g_pfnMonitorFromWindow && g_pfnGetMonitorInfoA; }

bool ReadMonitorRect(HMONITOR monitor, RECT* rect) {
    MONITORINFO info = {};
    info.cbSize = kMonitorInfoSize;
    if (!g_pfnGetMonitorInfoA(monitor, &info)) return false;
    *rect = info.rcMonitor;
    return true;
}

BOOL CALLBACK EnumerateMonitorsCallback(GUID* guid, LPSTR, LPSTR, LPVOID, HMONITOR monitor) {
    if (g_monitorCount >= kMaxMonitors) return DDENUMRET_CANCEL;
    // The lookups never enumerate without them; a direct EnumerateMonitors must not
    // call through null either.
    if (!HaveUserFunctions()) return DDENUMRET_CANCEL;
    // The primary display driver comes without a monitor handle.
    if (!monitor) monitor = g_pfnMonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
    for (LONG i = 0; i < g_monitorCount; ++i) {
        if (g_monitors[i].monitor == monitor) return DDENUMRET_OK;
    }
    MONITORINFO info = {};
    info.cbSize = kMonitorInfoSize;
    if (!g_pfnGetMonitorInfoA(monitor, &info)) return DDENUMRET_OK;

    IDirectDraw* directDraw = nullptr;
    if (FAILED(g_monitorPlatform.directDrawCreate(guid, &directDraw, nullptr)) || !directDraw) {
        return DDENUMRET_OK;
    }
    const LONG row = g_monitorCount;
    g_monitors[row].monitor = monitor;
    g_monitors[row].directDraw = directDraw;
    if (directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL) == DD_OK) {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface* surface = nullptr;
        if (directDraw->CreateSurface(&desc, &surface, nullptr) == DD_OK) {
            g_primarySurfaces[row] = surface;
        }
    }
    ++g_monitorCount;
    return DDENUMRET_OK;
}

}  // namespace

static_assert(sizeof(DDSURFACEDESC) == 120, "DirectDraw records carry their 64-bit sizes");
static_assert(sizeof(MONITORINFO) == kMonitorInfoSize, "MONITORINFO is 40 bytes");

PFN_MonitorFromWindow g_pfnMonitorFromWindow = nullptr;
PFN_GetMonitorInfoA g_pfnGetMonitorInfoA = nullptr;
MonitorEntry g_monitors[kMaxMonitors] = {};
IDirectDrawSurface* g_primarySurfaces[kMaxMonitors] = {};
LONG g_monitorCount = 0;
LONG g_currentMonitor = 0;
LONG g_monitorUseCount = 0;
MonitorPlatform g_monitorPlatform = kRealPlatform;

const MonitorPlatform& RealMonitorPlatform() { return kRealPlatform; }

CCritSec& MonitorTableLock() {
    static CCritSec lock;
    return lock;
}

void ResolveMonitorFunctions() {
    CAutoLock lock(&MonitorTableLock());
    g_pfnMonitorFromWindow = reinterpret_cast<PFN_MonitorFromWindow>(
        reinterpret_cast<void*>(g_monitorPlatform.resolveUser32("MonitorFromWindow")));
    g_pfnGetMonitorInfoA = reinterpret_cast<PFN_GetMonitorInfoA>(
        reinterpret_cast<void*>(g_monitorPlatform.resolveUser32("GetMonitorInfoA")));
}

MonitorCtrl::MonitorCtrl() { ResolveMonitorFunctions(); }

MonitorCtrl::~MonitorCtrl() = default;

MonitorCtrl g_monitorCtrl;

void AcquireMonitors() {
    CAutoLock lock(&MonitorTableLock());
    ++g_monitorUseCount;
}

void ReleaseMonitors() {
    CAutoLock lock(&MonitorTableLock());
    if (--g_monitorUseCount > 0) return;
    for (LONG i = 0; i < g_monitorCount; ++i) {
        if (g_primarySurfaces[i]) {
            g_primarySurfaces[i]->Release();
            g_primarySurfaces[i] = nullptr;
        }
        if (g_monitors[i].directDraw) {
            g_monitors[i].monitor = nullptr;
            g_monitors[i].directDraw->Release();
            g_monitors[i].directDraw = nullptr;
        }
    }
    g_monitorCount = 0;
}

int EnumerateMonitors() {
    CAutoLock lock(&MonitorTableLock());
    HRESULT hr = g_monitorPlatform.enumerateDevices(EnumerateMonitorsCallback, nullptr,
                                                    DDENUM_ATTACHEDSECONDARYDEVICES);
    return hr == DD_OK ? 1 : 0;
}

int GetFirstMonitor(IDirectDraw** directDraw) {
    CAutoLock lock(&MonitorTableLock());
    if (!directDraw || !HaveUserFunctions() || !EnumerateMonitors()) return 1;
    if (g_monitorCount == 0) return 1;
    *directDraw = g_monitors[0].directDraw;
    g_currentMonitor = 0;
    return 0;
}

int GetCurrentPrimarySurface(IDirectDrawSurface** surface) {
    CAutoLock lock(&MonitorTableLock());
    if (!surface || !HaveUserFunctions() || !EnumerateMonitors()) return 1;
    if (g_currentMonitor < 0 || g_currentMonitor >= kMaxMonitors) return 1;
    IDirectDrawSurface* current = g_primarySurfaces[g_currentMonitor];
    if (!current) return 1;
    *surface = current;
    return 0;
}

int FindMonitorForRect(const RECT* rect, IDirectDraw** directDraw) {
    CAutoLock lock(&MonitorTableLock());
    if (!rect || !directDraw || !HaveUserFunctions() || !EnumerateMonitors()) return 1;
    // Points one pixel inside the corners, in 64 bits so that extreme edges cannot
    // overflow; a point outside the LONG range lies on no monitor.
    const int64_t x1 = int64_t{rect->left} + 1, y1 = int64_t{rect->top} + 1;
    const int64_t x2 = int64_t{rect->right} - 1, y2 = int64_t{rect->bottom} - 1;
    auto inside = [](const RECT& r, int64_t x, int64_t y) {
        return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
    };
    for (LONG i = 0; i < g_monitorCount; ++i) {
        RECT monitorRect;
        if (!ReadMonitorRect(g_monitors[i].monitor, &monitorRect)) continue;
        if (inside(monitorRect, x1, y1) && inside(monitorRect, x2, y2)) {
            *directDraw = g_monitors[i].directDraw;
            g_currentMonitor = i;
            return 0;
        }
    }
    return 1;
}

int GetMonitorRect(IDirectDraw* directDraw, RECT* rect) {
    CAutoLock lock(&MonitorTableLock());
    if (!directDraw || !rect) return 1;
    for (LONG i = 0; i < g_monitorCount; ++i) {
        if (g_monitors[i].directDraw != directDraw) continue;
        // A row exists only when the USER functions were there to fill it.
        RECT monitorRect;
        if (!g_pfnGetMonitorInfoA || !ReadMonitorRect(g_monitors[i].monitor, &monitorRect)) {
            return 1;
        }
        *rect = monitorRect;
        return 0;
    }
    return 1;
}
