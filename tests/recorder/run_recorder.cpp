/*
 * Starts a program that lies beside the test, feeds or closes its standard input on cue, and
 * returns its exit code with what it printed. RunRecorder only fixes the program name;
 * RunBesideTest does the work. The child writes into a temporary log file, so the wait loop can
 * poll that file for the line that says recording has begun and count the input delay from there.
 * The same loop pumps this thread's window messages and ends the child after 60 seconds.
 */
#include "run_recorder.h"

#include "test_paths.h"

namespace {

// What qvrecord prints once its graph runs.
constexpr char kRecording[] = "qvrecord: started";

// Reads at most 1 MiB in one call. A file that cannot be opened gives an empty string, so the wait
// loop simply looks again on its next turn. Write sharing is required because the log is still
// open for writing while it is polled.
std::string ReadAll(const std::wstring& path) {
    HANDLE read = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (read == INVALID_HANDLE_VALUE) return "";
    std::string text(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(read, &text[0], static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(read);
    text.resize(got);
    return text;
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

std::wstring FreshTempPath(const wchar_t* prefix, const wchar_t* extension) {
    // The process id keeps test programs that run at the same time apart, the counter separates
    // calls within one: process 1234 gets qvlog1234_1.txt first.
    static LONG counter = 0;
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return std::wstring(base) + prefix + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(InterlockedIncrement(&counter)) + extension;
}

RecorderRun RunRecorder(const std::wstring& arguments, RecorderInput input) {
    return RunBesideTest(L"qvrecord.exe", arguments, input);
}

RecorderRun RunBesideTest(const wchar_t* program, const std::wstring& arguments,
                          RecorderInput input) {
    RecorderRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    const std::wstring logPath = FreshTempPath(L"qvlog", L".txt");
    HANDLE log = CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE childInput = nullptr, feed = nullptr;
    if (input.kind == RecorderInput::Closed) {
        childInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
    } else {
        CreatePipe(&childInput, &feed, &inherit, 0);
        // Only the read end may be inherited. If the child held a copy of the write end, closing
        // feed here would never show it the end of its input.
        SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childInput;
    si.hStdOutput = log;
    si.hStdError = log;
    std::wstring command = L"\"" + PathBesideTest(program) + L"\" " + arguments;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        CloseHandle(childInput);
        childInput = nullptr;
        ULONGLONG recording = 0;  // when the recorder said it records
        const ULONGLONG deadline = GetTickCount64() + 60000;
        for (;;) {
            const DWORD wait = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 20, QS_ALLINPUT);
            if (wait == WAIT_OBJECT_0) break;
            PumpMessages();
            const ULONGLONG now = GetTickCount64();
            if (feed && !recording && ReadAll(logPath).find(kRecording) != std::string::npos)
                recording = now;
            if (feed && recording && now - recording >= input.delayMs) {
                if (input.kind == RecorderInput::EnterAfter) {
                    DWORD done = 0;
                    WriteFile(feed, "\n", 1, &done, nullptr);
                    input.kind = RecorderInput::Closed;  // one Enter only; keep the pipe open
                } else if (input.kind == RecorderInput::CloseAfter) {
                    CloseHandle(feed);
                    feed = nullptr;
                }
            }
            if (now >= deadline) {
                // The same value as the default exitCode, so a timeout and a failed start look
                // alike to the caller.
                TerminateProcess(pi.hProcess, ~0u);
                WaitForSingleObject(pi.hProcess, 5000);
                break;
            }
        }
        GetExitCodeProcess(pi.hProcess, &run.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else {
        run.output = "CreateProcess failed: " + std::to_string(GetLastError());
    }
    if (feed) CloseHandle(feed);
    if (childInput) CloseHandle(childInput);
    CloseHandle(log);
    run.output += ReadAll(logPath);
    DeleteFileW(logPath.c_str());
    return run;
}
