// The thread's awareness: per-monitor v2 where the system knows it, else
// per-monitor, and the previous context put back at the end of the scope.
#include "grabber/dpi_awareness.h"

namespace {

// The documented pseudo-handles of the two per-monitor contexts.
const DPI_AWARENESS_CONTEXT kPerMonitorV2 = reinterpret_cast<DPI_AWARENESS_CONTEXT>(-4);
const DPI_AWARENESS_CONTEXT kPerMonitor = reinterpret_cast<DPI_AWARENESS_CONTEXT>(-3);

DpiPlatform::SetThreadContextFn RealResolve() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return nullptr;
    return reinterpret_cast<DpiPlatform::SetThreadContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
}

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

// shcore stays loaded once looked up: the lookup is made once per process.
GetDpiForMonitorFn ResolveGetDpiForMonitor() {
    HMODULE shcore = GetModuleHandleW(L"shcore.dll");
    if (!shcore) shcore = LoadLibraryW(L"shcore.dll");
    if (!shcore) return nullptr;
    return reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
}

UINT RealMonitorDpi(HMONITOR monitor) {
    static const GetDpiForMonitorFn get = ResolveGetDpiForMonitor();
    UINT x = 0, y = 0;
    if (!get || !monitor || FAILED(get(monitor, kEffectiveDpi, &x, &y))) return 0;
    return x;
}

const DpiPlatform kRealDpiPlatform = {RealResolve, RealMonitorDpi};

// Scales past these are no monitor's: a wild answer must not blow the image up.
constexpr UINT kLowestDpi = 48, kHighestDpi = 960;
constexpr ULONGLONG kKeepMs = 1000;

}  // namespace

const DpiPlatform& RealDpiPlatform() {
    return kRealDpiPlatform;
}

double PointerDpiScale::At(POINT pointer, HMONITOR monitor, ULONGLONG now) {
    if (now - m_since >= kKeepMs) Forget();
    if (m_count == 0) m_since = now;
    if (m_havePointer && pointer.x == m_pointer.x && pointer.y == m_pointer.y) return m_scale;
    if (!monitor) monitor = MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST);
    const UINT dpi = DpiOf(monitor);
    m_pointer = pointer;
    m_havePointer = true;
    m_scale = static_cast<double>(dpi) / kBaseDpi;
    return m_scale;
}

void PointerDpiScale::Forget() {
    m_count = 0;
    m_havePointer = false;
}

UINT PointerDpiScale::DpiOf(HMONITOR monitor) {
    for (int i = 0; i < m_count; ++i) {
        if (m_entries[i].monitor == monitor) return m_entries[i].dpi;
    }
    const DpiPlatform& platform = m_platform ? *m_platform : RealDpiPlatform();
    UINT dpi = platform.monitorDpi && monitor ? platform.monitorDpi(monitor) : kBaseDpi;
    if (dpi == 0) dpi = kBaseDpi;
    if (dpi < kLowestDpi) dpi = kLowestDpi;
    if (dpi > kHighestDpi) dpi = kHighestDpi;
    // A full table starts again: more monitors than entries is rare.
    if (m_count == 4) m_count = 0;
    m_entries[m_count++] = {monitor, dpi};
    return dpi;
}

ScopedPhysicalPixels::ScopedPhysicalPixels(DpiPlatform::SetThreadContextFn set) : m_set(set) {
    if (!m_set) return;
    // The call answers the previous context, or null when it refuses the new one.
    m_previous = m_set(kPerMonitorV2);
    if (!m_previous) m_previous = m_set(kPerMonitor);
}

ScopedPhysicalPixels::~ScopedPhysicalPixels() {
    if (m_previous) m_set(m_previous);
}
