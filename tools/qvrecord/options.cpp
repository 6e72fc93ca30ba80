/*
 * Turns the command line into a recording request in two stages, so that the line can be judged
 * without a desktop. ParseArguments fills the options with typed values and notes in the desktop
 * request whether a rectangle, a monitor or a size was given. PlaceOnDesktop resolves that request
 * against a monitor layout and must run after it, on the same ParsedCommand; ParseOptions chains
 * the two. CheckOutputPath separately tries whether the file could be written. The first problem
 * ends a stage with one message for the user, and the options may be half filled by then.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <sstream>

#include "common/unique_resource.h"

namespace {

std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// A whole decimal integer within [lo, hi]: an optional minus and digits, nothing
// else (no spaces, no plus, no other base).
bool ParseInt(const std::wstring& text, long long lo, long long hi, long long* value) {
    // An empty text and a lone minus both leave first equal to the size and are refused, so
    // wcstoll gets at least one digit.
    const size_t first = !text.empty() && text[0] == L'-' ? 1 : 0;
    if (first == text.size()) return false;
    for (size_t i = first; i < text.size(); ++i)
        if (!IsDigit(text[i])) return false;
    wchar_t* end = nullptr;
    errno = 0;
    long long v = wcstoll(text.c_str(), &end, 10);
    // wcstoll clamps a number that does not fit and reports it only through errno, hence the reset
    // before the call. Without this test twenty nines would pass as LLONG_MAX wherever hi is
    // LLONG_MAX, as it is for --size.
    if (errno != 0 || *end != L'\0') return false;
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

// A decimal number as people write a rate or a duration: digits with at most one
// point, an optional minus (so that the range check names it). wcstod alone
// would also take hexadecimal, exponents, "inf" and leading spaces.
bool ParseNumber(const std::wstring& text, double* value) {
    const size_t first = !text.empty() && text[0] == L'-' ? 1 : 0;
    bool digit = false, point = false;
    for (size_t i = first; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            digit = true;
        } else if (text[i] == L'.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // The loop accepts a point without digits, so "." and "-." are turned away here, while "5."
    // and ".5" pass.
    if (!digit) return false;
    wchar_t* end = nullptr;
    errno = 0;
    double v = wcstod(text.c_str(), &end);
    if (errno != 0 || *end != L'\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Empty parts are kept and the result holds at least one part. "0,0,1280," therefore gives four
// parts, the last one empty, and it is ParseInt that refuses it, not the count.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
        if (at == std::wstring::npos) return parts;
        start = at + 1;
    }
}

std::wstring RectText(const RECT& r) {
    std::wostringstream s;
    s << r.left << L',' << r.top << L',' << r.right << L',' << r.bottom;
    return s.str();
}

// Shared edges count as inside, so a rectangle contains itself; right and bottom are exclusive
// bounds in both rectangles.
bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Why a capture rectangle cannot be captured, after its name; empty when it can.
std::wstring RectProblem(const RECT& r) {
    // Widened before subtracting, because the difference of two LONGs can overflow a LONG.
    const long long width = static_cast<long long>(r.right) - r.left;
    const long long height = static_cast<long long>(r.bottom) - r.top;
    if (width <= 0 || height <= 0)
        return L": empty or inverted (right must exceed left, bottom must exceed top)";
    if (width > kMaxWidth || height > kMaxHeight) {
        std::wostringstream s;
        s << L": " << width << L'x' << height << L" is larger than " << kMaxWidth << L'x'
          << kMaxHeight;
        return s.str();
    }
    return L"";
}

// The recorder writes uncompressed AVI only; a compressed file comes from the
// capture device through a client that encodes.
constexpr wchar_t kNotAviText[] =
    L": qvrecord writes uncompressed AVI files only, so the name must end in .avi; for an MP4 "
    L"or another compressed file, record through the capture device with ffmpeg "
    L"(-f dshow -i video=\"QVScreenCapture Desktop\", see the README)";

bool EndsWithAvi(const std::wstring& path) {
    // The size test keeps the subtraction from wrapping on short paths and also refuses a bare
    // ".avi". The comparison ignores case, so "A.AVI" passes.
    return path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".avi") == 0;
}

// Lets a check report its message and return in one statement. The error pointer may be null, and
// the text is then dropped.
HRESULT Fail(std::wstring* error, const std::wstring& text) {
    if (error) *error = text;
    return E_INVALIDARG;
}

struct LevelName {
    const wchar_t* name;
    DWORD level;
};
// Names are compared with the lowered argument, so they must be lower case here. Level 2 has no
// name and can be given only as a number.
constexpr LevelName kLevelNames[] = {
    {L"trace", 1}, {L"period", 3}, {L"time", 4}, {L"failure", 5}, {L"none", kLogNone},
};

// Options that take a value; the rest are switches.
constexpr const wchar_t* kValued[] = {L"--rect",   L"--monitor",  L"--size",    L"--fps",
                                      L"--format", L"--duration", L"--module",  L"--log-level",
                                      L"--output", L"-o",         L"--max-size"};

// Decides whether the parser consumes the next argument. A new option with a value needs an entry
// in kValued as well as its branch in ParseArguments; without the entry it would be handled as a
// switch and its value read as the output file.
bool TakesValue(const std::wstring& name) {
    for (const wchar_t* v : kValued)
        if (name == v) return true;
    return false;
}

// Error code as text for a message, such as "Access is denied (5)"; a code the system has no text
// for becomes "error (N)". The buffer is allocated by FormatMessageW and has to go back through
// LocalFree once it is copied.
std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (n && text) message.assign(text, n);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    std::wostringstream s;
    s << (message.empty() ? L"error" : message) << L" (" << code << L')';
    return s.str();
}

// Checks that path opens for writing in the given way; closes it again at once.
HRESULT ProbeFile(const std::wstring& path, DWORD share, DWORD disposition, DWORD flags,
                  const wchar_t* failure, std::wstring* error) {
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, disposition, flags, nullptr));
    if (!file) {
        // Read before the message is built, since the string work and FormatMessageW could
        // overwrite the thread's last error.
        const DWORD code = GetLastError();
        if (error) *error = L"output " + path + failure + SystemMessage(code);
        return HRESULT_FROM_WIN32(code);
    }
    return S_OK;
}

}  // namespace

// Frame duration in units of 100 ns, rounded to the nearest: 25 fps gives 400000 and 30 fps gives
// 333333. The rate must not be zero; the parser guarantees that by refusing rates below kMinFps.
LONGLONG FrameTimeOf(double fps) {
    return std::llround(10000000.0 / fps);
}

// Checks everything that can be known without the monitors. The result is reset first, so nothing
// carries over from an earlier call. For an option that is repeated the last one counts, except
// for the output file, where a second one is an error.
HRESULT ParseArguments(const std::vector<std::wstring>& args, ParsedCommand* parsed,
                       std::wstring* error) {
    if (!parsed) return E_POINTER;
    *parsed = ParsedCommand();
    RecordOptions& o = parsed->options;
    DesktopRequest& want = parsed->desktop;

    // Help is looked for in a pass of its own, so it wins even when an earlier argument is wrong
    // or when it stands where a value was expected.
    for (const std::wstring& a : args) {
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            parsed->command = Command::Help;
            return S_OK;
        }
    }

    std::wstring positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring name = args[i];
        std::wstring value;
        bool inlineValue = false;
        // Only long options are split, and at the first equals sign, so --output=a=b.avi yields
        // the value "a=b.avi". The form -o=PATH is not split and ends as an unknown option.
        if (name.size() > 2 && name.compare(0, 2, L"--") == 0) {
            size_t eq = name.find(L'=');
            if (eq != std::wstring::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        }
        if (!name.empty() && name[0] == L'-' && name != L"-") {
            if (TakesValue(name)) {
                if (!inlineValue) {
                    if (i + 1 >= args.size())
                        return Fail(error, name + L" needs a value (see --help)");
                    // The next argument is taken whatever it looks like. A value may begin with a
                    // minus, as in --rect -1920,0,0,1080 for a monitor to the left of the primary.
                    value = args[++i];
                }
            } else if (inlineValue) {
                return Fail(error, name + L" takes no value");
            }
        } else {
            if (!positional.empty())
                return Fail(error, L"more than one output file: " + positional + L" and " + name);
            positional = name;
            continue;
        }

        if (name == L"--rect") {
            want.rect = true;
            want.rectText = value;
            std::vector<std::wstring> parts = Split(value, L',');
            long long v[4] = {};
            bool ok = parts.size() == 4;
            // The loop stops at the first bad part. The bounds of one million are well inside a
            // LONG, which makes the casts below lossless.
            for (size_t k = 0; ok && k < 4; ++k) ok = ParseInt(parts[k], -1000000, 1000000, &v[k]);
            if (!ok)
                return Fail(
                    error,
                    L"--rect " + value +
                        L": expected LEFT,TOP,RIGHT,BOTTOM in desktop pixels, e.g. 0,0,1280,720");
            o.sourceRect = {static_cast<LONG>(v[0]), static_cast<LONG>(v[1]),
                            static_cast<LONG>(v[2]), static_cast<LONG>(v[3])};
        } else if (name == L"--monitor") {
            want.monitor = true;
            if (!ParseInt(value, kPrimaryMonitor, 1000, &want.monitorNumber))
                return Fail(error, L"--monitor " + value +
                                       L": expected a monitor number from --list-monitors, or 0 "
                                       L"for the primary");
        } else if (name == L"--size") {
            want.size = true;
            // Lowered first so that 1280X720 splits as well.
            std::vector<std::wstring> parts = Split(Lower(value), L'x');
            long long w = 0, h = 0;
            // Parsed with the full range of long long so that a number of the wrong size reaches
            // the check below and gets the message with the limits: 0x720 splits into 0 and 720
            // and is told that the width must be at least 1.
            if (parts.size() != 2 || !ParseInt(parts[0], LLONG_MIN, LLONG_MAX, &w) ||
                !ParseInt(parts[1], LLONG_MIN, LLONG_MAX, &h))
                return Fail(error, L"--size " + value + L": expected WIDTHxHEIGHT, e.g. 1280x720");
            if (w < 1 || h < 1 || w > kMaxWidth || h > kMaxHeight) {
                std::wostringstream s;
                s << L"--size " << value << L": width must be 1 to " << kMaxWidth
                  << L" and height 1 to " << kMaxHeight;
                return Fail(error, s.str());
            }
            o.outWidth = static_cast<LONG>(w);
            o.outHeight = static_cast<LONG>(h);
        } else if (name == L"--fps") {
            double fps = 0;
            // ParseNumber comes first in the condition because it leaves fps untouched when it
            // fails. A negative rate parses and is then caught by the lower limit.
            if (!ParseNumber(value, &fps) || fps < kMinFps || fps > kMaxFps) {
                std::wostringstream s;
                s << L"--fps " << value << L": the frame rate must be a decimal number from "
                  << kMinFps << L" to " << kMaxFps;
                return Fail(error, s.str());
            }
            o.fps = fps;
        } else if (name == L"--format") {
            std::wstring f = Lower(value);
            if (f == L"rgb24")
                o.format = PixelFormat::Rgb24;
            else if (f == L"rgb32")
                o.format = PixelFormat::Rgb32;
            else
                return Fail(error, L"--format " + value + L": unknown format; use rgb24 or rgb32");
        } else if (name == L"--duration") {
            double seconds = 0;
            if (!ParseNumber(value, &seconds) || seconds <= 0 || seconds > kMaxDurationSeconds) {
                std::wostringstream s;
                s << L"--duration " << value
                  << L": expected seconds as a decimal number, more than 0 and at most "
                  << kMaxDurationSeconds;
                return Fail(error, s.str());
            }
            o.durationSeconds = seconds;
        } else if (name == L"--log-level") {
            long long level = 0;
            bool ok = false;
            for (const LevelName& n : kLevelNames) {
                if (Lower(value) == n.name) {
                    o.logLevel = n.level;
                    ok = true;
                }
            }
            // Numbers are tried only when no name matched, so "trace" and "1" select the same
            // level.
            if (!ok && ParseInt(value, 1, kLogNone, &level)) {
                o.logLevel = static_cast<DWORD>(level);
                ok = true;
            }
            if (!ok)
                return Fail(error, L"--log-level " + value +
                                       L": use 1 to 6 or trace, period, time, failure, none");
        } else if (name == L"--max-size") {
            // ParseInt stores its result only on success, so a refused value leaves the option as
            // it was.
            if (!ParseInt(value, 1, kMaxSizeMegabytes, &o.maxSizeMegabytes)) {
                std::wostringstream s;
                s << L"--max-size " << value << L": expected megabytes, 1 to " << kMaxSizeMegabytes;
                return Fail(error, s.str());
            }
        } else if (name == L"--module") {
            if (value.empty()) return Fail(error, L"--module needs a file path");
            o.modulePath = value;
        } else if (name == L"--output" || name == L"-o") {
            if (value.empty()) return Fail(error, name + L" needs a file path");
            if (!o.outputPath.empty()) return Fail(error, name + L" given twice");
            o.outputPath = value;
        } else if (name == L"--cursor") {
            o.drawCursor = true;
        } else if (name == L"--no-cursor") {
            o.drawCursor = false;
        } else if (name == L"--clicks") {
            o.showClicks = true;
        } else if (name == L"--no-clicks") {
            o.showClicks = false;
        } else if (name == L"--multi-monitor") {
            o.multiMonitor = true;
        } else if (name == L"--single-monitor") {
            o.multiMonitor = false;
        } else if (name == L"--force") {
            o.force = true;
        } else if (name == L"--quiet") {
            o.quiet = true;
        } else if (name == L"--check") {
            parsed->checkOnly = true;
        } else if (name == L"--list-monitors") {
            parsed->command = Command::ListMonitors;
        } else {
            return Fail(error, L"unknown option " + name + L" (see --help)");
        }
    }

    // Listing needs no output file, so it leaves before the checks that demand one. Bad options
    // have already been reported by the loop.
    if (parsed->command == Command::ListMonitors) return S_OK;

    if (!positional.empty()) {
        if (!o.outputPath.empty())
            return Fail(error,
                        L"two output files: --output " + o.outputPath + L" and " + positional);
        o.outputPath = positional;
    }
    if (o.outputPath.empty()) return Fail(error, L"no output file given (see --help)");
    if (!EndsWithAvi(o.outputPath)) return Fail(error, o.outputPath + kNotAviText);

    // PlaceOnDesktop relies on this: for monitor 0 it falls through to a branch that looks only at
    // whether a rectangle was given.
    if (want.rect && want.monitor)
        return Fail(error, L"--rect and --monitor: give only one of them");
    // The rectangle's shape and size need no desktop, so they are checked here and --check reports
    // them too.
    if (want.rect) {
        const std::wstring problem = RectProblem(o.sourceRect);
        if (!problem.empty()) return Fail(error, L"--rect " + want.rectText + problem);
    }
    // Tested after the loop because the switches may come in either order and the last one counts.
    if (o.showClicks && !o.drawCursor) {
        return Fail(error,
                    L"--clicks needs the cursor: the rings are drawn with it (drop --no-cursor)");
    }
    return S_OK;
}

// Settles the capture rectangle, checks it against the layout and fills in the output size if none
// was given. The options are changed in place, so after a failure sourceRect may already hold the
// rectangle that was refused.
HRESULT PlaceOnDesktop(const DesktopLayout& desktop, ParsedCommand* parsed, std::wstring* error) {
    if (!parsed) return E_POINTER;
    RecordOptions& o = parsed->options;
    const DesktopRequest& want = parsed->desktop;
    if (want.monitor && want.monitorNumber != kPrimaryMonitor) {
        const size_t count = desktop.monitors.size();
        // Compared before the index is formed. The list counts from 1, so with two monitors number
        // 2 reads element 1 and number 3 stops here.
        if (want.monitorNumber > static_cast<long long>(count)) {
            std::wostringstream s;
            s << L"--monitor " << want.monitorNumber << L": there "
              << (count == 1 ? L"is 1 monitor" : L"are " + std::to_wstring(count) + L" monitors")
              << L" (see --list-monitors; 0 is the primary)";
            return Fail(error, s.str());
        }
        o.sourceRect = desktop.monitors[static_cast<size_t>(want.monitorNumber - 1)].rect;
    } else if (!want.rect) {
        o.sourceRect = PrimaryRect(desktop);
    }

    const RECT& r = o.sourceRect;
    const std::wstring rectName =
        want.rect ? L"--rect " + want.rectText : L"the capture rectangle " + RectText(r);
    // Needed again although the parser checked --rect, because a rectangle taken from a monitor
    // has not been through it and may exceed the largest frame.
    const std::wstring problem = RectProblem(r);
    if (!problem.empty()) return Fail(error, rectName + problem);
    // With two 1920x1080 monitors side by side, 1800,0,2000,100 lies within the desktop
    // 0,0,3840,1080 and passes in single-monitor mode, but no one monitor contains it, so it is
    // refused here.
    if (o.multiMonitor) {
        bool inOne = false;
        for (const MonitorDesc& m : desktop.monitors) inOne = inOne || Contains(m.rect, r);
        if (!inOne)
            return Fail(error,
                        rectName +
                            L": with --multi-monitor the rectangle must lie within one monitor "
                            L"(see --list-monitors)");
    } else if (!Contains(desktop.virtualScreen, r)) {
        return Fail(error,
                    rectName + L": lies outside the desktop " + RectText(desktop.virtualScreen));
    }

    // Without --size the frame is as large as the rectangle, so nothing is scaled. RectProblem has
    // already held it to the limits that --size obeys.
    if (!want.size) {
        o.outWidth = static_cast<LONG>(r.right - r.left);
        o.outHeight = static_cast<LONG>(r.bottom - r.top);
    }
    return S_OK;
}

HRESULT ParseOptions(const std::vector<std::wstring>& args, const DesktopLayout& desktop,
                     ParsedCommand* parsed, std::wstring* error) {
    HRESULT hr = ParseArguments(args, parsed, error);
    // Help and the monitor list need no placement. A null parsed is not dereferenced, because
    // ParseArguments has failed with E_POINTER and the first test ends the condition.
    if (FAILED(hr) || parsed->command != Command::Record) return hr;
    return PlaceOnDesktop(desktop, parsed, error);
}

// Tries the path by opening it, which finds missing folders, denied access and read-only files
// before any capture is set up. The answer holds only for that moment, as no handle is kept.
HRESULT CheckOutputPath(const std::wstring& path, bool force, std::wstring* error) {
    if (path.empty()) return Fail(error, L"no output file given (see --help)");
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A failed query does not prove that the file is absent. The probe at the end uses CREATE_NEW,
    // which refuses an existing file, so nothing is overwritten in that case either.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return Fail(error, L"output " + path + L" is a directory");
        if (!force) return Fail(error, L"output " + path + L" exists; add --force to overwrite it");
        // OPEN_EXISTING leaves the old contents in place, so a run that fails later, or a mere
        // --check, has not emptied the file. Sharing only reads makes the probe fail while another
        // program has the file open for writing.
        return ProbeFile(path, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         L" cannot be overwritten: ", error);
    }
    // Probe with a file that removes itself, so a failed run leaves nothing behind.
    return ProbeFile(path, 0, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                     L" cannot be created: ", error);
}

// The limits and defaults are typed into the text, not taken from the constants, so a change to
// one has to be made in both. The raw string prints as laid out here and ends at the first closing
// parenthesis followed by a quote.
std::wstring UsageText() {
    return LR"(qvrecord: records the desktop to an AVI file with the Quorvel Screen Capture filter.

Usage: qvrecord [options] OUTPUT.avi
       qvrecord --check [options] OUTPUT.avi
       qvrecord --list-monitors
       qvrecord --help

What to capture
  --rect L,T,R,B        desktop rectangle, left,top,right,bottom in desktop pixels
                        (default: the primary monitor)
  --monitor N           the rectangle of monitor N as --list-monitors numbers them;
                        0 is the primary, whichever number it has
  --size WxH            output frame size; other than the rectangle's size scales
                        (default: the rectangle's size; at most 7680x5120)
  --fps RATE            frames per second, a decimal number from 0.1 to 100
                        (default 25)
  --format rgb24|rgb32  pixel format (default rgb24)
  --cursor, --no-cursor draw the mouse pointer into the frames (default: on)
  --clicks, --no-clicks mark left-button presses with a growing red ring
                        (default: off; needs the cursor)
  --single-monitor      read from the first display device (default)
  --multi-monitor       read from the monitor that holds the rectangle, which must
                        lie within one monitor
  --duration SECONDS    record this long: the file holds the frames of the first
                        SECONDS of video, however late the capture starts
                        (default: until Enter, Ctrl+C or the end of standard
                        input)

Output
  -o, --output PATH     the AVI file to write (or give it as the last argument);
                        its name ends in .avi (for MP4, record through the capture
                        device with ffmpeg)
  --force               overwrite PATH if it exists (default: refuse)
  --max-size MB         stop once the file reaches MB megabytes (default: no
                        limit; past 1 GB the file goes on as AVI 2.0)
  --quiet               no progress line

Filter module
  --module PATH         load the filter from this file, without registration
                        (default: the registered filter, else QVScreenCapture.ax
                        beside qvrecord.exe)
  --log-level LEVEL     print the module's messages at or above LEVEL on standard
                        error: trace (1), period (3), time (4), failure (5, the
                        default) or none (6)

Other
  --list-monitors       print the monitors with their rectangles and exit
  --check               check the command line and the output path, record
                        nothing: exit 0 or 2 (what depends on the monitors is
                        checked when it records)
  -h, --help            print this text and exit

Options take their value as the next argument or after '=' (--fps=30).
While recording, a progress line on standard error shows the frames written, the
elapsed time, the achieved frame rate and the file size. Enter, Ctrl+C, the end of
--duration or, without --duration, the end of standard input stop the recording
(so a script can give a duration and no input; with no input and no duration it
stops at once); the file is complete and playable in every case. A recording that is killed plays all but at most its
last second (a power cut: about two). When the disk fills up, the recording stops at once
with one message; the file keeps every whole frame written before.

Exit status: 0 recorded, 1 recording failed (also when the capture stopped
delivering before the end of --duration), 2 bad arguments, 3 the filter could not
be created.
)";
}
