// The monitors of the desktop as the recorder sees them: its own view through
// USER, independent of the capture filter's monitor table.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct MonitorDesc {
    RECT rect;  // desktop coordinates
    bool primary;
    std::wstring device;  // e.g. \\.\DISPLAY1
};

struct DesktopLayout {
    std::vector<MonitorDesc> monitors;  // enumeration order
    RECT virtualScreen;
};

DesktopLayout QueryDesktopLayout();

// The rectangle of the primary monitor, or the virtual screen when none is marked.
RECT PrimaryRect(const DesktopLayout& desktop);

// One line per monitor: "N: LEFT,TOP,RIGHT,BOTTOM (WxH) [primary] DEVICE", then
// what 0 stands for and the desktop's rectangle.
std::wstring DescribeMonitors(const DesktopLayout& desktop);
