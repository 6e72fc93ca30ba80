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

const DpiPlatform kRealDpiPlatform = {RealResolve};

}  // namespace

const DpiPlatform& RealDpiPlatform() {
    return kRealDpiPlatform;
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
