// qvrecord: records the desktop to an AVI file through the Quorvel Screen Capture
// filter, as a host application that knows only the filter's public header.
#include <windows.h>
#include <dshow.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "avi_info.h"
#include "capture_source.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "common/unique_resource.h"
#include "console.h"
#include "hresult_text.h"
#include "log_host.h"
#include "options.h"
#include "recording.h"
#include "video_type.h"

namespace {

enum ExitCode { kRecorded = 0, kFailed = 1, kBadArguments = 2, kNoFilter = 3 };

// Why a recording stopped, as its "stopping (...)" line says.
constexpr wchar_t kStopEndOfInput[] = L"end of input";
constexpr wchar_t kStopClock[] = L"duration passed on the clock, no frame came at its end";
// Input that ends at once (a file, /dev/null, a closed pipe) stops a recording
// without a duration before it has begun.
constexpr wchar_t kInputEndedFirst[] =
    L"standard input ended before the first frame, and without --duration its end stops the "
    L"recording: give --duration SECONDS, or run qvrecord where Enter can stop it";

// Process-wide because the console control handler has no context argument.
UniqueHandle g_stopEvent;
UniqueHandle g_finishedEvent;  // set once the file is complete
const wchar_t* g_stopReason = L"";

// Windows ends the process about 5 s after a close, logoff or shutdown event
// whatever the handler does, and at once when it returns: so it waits here
// for the file to be finished, within that time.
constexpr DWORD kCloseWaitMs = 4500;

// A timed recording ends at the frame stamped at its duration; if the source stops
// delivering before that, the wall clock stops it this much after the duration.
constexpr ULONGLONG kDurationGraceMs = 3000;

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_stopReason = L"Ctrl+C";
            SetEvent(g_stopEvent.get());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_stopReason = L"console closed";
            SetEvent(g_stopEvent.get());
            WaitForSingleObject(g_finishedEvent.get(), kCloseWaitMs);
            return TRUE;
        default: return FALSE;
    }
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
                g_stopReason = kStopEndOfInput;
                SetEvent(g_stopEvent.get());
            }
            return 0;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == '\n' || buffer[i] == '\r') {
                g_stopReason = L"Enter";
                SetEvent(g_stopEvent.get());
                return 0;
            }
        }
    }
}

// Standard input is a console a user can press Enter in (not a file, a pipe or
// nothing at all).
bool InputIsConsole() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

// "1 frame", "2 frames".
std::wstring Count(size_t n, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(n) + L' ' + (n == 1 ? one : many);
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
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

bool IsDiskFull(HRESULT hr) {
    return hr == STG_E_MEDIUMFULL || hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ||
           hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL);
}

std::wstring FailureText(const std::wstring& path, const WriteFailure& failure) {
    std::wostringstream s;
    s << L"writing " << path << L" failed after " << failure.frames << L" frames ("
      << Megabytes(failure.bytes) << L"): "
      << (IsDiskFull(failure.error) ? L"the disk is full, " : L"") << HrText(failure.error)
      << L"; the file keeps the frames written before";
    return s.str();
}

// Prints what the finished file holds, and answers its frames (the repeats of
// skipped slots included) in frames; answers false when it holds no frame, or
// when a file that was completed lacks index entries.
bool Summarize(const std::wstring& path, double seconds, const RecordOptions& options,
               bool completed, ULONGLONG cut, size_t* framesOut) {
    *framesOut = 0;
    AviInfo info;
    std::wstring error;
    if (FAILED(ReadAviInfo(path, &info, &error))) {
        Error(L"the file is not readable as AVI: " + error);
        return false;
    }
    const size_t frames = info.frameOffsets.size();
    *framesOut = frames;
    std::wostringstream s;
    s << L"qvrecord: wrote " << Count(frames, L"frame", L"frames") << L" of " << info.width << L'x'
      << (info.height < 0 ? -info.height : info.height) << L' ' << FormatName(options.format)
      << L" in " << Fixed(seconds, 1) << L" s (" << Fixed(seconds > 0 ? frames / seconds : 0, 1)
      << L" fps achieved, " << Fixed(options.fps, 2) << L" fps in the header), "
      << Megabytes(info.fileSize) << L" to " << path;
    // Slots the capture could not keep up with are empty chunks: shown as the frame before.
    const size_t skipped =
        static_cast<size_t>(std::count(info.frameSizes.begin(), info.frameSizes.end(), DWORD(0)));
    if (skipped)
        s << L"; " << skipped
          << (skipped == 1 ? L" of the frames repeats" : L" of the frames repeat")
          << L" the one before (capture too slow)";
    if (cut)
        s << L"; " << Count(cut, L"frame", L"frames") << L" past the "
          << Fixed(options.durationSeconds, 1) << L" s asked for left out";
    Console::Instance().Line(s.str());
    if (frames == 0) {
        Error(L"no frame was written");
        return false;
    }
    const size_t indexed = info.segments > 1 ? info.segmentIndexEntries : info.indexEntries;
    if (completed && indexed != frames) {
        Error(L"the index lists " + std::to_wstring(indexed) + L" of the " +
              std::to_wstring(frames) + L" frames");
        return false;
    }
    return true;
}

int Record(const RecordOptions& options) {
    ScopedMediaTypeValue ownedType;
    HRESULT hr = BuildVideoType(options, ownedType.get());
    if (FAILED(hr)) {
        Error(L"cannot describe the format: " + HrText(hr));
        return kBadArguments;
    }
    const AM_MEDIA_TYPE& type = *ownedType;

    CaptureFilter capture;
    std::wstring message;
    {
        // The module keeps its own reference to the host.
        Microsoft::WRL::ComPtr<LogHost> host = MakeComObject<LogHost>(options.logLevel);
        hr = CreateCaptureFilter(options.modulePath, host.Get(), &capture, &message);
    }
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
    ULONGLONG cut = 0;
    bool started = false;
    bool noFrameAtStop = false;  // stopped before the file held a frame
    bool writeReported = false;
    {
        Recording recording;
        // The file ends at the stamp of the duration, however late the graph started.
        AviLimits limits;
        if (options.durationSeconds > 0)
            limits.endTime = std::llround(options.durationSeconds * 10000000.0);
        hr = recording.Build(capture.filter.Get(), capture.pin.Get(), type, options.outputPath,
                             &message, FileOps(), limits);
        if (FAILED(hr)) {
            Error(message);
            return kFailed;
        }

        std::wostringstream intro;
        intro << L"qvrecord: recording " << RectText(options.sourceRect) << L" as "
              << options.outWidth << L'x' << options.outHeight << L' ' << FormatName(options.format)
              << L" at " << Fixed(options.fps, 2) << L" fps, cursor "
              << (options.drawCursor ? L"on" : L"off") << L", clicks "
              << (options.showClicks ? L"on" : L"off") << L", "
              << (options.multiMonitor ? L"multi" : L"single") << L"-monitor, from the "
              << capture.origin << L" to " << options.outputPath;
        Console::Instance().Line(intro.str());

        hr = recording.Run(&message);
        if (FAILED(hr)) {
            Error(message);
            recording.Close();
            DeleteFileW(options.outputPath.c_str());
            return kFailed;
        }
        Console::Instance().Line(
            options.durationSeconds > 0
                ? L"qvrecord: started; stopping after " + Fixed(options.durationSeconds, 1) +
                      L" s, Enter or Ctrl+C stops earlier"
            : InputIsConsole()
                ? std::wstring(L"qvrecord: started; press Enter or Ctrl+C to stop")
                : std::wstring(L"qvrecord: started; standard input is not a console: its end, "
                               L"a line or Ctrl+C stops the recording (--duration records a "
                               L"set time)"));
        started = true;
        const ULONGLONG sizeLimit = static_cast<ULONGLONG>(options.maxSizeMegabytes) * 1024 * 1024;
        const ULONGLONG start = GetTickCount64();
        ULONGLONG nextProgress = start + 1000;
        ULONGLONG nextFlush = start + 1000;
        const ULONGLONG clockLimit =
            options.durationSeconds > 0
                ? static_cast<ULONGLONG>(options.durationSeconds * 1000.0 + 0.5) + kDurationGraceMs
                : 0;
        ULONGLONG firstFrame = 0;  // when the file first held a frame
        for (;;) {
            const DWORD wait = WaitForSingleObject(g_stopEvent.get(), 50);
            const ULONGLONG now = GetTickCount64();
            if (wait == WAIT_OBJECT_0) {
                noFrameAtStop = recording.Frames() == 0;
                break;
            }
            if (!firstFrame && recording.Frames() > 0) firstFrame = now;
            if (recording.EndReached()) {
                g_stopReason = L"duration reached";
                break;
            }
            if (clockLimit && now - start >= clockLimit) {
                g_stopReason = kStopClock;
                break;
            }
            if (sizeLimit && recording.FileSize() >= sizeLimit) {
                g_stopReason = L"size limit reached";
                break;
            }
            const WriteFailure failure = recording.Failure();
            if (FAILED(failure.error)) {
                Error(FailureText(options.outputPath, failure));
                writeReported = true;
                result = kFailed;
                g_stopReason = L"write failed";
                break;
            }
            HRESULT reason = S_OK;
            std::wstring what;
            if (recording.Ended(&reason, &what)) {
                Error(what);
                if (FAILED(reason)) result = kFailed;
                break;
            }
            if (now >= nextFlush) {
                // So that a power cut costs at most about the last second too.
                nextFlush = now + 1000;
                recording.FlushToDisk();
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
        // From the first frame: the graph's start is no part of the recording.
        seconds = (GetTickCount64() - (firstFrame ? firstFrame : start)) / 1000.0;
        Console::Instance().EndProgress();
        Console::Instance().Line(std::wstring(L"qvrecord: stopping (") + g_stopReason + L")");
        hr = recording.Stop();
        if (FAILED(hr)) {
            Error(L"stopping the graph failed: " + HrText(hr));
            result = kFailed;
        }
        cut = recording.CutFrames();
        hr = recording.Close();
        if (FAILED(hr)) {
            if (!writeReported) Error(FailureText(options.outputPath, recording.Failure()));
            writeReported = true;
            result = kFailed;
        }
    }
    size_t frames = 0;
    if (started && !Summarize(options.outputPath, seconds, options, !writeReported, cut, &frames))
        result = kFailed;
    if (started && g_stopReason == kStopEndOfInput && noFrameAtStop) {
        Error(kInputEndedFirst);
        result = kFailed;
    }
    // A capture that stopped delivering leaves the file short of what was asked.
    if (started && result == kRecorded && g_stopReason == kStopClock) {
        const ULONGLONG asked = AviWriter::SlotsBefore(
            std::llround(options.durationSeconds * 10000000.0), FrameTimeOf(options.fps));
        if (frames < asked) {
            Error(L"the file holds " + std::to_wstring(frames) + L" of the " +
                  Count(static_cast<size_t>(asked), L"frame", L"frames") + L" of the " +
                  Fixed(options.durationSeconds, 1) +
                  L" s asked for: the capture stopped delivering before the end");
            result = kFailed;
        }
    }
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    ParsedCommand parsed;
    std::wstring error;
    if (FAILED(ParseArguments(args, &parsed, &error))) {
        Error(error);
        return kBadArguments;
    }
    if (parsed.command == Command::Help) {
        Console::Instance().Out(UsageText());
        return 0;
    }
    if (parsed.command == Command::ListMonitors) {
        Console::Instance().Out(DescribeMonitors(QueryDesktopLayout()));
        return 0;
    }
    const RecordOptions& options = parsed.options;
    // The desktop is not asked for a check: a script checks before its display exists.
    if (!parsed.checkOnly && FAILED(PlaceOnDesktop(QueryDesktopLayout(), &parsed, &error))) {
        Error(error);
        return kBadArguments;
    }
    if (FAILED(CheckOutputPath(options.outputPath, options.force, &error))) {
        Error(error);
        return kBadArguments;
    }
    if (parsed.checkOnly) {
        Console::Instance().Line(L"qvrecord: the options and the output path are good");
        return 0;
    }

    g_stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_finishedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!g_stopEvent || !g_finishedEvent) {
        Error(L"cannot create an event: " + HrText(HRESULT_FROM_WIN32(GetLastError())));
        return kFailed;
    }
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    static InputWatch watch;
    watch.stopAtEnd = options.durationSeconds <= 0;
    UniqueHandle input(CreateThread(nullptr, 0, WatchInput, &watch, 0, nullptr));
    input.reset();  // runs on its own

    int result = kFailed;
    {
        ScopedComApartment com;
        if (!com.ok()) {
            Error(L"CoInitializeEx failed: " + HrText(com.result()));
            return kFailed;
        }
        result = Record(options);
    }
    SetEvent(g_finishedEvent.get());
    // Under Wine, ending the process while the threads of the just released graph
    // and capture module still wind down crashed about one exit in twenty (exit
    // status 139 or 137 after a complete recording); a short pause avoids it.
    if (UnderWine()) Sleep(300);
    // The input thread may still block in ReadFile; end the process without it.
    ExitProcess(static_cast<UINT>(result));
}
