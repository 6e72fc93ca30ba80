// qv_grab_bench.exe: what our frame grab costs against a plain GDI grabber and
// against memcpy, and how the filter paces frames in a real graph. Prints a
// markdown report to stdout (and to --out). Never run by the test suite except as
// --smoke, which only proves the program still runs.
//
// Usage: qv_grab_bench.exe [--smoke] [--frames N] [--rounds N] [--sizes WxH,...]
//        [--no-grab] [--no-e2e] [--e2e-seconds S] [--no-animator] [--label TEXT]
//        [--out FILE]
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <intrin.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_task.h"
#include "ddraw_tasks.h"
#include "gdi_tasks.h"
#include "grab_cases.h"
#include "graph_bench.h"
#include "memory_tasks.h"
#include "proc_counters.h"
#include "report.h"

#include "module/host_link.h"

namespace {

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
};

std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
    return s;
}

bool ParseSizes(const std::string& text, std::vector<std::pair<int, int>>* sizes) {
    sizes->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        int w = 0, h = 0;
        if (sscanf(text.substr(at, comma - at).c_str(), "%dx%d", &w, &h) != 2 || w < 2 || h < 2 || w > 16384 ||
            h > 16384) {
            return false;
        }
        sizes->push_back({w, h});
        at = comma + 1;
    }
    return !sizes->empty();
}

bool ParseOptions(int argc, wchar_t** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = Narrow(argv[i]);
        auto next = [&]() -> std::string { return i + 1 < argc ? Narrow(argv[++i]) : std::string(); };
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
    __cpuid(regs, 0x80000000);
    if (static_cast<unsigned>(regs[0]) < 0x80000004u) return "";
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

std::string UtcNow() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[40];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

// Wine's wined3d runs a command-stream thread that spins a core while a DirectDraw
// object exists; HKCU\Software\Wine\Direct3D csmt = 0 turns it off. It changes
// the CPU figures, hardly the wall-clock ones, so the report says which it was.
std::string WineCsmtText() {
    DWORD value = 0, size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Direct3D", L"csmt", RRF_RT_REG_DWORD,
                                        nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return "wined3d csmt: Wine default (on; its thread spins a core)";
    return value ? "wined3d csmt: on (registry)" : "wined3d csmt: off (registry; no spinning thread)";
}

std::string DisplayText() {
    HDC screen = GetDC(nullptr);
    const int bits = screen ? GetDeviceCaps(screen, BITSPIXEL) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    char text[96];
    snprintf(text, sizeof(text), "%dx%d, %d bits per pixel, %d monitor(s)", GetSystemMetrics(SM_CXSCREEN),
             GetSystemMetrics(SM_CYSCREEN), bits, GetSystemMetrics(SM_CMONITORS));
    return text;
}

// Keeps the desktop busy for as long as it lives: a child process animating the
// whole screen.
class Animator {
public:
    ~Animator() { Stop(); }

    std::string Start() {
        wchar_t names[2][64];
        swprintf(names[0], 64, L"QVBenchAnimatorReady-%lu", GetCurrentProcessId());
        swprintf(names[1], 64, L"QVBenchAnimatorQuit-%lu", GetCurrentProcessId());
        m_ready = CreateEventW(nullptr, TRUE, FALSE, names[0]);
        m_quit = CreateEventW(nullptr, TRUE, FALSE, names[1]);
        if (!m_ready || !m_quit) return "could not create its events";
        const std::wstring exe = BesideProgram(L"qv_bench_animator.exe");
        std::wstring cmd = L"\"" + exe + L"\" " + names[0] + L" " + names[1] + L" " +
                           std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            return "could not start " + Narrow(exe);
        }
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        HANDLE waits[2] = {m_ready, m_process};
        if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) {
            Stop();
            return "qv_bench_animator.exe did not show its first frame";
        }
        // Let it reach its steady rate before anything is timed.
        Sleep(500);
        return "";
    }

    void Stop() {
        if (m_process) {
            SetEvent(m_quit);
            if (WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0) TerminateProcess(m_process, 1);
            CloseHandle(m_process);
            m_process = nullptr;
        }
        if (m_ready) CloseHandle(m_ready);
        if (m_quit) CloseHandle(m_quit);
        m_ready = m_quit = nullptr;
    }

private:
    HANDLE m_process = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_quit = nullptr;
};

// Ends the process if one phase runs far past its budget, so that a hanging
// grab or graph shows up as a failure rather than a stuck benchmark.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Loop(); }) {}
    ~Watchdog() {
        m_stop = true;
        m_thread.join();
    }
    void Arm(const std::string& phase, double seconds) {
        m_phase = phase;
        m_deadline = NowMs() + seconds * 1000;
    }
    void Disarm() { m_deadline = 0; }

private:
    void Loop() {
        while (!m_stop) {
            Sleep(200);
            const double deadline = m_deadline.load();
            if (deadline > 0 && NowMs() > deadline) {
                fprintf(stderr, "qv_grab_bench: watchdog: %s did not finish in time\n", m_phase.c_str());
                fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_deadline{0};
    std::string m_phase;  // written before m_deadline, read after it
    std::thread m_thread;
};

std::unique_ptr<TimedTask> MakeTask(const std::string& size, const std::string& name, const std::string& kind,
                                    uint64_t bytes, FrameTask* task) {
    std::unique_ptr<TimedTask> t(new TimedTask);
    t->size = size;
    t->name = name;
    t->kind = kind;
    t->outputBytes = bytes;
    t->task.reset(task);
    return t;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, &opt)) {
        fprintf(stderr,
                "usage: qv_grab_bench.exe [--smoke] [--frames N] [--rounds N] [--sizes WxH,...] [--no-grab] "
                "[--no-e2e] [--e2e-seconds S] [--no-animator] [--label TEXT] [--out FILE]\n");
        return 2;
    }
    if (opt.smoke) {
        opt.frames = 5;
        opt.rounds = 1;
    }

    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::wstring modulePath = BesideProgram(L"QVScreenCapture.ax");
    // The overlay loads its icons through the module handle; in this program the
    // icons live in the built module, not in the executable.
    g_hModule = LoadLibraryW(modulePath.c_str());

    ProcessCounters counters;
    Watchdog watchdog;
    RunInfo info;
    {
        std::string cmd;
        for (int i = 0; i < argc; ++i) cmd += (i ? " " : "") + Narrow(argv[i]);
        info.command = cmd;
    }
    const char* shown = getenv("QV_BENCH_COMMAND");  // the launcher's own command line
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
    if (!info.wine.empty()) info.wineSettings = WineCsmtText();
    info.label = opt.label;
    const char* tunables = getenv("GLIBC_TUNABLES");
    info.tunables = tunables ? tunables : "";
    info.display = DisplayText();
    info.faultSource = counters.FaultSource();
    info.smoke = opt.smoke;
    info.plan.framesPerTask = opt.frames;
    info.plan.rounds = opt.rounds;
    info.plan.warmup = opt.smoke ? 1 : 10;

    Animator animator;
    if (opt.animator) {
        const std::string why = animator.Start();
        info.desktopLoad = why.empty() ? "qv_bench_animator.exe: full-screen window, every pixel changes each frame, "
                                         "about 60 frames per second"
                                       : "none (" + why + ")";
    } else {
        info.desktopLoad = "none (--no-animator)";
    }

    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    std::vector<std::pair<int, int>> sizes;
    std::string skipped;
    for (const auto& s : opt.sizes) {
        if (s.first <= screenW && s.second <= screenH) {
            sizes.push_back(s);
        } else {
            skipped += " " + std::to_string(s.first) + "x" + std::to_string(s.second);
        }
    }
    if (!skipped.empty()) {
        fprintf(stderr, "qv_grab_bench: larger than the %dx%d screen, skipped:%s\n", screenW, screenH, skipped.c_str());
    }
    // The cursor sits inside every capture rectangle, so the overlay has something to draw.
    SetCursorPos(sizes.empty() ? 0 : sizes.front().first / 2, sizes.empty() ? 0 : sizes.front().second / 2);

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
            auto add = [&](std::unique_ptr<TimedTask> t) {
                g.tasks.push_back(t.get());
                owned.push_back(std::move(t));
            };

            auto* baseline = new GdiBaselineTask(source);
            if (!baseline->Init()) fprintf(stderr, "qv_grab_bench: GDI baseline set-up failed\n"), ++failures;
            add(MakeTask(g.size, "GDI BitBlt into DIB created once (baseline)", "baseline", pixels * 4, baseline));
            for (uint64_t bytes : {pixels * 4, pixels * 3, pixels, pixels * 3 / 4}) {
                char name[64];
                snprintf(name, sizeof(name), "memcpy %.2f MB (floor)", bytes / 1e6);
                add(MakeTask(g.size, name, "floor", bytes, new MemcpyTask(static_cast<size_t>(bytes))));
            }
            add(MakeTask(g.size, "zero an RGB24 sample (the former clearing pass)", "reference", pixels * 3,
                         new ZeroTask(static_cast<size_t>(pixels * 3))));
            add(MakeTask(g.size, "zero an RGB32 sample (the former clearing pass)", "reference", pixels * 4,
                         new ZeroTask(static_cast<size_t>(pixels * 4))));
            auto* perFrame = new GdiDibPerFrameTask(source);
            perFrame->Init();
            add(MakeTask(g.size, "GDI BitBlt, DIB created every frame", "reference", pixels * 4, perFrame));
            auto* gdi24 = new Gdi24BitTask(source);
            gdi24->Init();
            add(MakeTask(g.size, "GDI BitBlt into 24-bit DIB created once", "reference", pixels * 3, gdi24));
            auto* strips = new GdiStripsTask(source, 64);
            strips->Init();
            add(MakeTask(g.size, "GDI BitBlt in 64-row strips", "reference", pixels * 4, strips));
            auto* stretch = new GdiStretchHalfTask(source);
            stretch->Init();
            add(MakeTask(g.size, "GDI StretchBlt to half size into DIB created once", "reference", pixels,
                         stretch));
            for (int sysmem = 0; sysmem < 2; ++sysmem) {
                for (int bits : {32, 24}) {
                    auto* dd = new DirectDrawLockTask(source, sysmem != 0, bits);
                    if (!dd->Init()) fprintf(stderr, "qv_grab_bench: DirectDraw reference set-up failed\n");
                    char name[96];
                    snprintf(name, sizeof(name), "DirectDraw BltFast + Lock, %d-bit %s surface", bits,
                             sysmem ? "system-memory" : "default");
                    add(MakeTask(g.size, name, "reference", pixels * (bits / 8), dd));
                }
            }
            auto* primaryLock = new DirectDrawLockTask(source, false, 32, true);
            if (!primaryLock->Init()) fprintf(stderr, "qv_grab_bench: DirectDraw primary-lock set-up failed\n");
            add(MakeTask(g.size, "DirectDraw Lock of the primary surface + copy rows", "reference", pixels * 4,
                         primaryLock));
            auto* naive = new Convert32To24Task(static_cast<size_t>(pixels), ConvertKernel::Naive);
            add(MakeTask(g.size, "convert 32->24 naive", "reference", pixels * 3, naive));
            if (CpuHasSsse3()) {
                auto* ssse3 = new Convert32To24Task(static_cast<size_t>(pixels), ConvertKernel::Ssse3);
                if (!ssse3->Verify()) fprintf(stderr, "qv_grab_bench: SSSE3 kernel disagrees with the naive one\n"), ++failures;
                add(MakeTask(g.size, "convert 32->24 SSSE3", "reference", pixels * 3, ssse3));
            }

            add(MakeTask(g.size, "engine WriteFrame 32->24", "reference", pixels * 3,
                         MakeWriteFrameTask(w, h, true).release()));
            add(MakeTask(g.size, "engine WriteFrame 32->32", "reference", pixels * 4,
                         MakeWriteFrameTask(w, h, false).release()));

            for (const GrabCase& c : AllGrabCases(source)) {
                const uint64_t bytes =
                    static_cast<uint64_t>(GrabOutputWidth(c)) * GrabOutputHeight(c) * GrabBytesPerPixel(c);
                add(MakeTask(g.size, GrabCaseName(c), "grab", bytes, MakeGrabTask(c).release()));
            }

            watchdog.Arm("frame grab " + g.size, 60.0 + opt.frames * g.tasks.size() * 0.2);
            RunInterleaved(g.tasks, info.plan, counters);
            watchdog.Disarm();
            for (const TimedTask* t : g.tasks) {
                if (t->kind == "grab" && t->liveness() == Liveness::Black) {
                    fprintf(stderr, "qv_grab_bench: %s %s delivered only black frames\n", g.size.c_str(),
                            t->name.c_str());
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
        if (FAILED(bench.Probe(&why))) {
            graphNote = "Not run: " + why + ". This part needs the filter in the module.";
        } else {
            for (const auto& s : sizes) {
                for (int fps : {25, 60}) {
                    for (int lock = 0; lock < 2; ++lock) {
                        GraphRow row;
                        row.c.width = s.first;
                        row.c.height = s.second;
                        row.c.fps = fps;
                        row.c.multiMonitor = lock != 0;
                        const double needed = 250.0 / fps;
                        row.c.seconds = opt.smoke ? 1.0 : opt.e2eSeconds > 0 ? opt.e2eSeconds : (needed < 4 ? 4 : needed);
                        watchdog.Arm("graph " + GraphCaseName(row.c), row.c.seconds + 60);
                        row.r = bench.Run(row.c, counters);
                        watchdog.Disarm();
                        if (!row.r.ran || row.r.frames == 0) ++failures;
                        graphRows.push_back(row);
                    }
                }
            }
        }
    }
    animator.Stop();

    const std::string report = RenderReport(info, groups, graphRows, graphNote);
    fputs(report.c_str(), stdout);
    fflush(stdout);
    if (!opt.out.empty()) {
        FILE* f = _wfopen(opt.out.c_str(), L"wb");
        if (f) {
            fputs(report.c_str(), f);
            fclose(f);
        } else {
            fprintf(stderr, "qv_grab_bench: cannot write %s\n", Narrow(opt.out).c_str());
            ++failures;
        }
    }
    CoUninitialize();
    return failures ? 1 : 0;
}
