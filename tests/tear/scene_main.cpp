// tear_scene.exe L,T,R,B PERIOD_MS READY_EVENT QUIT_EVENT PARENT_PID: the tests'
// numbered scene (tear_scene.h) over that desktop rectangle, a new picture every
// PERIOD_MS, each presented in one BitBlt. Sets READY_EVENT once the first picture
// is on the screen; ends when QUIT_EVENT is set or the parent process ends.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cwchar>

#include "tear_scene.h"

namespace {

LRESULT CALLBACK SceneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT) {
        // The loop paints on its own schedule.
        ValidateRect(window, nullptr);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool OnScreen(HDC screen, const RECT& rect) {
    const LONG h = rect.bottom - rect.top;
    for (LONG y : {LONG{0}, h / 2, h - 1}) {
        for (int cell : {0, 1, kTearCells - 2, kTearCells - 1}) {
            const COLORREF want = TearCellIsWhite(cell, 0) ? RGB(255, 255, 255) : RGB(0, 0, 0);
            const LONG x = rect.left + cell * kTearCellWidth + kTearCellWidth / 2;
            if (GetPixel(screen, x, rect.top + y) != want) return false;
        }
    }
    return true;
}

struct WindowDc {
    HWND window;
    HDC dc;
    ~WindowDc() { ReleaseDC(window, dc); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    RECT rect = {};
    const unsigned long period = argc == 6 ? std::wcstoul(argv[2], nullptr, 10) : 0;
    if (argc != 6 ||
        swscanf(argv[1], L"%ld,%ld,%ld,%ld", &rect.left, &rect.top, &rect.right, &rect.bottom) !=
            4 ||
        rect.right <= rect.left || rect.bottom <= rect.top || period < 1 || period > 1000) {
        std::fprintf(stderr, "usage: tear_scene L,T,R,B PERIOD_MS READY QUIT PARENT_PID\n");
        return 2;
    }
    const UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
    const UniqueHandle quit(OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
    const UniqueHandle parent(
        OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::wcstoul(argv[5], nullptr, 10))));
    if (!ready || !quit || !parent) return 1;

    WNDCLASSW wc = {};
    wc.lpfnWndProc = SceneProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTearSceneClass;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
    HWND window =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kTearSceneClass, L"tear scene", WS_POPUP,
                        rect.left, rect.top, w, h, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetWindowPos(window, HWND_TOPMOST, rect.left, rect.top, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const UniqueDC memory(CreateCompatibleDC(nullptr));
    const UniqueBitmap buffer(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memory || !buffer) return 1;
    const ScopedSelectObject selected(memory.get(), buffer.get());
    const WindowDc target = {window, GetDC(window)};
    const UniqueScreenDC screen(GetDC(nullptr));

    timeBeginPeriod(1);
    bool shown = false;
    const ULONGLONG begin = GetTickCount64();
    ULONGLONG next = begin;
    for (long number = 0;; ++number) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        HANDLE ends[] = {quit.get(), parent.get()};
        if (WaitForMultipleObjects(2, ends, FALSE, 0) != WAIT_TIMEOUT) break;
        DrawTearPicture(memory.get(), w, h, number);
        // Under Wine a window's picture reaches the X server through shared memory,
        // which the server may still be reading when the next picture is copied in:
        // a read of the screen is a round trip that waits until it has, so the
        // screen never shows half of one picture and half of the next.
        GetPixel(screen.get(), rect.left, rect.top);
        BitBlt(target.dc, 0, 0, w, h, memory.get(), 0, 0, SRCCOPY);
        GdiFlush();
        GetPixel(screen.get(), rect.left, rect.top);
        if (!shown && OnScreen(screen.get(), rect)) {
            shown = true;
            SetEvent(ready.get());
        } else if (!shown && GetTickCount64() - begin > 20000) {
            std::fprintf(stderr, "tear_scene: the picture did not reach the screen\n");
            break;
        }
        next += period;
        const ULONGLONG now = GetTickCount64();
        if (next > now)
            Sleep(static_cast<DWORD>(next - now));
        else
            next = now;
    }
    timeEndPeriod(1);
    DestroyWindow(window);
    return 0;
}
