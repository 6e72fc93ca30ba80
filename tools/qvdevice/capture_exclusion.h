// qvdevice's own windows that a capture of the desktop should not show (the
// property frame `page` opens, which the system makes): while a
// CaptureExclusion lives, each top-level window its thread activates asks the
// system to leave it out of captures (WDA_EXCLUDEFROMCAPTURE, Windows 10 2004
// and later; earlier systems show it there without content).
#pragma once

#include <windows.h>

#include <vector>

class CaptureExclusion {
public:
    using SetAffinityFn = BOOL(WINAPI*)(HWND window, DWORD affinity);
    // set: SetWindowDisplayAffinity, or a test's stand-in.
    explicit CaptureExclusion(SetAffinityFn set = SetWindowDisplayAffinity);
    ~CaptureExclusion();
    CaptureExclusion(const CaptureExclusion&) = delete;
    CaptureExclusion& operator=(const CaptureExclusion&) = delete;

    // The windows asked, and those the system refused (Wine keeps no affinity).
    size_t Asked() const { return m_asked.size(); }
    size_t Refused() const { return m_refused; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    void Ask(HWND window);

    SetAffinityFn m_set;
    HHOOK m_hook = nullptr;
    std::vector<HWND> m_asked;
    size_t m_refused = 0;
    CaptureExclusion* m_outer = nullptr;  // the one this thread had before, put back after
};
