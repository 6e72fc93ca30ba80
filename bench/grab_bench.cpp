// qv_grab_bench.exe: what our frame grab costs against a plain GDI grabber and
// against memcpy, and how the filter paces frames in a real graph. Prints a
// markdown report to stdout (and to --out). Never run by the test suite except as
// --smoke, which only proves the program still runs.
//
// Usage: qv_grab_bench.exe [--smoke] [--frames N] [--rounds N] [--sizes WxH,...]
//        [--no-grab] [--no-e2e] [--e2e-seconds S] [--no-animator] [--no-directdraw]
//        [--peer FFMPEG.EXE] [--no-peer] [--lateness] [--lateness-sizes WxH,...]
//        [--lateness-rates R,...] [--label TEXT] [--out FILE] [--probe] [--tune] [--read]
//        [--only TEXT]
// --probe times the pieces of a screen-DC grab apart instead of the usual cases;
// --tune times GrabFrame at other strip heights and with the frame stored through
// the cache or past it, against the grab as it was (its own strips, cached stores);
// --read times whole-frame grabs against strip grabs;
// --only keeps the cases whose name holds TEXT (to profile one of them).
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <intrin.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ddraw_tasks.h"
#include "frame_task.h"
#include "gdi_tasks.h"
#include "grab_cases.h"
#include "graph_bench.h"
#include "memory_tasks.h"
#include "peer_bench.h"
#include "probe_tasks.h"
#include "proc_counters.h"
#include "report.h"
#include "tick_lateness.h"

#include "baseclasses/class_factory.h"
#include "grabber/pixel_rows.h"

namespace {

// Runs the benchmark from command line to markdown report. wmain parses the options, gathers facts
// about the machine, starts the Animator, builds and times the grab tasks for each size that fits
// the screen, then does the graph, lateness and peer runs that were asked for and renders the
// report. The task builders share an add callback that filters by name and moves each task into
// one owning list, while the size groups hold plain pointers into it. The Watchdog is armed around
// each timed phase, and a count of failures decides the exit code.
struct Options {
    bool smoke = false;
    bool grab = true;
    bool e2e = true;
    bool animator = true;
    int frames = 250;
    int rounds = 5;
    double e2eSeconds = 0;  // 0: enough for 250 frames, at least 4 s
    std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}};
    std::string label;
    std::wstring out;
    std::wstring peer;       // ffmpeg.exe for the gdigrab comparison; empty: not run
    bool directDraw = true;  // the DirectDraw route and references, in a phase of their own
    // Wins over peer, whichever of the two options comes first on the command line.
    bool noPeer = false;
    bool peerCursor = false;  // the cursor on both sides of the gdigrab comparison
    // Tick lateness of the filter, the device and a plain timeSetEvent (--lateness).
    bool lateness = false;
    std::vector<std::pair<int, int>> latenessSizes = {{640, 360}};
    std::vector<int> latenessRates = {25, 30, 60};
    bool probe = false;  // the pieces of a grab instead of the usual cases
    bool tune = false;   // strip heights and stores into the sample against today's grab
    bool read = false;   // whole-frame grabs against strip grabs
    std::string only;    // when set, only the cases whose name holds it
};

// Characters outside ASCII become '?', which is good enough for matching options and printing
// messages but would break a path, so --peer and --out keep the wide argument.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

// Reads a list such as 1280x720,640x360 into pairs. The old list is cleared at once, so defaults
// are replaced rather than extended, and a false return leaves it empty or partly filled. Empty
// text gives false; a comma at the very end is accepted, because the loop stops when nothing
// follows it.
bool ParseSizes(const std::string& text, std::vector<std::pair<int, int>>* sizes) {
    sizes->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        int w = 0, h = 0;
        // The lower limit of 2 keeps the half and two-thirds sizes made later at 1 or more. The
        // upper limit keeps width times height at 268435456 or less, which fits the int products
        // that wmain compares when it picks a frame rate.
        if (sscanf(text.substr(at, comma - at).c_str(), "%dx%d", &w, &h) != 2 || w < 2 || h < 2 ||
            w > 16384 || h > 16384) {
            return false;
        }
        sizes->push_back({w, h});
        at = comma + 1;
    }
    return !sizes->empty();
}

// Goes from left to right, so a repeated option overrides the earlier one. On false, o may already
// be partly changed; wmain then prints the usage text and does not use it.
bool ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = Narrow(argv[i]);
        // Takes the following argument even if it looks like an option itself. At the end of the
        // line it gives an empty string, which atoi and atof read as 0, so the range checks of the
        // numeric options refuse it.
        auto next = [&]() -> std::string {
            return i + 1 < argc ? Narrow(argv[++i]) : std::string();
        };
        if (a == "--smoke") {
            o->smoke = true;
        } else if (a == "--no-grab") {
            o->grab = false;
        } else if (a == "--no-e2e") {
            o->e2e = false;
        } else if (a == "--no-animator") {
            o->animator = false;
        } else if (a == "--frames") {
            o->frames = atoi(next().c_str());
            if (o->frames < 1) return false;
        } else if (a == "--rounds") {
            o->rounds = atoi(next().c_str());
            if (o->rounds < 1) return false;
        } else if (a == "--e2e-seconds") {
            o->e2eSeconds = atof(next().c_str());
            if (o->e2eSeconds <= 0) return false;
        } else if (a == "--sizes") {
            if (!ParseSizes(next(), &o->sizes)) return false;
        } else if (a == "--peer") {
            if (i + 1 >= argc) return false;
            o->peer = argv[++i];
        } else if (a == "--no-peer") {
            o->noPeer = true;
        } else if (a == "--peer-cursor") {
            const std::string v = next();
            if (v != "on" && v != "off") return false;
            o->peerCursor = v == "on";
        } else if (a == "--lateness") {
            o->lateness = true;
        } else if (a == "--lateness-sizes") {
            if (!ParseSizes(next(), &o->latenessSizes)) return false;
        } else if (a == "--lateness-rates") {
            // The given rates replace the default 25, 30 and 60 instead of adding to them.
            o->latenessRates.clear();
            const std::string text = next();
            size_t at = 0;
            while (at < text.size()) {
                size_t comma = text.find(',', at);
                if (comma == std::string::npos) comma = text.size();
                const int fps = atoi(text.substr(at, comma - at).c_str());
                // Text that is not a number reads as 0 and is refused here as well.
                if (fps < 1 || fps > 100) return false;
                o->latenessRates.push_back(fps);
                at = comma + 1;
            }
            if (o->latenessRates.empty()) return false;
        } else if (a == "--no-directdraw") {
            o->directDraw = false;
        } else if (a == "--probe") {
            o->probe = true;
        } else if (a == "--tune") {
            o->tune = true;
        } else if (a == "--read") {
            o->read = true;
        } else if (a == "--only") {
            o->only = next();
            // An empty filter means no filter, so a missing text has to be an error; otherwise the
            // whole set of cases would run.
            if (o->only.empty()) return false;
        } else if (a == "--label") {
            o->label = next();
        } else if (a == "--out") {
            if (i + 1 >= argc) return false;
            o->out = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Builds the path from the running executable's directory rather than the current one, so the
// animator and the module are found wherever the benchmark is started from. The last slash stays
// with the directory; with no slash at all the bare file name is returned.
std::wstring BesideProgram(const wchar_t* fileName) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    const size_t slash = dir.find_last_of(L"\\/");
    dir = slash == std::wstring::npos ? L"" : dir.substr(0, slash + 1);
    return dir + fileName;
}

std::string CpuBrand() {
    int regs[4] = {};
    // This leaf returns the highest extended leaf in its first register. The brand text is spread
    // over leaves 0x80000002 to 0x80000004, so a processor that stops short of the last one has
    // none to give.
    __cpuid(regs, 0x80000000);
    if (static_cast<unsigned>(regs[0]) < 0x80000004u) return "";
    // Three leaves of 16 bytes fill 48 characters, and the 49th stays zero to end the string.
    char brand[49] = {};
    for (int i = 0; i < 3; ++i) {
        __cpuid(regs, 0x80000002 + i);
        memcpy(brand + i * 16, regs, 16);
    }
    std::string s = brand;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// The text is 23 characters long, which the buffer holds with room to spare.
std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[40];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return text;
}

// Wine's wined3d runs a command-stream thread that spins a core while a DirectDraw
// object exists; HKCU\Software\Wine\Direct3D csmt = 0 turns it off. It changes
// the CPU figures, hardly the wall-clock ones, so the report says which it was.
std::string WineCsmtText() {
    DWORD value = 0, size = sizeof(value);
    // The flag accepts a DWORD and nothing else, so a value of another type fails just like a
    // missing one and both are reported as the default.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Direct3D", L"csmt",
                                        RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return "wined3d csmt: Wine default (on; its thread spins a core)";
    return value ? "wined3d csmt: on (registry)"
                 : "wined3d csmt: off (registry; no spinning thread)";
}

// The width and height are those of the primary monitor, while the monitor count takes in the
// whole desktop. If no screen DC can be had, the depth is shown as 0.
std::string DisplayText() {
    HDC screen = GetDC(nullptr);
    const int bits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    char text[96];
    snprintf(text, sizeof(text), "%dx%d, %d bits per pixel, %d monitor(s)",
             GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), bits,
             GetSystemMetrics(SM_CMONITORS));
    return text;
}

// Keeps the desktop busy for as long as it lives: a child process animating the
// whole screen.
class Animator {
public:
    // Covers the ways out of wmain that do not reach its own Stop call; after that call the
    // handles are null and this does nothing.
    ~Animator() { Stop(); }

    // Returns an empty string on success and otherwise the reason, which wmain puts into the
    // report while the benchmark goes on without the load. Events created before a failure stay
    // open until Stop closes them.
    std::string Start() {
        wchar_t names[2][64];
        // The process ID in the names keeps two benchmarks running at the same time from
        // signalling each other's animator.
        swprintf(names[0], 64, L"QVBenchAnimatorReady-%lu", GetCurrentProcessId());
        swprintf(names[1], 64, L"QVBenchAnimatorQuit-%lu", GetCurrentProcessId());
        // Both events are manual-reset and start unsignalled: once set, they stay set however many
        // waits look at them.
        m_ready = CreateEventW(nullptr, TRUE, FALSE, names[0]);
        m_quit = CreateEventW(nullptr, TRUE, FALSE, names[1]);
        if (!m_ready || !m_quit) return "could not create its events";
        const std::wstring exe = BesideProgram(L"qv_bench_animator.exe");
        // The quotes keep a program path with spaces in one piece. The string must be writable,
        // because CreateProcessW may modify the command line it is given.
        std::wstring cmd = L"\"" + exe + L"\" " + names[0] + L" " + names[1] + L" " +
                           std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi)) {
            return "could not start " + Narrow(exe);
        }
        // The process handle alone is kept, since Stop waits on it and may have to terminate it.
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        // Waiting on the process too ends the wait at once if the child exits early. WAIT_OBJECT_0
        // stands for the ready event, so an early exit and the 30-second timeout both land in the
        // failure branch.
        HANDLE waits[2] = {m_ready, m_process};
        if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) {
            Stop();
            return "qv_bench_animator.exe did not show its first frame";
        }
        // Let it reach its steady rate before anything is timed.
        Sleep(500);
        return "";
    }

    // Asks the child to quit and kills it if it is still there after 5 seconds, so that no
    // full-screen window outlives the benchmark. A second call finds null handles and has nothing
    // to do.
    void Stop() {
        if (m_process) {
            SetEvent(m_quit);
            if (WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0)
                TerminateProcess(m_process, 1);
            CloseHandle(m_process);
            m_process = nullptr;
        }
        if (m_ready) CloseHandle(m_ready);
        if (m_quit) CloseHandle(m_quit);
        m_ready = m_quit = nullptr;
    }

private:
    // Null until the child has been started and again after Stop, which uses that to tell whether
    // there is a child to end.
    HANDLE m_process = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_quit = nullptr;
};

// Ends the process if one phase runs far past its budget, so that a hanging
// grab or graph shows up as a failure rather than a stuck benchmark.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Loop(); }) {}
    // Destroying a thread that has not been joined would end the program, so this waits for Loop
    // to see the flag, which can take the 200 ms of one sleep.
    ~Watchdog() {
        m_stop = true;
        m_thread.join();
    }
    // The atomic store of the deadline publishes the phase name to the other thread, so the name
    // has to be written first. Call it while disarmed: with a deadline set, Loop may be reading
    // the name at that moment.
    void Arm(const std::string& phase, double seconds) {
        m_phase = phase;
        m_deadline = NowMs() + seconds * 1000;
    }
    // Zero means no deadline, which is also the state between phases and before the first one.
    void Disarm() { m_deadline = 0; }

private:
    void Loop() {
        while (!m_stop) {
            // Polling five times a second costs next to nothing beside the timed work, and an
            // overrun is noticed about 200 ms late at worst.
            Sleep(200);
            // Loaded once, so that both tests see the same value. With two loads, a Disarm between
            // them would compare the clock with 0 and end a run that had finished in time.
            const double deadline = m_deadline.load();
            if (deadline > 0 && NowMs() > deadline) {
                fprintf(stderr, "qv_grab_bench: watchdog: %s did not finish in time\n",
                        m_phase.c_str());
                fflush(stderr);
                // Ends the process without running destructors or exit handlers, which could wait
                // on the very call that hangs. Code 3 tells this apart from the 1 and 2 that wmain
                // returns.
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_deadline{0};
    std::string m_phase;  // written before m_deadline, read after it
    // Declared last because members are initialised in order of declaration: Loop starts running
    // at once and reads m_stop and m_deadline, which must exist by then.
    std::thread m_thread;
};

// Takes ownership of the raw pointer, which lets callers construct a task and run its Init through
// the concrete type first. The bytes are the caller's own calculation, not something measured from
// the task.
std::unique_ptr<TimedTask> MakeTask(const std::string& size, const std::string& name,
                                    const std::string& kind, uint64_t bytes, FrameTask* task) {
    std::unique_ptr<TimedTask> t(new TimedTask);
    t->size = size;
    t->name = name;
    t->kind = kind;
    t->outputBytes = bytes;
    t->task.reset(task);
    return t;
}

// The plain GDI read of the whole frame into a DIB made once: every table's baseline.
template <typename Add>
void AddWholeFrameBaseline(const RECT& source, const std::string& size, const Add& add,
                           int* failures) {
    // The cast makes the multiplication 64 bits wide.
    const uint64_t pixels =
        static_cast<uint64_t>(source.right - source.left) * (source.bottom - source.top);
    auto* baseline = new GdiBaselineTask(source);
    // The comma operator keeps the message and the count together under the one condition.
    if (!baseline->Init())
        fprintf(stderr, "qv_grab_bench: GDI baseline set-up failed\n"), ++*failures;
    add(MakeTask(size, "GDI BitBlt into DIB created once (one whole-frame read)", "baseline",
                 pixels * 4, baseline));
}

// The pieces of one screen-DC grab timed apart, against the plain strip reads.
template <typename Add>
void AddProbeTasks(const RECT& source, const std::string& size, const Add& add, int* failures) {
    const int w = source.right - source.left, h = source.bottom - source.top;
    const uint64_t pixels = static_cast<uint64_t>(w) * h;
    AddWholeFrameBaseline(source, size, add, failures);
    // The two amounts a frame has at 4 and at 3 bytes a pixel, as lower bounds for the grabs: at
    // 1280x720 they are 3.69 MB and 2.76 MB.
    for (uint64_t bytes : {pixels * 4, pixels * 3}) {
        char name[64];
        snprintf(name, sizeof(name), "memcpy %.2f MB (floor)", bytes / 1e6);
        add(MakeTask(size, name, "floor", bytes, new MemcpyTask(static_cast<size_t>(bytes))));
    }
    // The heights straddle glibc's initial mmap threshold of 131072 bytes. At width 1920, 16 rows
    // are 122880 bytes and 32 rows are 245760; at width 1280 they are 81920 and 163840.
    for (int rows : {16, 32, 48, 64, 96, 128}) {
        auto* strips = new GdiStripsTask(source, rows);
        strips->Init();
        add(MakeTask(size, "GDI BitBlt in " + std::to_string(rows) + "-row strips", "strip",
                     pixels * 4, strips));
    }
    for (int rows : {32, 64}) {
        auto* timing = new StripTimingTask(source, rows);
        timing->Init();
        add(MakeTask(size, "GDI " + std::to_string(rows) + "-row strips, each call timed",
                     "reference", pixels * 4, timing));
    }
    struct Pieces {
        const char* name;
        // The flags switch single steps on and off, so the difference between two rows of the
        // table is the price of one step.
        bool flush, convert, rgb24;
    };
    // The first entry converts nothing, yet it has rgb24 set and is therefore listed at 3 bytes a
    // pixel like the RGB24 rows it is compared with.
    for (const Pieces& p :
         {Pieces{"32-row strips + GdiFlush each", true, false, true},
          Pieces{"32-row strips + GdiFlush + RGB24 rows each", true, true, true},
          Pieces{"32-row strips + RGB24 rows each", false, true, true},
          Pieces{"32-row strips + GdiFlush + RGB32 rows each", true, true, false}}) {
        auto* task = new StripPiecesTask(source, 32, p.flush, p.convert, p.rgb24);
        task->Init();
        add(MakeTask(size, p.name, "reference", pixels * (p.rgb24 ? 3 : 4), task));
    }
    // Two strip heights for each of three thread counts, six rows in all, to be read against the
    // single-threaded strips of the same height above.
    for (int threads : {2, 3, 4}) {
        for (int rows : {32, 64}) {
            auto* task = new ThreadedStripsTask(source, threads, rows);
            if (!task->Init()) fprintf(stderr, "qv_grab_bench: threaded read set-up failed\n");
            add(MakeTask(size,
                         "GDI " + std::to_string(rows) + "-row strips on " +
                             std::to_string(threads) + " threads",
                         "reference", pixels * 4, task));
        }
    }
    // A copy of each case, because the body goes on to change its read mode and strip height.
    for (GrabCase c : ScreenDcGrabCases(source)) {
        if (c.lockPath) continue;
        const uint64_t bytes =
            static_cast<uint64_t>(GrabOutputWidth(c)) * GrabOutputHeight(c) * GrabBytesPerPixel(c);
        add(MakeTask(size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
        // From here on c is a strip grab: first at the height the case came with, then at 48 and
        // 64 rows. Cases that draw the cursor stop after the first, which keeps the table short.
        c.read = ScreenRead::Strips;
        add(MakeTask(size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
        if (c.cursor) continue;
        for (LONG rows : {48, 64}) {
            c.stripRows = rows;
            add(MakeTask(size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
        }
        c.stripRows = 0;
    }
}
// The strip heights and the stores into the sample, each against today's grab
// (strips of about ScreenReader::kStripBytes, every row stored through the
// cache), in one interleaved run.
template <typename Add>
void AddTuneTasks(const RECT& source, const std::string& size, const Add& add, int* failures) {
    const int w = source.right - source.left, h = source.bottom - source.top;
    const uint64_t pixels = static_cast<uint64_t>(w) * h;
    // The height the grabber chose before this comparison: about 240 KB a strip.
    const int todayRows = std::max(1, 32 * 1920 / w);
    AddWholeFrameBaseline(source, size, add, failures);
    std::vector<int> heights = {16, 32, 48, 64, 96};
    if (todayRows != 16 && todayRows != 32) heights.insert(heights.begin(), todayRows);
    for (int rows : heights) {
        auto* strips = new GdiStripsTask(source, rows);
        strips->Init();
        add(MakeTask(size, "GDI BitBlt in " + std::to_string(rows) + "-row strips", "strip",
                     pixels * 4, strips));
    }
    auto* timing = new StripTimingTask(source, todayRows);
    timing->Init();
    add(MakeTask(size, "GDI " + std::to_string(todayRows) + "-row strips, each call timed",
                 "reference", pixels * 4, timing));
    // The conversion alone, in memory, at this size and at 1280x720 (the smallest
    // common frame above kStreamFrameBytes).
    for (const auto& frame : {std::make_pair(w, h), std::make_pair(1280, 720)}) {
        if (frame.first == 1280 && w == 1280) continue;
        const std::string at = frame.first == w ? ""
                                                : " " + std::to_string(frame.first) + "x" +
                                                      std::to_string(frame.second);
        const uint64_t framePixels = static_cast<uint64_t>(frame.first) * frame.second;
        for (bool rgb24 : {true, false}) {
            for (FrameStores stores : {FrameStores::Cached, FrameStores::Auto}) {
                add(MakeTask(
                    size,
                    std::string("engine WriteFrame 32->") + (rgb24 ? "24" : "32") + at +
                        (stores == FrameStores::Cached ? ", cached stores" : ", streamed"),
                    "reference", framePixels * (rgb24 ? 3 : 4),
                    MakeWriteFrameTask(frame.first, frame.second, rgb24, stores).release()));
            }
        }
    }
    // The strip pieces at today's height: the read alone, then each strip converted
    // after its read with cached or streamed stores, into a frame-sized DIB or into
    // one strip-sized DIB used again for every strip.
    struct Pieces {
        const char* name;
        bool convert, rgb24, stream, ring;
    };
    // Neighbouring entries differ in one flag, except where the RGB24 group gives way to the RGB32
    // group, so each step down the list prices one change.
    for (const Pieces& p :
         {Pieces{"read only", false, true, false, false},
          Pieces{"+ RGB24 rows, cached", true, true, false, false},
          Pieces{"+ RGB24 rows, streamed", true, true, true, false},
          Pieces{"+ RGB24 rows, streamed, one strip-sized DIB", true, true, true, true},
          Pieces{"+ RGB32 rows, cached", true, false, false, false},
          Pieces{"+ RGB32 rows, streamed", true, false, true, false},
          Pieces{"+ RGB32 rows, streamed, one strip-sized DIB", true, false, true, true}}) {
        // The flush is on for all of these, so a strip's pixels have arrived before they are
        // converted.
        auto* task =
            new StripPiecesTask(source, todayRows, true, p.convert, p.rgb24, p.stream, p.ring);
        task->Init();
        add(MakeTask(size, std::to_string(todayRows) + "-row strips " + p.name, "reference",
                     pixels * (p.rgb24 ? 3 : 4), task));
    }
    // Combines output format, strip height and store mode. At width 1920 there are four heights,
    // which with two store modes make 8 rows, and the cursor adds 2 at today's height: 10 for each
    // format and 20 in all.
    for (int rgb32 = 0; rgb32 < 2; ++rgb32) {
        // Today's height goes first and is left out of the fixed list when it is there too. At
        // width 1280 it is 61440 / 1280 = 48, which gives 48, 32, 64 and 96.
        std::vector<LONG> grabHeights = {todayRows};
        for (LONG rows : {32, 48, 64, 96})
            if (rows != todayRows) grabHeights.push_back(rows);
        for (LONG rows : grabHeights) {
            for (bool cached : {true, false}) {
                GrabCase c;
                c.source = source;
                c.rgb32 = rgb32 != 0;
                c.lockPath = false;
                c.read = ScreenRead::Strips;
                c.stripRows = rows;
                c.cachedStores = cached;
                add(MakeTask(size, GrabCaseName(c), "grab",
                             pixels * static_cast<uint64_t>(GrabBytesPerPixel(c)),
                             MakeGrabTask(c).release()));
                // The cursor variant is added at today's height alone; at the other heights it
                // would double the rows without telling more about the strips.
                if (rows != todayRows) continue;
                c.cursor = true;
                add(MakeTask(size, GrabCaseName(c), "grab",
                             pixels * static_cast<uint64_t>(GrabBytesPerPixel(c)),
                             MakeGrabTask(c).release()));
            }
        }
    }
}

// Whole-frame grabs (the default: one screen read a frame) against strip grabs
// (the opt-in, which can tear) at the grabber's own strip height and at the
// shorter ones of before, and the plain GDI reads beneath them, in one
// interleaved run.
template <typename Add>
void AddReadTasks(const RECT& source, const std::string& size, const Add& add, int* failures) {
    const int w = source.right - source.left, h = source.bottom - source.top;
    const uint64_t pixels = static_cast<uint64_t>(w) * h;
    AddWholeFrameBaseline(source, size, add, failures);
    for (int rows : {32, 64, 128, 256}) {
        auto* strips = new GdiStripsTask(source, rows);
        strips->Init();
        add(MakeTask(size, "GDI BitBlt in " + std::to_string(rows) + "-row strips", "strip",
                     pixels * 4, strips));
    }
    for (int rgb32 = 0; rgb32 < 2; ++rgb32) {
        // Made afresh for each format, so the second pass begins with a whole-frame read again
        // instead of the strip settings left by the first.
        GrabCase c;
        c.source = source;
        c.rgb32 = rgb32 != 0;
        // Depends on the format and therefore comes after rgb32 is set; the strip settings below
        // do not change the size of the output, so all four rows of a format share it.
        const uint64_t bytes = pixels * static_cast<uint64_t>(GrabBytesPerPixel(c));
        add(MakeTask(size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
        c.read = ScreenRead::Strips;
        // Zero leaves the height to the grabber, and the other two are fixed heights to compare
        // with its choice.
        for (LONG rows : {LONG{0}, LONG{32}, LONG{64}}) {
            c.stripRows = rows;
            add(MakeTask(size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
        }
    }
}

}  // namespace

// Returns 0 if nothing was counted as a failure, 1 if something was and 2 for a command line it
// cannot use. Failures do not stop the run, so the report still comes out with whatever was
// measured.
int wmain(int argc, wchar_t** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, &opt)) {
        fprintf(stderr,
                "usage: qv_grab_bench.exe [--smoke] [--frames N] [--rounds N] [--sizes WxH,...] "
                "[--no-grab] "
                "[--no-e2e] [--e2e-seconds S] [--no-animator] [--no-directdraw] [--peer "
                "FFMPEG.EXE] [--no-peer] [--peer-cursor on|off] [--lateness] [--lateness-sizes "
                "WxH,...] "
                "[--lateness-rates R,...] [--label TEXT] [--out FILE] [--probe] [--tune] [--read] "
                "[--only "
                "TEXT]\n");
        return 2;
    }
    // Applied after parsing, so it overrides --frames and --rounds wherever they stand. With one
    // round each task has a single block, so its output can be told from black but not seen to
    // change.
    if (opt.smoke) {
        opt.frames = 5;
        opt.rounds = 1;
    }

    // The multithreaded apartment does not ask this thread to pump messages, which it could not do
    // while it is busy timing.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring modulePath = BesideProgram(L"QVScreenCapture.ax");
    // The overlay loads its icons through the module handle; in this program the
    // icons live in the built module, not in the executable.
    g_hModule = LoadLibraryW(modulePath.c_str());

    // One instance serves all phases, so their page-fault and CPU figures come from the same
    // source, the one named in the report's header data.
    ProcessCounters counters;
    Watchdog watchdog;
    RunInfo info;
    {
        std::string cmd;
        for (int i = 0; i < argc; ++i) cmd += (i ? " " : "") + Narrow(argv[i]);
        info.command = cmd;
    }
    const char* shown = getenv("QV_BENCH_COMMAND");  // the launcher's own command line
    // When a launcher passes on its own command line, that becomes the command and this program's
    // line moves to info.program, so both are kept. An empty variable counts as unset.
    if (shown && *shown) {
        info.program = info.command;
        info.command = shown;
    }
    info.dateUtc = UtcNow();
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    info.cores = si.dwNumberOfProcessors;
    info.cpu = CpuBrand();
    info.wine = WineVersion();
    // An empty version is taken to mean that this is not Wine, and the registry setting is then
    // left out.
    if (!info.wine.empty()) info.wineSettings = WineCsmtText();
    info.label = opt.label;
    const char* tunables = getenv("GLIBC_TUNABLES");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    info.tunables = tunables ? tunables : "";
    info.display = DisplayText();
    info.faultSource = counters.FaultSource();
    info.smoke = opt.smoke;
    info.plan.framesPerTask = opt.frames;
    info.plan.rounds = opt.rounds;
    info.plan.warmup = opt.smoke ? 1 : 10;

    // Started before any task, because the liveness check relies on the picture changing: on a
    // still desktop a working grab would look the same as a stale one.
    Animator animator;
    if (opt.animator) {
        // A failed start is recorded as the desktop load and not counted as a failure, so the
        // figures can still be read for what they are.
        const std::string why = animator.Start();
        info.desktopLoad =
            why.empty()
                ? "qv_bench_animator.exe: full-screen window, every pixel changes each frame, "
                  "about 60 frames per second"
                : "none (" + why + ")";
    } else {
        info.desktopLoad = "none (--no-animator)";
    }

    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    std::vector<std::pair<int, int>> sizes;
    std::string skipped;
    for (const auto& s : opt.sizes) {
        // Capture rectangles start at 0,0, so a size fits if it is no larger than the primary
        // screen in either direction. The others are named on stderr and do not affect the exit
        // code.
        if (s.first <= screenW && s.second <= screenH) {
            sizes.push_back(s);
        } else {
            skipped += " " + std::to_string(s.first) + "x" + std::to_string(s.second);
        }
    }
    if (!skipped.empty()) {
        fprintf(stderr, "qv_grab_bench: larger than the %dx%d screen, skipped:%s\n", screenW,
                screenH, skipped.c_str());
    }
    // The cursor sits inside every capture rectangle, so the overlay has something to draw.
    SetCursorPos(sizes.empty() ? 0 : sizes.front().first / 2,
                 sizes.empty() ? 0 : sizes.front().second / 2);

    // Declared before groups and so destroyed after them, since the groups hold raw pointers to
    // these tasks. The vector may grow freely: that moves the unique_ptrs, while the tasks stay
    // where they are.
    std::vector<std::unique_ptr<TimedTask>> owned;
    std::vector<SizeGroup> groups;
    int failures = 0;
    if (opt.grab) {
        for (const auto& s : sizes) {
            const int w = s.first, h = s.second;
            const RECT source = {0, 0, w, h};
            const uint64_t pixels = static_cast<uint64_t>(w) * h;
            SizeGroup g;
            g.size = std::to_string(w) + "x" + std::to_string(h);
            g.width = w;
            g.height = h;
            // Owns the task from the moment of the call. One whose name does not contain the
            // --only text is destroyed on return, so a caller must not touch its raw pointer
            // afterwards.
            auto add = [&](std::unique_ptr<TimedTask> t) {
                if (!opt.only.empty() && t->name.find(opt.only) == std::string::npos) return;
                // Taken before the move below, after which t would be null.
                g.tasks.push_back(t.get());
                owned.push_back(std::move(t));
            };

            // These modes replace the usual cases: the loop goes on to the next size without the
            // DirectDraw phase and the black-frame check. If several are given, --probe wins over
            // --tune and --tune over --read.
            if (opt.probe || opt.tune || opt.read) {
                if (opt.probe)
                    AddProbeTasks(source, g.size, add, &failures);
                else if (opt.tune)
                    AddTuneTasks(source, g.size, add, &failures);
                else
                    AddReadTasks(source, g.size, add, &failures);
                // A minute plus 0.2 seconds for each frame of each task: 250 frames of 20 tasks
                // get 60 + 1000 = 1060 seconds. The group must be complete by now, because its
                // size sets the budget.
                watchdog.Arm("probe " + g.size, 60.0 + opt.frames * g.tasks.size() * 0.2);
                RunInterleaved(g.tasks, info.plan, counters);
                watchdog.Disarm();
                for (TimedTask* t : g.tasks) t->note = t->task->Note();
                // Moves the list of pointers; the tasks themselves stay in owned.
                groups.push_back(std::move(g));
                continue;
            }
            // Phase one: nothing here makes a DirectDraw object, so no wined3d thread
            // spins while it is timed.
            AddWholeFrameBaseline(source, g.size, add, &failures);
            for (uint64_t bytes : {pixels * 4, pixels * 3}) {
                char name[64];
                snprintf(name, sizeof(name), "memcpy %.2f MB (floor)", bytes / 1e6);
                add(MakeTask(g.size, name, "floor", bytes,
                             new MemcpyTask(static_cast<size_t>(bytes))));
            }
            for (int rows : {16, 32, 64, 128, 256}) {
                auto* strips = new GdiStripsTask(source, rows);
                strips->Init();
                add(MakeTask(g.size, "GDI BitBlt in " + std::to_string(rows) + "-row strips",
                             "strip", pixels * 4, strips));
            }
            // Half the width and half the height at 4 bytes a pixel come to exactly one byte per
            // source pixel, which is why the size below is plain pixels: 640 x 360 x 4 = 921600 =
            // 1280 x 720.
            auto* stretch = new GdiStretchHalfTask(source);
            stretch->Init();
            add(MakeTask(g.size, "GDI StretchBlt to half size into DIB created once", "reference",
                         pixels, stretch));
            // The plainest conversion, as the yardstick for the row kernels that follow on the
            // same number of pixels.
            auto* naive = new Convert32To24Task(static_cast<size_t>(pixels), ConvertKernel::Naive);
            add(MakeTask(g.size, "convert 32->24 naive", "reference", pixels * 3, naive));
            add(MakeTask(
                g.size, "engine 32->24 row kernel portable", "reference", pixels * 3,
                MakeRowKernelTask(static_cast<size_t>(pixels), PackBgrxRowPortable).release()));
            // The test comes before the task is even made, because running an instruction the
            // processor lacks would end the program.
            if (CpuSupportsSsse3()) {
                add(MakeTask(
                    g.size, "engine 32->24 row kernel SSSE3", "reference", pixels * 3,
                    MakeRowKernelTask(static_cast<size_t>(pixels), PackBgrxRowSsse3).release()));
            }
            if (CpuSupportsAvx2()) {
                add(MakeTask(
                    g.size, "engine 32->24 row kernel AVX2", "reference", pixels * 3,
                    MakeRowKernelTask(static_cast<size_t>(pixels), PackBgrxRowAvx2).release()));
            }
            // The 32-bit copy as it was (memcpy, the fourth byte as read) beside the
            // kernels that make it opaque in the same pass.
            add(MakeTask(g.size, "engine 32->32 row copy memcpy (fourth byte as read)", "reference",
                         pixels * 4,
                         MakeRowKernelTask(
                             static_cast<size_t>(pixels),
                             [](const BYTE* in, BYTE* out, size_t n) { memcpy(out, in, n * 4); }, 4)
                             .release()));
            add(MakeTask(
                g.size, "engine 32->32 opaque row kernel portable", "reference", pixels * 4,
                MakeRowKernelTask(static_cast<size_t>(pixels), CopyBgrxRowOpaquePortable, 4)
                    .release()));
            if (CpuSupportsSse2()) {
                add(MakeTask(
                    g.size, "engine 32->32 opaque row kernel SSE2", "reference", pixels * 4,
                    MakeRowKernelTask(static_cast<size_t>(pixels), CopyBgrxRowOpaqueSse2, 4)
                        .release()));
                add(MakeTask(g.size, "engine 32->32 opaque row kernel SSE2 past the cache",
                             "reference", pixels * 4,
                             MakeRowKernelTask(
                                 static_cast<size_t>(pixels),
                                 [](const BYTE* in, BYTE* out, size_t n) {
                                     CopyBgrxRowOpaqueSse2Stream(in, out, n);
                                     // Called within the kernel, so that whatever it costs to
                                     // finish the streamed stores is timed along with them.
                                     StreamStoresDone();
                                 },
                                 4)
                                 .release()));
            }
            if (CpuSupportsAvx2()) {
                add(MakeTask(
                    g.size, "engine 32->32 opaque row kernel AVX2", "reference", pixels * 4,
                    MakeRowKernelTask(static_cast<size_t>(pixels), CopyBgrxRowOpaqueAvx2, 4)
                        .release()));
            }
            add(MakeTask(g.size, "engine WriteFrame 32->24", "reference", pixels * 3,
                         MakeWriteFrameTask(w, h, true).release()));
            add(MakeTask(g.size, "engine WriteFrame 32->32", "reference", pixels * 4,
                         MakeWriteFrameTask(w, h, false).release()));
            // The scaled outputs the goals name: from this size to half and two
            // thirds, and from two thirds of it up to it.
            struct Scale {
                LONG sw, sh, dw, dh;
            };
            // At 1280x720 these are 1280x720 to 640x360, 1280x720 to 853x480 and 853x480 to
            // 1280x720; the integer division drops the fraction of 853.3.
            const Scale scales[] = {
                {w, h, w / 2, h / 2}, {w, h, w * 2 / 3, h * 2 / 3}, {w * 2 / 3, h * 2 / 3, w, h}};
            for (const Scale& sc : scales) {
                const std::string what = std::to_string(sc.sw) + "x" + std::to_string(sc.sh) +
                                         " -> " + std::to_string(sc.dw) + "x" +
                                         std::to_string(sc.dh);
                // Counted on the scaled output at 4 bytes a pixel, not on the source.
                const uint64_t bytes = static_cast<uint64_t>(sc.dw) * sc.dh * 4;
                add(MakeTask(
                    g.size, "engine scale " + what + " reference", "reference", bytes,
                    MakeScaleTask(sc.sw, sc.sh, sc.dw, sc.dh, ScaleKernel::Reference).release()));
                add(MakeTask(
                    g.size, "engine scale " + what + " SSE2", "reference", bytes,
                    MakeScaleTask(sc.sw, sc.sh, sc.dw, sc.dh, ScaleKernel::Sse2).release()));
                if (CpuSupportsAvx2()) {
                    add(MakeTask(
                        g.size, "engine scale " + what + " AVX2", "reference", bytes,
                        MakeScaleTask(sc.sw, sc.sh, sc.dw, sc.dh, ScaleKernel::Avx2).release()));
                }
            }
            // The cases are gathered in one list first, so that a single loop further down turns
            // them all into rows with the same size calculation.
            std::vector<GrabCase> grabs = ScreenDcGrabCases(source);
            for (const Scale& sc : scales) {
                // Each scale without and with the cursor, six cases in all.
                for (int cursor = 0; cursor < 2; ++cursor) {
                    GrabCase c;
                    // Not the full rectangle, because the third scale reads a smaller piece of the
                    // screen and enlarges it.
                    c.source = {0, 0, sc.sw, sc.sh};
                    c.destWidth = sc.dw;
                    c.destHeight = sc.dh;
                    c.cursor = cursor != 0;
                    grabs.push_back(c);
                }
            }
            // The grab in 32-row strips with every row stored through the cache, as it
            // was before whole frames and non-temporal stores, for a before/after.
            for (int rgb32 = 0; rgb32 < 2; ++rgb32) {
                GrabCase c;
                c.source = source;
                c.rgb32 = rgb32 != 0;
                c.read = ScreenRead::Strips;
                c.stripRows = 32;
                c.cachedStores = true;
                grabs.push_back(c);
            }
            // The same strip settings for the three scaled outputs, so that they have a row to
            // compare with as well.
            for (const Scale& sc : scales) {
                GrabCase c;
                c.source = {0, 0, sc.sw, sc.sh};
                c.destWidth = sc.dw;
                c.destHeight = sc.dh;
                c.read = ScreenRead::Strips;
                c.stripRows = 32;
                c.cachedStores = true;
                grabs.push_back(c);
            }
            // The size comes from each case's output dimensions and format, since scaled cases
            // deliver more or fewer pixels than they read.
            for (const GrabCase& c : grabs) {
                const uint64_t bytes = static_cast<uint64_t>(GrabOutputWidth(c)) *
                                       GrabOutputHeight(c) * GrabBytesPerPixel(c);
                add(MakeTask(g.size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
            }

            // The limit covers the first phase alone; the DirectDraw phase below sets its own from
            // its own number of tasks.
            watchdog.Arm("frame grab " + g.size, 60.0 + opt.frames * g.tasks.size() * 0.2);
            RunInterleaved(g.tasks, info.plan, counters);
            watchdog.Disarm();

            // Phase two: the DirectDraw route and references, timed among themselves,
            // and released before anything else runs.
            if (opt.directDraw) {
                // Lists what this phase times. The same tasks also go into g.tasks through add, so
                // that they reach the report, but running g.tasks here would time the first phase
                // a second time.
                std::vector<TimedTask*> phase;
                auto addDirect = [&](std::unique_ptr<TimedTask> t) {
                    // The filter has to be repeated here: add destroys a task it rejects, and
                    // phase would be left holding a dangling pointer to it.
                    if (!opt.only.empty() && t->name.find(opt.only) == std::string::npos) return;
                    phase.push_back(t.get());
                    add(std::move(t));
                };
                for (int sysmem = 0; sysmem < 2; ++sysmem) {
                    auto* dd = new DirectDrawLockTask(source, sysmem != 0, 32);
                    // Reported but not counted, so a system where this reference cannot be set up
                    // does not change the exit code.
                    if (!dd->Init())
                        fprintf(stderr, "qv_grab_bench: DirectDraw reference set-up failed\n");
                    // The separate kind keeps these references out of the black-frame check below,
                    // which looks at tasks of kind grab.
                    addDirect(MakeTask(g.size,
                                       std::string("DirectDraw BltFast + Lock, 32-bit ") +
                                           (sysmem ? "system-memory" : "default") + " surface",
                                       "directdraw", pixels * 4, dd));
                }
                for (const GrabCase& c : DirectDrawGrabCases(source)) {
                    const uint64_t bytes = static_cast<uint64_t>(GrabOutputWidth(c)) *
                                           GrabOutputHeight(c) * GrabBytesPerPixel(c);
                    addDirect(MakeTask(g.size, GrabCaseName(c), "grab", bytes,
                                       MakeGrabTask(c).release()));
                }
                watchdog.Arm("DirectDraw grab " + g.size, 60.0 + opt.frames * phase.size() * 0.2);
                RunInterleaved(phase, info.plan, counters);
                watchdog.Disarm();
                // The note has to be read before the reset destroys the task. With the tasks go
                // their DirectDraw objects, so under Wine no spinning thread carries over into the
                // next size or the graph runs. The timings live in TimedTask and stay.
                for (TimedTask* t : phase) t->note = t->task->Note(), t->task.reset();
            }
            // Covers both phases. The verdict needs only the tallies in TimedTask, so tasks
            // already released can still be judged. Static output and tasks without output pass; a
            // grab that stayed black counts as a failure.
            for (const TimedTask* t : g.tasks) {
                if (t->kind == "grab" && t->liveness() == Liveness::Black) {
                    fprintf(stderr, "qv_grab_bench: %s %s delivered only black frames\n",
                            g.size.c_str(), t->name.c_str());
                    ++failures;
                }
            }
            groups.push_back(std::move(g));
        }
    }

    std::vector<GraphRow> graphRows;
    std::string graphNote;
    if (!opt.e2e) {
        graphNote = "Not run (--no-e2e).";
    } else {
        GraphBench bench(modulePath);
        std::string why;
        // A module that cannot be probed leaves its reason in the report and is not counted as a
        // failure.
        if (FAILED(bench.Probe(&why))) {
            graphNote = "Not run: " + why + ". This part needs the filter in the module.";
        } else {
            for (const auto& s : sizes) {
                // A loop over a single rate: 30 frames per second above 1920x1080 pixels and 60
                // otherwise. The comparison is strict, so 1920x1080 itself runs at 60.
                for (int fps : {s.first * s.second > 1920 * 1080 ? 30 : 60}) {
                    // Runs each size with multiMonitor off and then on, giving two rows.
                    for (int lock = 0; lock < 2; ++lock) {
                        GraphRow row;
                        row.c.width = s.first;
                        row.c.height = s.second;
                        row.c.fps = fps;
                        row.c.multiMonitor = lock != 0;
                        // Follows the --peer-cursor option so that the graph and gdigrab do the
                        // same work with regard to the cursor.
                        row.c.cursor = opt.peerCursor;
                        // The time 250 frames take: 4.17 seconds at 60 frames per second and 8.33
                        // at 30, both above the floor of 4. Smoke runs use 1 second even if
                        // --e2e-seconds is given.
                        const double needed = 250.0 / fps;
                        row.c.seconds = opt.smoke            ? 1.0
                                        : opt.e2eSeconds > 0 ? opt.e2eSeconds
                                                             : (needed < 4 ? 4 : needed);
                        watchdog.Arm("graph " + GraphCaseName(row.c), row.c.seconds + 60);
                        row.r = bench.Run(row.c, counters);
                        watchdog.Disarm();
                        // A graph that ran but delivered no frame is as much a failure as one that
                        // did not run.
                        if (!row.r.ran || row.r.frames == 0) ++failures;
                        graphRows.push_back(row);
                    }
                }
            }
        }
    }
    std::vector<LatenessRow> latenessRows;
    if (opt.lateness) {
        // A bench of its own, because the one above lives inside the end-to-end branch, which
        // --no-e2e skips.
        GraphBench bench(modulePath);
        const double seconds = opt.smoke ? 1.0 : opt.e2eSeconds > 0 ? opt.e2eSeconds : 10.0;
        for (const auto& size : opt.latenessSizes) {
            // Stricter than --sizes: a lateness size that does not fit is counted as a failure and
            // not merely skipped.
            if (size.first > screenW || size.second > screenH) {
                fprintf(stderr, "qv_grab_bench: lateness size %dx%d is larger than the screen\n",
                        size.first, size.second);
                ++failures;
                continue;
            }
            // With the default 10 seconds and three rates this allows (10 + 8) x 4 x 3 + 60 = 276
            // seconds for one size.
            watchdog.Arm("tick lateness", (seconds + 8) * 4 * opt.latenessRates.size() + 60);
            const std::vector<LatenessRow> rows = RunTickLateness(
                bench, opt.latenessRates, size.first, size.second, seconds, counters);
            watchdog.Disarm();
            latenessRows.insert(latenessRows.end(), rows.begin(), rows.end());
        }
        for (const LatenessRow& row : latenessRows)
            if (!row.f.ran) ++failures;
    }
    std::vector<PeerRow> peerRows;
    if (!opt.peer.empty() && !opt.noPeer) {
        for (const auto& s : sizes) {
            PeerRow row;
            row.width = s.first;
            row.height = s.second;
            // The same rule as for the graph rows, so that both sides of the comparison run at the
            // same rate.
            row.fps = s.first * s.second > 1920 * 1080 ? 30 : 60;
            row.cursor = opt.peerCursor;
            // Smoke wins over --e2e-seconds here too, but with 2 seconds where the graph runs use
            // 1.
            const double seconds = opt.smoke ? 2.0 : opt.e2eSeconds > 0 ? opt.e2eSeconds : 10.0;
            watchdog.Arm("gdigrab " + std::to_string(s.first) + "x" + std::to_string(s.second),
                         seconds + 90);
            row.r = RunGdigrab(opt.peer, s.first, s.second, row.fps, seconds, opt.peerCursor);
            watchdog.Disarm();
            peerRows.push_back(row);
        }
    }
    // All timing is over, so the load can go before the report is written.
    animator.Stop();

    // The groups still point to the tasks in owned, so this has to happen while that list is
    // alive.
    std::string report = RenderReport(info, groups, graphRows, graphNote, peerRows);
    if (opt.lateness) report += "\n" + RenderTickLateness(latenessRows);
    fputs(report.c_str(), stdout);
    fflush(stdout);
    if (!opt.out.empty()) {
        // Binary mode writes the report's line ends as they are, whereas stdout in its default
        // text mode turns each one into a carriage return and line feed.
        FILE* f = _wfopen(opt.out.c_str(), L"wb");
        if (f) {
            fputs(report.c_str(), f);
            fclose(f);
        } else {
            fprintf(stderr, "qv_grab_bench: cannot write %s\n", Narrow(opt.out).c_str());
            // The report has already gone to stdout, but a caller that asked for the file should
            // learn from the exit code that it is missing.
            ++failures;
        }
    }
    CoUninitialize();
    return failures ? 1 : 0;
}
