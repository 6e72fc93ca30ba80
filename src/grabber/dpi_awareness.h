// Physical pixels for the grab whatever DPI awareness the host process
// declared: while a ScopedPhysicalPixels lives, its thread is per-monitor DPI
// aware, so desktop rectangles, monitor sizes and the pointer are in physical
// pixels and a 150 % screen is read whole. Windows before 10 (1607) have no
// thread awareness; there the scope does nothing.
#pragma once

#include <windows.h>

// The awareness call and a monitor's DPI, looked up at run time: the module
// still loads where user32 or shcore lacks them.
struct DpiPlatform {
    using SetThreadContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // SetThreadDpiAwarenessContext, or null.
    SetThreadContextFn (*resolve)();
    // The effective DPI of a monitor as a per-monitor aware thread sees it; 0 when
    // it cannot be had. Null: every monitor at 96.
    UINT (*monitorDpi)(HMONITOR monitor);
};
const DpiPlatform& RealDpiPlatform();

// The DPI every scale is counted from (100 %).
constexpr UINT kBaseDpi = 96;

// The scale of the monitor under the pointer (its DPI over 96), for the cursor
// image. A monitor's DPI is asked once and kept until Forget or until a second
// passed (a scale changed in the settings moves no display serial); the same
// pointer as the last call costs no display call at all.
class PointerDpiScale {
public:
    explicit PointerDpiScale(const DpiPlatform* platform) : m_platform(platform) {}
    // monitor: the one holding the pointer when the caller knows it (from its
    // display layout), else null and it is asked of the system. now: milliseconds
    // of a steady clock.
    double At(POINT pointer, HMONITOR monitor, ULONGLONG now);
    void Forget();

private:
    struct Entry {
        HMONITOR monitor;
        UINT dpi;
    };
    UINT DpiOf(HMONITOR monitor);

    const DpiPlatform* m_platform;
    Entry m_entries[4] = {};
    int m_count = 0;
    ULONGLONG m_since = 0;
    bool m_havePointer = false;
    POINT m_pointer = {};
    double m_scale = 1.0;
};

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
