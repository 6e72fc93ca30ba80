// Runs the built qvrecord.exe as a user would, for tests: its standard input is
// either closed or a pipe that the test closes, or writes Enter into, after a
// delay; its standard error and output are collected. This thread's window
// messages are pumped meanwhile, so a pattern window of the test stays painted.
#pragma once

#include <windows.h>

#include <string>

// The delay counts from the moment the recorder says it is recording, since its
// start under Wine can take seconds.
struct RecorderInput {
    enum Kind { Closed, CloseAfter, EnterAfter } kind = Closed;
    DWORD delayMs = 0;
};

struct RecorderRun {
    DWORD exitCode = ~0u;  // ~0u: it could not be started or did not end within a minute
    std::string output;    // standard error and output, interleaved
};

RecorderRun RunRecorder(const std::wstring& arguments, RecorderInput input = {});
// The same for another program built beside the test (qvdevice.exe).
RecorderRun RunBesideTest(const wchar_t* program, const std::wstring& arguments,
                          RecorderInput input = {});

// Windows path of a new temporary file name that does not exist yet.
std::wstring FreshTempPath(const wchar_t* prefix, const wchar_t* extension);
