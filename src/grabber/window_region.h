// One window as the capture region: found by handle or by a part of its title,
// its client area or the whole window, followed as it moves and resizes and
// letterboxed into the fixed frame. While it is closed or minimised the frames
// are black (one log line each way), and a window found by title is looked for
// again until it comes back.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "grabber/region_grabber.h"
#include "grabber/window_platform.h"

struct WindowTarget {
    HWND handle = nullptr;  // wins over the title
    std::wstring title;     // a part of the title
    bool clientArea = true;
};

// How often a window found by title is looked for while it is missing.
constexpr ULONGLONG kWindowSearchMs = 500;

std::unique_ptr<RegionSource> MakeWindowRegion(const WindowTarget& target,
                                               const WindowPlatform& platform);
