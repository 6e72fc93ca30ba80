// Physical pixels for the grab whatever DPI awareness the host process
// declared: while a ScopedPhysicalPixels lives, its thread is per-monitor DPI
// aware, so desktop rectangles, monitor sizes and the pointer are in physical
// pixels and a 150 % screen is read whole. Windows before 10 (1607) have no
// thread awareness; there the scope does nothing.
#pragma once

#include <windows.h>

// The awareness call, looked up at run time: the module still loads where
// user32 lacks it.
struct DpiPlatform {
    using SetThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // SetThreadDpiAwarenessContext, or null.
    SetThreadContextFn (*resolve)();
};
const DpiPlatform& RealDpiPlatform();

class ScopedPhysicalPixels {
public:
    // set: what DpiPlatform::resolve gave (null: nothing to do).
    explicit ScopedPhysicalPixels(DpiPlatform::SetThreadContextFn set);
    ~ScopedPhysicalPixels();
    ScopedPhysicalPixels(const ScopedPhysicalPixels&) = delete;
    ScopedPhysicalPixels& operator=(const ScopedPhysicalPixels&) = delete;

    // True when the thread was made per-monitor aware.
    bool Active() const { return m_previous != nullptr; }

private:
    const DpiPlatform::SetThreadContextFn m_set;
    DPI_AWARENESS_CONTEXT m_previous = nullptr;
};
