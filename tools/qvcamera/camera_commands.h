// qvcamera's commands: publish the desktop into the camera's ring (and keep a
// session camera while it runs), install or remove the system camera and its
// start at logon, tell what exists and runs. Bad arguments give one message and
// exit status 2 before anything is done.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "virtual_camera.h"

constexpr int kCameraExitOk = 0;
constexpr int kCameraExitFailed = 1;
constexpr int kCameraExitUsage = 2;

// What the commands reach outside themselves; tests pass their own.
struct CameraEnvironment {
    VirtualCameraApi* cameras = nullptr;
    // Publishing ends when it is set: Ctrl+C, a closed console, logoff, or
    // another qvcamera's --uninstall (through the named stop event).
    HANDLE stop = nullptr;
    std::wstring exePath;          // what the logon start runs
    HMODULE iconModule = nullptr;  // holds the overlay's icons
    DWORD windowsBuild = 0;
};

// args: the command line without the program name.
int RunQvCamera(const std::vector<std::wstring>& args, const CameraEnvironment& env,
                std::wostream& out, std::wostream& err);
