// device_pattern.exe SECONDS: covers the primary monitor with a grid of strongly
// different colours for that long, so a recording of it can be checked for
// orientation, shear and colour order. Prints each block as
// "block LEFT TOP RIGHT BOTTOM RRGGBB" in desktop pixels, then "ready".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "pattern_window.h"

namespace {
// Far apart in every channel after H.264's colour subsampling.
const COLORREF kPalette[] = {RGB(255, 0, 0),     RGB(0, 255, 0),   RGB(0, 0, 255),
                             RGB(255, 255, 0),   RGB(255, 0, 255), RGB(0, 255, 255),
                             RGB(255, 255, 255), RGB(255, 128, 0), RGB(128, 0, 255),
                             RGB(128, 128, 128), RGB(0, 128, 0),   RGB(0, 0, 0)};
constexpr int kCols = 4;
constexpr int kRows = 3;
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const long seconds = argc == 2 ? std::wcstol(argv[1], nullptr, 10) : 0;
    if (seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "usage: device_pattern SECONDS (1 to 3600)\n");
        return 2;
    }
    const LONG width = GetSystemMetrics(SM_CXSCREEN);
    const LONG height = GetSystemMetrics(SM_CYSCREEN);
    std::vector<ColourBlock> blocks = PatternWindow::Grid(width, height, kCols, kRows);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i].colour = kPalette[i];
    // Out of the way of every block's middle.
    SetCursorPos(width - 1, height - 1);
    PatternWindow window(RECT{0, 0, width, height}, RGB(0, 0, 0), blocks);
    if (!window.IsShown()) {
        std::fprintf(stderr, "device_pattern: the window did not reach the screen\n");
        return 1;
    }
    for (const ColourBlock& b : blocks) {
        std::printf("block %ld %ld %ld %ld %02X%02X%02X\n", b.rect.left, b.rect.top, b.rect.right,
                    b.rect.bottom, GetRValue(b.colour), GetGValue(b.colour), GetBValue(b.colour));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD end = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        PatternWindow::Pump();
        Sleep(20);
    }
    return 0;
}
