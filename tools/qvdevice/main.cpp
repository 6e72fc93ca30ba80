// qvdevice.exe: the capture device's settings and a check of its registration.
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    return RunQvDevice(args, std::wcout, std::wcerr);
}
