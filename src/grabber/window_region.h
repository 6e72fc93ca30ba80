// One window as the capture region: found by handle or by a part of its title,
// its client area or the whole window, followed as it moves and resizes and
// letterboxed into the fixed frame. Covered, each frame is the window's own
// picture (window_picture.h), whatever lies over it or off the desktop; else
// the screen where it is. While it is closed the frames are black, and a window
// found by title is looked for again until it comes back; minimised, they are
// black too, or, covered, its last picture with a note. A window that asks not
// to be captured (its display affinity, or its top-level window's) gives black
// frames and is never read. One log line for each change.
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
    bool covered = false;  // the window's own picture, not the screen where it is
};

// The note a minimised window's last picture carries.
inline constexpr wchar_t kMinimisedNote[] = L"minimised";

// How often a window found by title is looked for while it is missing.
constexpr ULONGLONG kWindowSearchMs = 500;

std::unique_ptr<RegionSource> MakeWindowRegion(const WindowTarget& target,
                                               const WindowPlatform& platform);
