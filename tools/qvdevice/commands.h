// qvdevice's commands: edit the capture device's per-user settings and report
// what is registered. Every bad argument gives one message and exit status 2
// before anything is written.
#pragma once

#include <ostream>
#include <string>
#include <vector>

constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;  // doctor found something a client would trip on
constexpr int kExitUsage = 2;

// args: the command line without the program name.
int RunQvDevice(const std::vector<std::wstring>& args, std::wostream& out, std::wostream& err);
