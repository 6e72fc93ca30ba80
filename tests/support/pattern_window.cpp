/*
 * Puts a picture of solid blocks on the real screen and works out from the same data what colour
 * any point of it should have. Construction creates the window, hands its messages to WindowProc
 * and returns once the screen reads back as ColourAt predicts, or after a time limit. Paint and
 * ColourAt both go through m_blocks in order, so the painted and the computed picture agree where
 * blocks overlap. The window belongs to the thread that constructed it, which must also take its
 * messages and destroy it.
 */
#include "pattern_window.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "common/unique_resource.h"

namespace {

const wchar_t kClassName[] = L"QVTestPatternWindow";

// A later window reuses the first registration. A failed attempt leaves the flag false, so the
// next window tries again.
void RegisterOnce() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window below
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    registered = RegisterClassW(&wc) != 0;
}

// Right and bottom are outside: with {0, 0, 10, 10} the point (9, 9) is in and (10, 9) is not, so
// adjoining blocks never share a pixel.
bool Inside(const RECT& r, LONG x, LONG y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

PatternWindow::PatternWindow(const RECT& desktopRect, COLORREF background,
                             std::vector<ColourBlock> blocks)
    : m_rect(desktopRect), m_background(background), m_blocks(std::move(blocks)) {
    RegisterOnce();
    m_window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"pattern", WS_POPUP,
                               m_rect.left, m_rect.top, m_rect.right - m_rect.left,
                               m_rect.bottom - m_rect.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!m_window) return;
    // The object pointer is stored before the procedure is swapped, so WindowProc can use it from
    // its first message on. The messages sent during creation went to DefWindowProcW.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    // Raises the window above other topmost ones, which could hide the pattern and spoil the
    // readback, without taking the focus.
    SetWindowPos(m_window, HWND_TOPMOST, m_rect.left, m_rect.top, m_rect.right - m_rect.left,
                 m_rect.bottom - m_rect.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    UpdateWindow(m_window);
    m_shown = WaitUntilOnScreen(10000);
}

PatternWindow::~PatternWindow() {
    if (m_window) DestroyWindow(m_window);
    Pump();
}

void PatternWindow::Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

LRESULT CALLBACK PatternWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    auto* self = reinterpret_cast<PatternWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_PAINT) {
        // BeginPaint also validates the update region; without it Windows would go on producing
        // WM_PAINT.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        self->Paint(dc);
        EndPaint(window, &ps);
        return 0;
    }
    if (self && message == WM_PRINTCLIENT && self->m_answersPrint) {
        self->Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    }
    // Paint covers the whole client area, so no separate erase is needed.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
}

// Updates m_rect first, so ColourAt and DistanceToEdge answer for the new place. Moving {100, 50,
// 300, 200} to (10, 20) shifts it by (-90, -30) to {10, 20, 210, 170}.
void PatternWindow::MoveTo(LONG left, LONG top) {
    OffsetRect(&m_rect, left - m_rect.left, top - m_rect.top);
    SetWindowPos(m_window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
}

void PatternWindow::Paint(HDC dc) const {
    RECT all = {0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top};
    const HBRUSH background = CreateSolidBrush(m_background);
    const UniqueGdiObject backgroundOwner(background);
    FillRect(dc, &all, background);
    for (const ColourBlock& block : m_blocks) {
        const HBRUSH brush = CreateSolidBrush(block.colour);
        const UniqueGdiObject brushOwner(brush);
        FillRect(dc, &block.rect, brush);
    }
    // GDI batches drawing calls per thread; the flush completes them before whoever supplied the
    // DC reads the pixels.
    GdiFlush();
}

COLORREF PatternWindow::ColourAt(LONG desktopX, LONG desktopY) const {
    if (!Inside(m_rect, desktopX, desktopY)) return CLR_INVALID;
    const LONG x = desktopX - m_rect.left, y = desktopY - m_rect.top;
    COLORREF colour = m_background;
    // No early exit: the last block that holds the point wins, as in Paint.
    for (const ColourBlock& block : m_blocks) {
        if (Inside(block.rect, x, y)) colour = block.colour;
    }
    return colour;
}

// Measures to the endless lines through the edges, not to the edges themselves. The result can be
// too small but not too large: 90 pixels below a block, yet in line with its right edge, it gives
// 0.
LONG PatternWindow::DistanceToEdge(LONG desktopX, LONG desktopY) const {
    const LONG x = desktopX - m_rect.left, y = desktopY - m_rect.top;
    auto distance = [x, y](const RECT& r) {
        LONG d = std::min({std::labs(x - r.left), std::labs(x - r.right), std::labs(y - r.top),
                           std::labs(y - r.bottom)});
        return d;
    };
    LONG best = distance({0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top});
    for (const ColourBlock& block : m_blocks) best = std::min(best, distance(block.rect));
    return best;
}

bool PatternWindow::WaitUntilOnScreen(DWORD timeoutMs) {
    // Every block's centre and the window's corners must read back as painted.
    std::vector<POINT> probes = {{m_rect.left, m_rect.top}, {m_rect.right - 1, m_rect.bottom - 1}};
    for (const ColourBlock& b : m_blocks) {
        // A centre covered by a later block still works as a probe, because ColourAt supplies the
        // expected colour.
        probes.push_back({m_rect.left + (b.rect.left + b.rect.right) / 2,
                          m_rect.top + (b.rect.top + b.rect.bottom) / 2});
    }
    const DWORD start = GetTickCount();
    for (;;) {
        Pump();
        const UniqueScreenDC screen(GetDC(nullptr));
        bool all = true;
        for (const POINT& p : probes) {
            if (GetPixel(screen.get(), p.x, p.y) != ColourAt(p.x, p.y)) {
                all = false;
                break;
            }
        }
        if (all) return true;
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is
        // 0x20, or 32 ms. The test comes after the probes, so they are read at least once.
        if (GetTickCount() - start > timeoutMs) return false;
        // Asks for a fresh paint, which the Pump of the next round carries out.
        InvalidateRect(m_window, nullptr, FALSE);
        Sleep(20);
    }
}

std::vector<ColourBlock> PatternWindow::Grid(LONG width, LONG height, int cols, int rows) {
    std::vector<ColourBlock> blocks;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            // Multiplying before dividing spreads the remainder: width 100 in 3 columns gives
            // edges 0, 33, 66 and 100. Each right edge is computed like the next left one, so
            // there are no gaps, and 64 bits keep the product from overflowing.
            RECT rect = {static_cast<LONG>(int64_t{width} * c / cols),
                         static_cast<LONG>(int64_t{height} * r / rows),
                         static_cast<LONG>(int64_t{width} * (c + 1) / cols),
                         static_cast<LONG>(int64_t{height} * (r + 1) / rows)};
            // Red, green and blue bytes distinct within a block and between blocks.
            const BYTE red = static_cast<BYTE>(0x20 + 0x0B * i);
            const BYTE green = static_cast<BYTE>(0x90 + 0x07 * i);
            const BYTE blue = static_cast<BYTE>(0xF0 - 0x0D * i);
            // Block 1, for example, gets red 0x2B, green 0x97 and blue 0xE3.
            blocks.push_back({rect, RGB(red, green, blue)});
        }
    }
    return blocks;
}
