// A window's own picture, as the window renders it (PrintWindow with
// PW_RENDERFULLCONTENT), whatever covers it or wherever it stands, into a DIB
// section kept between frames. The window paints on a thread of this reader's
// own: a window that does not answer holds up that thread, never the grab.
#pragma once

#include <windows.h>

#include "common/unique_resource.h"
#include "grabber/overlay_images.h"
#include "grabber/window_platform.h"

// PrintWindow's flags, as winuser.h names them (Windows 8.1 and later render
// DirectComposition and Direct3D content with the second).
constexpr UINT kPrintClientOnly = 0x1;   // PW_CLIENTONLY
constexpr UINT kPrintFullContent = 0x2;  // PW_RENDERFULLCONTENT
// How long a grab waits for a picture before it reads the screen instead.
constexpr DWORD kWindowPaintWaitMs = 200;

enum class WindowPaint {
    kPainted,  // the picture holds the window as it is now
    kFailed,   // PrintWindow answered FALSE
    kNothing,  // it answered TRUE but drew nothing (a window that does not paint)
    kBusy,     // an earlier picture is still being drawn, or this one took too long
    kNoThread  // the painting thread could not be started
};

class WindowPicture {
public:
    explicit WindowPicture(PrintWindowFn print);
    // Lets the painting thread go. A thread still inside a window that does not
    // answer is not waited for: it ends, and lets the module go, once the window
    // answers.
    ~WindowPicture();
    WindowPicture(const WindowPicture&) = delete;
    WindowPicture& operator=(const WindowPicture&) = delete;

    // The window's client area (client) or whole window, width x height pixels.
    // Waits at most waitMs. After kPainted, Image() is that picture until the next
    // Paint; after anything else it holds none.
    WindowPaint Paint(HWND window, bool client, LONG width, LONG height,
                      DWORD waitMs = kWindowPaintWaitMs);
    bool HasPicture() const { return m_have; }
    // Valid while HasPicture(): 32-bit B, G, R, X, top row first.
    FrameImage Image() const;

private:
    struct Shared;
    static DWORD WINAPI Main(void* shared);
    bool Start();        // the shared state
    bool StartThread();  // the painting thread, at the first window of another thread

    PrintWindowFn m_print;
    Shared* m_shared = nullptr;  // one reference; the thread holds the other
    UniqueHandle m_thread;
    bool m_threadRefused = false;  // tried once, and not again
    bool m_have = false;
};
