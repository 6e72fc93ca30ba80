// demoscene: a moving test picture for recordings. Covers the primary monitor
// with scrolling colour bars, a bouncing square and a running clock, and moves
// the pointer and clicks the left button so that a recording shows motion, the
// cursor and the click rings. Every row of a band at the left edge carries the
// picture's number, so that a recording's torn frames can be counted
// (scripts/count_tears.py). Ends by itself after --seconds. With --still it
// shows one fixed picture (the bars at rest) for colour checks: bar i of 8 spans
// columns [i*w/8, (i+1)*w/8) of the upper two thirds; below is grey 48 with an
// orange square at its left end.
#include <windows.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>

#include "common/unique_resource.h"

namespace {

struct Settings {
    double seconds = 10.0;
    bool moveInput = true;
    bool still = false;      // one fixed picture: bars at rest, no clock, no square motion
    std::wstring readyFile;  // created once the first picture is on screen
};

Settings g_settings;
ULONGLONG g_start = 0;
bool g_ready = false;
UniqueHandle g_quit;
UniqueHandle g_started;  // set at the first picture
long g_frames = 0;

constexpr COLORREF kBars[] = {RGB(255, 255, 255), RGB(255, 255, 0), RGB(0, 255, 255),
                              RGB(0, 255, 0),     RGB(255, 0, 255), RGB(255, 0, 0),
                              RGB(0, 0, 255),     RGB(0, 0, 0)};
constexpr int kBarCount = sizeof(kBars) / sizeof(kBars[0]);

void Fill(HDC dc, int l, int t, int r, int b, COLORREF colour) {
    const HBRUSH brush = CreateSolidBrush(colour);
    const UniqueGdiObject owner(brush);
    RECT rect = {l, t, r, b};
    FillRect(dc, &rect, brush);
}

// The picture number in every row: cells of kCellWidth columns, white or black,
// from the left: white, black, kNumberBits bits (most significant first), black,
// white. The pointer and its rings stay right of it on a monitor 1024 pixels wide
// or more.
constexpr int kCellWidth = 8;
constexpr int kNumberBits = 16;

void DrawNumberBand(HDC dc, int height, long number) {
    const int cells = kNumberBits + 4;
    for (int cell = 0; cell < cells; ++cell) {
        bool white = cell == 0 || cell == cells - 1;
        if (cell >= 2 && cell < cells - 2)
            white = ((number >> (kNumberBits - 1 - (cell - 2))) & 1) != 0;
        Fill(dc, cell * kCellWidth, 0, (cell + 1) * kCellWidth, height,
             white ? RGB(255, 255, 255) : RGB(0, 0, 0));
    }
}

void DrawScene(HDC dc, int width, int height, double t) {
    // Scrolling bars across the upper two thirds.
    const int barWidth = (width + kBarCount - 1) / kBarCount;
    const int barsBottom = height * 2 / 3;
    const int shift = static_cast<int>(t * 160.0) % (barWidth * kBarCount);
    const int period = barWidth * kBarCount;
    for (int i = 0; i < kBarCount; ++i) {
        const int x = (i * barWidth + shift) % period;
        Fill(dc, x, 0, x + barWidth, barsBottom, kBars[i]);
        Fill(dc, x - period, 0, x - period + barWidth, barsBottom, kBars[i]);
    }
    // A grey band with a bouncing square below the bars.
    Fill(dc, 0, barsBottom, width, height, RGB(48, 48, 48));
    const int square = height / 8;
    const double phase = std::fmod(t * 0.5, 2.0);
    const int x = static_cast<int>((phase < 1.0 ? phase : 2.0 - phase) * (width - square));
    Fill(dc, x, barsBottom + (height - barsBottom - square) / 2, x + square,
         barsBottom + (height - barsBottom + square) / 2, RGB(255, 128, 0));

    if (g_settings.still) return;
    DrawNumberBand(dc, height, g_frames);
    // The clock: seconds and hundredths since start, and the picture count.
    wchar_t text[64];
    const int centi = static_cast<int>(t * 100.0);
    swprintf(text, 64, L"%02d:%02d.%02d  #%ld", centi / 6000, (centi / 100) % 60, centi % 100,
             g_frames);
    const UniqueGdiObject font(CreateFontW(-height / 10, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE,
                                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                           NONANTIALIASED_QUALITY, FIXED_PITCH, L"Courier New"));
    const ScopedSelectObject selected(dc, font.get());
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    RECT box = {0, barsBottom / 2 - height / 12, width, barsBottom / 2 + height / 12};
    DrawTextW(dc, text, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER: {
            if (!g_ready) {
                InvalidateRect(window, nullptr, FALSE);
                return 0;
            }
            const double t = (GetTickCount64() - g_start) / 1000.0;
            if (t >= g_settings.seconds) {
                DestroyWindow(window);
                return 0;
            }
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            RECT client;
            GetClientRect(window, &client);
            const int w = client.right, h = client.bottom;
            // The run and its clock start with the first picture, not with the
            // process, whose start under Wine can take seconds.
            if (!g_ready) g_start = GetTickCount64();
            {
                const UniqueDC memory(CreateCompatibleDC(dc));
                const UniqueBitmap bitmap(CreateCompatibleBitmap(dc, w, h));
                const ScopedSelectObject selected(memory.get(), bitmap.get());
                DrawScene(memory.get(), w, h,
                          g_settings.still ? 0.0 : (GetTickCount64() - g_start) / 1000.0);
                // Under Wine the picture reaches the X server through shared memory,
                // which the server may still be reading from the last picture: a read
                // of the screen is a round trip that waits until it has, so that the
                // screen never shows half of one picture and half of the next.
                const UniqueScreenDC screen(GetDC(nullptr));
                GetPixel(screen.get(), 0, 0);
                BitBlt(dc, 0, 0, w, h, memory.get(), 0, 0, SRCCOPY);
                GdiFlush();
                GetPixel(screen.get(), 0, 0);
            }
            EndPaint(window, &ps);
            ++g_frames;
            if (!g_ready) {
                g_ready = true;
                SetEvent(g_started.get());
            }
            if (!g_settings.readyFile.empty() && g_frames == 1) {
                const UniqueFile file(CreateFileW(g_settings.readyFile.c_str(), GENERIC_WRITE, 0,
                                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
            }
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_DESTROY:
            SetEvent(g_quit.get());
            PostQuitMessage(0);
            return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

void Click(DWORD flags) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

// Moves the pointer on an ellipse over the grey band, where the cursor and the
// red click rings stand out, and presses the left button two or three times a
// second, each press long enough for several frames to see it down, so that
// most stretches of a recording hold a growing ring.
DWORD WINAPI MoveInput(void* context) {
    const RECT area = *static_cast<const RECT*>(context);
    const int height = area.bottom - area.top;
    // Its left end a quarter of the width in, clear of the number band with a ring.
    const int width = area.right - area.left;
    const int cx = area.left + width * 9 / 16, cy = area.top + height * 5 / 6;
    const int rx = width * 5 / 16, ry = height / 9;
    HANDLE waits[] = {g_quit.get(), g_started.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return 0;
    ULONGLONG nextClick = GetTickCount64() + 700;
    while (WaitForSingleObject(g_quit.get(), 15) == WAIT_TIMEOUT) {
        const double t = (GetTickCount64() - g_start) / 1000.0;
        SetCursorPos(cx + static_cast<int>(rx * std::cos(t * 1.3)),
                     cy + static_cast<int>(ry * std::sin(t * 1.3)));
        if (GetTickCount64() >= nextClick) {
            Click(MOUSEEVENTF_LEFTDOWN);
            if (WaitForSingleObject(g_quit.get(), 150) != WAIT_TIMEOUT) {
                Click(MOUSEEVENTF_LEFTUP);
                break;
            }
            Click(MOUSEEVENTF_LEFTUP);
            nextClick += 400;
        }
    }
    return 0;
}

bool ParseArguments(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--seconds" && i + 1 < argc) {
            wchar_t* end = nullptr;
            g_settings.seconds = wcstod(argv[++i], &end);
            if (*end != L'\0' || !(g_settings.seconds > 0)) return false;
        } else if (a == L"--ready" && i + 1 < argc) {
            g_settings.readyFile = argv[++i];
        } else if (a == L"--no-input") {
            g_settings.moveInput = false;
        } else if (a == L"--still") {
            g_settings.still = true;
            g_settings.moveInput = false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || !ParseArguments(argc, argv)) {
        MessageBoxW(nullptr,
                    L"usage: demoscene [--seconds N] [--ready FILE] [--no-input] [--still]",
                    L"demoscene", MB_OK);
        return 2;
    }
    LocalFree(argv);
    g_start = GetTickCount64();
    g_quit.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_started.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));

    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"QVDemoScene";
    RegisterClassW(&wc);

    POINT origin = {0, 0};
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT area = info.rcMonitor;
    HWND window = CreateWindowExW(
        WS_EX_TOPMOST, wc.lpszClassName, L"demoscene", WS_POPUP | WS_VISIBLE, area.left, area.top,
        area.right - area.left, area.bottom - area.top, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    // About 59 pictures a second, a period no common frame rate is a multiple of:
    // frames grabbed at 25, 30 or 60 fps meet every moment of the scene's period,
    // not the same few.
    SetTimer(window, 1, 17, nullptr);

    static RECT inputArea;
    inputArea = area;
    UniqueHandle mover;
    if (g_settings.moveInput)
        mover.reset(CreateThread(nullptr, 0, MoveInput, &inputArea, 0, nullptr));

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    SetEvent(g_quit.get());
    if (mover) WaitForSingleObject(mover.get(), 2000);
    return 0;
}
