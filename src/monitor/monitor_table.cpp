// The monitor table: filled lazily by DirectDraw device enumeration, emptied when
// its use count falls to zero. Never releases an object while its use count is above
// zero, and never holds more than four rows.
#include "monitor/monitor_table.h"

#include <cstdint>

namespace {

// GetFirstMonitor, GetCurrentPrimarySurface and FindMonitorForRect each run the device enumeration
// again under m_lock, and AddDevice appends a row for a monitor it has not met yet.
// GetFirstMonitor and FindMonitorForRect record their choice in m_currentMonitor, which decides
// the surface GetCurrentPrimarySurface lends. Borrowers bracket their use with AcquireMonitors and
// ReleaseMonitors. RefreshFor moves the rows to m_retired instead of releasing them, so pointers
// already lent outlive a display change.
constexpr DWORD kMonitorInfoSize = 40;

HRESULT RealEnumerateDevices(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
    HMODULE ddraw = LoadLibraryW(L"ddraw.dll");
    if (!ddraw) return DDERR_GENERIC;
    auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(
        reinterpret_cast<void*>(GetProcAddress(ddraw, "DirectDrawEnumerateExA")));
    HRESULT hr = enumerate ? enumerate(callback, context, flags) : DDERR_GENERIC;
    // The callback runs synchronously inside enumerate, so the library is given back only once the
    // last device has been reported.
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

const MonitorPlatform kRealPlatform = {RealEnumerateDevices, DirectDrawCreate, RealResolveUser32};

}  // namespace

static_assert(sizeof(DDSURFACEDESC) == (sizeof(void*) == 8 ? 120 : 108),
              "DDSURFACEDESC holds a surface pointer: 120 bytes in 64-bit, 108 in 32-bit");
static_assert(sizeof(MONITORINFO) == kMonitorInfoSize, "MONITORINFO is 40 bytes");

const MonitorPlatform& RealMonitorPlatform() {
    return kRealPlatform;
}

MonitorCtrl::MonitorCtrl(const MonitorPlatform& platform) : m_platform(platform) {}

MonitorCtrl::~MonitorCtrl() = default;

void MonitorCtrl::ResolveMonitorFunctions() {
    CAutoLock lock(&m_lock);
    m_monitorFromWindow = reinterpret_cast<PFN_MonitorFromWindow>(
        reinterpret_cast<void*>(m_platform.resolveUser32("MonitorFromWindow")));
    m_getMonitorInfoA = reinterpret_cast<PFN_GetMonitorInfoA>(
        reinterpret_cast<void*>(m_platform.resolveUser32("GetMonitorInfoA")));
    // Set even when a name was not found: HaveUserFunctions then keeps answering false without
    // another search, until ResolveMonitorFunctions is called directly.
    m_userResolved = true;
}

bool MonitorCtrl::HaveUserFunctions() {
    if (!m_userResolved) ResolveMonitorFunctions();
    return m_monitorFromWindow && m_getMonitorInfoA;
}

// Callers check m_getMonitorInfoA beforehand, as it is called here without a test. On failure rect
// keeps its old value.
bool MonitorCtrl::ReadMonitorRect(HMONITOR monitor, RECT* rect) {
    MONITORINFO info = {};
    info.cbSize = kMonitorInfoSize;
    if (!m_getMonitorInfoA(monitor, &info)) return false;
    *rect = info.rcMonitor;
    return true;
}

BOOL CALLBACK MonitorCtrl::EnumerateCallback(GUID* guid, LPSTR, LPSTR, LPVOID context,
                                             HMONITOR monitor) {
    return static_cast<MonitorCtrl*>(context)->AddDevice(guid, monitor);
}

// Runs on the enumerating thread, inside EnumerateMonitors and so under m_lock.
BOOL MonitorCtrl::AddDevice(GUID* guid, HMONITOR monitor) {
    // Tested before the duplicate search, so once four rows exist a repeated enumeration stops at
    // its first device.
    if (m_monitorCount >= kMaxMonitors) return DDENUMRET_CANCEL;
    // The lookups never enumerate without them; a direct EnumerateMonitors must not
    // call through null either.
    if (!HaveUserFunctions()) return DDENUMRET_CANCEL;
    // The primary display driver comes without a monitor handle.
    if (!monitor) monitor = m_monitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
    // Every lookup enumerates again, so known monitors must be skipped or each call would add them
    // once more. The null handle is replaced before this: if it resolved to A, a later device that
    // also reports A gets no second row.
    for (LONG i = 0; i < m_monitorCount; ++i) {
        if (m_monitors[i].monitor == monitor) return DDENUMRET_OK;
    }
    MONITORINFO info = {};
    info.cbSize = kMonitorInfoSize;
    // Only the success counts, the contents of info are not used. A handle that cannot be queried
    // is dropped before a DirectDraw object exists, so there is nothing to undo.
    if (!m_getMonitorInfoA(monitor, &info)) return DDENUMRET_OK;

    IDirectDraw* directDraw = nullptr;
    if (FAILED(m_platform.directDrawCreate(guid, &directDraw, nullptr)) || !directDraw) {
        return DDENUMRET_OK;
    }
    const LONG row = m_monitorCount;
    m_monitors[row].monitor = monitor;
    m_monitors[row].directDraw = directDraw;
    // DirectDraw wants the cooperative level set before a surface is created. If either step fails
    // the row still stays, with a null surface: its DirectDraw object can be lent, while
    // GetCurrentPrimarySurface answers 1 for it.
    if (directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL) == DD_OK) {
        DDSURFACEDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS;
        desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        IDirectDrawSurface* surface = nullptr;
        if (directDraw->CreateSurface(&desc, &surface, nullptr) == DD_OK) {
            m_primarySurfaces[row] = surface;
        }
    }
    ++m_monitorCount;
    return DDENUMRET_OK;
}

void MonitorCtrl::AcquireMonitors() {
    CAutoLock lock(&m_lock);
    ++m_monitorUseCount;
}

void MonitorCtrl::ReleaseMonitors() {
    CAutoLock lock(&m_lock);
    if (--m_monitorUseCount > 0) return;
    for (LONG i = 0; i < m_monitorCount; ++i) {
        // Each slot is cleared as it is released, because Row and PrimarySurface can read any of
        // the four slots whatever m_monitorCount says, and would otherwise hand out dead pointers.
        if (m_primarySurfaces[i]) {
            m_primarySurfaces[i]->Release();
            m_primarySurfaces[i] = nullptr;
        }
        if (m_monitors[i].directDraw) {
            m_monitors[i].monitor = nullptr;
            m_monitors[i].directDraw->Release();
            m_monitors[i].directDraw = nullptr;
        }
    }
    m_monitorCount = 0;
    // RefreshFor queued each surface ahead of its DirectDraw object, so going front to back keeps
    // that release order.
    for (IUnknown* object : m_retired) object->Release();
    m_retired.clear();
}

void MonitorCtrl::RefreshFor(LONG displaySerial) {
    CAutoLock lock(&m_lock);
    // m_refreshedSerial starts at 0, like the display watch's serial, so the rows stay put until a
    // first change. If three grabbers then report serial 1, the first call raises the generation
    // from 0 to 1 and the other two return here.
    if (displaySerial == m_refreshedSerial) return;
    m_refreshedSerial = displaySerial;
    for (LONG i = 0; i < m_monitorCount; ++i) {
        // Surfaces before their DirectDraw object, as ReleaseMonitors does.
        if (m_primarySurfaces[i]) m_retired.push_back(m_primarySurfaces[i]);
        // The table's reference moves into m_retired with the pointer, so no AddRef is needed and
        // clearing the slot below loses nothing.
        if (m_monitors[i].directDraw) m_retired.push_back(m_monitors[i].directDraw);
        m_primarySurfaces[i] = nullptr;
        m_monitors[i] = {};
    }
    m_monitorCount = 0;
    m_currentMonitor = 0;
    ++m_generation;
}

LONG MonitorCtrl::Generation() {
    CAutoLock lock(&m_lock);
    return m_generation;
}

// Counts objects and not rows: two rows set aside with their surfaces give 4.
LONG MonitorCtrl::RetiredCount() {
    CAutoLock lock(&m_lock);
    return static_cast<LONG>(m_retired.size());
}

// Success is 1 here but 0 in the lookups, hence their !EnumerateMonitors() tests. A run that added
// no row still succeeds, which is why GetFirstMonitor checks the count as well.
int MonitorCtrl::EnumerateMonitors() {
    CAutoLock lock(&m_lock);
    HRESULT hr =
        m_platform.enumerateDevices(EnumerateCallback, this, DDENUM_ATTACHEDSECONDARYDEVICES);
    return hr == DD_OK ? 1 : 0;
}

int MonitorCtrl::GetFirstMonitor(IDirectDraw** directDraw) {
    CAutoLock lock(&m_lock);
    if (!directDraw || !HaveUserFunctions() || !EnumerateMonitors()) return 1;
    if (m_monitorCount == 0) return 1;
    *directDraw = m_monitors[0].directDraw;
    m_currentMonitor = 0;
    return 0;
}

int MonitorCtrl::GetCurrentPrimarySurface(IDirectDrawSurface** surface) {
    CAutoLock lock(&m_lock);
    if (!surface || !HaveUserFunctions() || !EnumerateMonitors()) return 1;
    // The bound is the array size and not the row count; an unused slot holds null and is caught
    // by the test below.
    if (m_currentMonitor < 0 || m_currentMonitor >= kMaxMonitors) return 1;
    IDirectDrawSurface* current = m_primarySurfaces[m_currentMonitor];
    if (!current) return 1;
    *surface = current;
    return 0;
}

int MonitorCtrl::FindMonitorForRect(const RECT* rect, IDirectDraw** directDraw) {
    CAutoLock lock(&m_lock);
    if (!rect || !directDraw || !HaveUserFunctions() || !EnumerateMonitors()) return 1;
    // Points one pixel inside the corners, in 64 bits so that extreme edges cannot
    // overflow; a point outside the LONG range lies on no monitor.
    const int64_t x1 = int64_t{rect->left} + 1, y1 = int64_t{rect->top} + 1;
    // On a monitor of 0,0 to 1920,1080 the full rectangle gives the points 1,1 and 1919,1079, both
    // inside. With a right edge of 1921 the second point has x = 1920, which fails x < r.right.
    const int64_t x2 = int64_t{rect->right} - 1, y2 = int64_t{rect->bottom} - 1;
    auto inside = [](const RECT& r, int64_t x, int64_t y) {
        return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
    };
    for (LONG i = 0; i < m_monitorCount; ++i) {
        RECT monitorRect;
        // A monitor that no longer answers is passed over, so the remaining rows still get their
        // chance.
        if (!ReadMonitorRect(m_monitors[i].monitor, &monitorRect)) continue;
        if (inside(monitorRect, x1, y1) && inside(monitorRect, x2, y2)) {
            *directDraw = m_monitors[i].directDraw;
            // Changed only on a match; a failed search leaves the earlier selection in force.
            m_currentMonitor = i;
            return 0;
        }
    }
    return 1;
}

// Looks only at the present rows and does not enumerate. An object set aside by RefreshFor is
// therefore no longer found and gives 1, even though it is still alive.
int MonitorCtrl::GetMonitorRect(IDirectDraw* directDraw, RECT* rect) {
    CAutoLock lock(&m_lock);
    if (!directDraw || !rect) return 1;
    for (LONG i = 0; i < m_monitorCount; ++i) {
        if (m_monitors[i].directDraw != directDraw) continue;
        // A row exists only when the USER functions were there to fill it.
        RECT monitorRect;
        if (!m_getMonitorInfoA || !ReadMonitorRect(m_monitors[i].monitor, &monitorRect)) {
            return 1;
        }
        *rect = monitorRect;
        return 0;
    }
    return 1;
}

LONG MonitorCtrl::Count() {
    CAutoLock lock(&m_lock);
    return m_monitorCount;
}

// An unused slot within the four comes back as nulls, like an index out of range. The copy carries
// no reference of its own.
MonitorEntry MonitorCtrl::Row(LONG index) {
    CAutoLock lock(&m_lock);
    if (index < 0 || index >= kMaxMonitors) return {};
    return m_monitors[index];
}

IDirectDrawSurface* MonitorCtrl::PrimarySurface(LONG index) {
    CAutoLock lock(&m_lock);
    if (index < 0 || index >= kMaxMonitors) return nullptr;
    return m_primarySurfaces[index];
}

LONG MonitorCtrl::CurrentMonitor() {
    CAutoLock lock(&m_lock);
    return m_currentMonitor;
}

LONG MonitorCtrl::UseCount() {
    CAutoLock lock(&m_lock);
    return m_monitorUseCount;
}
