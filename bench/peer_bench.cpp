// gdigrab as a child process: its standard error goes to a temporary file, from
// which the last progress line gives the frame count.
#include "peer_bench.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs ffmpeg's gdigrab for a set time and turns its text output into a frame count, a rate and
// CPU time per frame. RunGdigrab starts the child with its output and error streams on an
// inheritable temporary file, waits for it, then reads the file back and deletes it. The parsing
// helpers return -1 when a figure is missing. A result has ran set only if a positive frame count
// was found and no error was recorded on the way. Narrowed text is for display: characters beyond
// ASCII become '?', so the child is started from the wide strings.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// FILETIME counts units of 100 ns, 10000 to the millisecond, and the high word is worth 2^32 of
// them.
double FileTimeMs(const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 10000.0;
}

// The number after the last "frame=" of the text, or -1.
int LastFrameCount(const std::string& text) {
    const size_t at = text.rfind("frame=");
    if (at == std::string::npos) return -1;
    int frames = -1;
    // The space in the format skips the padding before the number: "frame=  120 fps" gives 120.
    if (sscanf(text.c_str() + at + 6, " %d", &frames) != 1) return -1;
    return frames;
}

// ffmpeg's own -benchmark line: its process's user + system seconds, or -1.
double BenchmarkCpuMs(const std::string& text) {
    const size_t at = text.rfind("bench: utime=");
    if (at == std::string::npos) return -1;
    double user = 0, system = 0;
    if (sscanf(text.c_str() + at, "bench: utime=%lfs stime=%lfs", &user, &system) != 2) return -1;
    return (user + system) * 1000.0;
}

}  // namespace

PeerResult RunGdigrab(const std::wstring& ffmpeg, int width, int height, int fps, double seconds,
                      bool drawMouse) {
    PeerResult r;
    r.seconds = seconds;
    wchar_t args[512];
    swprintf(args, 512,
             L"\"%ls\" -hide_banner -benchmark -f gdigrab -framerate %d -video_size %dx%d "
             L"-offset_x 0 -offset_y 0 -draw_mouse %d -i "
             L"desktop "
             L"-t %.1f -vsync 0 -f null -",
             ffmpeg.c_str(), fps, width, height, drawMouse ? 1 : 0, seconds);
    r.command = Narrow(args);
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"qvp", 0, file)) {
        r.error = "no temporary file";
        return r;
    }
    // The TRUE here makes the log handle inheritable; the child gets it because CreateProcessW is
    // also told to inherit handles.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE log = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        r.error = "cannot open the log file";
        return r;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = log;
    si.hStdError = log;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets a modifiable copy.
    std::wstring cmd = args;
    const BOOL started = CreateProcessW(ffmpeg.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    // The child has its own inherited handle by now, so the parent's can go whether or not the
    // start succeeded.
    CloseHandle(log);
    if (!started) {
        DeleteFileW(file);
        r.error = "could not start " + Narrow(ffmpeg);
        return r;
    }
    CloseHandle(pi.hThread);
    // One minute beyond the capture time for start-up and exit: 10 s of capture gives 70000 ms.
    const DWORD limit = static_cast<DWORD>((seconds + 60) * 1000);
    if (WaitForSingleObject(pi.hProcess, limit) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
        // TerminateProcess returns before the process is gone; this gives it up to 5 s to end
        // before its times and log are read.
        WaitForSingleObject(pi.hProcess, 5000);
        r.error = "did not finish in time";
    }
    FILETIME created, exited, kernel, user;
    double cpuMs = 0;
    if (GetProcessTimes(pi.hProcess, &created, &exited, &kernel, &user))
        cpuMs = FileTimeMs(kernel) + FileTimeMs(user);
    CloseHandle(pi.hProcess);

    std::string text;
    if (FILE* f = _wfopen(file, L"rb")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
        fclose(f);
    }
    DeleteFileW(file);
    r.frames = LastFrameCount(text);
    if (r.frames <= 0) {
        // An earlier timeout message is kept, and the end of the output is added to either one.
        if (r.error.empty()) r.error = "no frame count in its output";
        const size_t tail = text.size() > 300 ? text.size() - 300 : 0;
        r.error += ": " + text.substr(tail);
        // The report puts this text in a markdown table cell, where a line break or a bar would
        // break the row.
        for (char& c : r.error) {
            if (c == '\n' || c == '\r' || c == '|') c = ' ';
        }
        return r;
    }
    // A run that timed out can still have frames and a rate, but ran stays false.
    r.ran = r.error.empty();
    r.rate = r.frames / seconds;
    // Under Wine another process's GetProcessTimes is not reliable; ffmpeg's own
    // account of its process comes first.
    const double own = BenchmarkCpuMs(text);
    r.cpuMsPerFrame = (own >= 0 ? own : cpuMs) / r.frames;
    return r;
}
