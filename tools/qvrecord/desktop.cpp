/*
 * Takes a snapshot of the monitors and the virtual screen through USER, then picks a rectangle
 * from it or prints it as a list. The enumeration callback appends to the vector in the order the
 * system reports, and the list numbers from 1 in that order, so monitor N is element N - 1.
 * Nothing is cached: each query asks the system again.
 */
#include "desktop.h"

#include <sstream>

namespace {

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto* monitors = reinterpret_cast<std::vector<MonitorDesc>*>(context);
    MONITORINFOEXW info = {};
    // The size must be set before the call; it tells GetMonitorInfoW that the larger structure
    // with szDevice is wanted.
    info.cbSize = sizeof(info);
    // Returning FALSE would end the enumeration, so a monitor that cannot be read is only left
    // out.
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    monitors->push_back(
        {info.rcMonitor, (info.dwFlags & MONITORINFOF_PRIMARY) != 0, info.szDevice});
    return TRUE;
}

}  // namespace

DesktopLayout QueryDesktopLayout() {
    DesktopLayout desktop;
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&desktop.monitors));
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    desktop.virtualScreen = {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                             y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return desktop;
}

RECT PrimaryRect(const DesktopLayout& desktop) {
    for (const MonitorDesc& m : desktop.monitors)
        if (m.primary) return m.rect;
    return desktop.virtualScreen;
}

std::wstring DescribeMonitors(const DesktopLayout& desktop) {
    std::wostringstream out;
    int n = 1;
    int primary = 0;
    for (const MonitorDesc& m : desktop.monitors) {
        if (m.primary && !primary) primary = n;
        out << n++ << L": " << m.rect.left << L',' << m.rect.top << L',' << m.rect.right << L','
            << m.rect.bottom << L" (" << (m.rect.right - m.rect.left) << L'x'
            << (m.rect.bottom - m.rect.top) << L')' << (m.primary ? L" primary" : L"") << L' '
            << m.device << L'\n';
    }
    if (primary) out << L"0: the primary, whichever number it has (now " << primary << L")\n";
    const RECT& v = desktop.virtualScreen;
    out << L"desktop: " << v.left << L',' << v.top << L',' << v.right << L',' << v.bottom << L" ("
        << (v.right - v.left) << L'x' << (v.bottom - v.top) << L")\n";
    return out.str();
}
