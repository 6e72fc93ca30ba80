// A topmost popup window at a given desktop rectangle painted with solid colour
// blocks, so that a grab of that rectangle has a known picture. Waits until the
// picture really is on the screen.
#pragma once

#include <windows.h>

#include <vector>

// A COLORREF as the 0x00RRGGBB of a 32-bit frame pixel.
inline DWORD Rgb(COLORREF c) {
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

struct ColourBlock {
    RECT rect;  // in window coordinates
    COLORREF colour;
};

class PatternWindow {
public:
    // Blocks are painted in order over the background; later ones win.
    PatternWindow(const RECT& desktopRect, COLORREF background, std::vector<ColourBlock> blocks);
    ~PatternWindow();
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    // True once the window shows its picture on the screen.
    bool IsShown() const { return m_shown; }
    HWND Handle() const { return m_window; }
    const RECT& DesktopRect() const { return m_rect; }

    // Moves the window, its pattern with it; does not wait for the screen.
    void MoveTo(LONG left, LONG top);
    // Whether the window paints itself into a DC handed over by WM_PRINTCLIENT (as
    // PrintWindow asks under Wine), as windows that draw with GDI usually do; on
    // by default.
    void SetAnswersPrint(bool on) { m_answersPrint = on; }

    // The colour the pattern has at a desktop point (CLR_INVALID outside the window).
    COLORREF ColourAt(LONG desktopX, LONG desktopY) const;
    // Distance in pixels from a desktop point to the nearest block edge or window
    // edge, for checks that must avoid filtered borders of a scaled picture.
    LONG DistanceToEdge(LONG desktopX, LONG desktopY) const;

    // Processes this thread's pending messages.
    static void Pump();

    // cols x rows blocks filling width x height, with distinct colours whose blue,
    // green and red bytes all differ.
    static std::vector<ColourBlock> Grid(LONG width, LONG height, int cols, int rows);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc) const;
    bool WaitUntilOnScreen(DWORD timeoutMs);

    RECT m_rect;
    COLORREF m_background;
    std::vector<ColourBlock> m_blocks;
    HWND m_window = nullptr;
    bool m_shown = false;
    bool m_answersPrint = true;
};
