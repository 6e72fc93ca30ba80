// The window calls a window region makes, behind a seam so tests can stage
// windows that come and go, and the one rule for finding a window by title.
// Plain user32 calls: no log, no state.
#pragma once

#include <windows.h>

#include <string>

using PrintWindowFn = BOOL(WINAPI*)(HWND window, HDC dc, UINT flags);

struct WindowPlatform {
    bool (*exists)(HWND window);
    bool (*minimised)(HWND window);  // minimised or hidden
    // The area in desktop coordinates; false when it cannot be had.
    bool (*area)(HWND window, bool client, RECT* rect);
    // The first visible top-level window whose title holds part (case ignored),
    // or null.
    HWND (*findByTitle)(const std::wstring& part);
    ULONGLONG (*nowMs)();
    // GetWindowDisplayAffinity: WDA_NONE (0) when it cannot be had. Wine keeps
    // none, so tests mark windows here.
    DWORD (*displayAffinity)(HWND window);
    // The top-level window a window belongs to (itself for one).
    HWND (*topLevel)(HWND window);
    PrintWindowFn printWindow;
    // Whether the pointer at a desktop point is on the window or a child of it,
    // and not on another window over it.
    bool (*pointerOn)(HWND window, POINT point);
};
const WindowPlatform& RealWindowPlatform();

// "0x1a2b": how handles are written in settings and log lines.
std::wstring HandleText(HWND window);

// True when title holds part, case ignored; an empty part is in no title.
bool TitleHolds(const std::wstring& title, const std::wstring& part);

enum class WindowState { kShown, kMinimised, kGone };

// A window's state now: gone when it is not there, minimised when it is
// minimised, hidden or has no area (shrunk to nothing shows nothing), else shown,
// with its area in *area.
WindowState ReadWindowState(const WindowPlatform& platform, HWND window, bool client, RECT* area);

// The window a target names now: the handle when it is a window, else the first
// window whose title holds the part; null when there is none.
HWND FindTargetWindow(const WindowPlatform& platform, HWND handle, const std::wstring& title);

// Whether a window asks not to be captured: a display affinity of its own, or
// of the top-level window it belongs to (Windows keeps one for those only).
bool ExcludesCapture(const WindowPlatform& platform, HWND window);
