// Holds a hidden window on the test environment's desktop for as long as the
// environment runs, so that Wine's desktop process stays up between test
// programs. Without a window of its own, the desktop process ends after some of
// them, and the next program starts it again as its child: it then holds that
// program's output pipe for some 20 s after the program has ended, and ctest,
// reading the pipe, waits as long. The environment's stop ends it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"QVDesktopKeeper";
    if (!RegisterClassW(&wc)) return 1;
    // Never shown: it puts no pixel on the screen the tests read.
    if (!CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                         nullptr, instance, nullptr))
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
