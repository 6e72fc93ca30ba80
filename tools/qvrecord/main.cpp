// qvrecord: records the desktop to an AVI file through the Quorvel Screen Capture
// filter, as a host application that knows only the filter's public header.
#include <windows.h>
#include <dshow.h>
#include <shellapi.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "avi_info.h"
#include "capture_source.h"
#include "console.h"
#include "hresult_text.h"
#include "log_host.h"
#include "options.h"
#include "recording.h"
#include "video_type.h"

namespace {

enum ExitCode { kRecorded = 0, kFailed = 1, kBadArguments = 2, kNoFilter = 3 };

HANDLE g_stopEvent = nullptr;
const wchar_t* g_stopReason = L"";

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        g_stopReason = L"Ctrl+C";
        SetEvent(g_stopEvent);
        return TRUE;
    }
    return FALSE;
}

struct InputWatch {
    bool stopAtEnd;  // the end of standard input stops the recording too
};

// Stops the recording at a line on standard input (Enter) or, unless a duration
// was given, at the end of input: scripts that give a duration may run it with
// no input at all.
DWORD WINAPI WatchInput(void* context) {
    const auto* watch = static_cast<const InputWatch*>(context);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!input || input == INVALID_HANDLE_VALUE) return 0;
    char buffer[256];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, buffer, sizeof(buffer), &got, nullptr) || got == 0) {
            if (watch->stopAtEnd) {
                g_stopReason = L"end of input";
                SetEvent(g_stopEvent);
            }
            return 0;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == '\n' || buffer[i] == '\r') {
                g_stopReason = L"Enter";
                SetEvent(g_stopEvent);
                return 0;
            }
        }
    }
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's AVI Mux writes a single RIFF with 32-bit sizes and breaks the file past
// 2 GB; stopping a few frames and the index short of that keeps it whole.
ULONGLONG WineSafeSize(ULONGLONG frameBytes) {
    const ULONGLONG riffLimit = 0x7FFFFFFFull - 64ull * 1024 * 1024;
    const ULONGLONG margin = 4 * (frameBytes + 8);
    return riffLimit > margin ? riffLimit - margin : 0;
}

std::wstring Megabytes(ULONGLONG bytes) {
    wchar_t text[32];
    swprintf(text, 32, L"%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::wstring Fixed(double value, int digits) {
    wchar_t text[32];
    swprintf(text, 32, L"%.*f", digits, value);
    return text;
}

std::wstring RectText(const RECT& r) {
    std::wostringstream s;
    s << r.left << L',' << r.top << L',' << r.right << L',' << r.bottom;
    return s.str();
}

const wchar_t* FormatName(PixelFormat f) {
    return f == PixelFormat::Rgb32 ? L"RGB32" : L"RGB24";
}

void Error(const std::wstring& text) {
    Console::Instance().EndProgress();
    Console::Instance().Line(L"qvrecord: " + text);
}

// Prints what the finished file holds; answers false when it holds no frame.
bool Summarize(const std::wstring& path, double seconds, const RecordOptions& options) {
    AviInfo info;
    std::wstring error;
    if (FAILED(ReadAviInfo(path, &info, &error))) {
        Error(L"the file is not readable as AVI: " + error);
        return false;
    }
    const size_t frames = info.frameOffsets.size();
    std::wostringstream s;
    s << L"qvrecord: wrote " << frames << L" frames of " << info.width << L'x'
      << (info.height < 0 ? -info.height : info.height) << L' ' << FormatName(options.format) << L" in "
      << Fixed(seconds, 1) << L" s (" << Fixed(seconds > 0 ? frames / seconds : 0, 1) << L" fps achieved, "
      << Fixed(options.fps, 2) << L" fps in the header), " << Megabytes(info.fileSize) << L" to " << path;
    Console::Instance().Line(s.str());
    if (frames == 0) {
        Error(L"no frame was written");
        return false;
    }
    if (info.indexEntries != frames) {
        Error(L"the index lists " + std::to_wstring(info.indexEntries) + L" of the " + std::to_wstring(frames) +
              L" frames");
        return false;
    }
    return true;
}

int Record(const RecordOptions& options) {
    AM_MEDIA_TYPE type = {};
    HRESULT hr = BuildVideoType(options, &type);
    if (FAILED(hr)) {
        Error(L"cannot describe the format: " + HrText(hr));
        return kBadArguments;
    }
    struct TypeGuard {
        AM_MEDIA_TYPE* t;
        ~TypeGuard() { FreeMediaTypeContents(t); }
    } typeGuard{&type};

    LogHost* host = LogHost::Create(options.logLevel);
    CaptureFilter capture;
    std::wstring message;
    hr = CreateCaptureFilter(options.modulePath, host, &capture, &message);
    if (host) host->Release();  // the module keeps its own reference
    if (FAILED(hr)) {
        Error(message);
        return kNoFilter;
    }
    if (!message.empty()) Error(message);

    hr = ConfigureCapture(&capture, options, type, &message);
    if (FAILED(hr)) {
        Error(message);
        return kFailed;
    }

    int result = kRecorded;
    double seconds = 0;
    bool started = false;
    {
        Recording recording;
        hr = recording.Build(capture.filter.Get(), capture.pin.Get(), type, options.outputPath, &message);
        if (FAILED(hr)) {
            Error(message);
            return kFailed;
        }

        std::wostringstream intro;
        intro << L"qvrecord: recording " << RectText(options.sourceRect) << L" as " << options.outWidth << L'x'
              << options.outHeight << L' ' << FormatName(options.format) << L" at " << Fixed(options.fps, 2)
              << L" fps, cursor " << (options.drawCursor ? L"on" : L"off") << L", clicks "
              << (options.showClicks ? L"on" : L"off") << L", " << (options.multiMonitor ? L"multi" : L"single")
              << L"-monitor, from the " << capture.origin << L" to " << options.outputPath;
        Console::Instance().Line(intro.str());

        hr = recording.Run(&message);
        if (FAILED(hr)) {
            Error(message);
            recording.Close();
            DeleteFileW(options.outputPath.c_str());
            return kFailed;
        }
        Console::Instance().Line(options.durationSeconds > 0
                                     ? L"qvrecord: started; stopping after " + Fixed(options.durationSeconds, 1) +
                                           L" s, Enter or Ctrl+C stops earlier"
                                     : std::wstring(L"qvrecord: started; press Enter or Ctrl+C to stop"));
        started = true;
        const ULONGLONG frameBytes = type.lSampleSize;
        ULONGLONG sizeLimit = static_cast<ULONGLONG>(options.maxSizeMegabytes) * 1024 * 1024;
        if (UnderWine()) {
            const ULONGLONG safe = WineSafeSize(frameBytes);
            if (!sizeLimit) sizeLimit = safe;
            else if (sizeLimit > safe)
                Error(L"--max-size beyond " + Megabytes(safe) +
                      L" gives a broken file under Wine, whose AVI Mux writes no OpenDML index");
        }
        const ULONGLONG start = GetTickCount64();
        ULONGLONG nextProgress = start + 1000;
        const ULONGLONG limit =
            options.durationSeconds > 0 ? static_cast<ULONGLONG>(options.durationSeconds * 1000.0 + 0.5) : 0;
        for (;;) {
            const DWORD wait = WaitForSingleObject(g_stopEvent, 50);
            const ULONGLONG now = GetTickCount64();
            if (wait == WAIT_OBJECT_0) break;
            if (limit && now - start >= limit) {
                g_stopReason = L"duration reached";
                break;
            }
            if (sizeLimit && recording.FileSize() >= sizeLimit) {
                g_stopReason = L"size limit reached";
                break;
            }
            HRESULT reason = S_OK;
            std::wstring what;
            if (recording.Ended(&reason, &what)) {
                Error(what);
                if (FAILED(reason)) result = kFailed;
                break;
            }
            if (!options.quiet && now >= nextProgress) {
                nextProgress += 1000;
                const double elapsed = (now - start) / 1000.0;
                const LONG frames = recording.Frames();
                std::wostringstream p;
                p << L"frames " << frames << L"  time " << Fixed(elapsed, 1) << L" s  rate "
                  << Fixed(elapsed > 0 ? frames / elapsed : 0, 1) << L" fps  size "
                  << Megabytes(recording.FileSize());
                Console::Instance().Progress(p.str());
            }
        }
        seconds = (GetTickCount64() - start) / 1000.0;
        Console::Instance().EndProgress();
        Console::Instance().Line(std::wstring(L"qvrecord: stopping (") + g_stopReason + L")");
        hr = recording.Stop();
        if (FAILED(hr)) {
            Error(L"stopping the graph failed: " + HrText(hr));
            result = kFailed;
        }
        hr = recording.Close();
        if (FAILED(hr)) {
            Error(L"writing " + options.outputPath + L" failed: " + HrText(hr));
            result = kFailed;
        }
    }
    if (started && !Summarize(options.outputPath, seconds, options)) result = kFailed;
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    const DesktopLayout desktop = QueryDesktopLayout();
    ParsedCommand parsed;
    std::wstring error;
    if (FAILED(ParseOptions(args, desktop, &parsed, &error))) {
        Error(error);
        return kBadArguments;
    }
    if (parsed.command == Command::Help) {
        Console::Instance().Out(UsageText());
        return 0;
    }
    if (parsed.command == Command::ListMonitors) {
        Console::Instance().Out(DescribeMonitors(desktop));
        return 0;
    }
    const RecordOptions& options = parsed.options;
    if (FAILED(CheckOutputPath(options.outputPath, options.force, &error))) {
        Error(error);
        return kBadArguments;
    }

    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_stopEvent) {
        Error(L"cannot create an event: " + HrText(HRESULT_FROM_WIN32(GetLastError())));
        return kFailed;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    static InputWatch watch;
    watch.stopAtEnd = options.durationSeconds <= 0;
    HANDLE input = CreateThread(nullptr, 0, WatchInput, &watch, 0, nullptr);
    if (input) CloseHandle(input);

    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        Error(L"CoInitializeEx failed: " + HrText(hr));
        return kFailed;
    }
    const int result = Record(options);
    CoUninitialize();
    // Under Wine, ending the process while the threads of the just released graph
    // and capture module still wind down crashed about one exit in twenty (exit
    // status 139 or 137 after a complete recording); a short pause avoids it.
    if (UnderWine()) Sleep(300);
    // The input thread may still block in ReadFile; end the process without it.
    ExitProcess(static_cast<UINT>(result));
}
