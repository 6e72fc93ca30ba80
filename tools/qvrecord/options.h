// qvrecord's command line: parsing and checking before anything is recorded.
// Pure logic over a given desktop layout (plus one file-system probe for the
// output path), so a table test covers every argument without a graph.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "desktop.h"

enum class PixelFormat { Rgb24, Rgb32 };

// Limits that keep a recording sane: the capture pin reports 7680 by 5120 as its
// largest crop, and it takes frame times from 10 ms to 10 s.
inline constexpr LONG kMaxWidth = 7680;
inline constexpr LONG kMaxHeight = 5120;
inline constexpr double kMinFps = 0.1;
inline constexpr double kMaxFps = 100.0;
inline constexpr double kMaxDurationSeconds = 24.0 * 3600.0;
inline constexpr long long kMaxSizeMegabytes = 1000000;

// Log thresholds a user can pick; 6 admits no message.
inline constexpr DWORD kLogNone = 6;

struct RecordOptions {
    RECT sourceRect{};  // desktop rectangle to capture
    LONG outWidth = 0;  // output frame size
    LONG outHeight = 0;
    double fps = 25.0;
    PixelFormat format = PixelFormat::Rgb24;
    bool drawCursor = true;
    bool showClicks = false;
    bool multiMonitor = false;
    double durationSeconds = 0;  // 0: until Enter, Ctrl+C or the end of standard input
    DWORD logLevel = 5;          // module messages at or above this level are printed
    std::wstring modulePath;     // empty: by CLSID, then QVScreenCapture.ax beside the exe
    std::wstring outputPath;
    bool force = false;              // overwrite an existing output file
    bool quiet = false;              // no progress line
    long long maxSizeMegabytes = 0;  // stop at this file size; 0: only where the muxer needs it
};

enum class Command { Record, Help, ListMonitors };

// Monitors are numbered as --list-monitors lists them, from 1; 0 is the primary,
// whichever number it has. The capture device's settings number them the same way.
inline constexpr long long kPrimaryMonitor = 0;

// What the command line asks of the desktop, settled by PlaceOnDesktop.
struct DesktopRequest {
    bool rect = false;  // --rect given: options.sourceRect holds it
    std::wstring rectText;
    bool monitor = false;  // --monitor given
    long long monitorNumber = kPrimaryMonitor;
    bool size = false;  // --size given: options.outWidth and outHeight hold it
};

struct ParsedCommand {
    Command command = Command::Record;
    bool checkOnly = false;  // --check: check the command line, record nothing
    RecordOptions options;
    DesktopRequest desktop;
};

// Parses the arguments (without the program name) and checks all that needs no
// desktop: every value, the combinations and the output's name. On failure
// answers E_INVALIDARG and one message naming the argument.
HRESULT ParseArguments(const std::vector<std::wstring>& args, ParsedCommand* parsed,
                       std::wstring* error);

// Settles a parsed recording on the desktop layout: the rectangle of the monitor
// asked for (or of the primary), that it lies on the desktop (or within one
// monitor, with --multi-monitor), and the output size. E_INVALIDARG and one message
// as ParseArguments.
HRESULT PlaceOnDesktop(const DesktopLayout& desktop, ParsedCommand* parsed, std::wstring* error);

// Both of the above, as a recording needs them.
HRESULT ParseOptions(const std::vector<std::wstring>& args, const DesktopLayout& desktop,
                     ParsedCommand* parsed, std::wstring* error);

// Checks that the output file can be written without touching an existing one:
// S_OK, or a failure with a message naming the path. An existing file is an error
// unless force is set; then it must be writable.
HRESULT CheckOutputPath(const std::wstring& path, bool force, std::wstring* error);

// The frame time of a rate, in 100 ns units, rounded to the nearest unit.
LONGLONG FrameTimeOf(double fps);

// The text of --help.
std::wstring UsageText();
