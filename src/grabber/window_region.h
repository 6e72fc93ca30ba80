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

// The window calls, so tests can stage windows that come and go.
struct WindowPlatform {
    bool (*exists)(HWND window);
    bool (*minimised)(HWND window);  // minimised or hidden
    // The area in desktop coordinates; false when it cannot be had.
    bool (*area)(HWND window, bool client, RECT* rect);
    // The first visible top-level window whose title holds part (case ignored),
    // or null.
    HWND (*findByTitle)(const std::wstring& part);
    ULONGLONG (*nowMs)();
};
const WindowPlatform& RealWindowPlatform();

struct WindowTarget {
    HWND handle = nullptr;  // wins over the title
    std::wstring title;     // a part of the title
    bool clientArea = true;
};

// How often a window found by title is looked for while it is missing.
constexpr ULONGLONG kWindowSearchMs = 500;

std::unique_ptr<RegionSource> MakeWindowRegion(const WindowTarget& target,
                                               const WindowPlatform& platform);

// "0x1a2b": how handles are written in settings and log lines.
std::wstring HandleText(HWND window);

// True when title holds part, case ignored; an empty part is in no title.
bool TitleHolds(const std::wstring& title, const std::wstring& part);
