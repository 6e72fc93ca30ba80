// bench_animator.exe: keeps the whole desktop busy for the benchmark with a
// full-screen window whose every pixel changes each frame (about 60 per second).
// Never reads the screen: it only draws, so it loads the X server the way a video
// or a game under capture would.
//
// Usage: qv_bench_animator.exe [ready-event-name quit-event-name [parent-pid]]
// Signals the ready event after the first frame is on screen and exits when the
// quit event is signalled, the parent process ends (so a crashed benchmark leaves
// no window over the test display) or the window is closed.
#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const wchar_t kClassName[] = L"QVBenchAnimator";

struct Canvas {
    HDC memDC = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;

    bool Create(int w, int h) {
        width = w;
        height = h;
        memDC = CreateCompatibleDC(nullptr);
        if (!memDC) return false;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap = CreateDIBSection(memDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap) return false;
        pixels = static_cast<uint32_t*>(bits);
        previous = SelectObject(memDC, bitmap);
        return true;
    }

    ~Canvas() {
        if (memDC && previous) SelectObject(memDC, previous);
        if (bitmap) DeleteObject(bitmap);
        if (memDC) DeleteDC(memDC);
    }

    // Scrolling diagonal bands, a plasma-like interference pattern and a bouncing
    // block: every pixel changes from one frame to the next.
    void Paint(uint32_t frame) {
        const uint32_t t = frame;
        for (int y = 0; y < height; ++y) {
            uint32_t* row = pixels + static_cast<size_t>(y) * width;
            const uint32_t gy = static_cast<uint32_t>(y) * 3u + t * 5u;
            for (int x = 0; x < width; ++x) {
                const uint32_t r = (static_cast<uint32_t>(x) + t * 7u) & 0xFF;
                const uint32_t g = (static_cast<uint32_t>(x) ^ gy) & 0xFF;
                const uint32_t b = (static_cast<uint32_t>(x + y) + t * 11u) & 0xFF;
                row[x] = (r << 16) | (g << 8) | b;
            }
        }
        const int box = height / 4;
        const int spanX = width - box, spanY = height - box;
        int bx = static_cast<int>((t * 9u) % static_cast<uint32_t>(2 * spanX));
        int by = static_cast<int>((t * 5u) % static_cast<uint32_t>(2 * spanY));
        if (bx > spanX) bx = 2 * spanX - bx;
        if (by > spanY) by = 2 * spanY - by;
        for (int y = by; y < by + box; ++y) {
            uint32_t* row = pixels + static_cast<size_t>(y) * width;
            for (int x = bx; x < bx + box; ++x) row[x] = 0xFFFFFFu - row[x];
        }
    }
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_SETCURSOR) {
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    HANDLE ready = nullptr, quit = nullptr, parent = nullptr;
    if (argv && argc >= 3) {
        ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
        quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    }
    if (argv && argc >= 4) parent = OpenProcess(SYNCHRONIZE, FALSE, wcstoul(argv[3], nullptr, 10));
    if (argv) LocalFree(argv);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    if (!RegisterClassW(&wc)) return 1;

    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, kClassName, L"QV benchmark animation", WS_POPUP, x,
                                  y, w, h, nullptr, nullptr, instance, nullptr);
    if (!window) return 2;
    ShowWindow(window, SW_SHOWNOACTIVATE);

    Canvas canvas;
    if (!canvas.Create(w, h)) return 3;

    timeBeginPeriod(1);
    const DWORD periodMs = 16;
    DWORD next = timeGetTime();
    uint32_t frame = 0;
    bool running = true;
    while (running) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) running = false;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!running) break;

        canvas.Paint(frame);
        HDC dc = GetDC(window);
        BitBlt(dc, 0, 0, w, h, canvas.memDC, 0, 0, SRCCOPY);
        ReleaseDC(window, dc);
        GdiFlush();
        if (frame == 1 && ready) SetEvent(ready);
        ++frame;

        next += periodMs;
        const DWORD now = timeGetTime();
        DWORD waitMs = static_cast<int32_t>(next - now) > 0 ? next - now : 0;
        if (waitMs == 0 && static_cast<int32_t>(now - next) > 100)
            next = now;  // fell far behind: resync
        HANDLE stops[2];
        DWORD count = 0;
        if (quit) stops[count++] = quit;
        if (parent) stops[count++] = parent;
        if (count) {
            const DWORD woke = WaitForMultipleObjects(count, stops, FALSE, waitMs);
            if (woke < WAIT_OBJECT_0 + count) running = false;
        } else if (waitMs) {
            Sleep(waitMs);
        }
    }
    timeEndPeriod(1);
    DestroyWindow(window);
    if (ready) CloseHandle(ready);
    if (quit) CloseHandle(quit);
    if (parent) CloseHandle(parent);
    return 0;
}
