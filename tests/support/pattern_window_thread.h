// A pattern window made on a thread of its own that takes its messages, as a
// window of another program would: a PrintWindow of it then waits for that
// thread, and the test's thread may block meanwhile.
#pragma once

#include <windows.h>

#include <vector>

#include "pattern_window.h"

class WindowOnThread {
public:
    WindowOnThread(const RECT& rect, COLORREF background, std::vector<ColourBlock> blocks);
    ~WindowOnThread();
    WindowOnThread(const WindowOnThread&) = delete;
    WindowOnThread& operator=(const WindowOnThread&) = delete;

    // Null when the window never showed its picture. Touch it only from the
    // test's thread for what PatternWindow computes (ColourAt and the like).
    PatternWindow* Window() const { return m_window; }

private:
    static DWORD WINAPI Main(void* self);

    RECT m_rect;
    COLORREF m_background;
    std::vector<ColourBlock> m_blocks;
    PatternWindow* m_window = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
};
