// qvcamera.exe: the desktop as a Windows 11 camera, published from the user's session.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "camera_commands.h"
#include "common/unique_resource.h"
#include "virtual_camera.h"

namespace {

// Process-wide because the console control handler has no context argument.
UniqueHandle g_stopEvent;
UniqueHandle g_finishedEvent;  // set once the ring is ended and the camera gone

// Windows ends the process about 5 s after a close, logoff or shutdown event, and
// at once when the handler returns: so it waits for the end here, within that time.
constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: SetEvent(g_stopEvent.get()); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            SetEvent(g_stopEvent.get());
            WaitForSingleObject(g_finishedEvent.get(), kCloseWaitMs);
            return TRUE;
        default: return FALSE;
    }
}

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    // Started at logon: no console window stays on the desktop.
    if (args.size() == 1 && args[0] == L"--logon") FreeConsole();
    g_stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_finishedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);

    std::unique_ptr<VirtualCameraApi> cameras = MakeSystemVirtualCameraApi();
    CameraEnvironment env;
    env.cameras = cameras.get();
    env.stop = g_stopEvent.get();
    env.exePath = OwnPath();
    env.iconModule = GetModuleHandleW(nullptr);
    env.windowsBuild = WindowsBuildNumber();
    const int status = RunQvCamera(args, env, std::wcout, std::wcerr);
    std::wcout.flush();
    cameras.reset();
    SetEvent(g_finishedEvent.get());
    return status;
}
