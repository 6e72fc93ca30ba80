// qv_duplication_bench.exe: what the Desktop Duplication route costs per frame,
// over the scripted duplication with Wine's d3d11 (real textures, copies and
// maps): a full-screen change, a 1 % change and a still desktop at 1920x1080
// and 3840x2160, each as the read alone (the kept copy brought up to date) and
// as the whole grab into an RGB32 sample, against the screen-DC route of the
// same run on the display's own size. CPU is the whole process's (d3d11's own
// threads count), over blocks of frames. Prints a markdown report; asserts
// nothing about speed. --smoke runs a few frames of each case.
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "duplication/duplication_controller.h"
#include "duplication_double.h"
#include "frame_task.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "grabber/screen_reader.h"
#include "module/module_objects.h"
#include "proc_counters.h"
#include "stats.h"

namespace {

using Microsoft::WRL::ComPtr;

// Builds scripted desktops for two sizes and three kinds of change, adds the real display, and
// makes a read case and a grab case of each. Measure runs them all in interleaved rounds,
// gathering wall time per call and CPU time per block, and wmain then turns the sums into
// per-frame figures and comparisons. The comparison loop finds its partners by position, so the
// order in which wmain appends the cases matters. The closures point to desktops that wmain owns,
// which have to stay alive until Measure returns.
enum class Change { Full, OnePercent, Still };

// The text is passed to snprintf as an argument and not as a format, so its percent sign is not
// doubled.
const char* NameOf(Change c) {
    return c == Change::Full         ? "full-screen change"
           : c == Change::OnePercent ? "1 % change"
                                     : "still desktop";
}

// One size's duplication: its own platform, controller and grabber over the
// double, the desktop changing as the case says on every frame.
class DuplicatedDesktop {
public:
    // Sets up in dependency order: output and script first, then a user on the controller, then
    // the grabber that reads through it.
    DuplicatedDesktop(ComPtr<ID3D11Device> device, LONG w, LONG h, Change change)
        : m_platform(device), m_controller(m_platform), m_w(w), m_h(h) {
        const std::wstring name = L"\\\\.\\DISPLAY1";
        m_platform.outputs = {StagedOutput(name, {0, 0, w, h})};
        // Two differently seeded patterns, so that swapping surfaces really changes the picture.
        TestDesktop a = TestDesktop::Pattern(w, h, 1), b = TestDesktop::Pattern(w, h, 2);
        m_surfaces[0] = MakeSurface(device.Get(), a);
        m_surfaces[1] = MakeSurface(device.Get(), b);
        DuplicationScript script;
        script.width = w;
        script.height = h;
        // The opening step delivers a whole picture with no dirty rectangles listed. It stands
        // outside the repeated part, so it is played once.
        DuplicationStep first;
        first.surface = m_surfaces[0];
        script.steps.push_back(first);
        // A 1 % change: a rectangle of a tenth of each side, somewhere new each frame.
        for (int i = 0; i < 16; ++i) {
            DuplicationStep step;
            if (change == Change::Still) {
                // A still desktop is scripted as an acquire that times out, which is how Desktop
                // Duplication reports that no new frame came.
                step.acquire = DXGI_ERROR_WAIT_TIMEOUT;
            } else {
                // Each step shows the other surface than the one before: the opening step uses 0,
                // i = 0 uses 1, i = 1 uses 0. With 16 steps the loop ends on 0 and restarts on 1,
                // so the alternation survives the wrap.
                step.surface = m_surfaces[(i + 1) % 2];
                const LONG rw = w / 10, rh = h / 10;
                // The remainders keep the rectangle inside the desktop. At 1920x1080 it measures
                // 192x108, which is 20,736 of 2,073,600 pixels or 1 %, and i = 15 puts it at
                // (1455, 795).
                const LONG x = (i * 97) % (w - rw), y = (i * 53) % (h - rh);
                step.dirty = {change == Change::Full ? RECT{0, 0, w, h}
                                                     : RECT{x, y, x + rw, y + rh}};
            }
            script.steps.push_back(step);
        }
        // Playback returns to index 1, the first step after the opening picture, so the script can
        // feed any number of frames.
        script.repeatFrom = 1;
        // The name has to equal that of the staged output above, since it ties the script to it.
        m_platform.QueueOpen(name, script);
        m_controller.AddUser();
        GrabberContext context = {};
        context.duplication = &m_controller;
        m_grabber = std::make_unique<ScreenGrabber>(context, 0, 0);
        m_grabber->SetHold(false);
        m_grabber->SetSourceRect({0, 0, w, h});
        m_grabber->SetDestRect({0, 0, w, h});
        m_grabber->SelectDisplay(MEDIASUBTYPE_RGB32);
        m_sample.resize(size_t(w) * h * 4);
    }
    // The grabber uses the controller, so it goes first; RemoveUser then balances the
    // constructor's AddUser.
    ~DuplicatedDesktop() {
        m_grabber.reset();
        m_controller.RemoveUser();
    }
    // Checks the route as well as the surfaces, so a grabber that settled on another route is not
    // timed as duplication.
    bool Ready() const {
        return m_surfaces[0] && m_surfaces[1] &&
               m_grabber->GetReadRoute() == ReadRoute::Duplication;
    }
    // The callback is empty, so the time covers bringing the copy up to date and nothing that a
    // consumer would do with it.
    void Read() {
        m_controller.Read({0, 0, m_w, m_h}, 0, 0, [](const DuplicationView&) {});
    }
    void Grab() { m_grabber->GrabFrame(m_sample.data(), static_cast<LONG>(m_sample.size())); }

private:
    // The declaration order matters: the controller is built on the platform and the grabber on
    // the controller, and destruction runs the other way.
    ScriptedPlatform m_platform;
    DuplicationController m_controller;
    LONG m_w, m_h;
    ComPtr<ID3D11Texture2D> m_surfaces[2];
    std::unique_ptr<ScreenGrabber> m_grabber;
    std::vector<BYTE> m_sample;
};

// The screen-DC route on the real display: the strip read alone, and the grab.
class ScreenDesktop {
public:
    // The route is set explicitly, so the comparison does not depend on what the grabber would
    // choose by itself.
    ScreenDesktop(LONG w, LONG h) : m_w(w), m_h(h) {
        m_grabber = std::make_unique<ScreenGrabber>(ModuleGrabberContext(), 0, 0);
        m_grabber->SetHold(false);
        m_grabber->SetSourceRect({0, 0, w, h});
        m_grabber->SetDestRect({0, 0, w, h});
        m_grabber->SetReadRoute(ReadRoute::ScreenDc);
        m_grabber->SelectDisplay(MEDIASUBTYPE_RGB32);
        m_sample.resize(size_t(w) * h * 4);
    }
    // Goes through a reader of its own and not the grabber's, so the two screen cases share no
    // state in this class.
    void Read() { m_reader.Read({0, 0, m_w, m_h}); }
    void Grab() { m_grabber->GrabFrame(m_sample.data(), static_cast<LONG>(m_sample.size())); }

private:
    LONG m_w, m_h;
    ScreenReader m_reader;
    std::unique_ptr<ScreenGrabber> m_grabber;
    std::vector<BYTE> m_sample;
};

// CPU times and frame counts are sums over all rounds, divided only when reported, while wall
// keeps every single call for the median and p95.
struct Case {
    Case(std::string r, std::string w, std::string s, std::string p, std::function<void()> f,
         double goal)
        : route(std::move(r)),
          what(std::move(w)),
          size(std::move(s)),
          part(std::move(p)),
          run(std::move(f)),
          goalMs(goal) {}
    std::string route, what, size, part;
    std::function<void()> run;
    double goalMs;  // 0: none
    std::vector<double> wall;
    uint64_t cpu100ns = 0;
    uint64_t threadCpu100ns = 0;  // the grabbing thread alone
    int frames = 0;
};

// Joins the two halves of each FILETIME into a count of 100 ns units and adds kernel and user
// time. Only the difference between two calls is used.
uint64_t ThreadCpu() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto value = [](const FILETIME& t) {
        return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return value(kernel) + value(user);
}

// Interleaved rounds, so load that comes and goes hits every case alike. Each
// case runs for budgetMs a round (at least minFrames frames): the process's CPU
// time moves in ticks of 10 ms under Wine, so a cheap case needs many frames.
void Measure(std::vector<Case>& cases, int rounds, double budgetMs, int minFrames,
             const ProcessCounters& counters) {
    // Three unrecorded calls let each case get past its opening frame and first-use costs before
    // anything is measured.
    for (Case& c : cases)
        for (int i = 0; i < 3; ++i) c.run();
    for (int r = 0; r < rounds; ++r) {
        for (Case& c : cases) {
            const CounterSample before = counters.Sample();
            const uint64_t threadBefore = ThreadCpu();
            const double start = NowMs();
            int frames = 0;
            // Goes on until both limits are met. With 60 frames and 500 ms, a 20 ms case stops
            // after 60 frames, about 1200 ms, while a 1 ms case runs for about 500. A budget of 0
            // leaves exactly minFrames.
            while (frames < minFrames || NowMs() - start < budgetMs) {
                const double t = NowMs();
                c.run();
                c.wall.push_back(NowMs() - t);
                ++frames;
            }
            c.cpu100ns += counters.Sample().cpu100ns - before.cpu100ns;
            c.threadCpu100ns += ThreadCpu() - threadBefore;
            c.frames += frames;
        }
    }
}

double ThreadCpuMs(const Case& c) {
    return c.frames ? double(c.threadCpu100ns) / 1e4 / c.frames : 0;
}

// One millisecond is 10,000 units of 100 ns, so 3,000,000 units over 100 frames come to 3 ms. The
// sum covers all threads and can therefore exceed the wall time.
double CpuMs(const Case& c) {
    return c.frames ? double(c.cpu100ns) / 1e4 / c.frames : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool smoke = false;
    int rounds = 5, minFrames = 60;
    double budgetMs = 500;
    std::wstring out;
    // An option that takes a value is matched only when another argument follows, so a trailing
    // --rounds ends in the usage message.
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--smoke") {
            smoke = true;
        } else if (a == L"--rounds" && i + 1 < argc) {
            rounds = _wtoi(argv[++i]);
        } else if (a == L"--frames" && i + 1 < argc) {
            minFrames = _wtoi(argv[++i]);
        } else if (a == L"--budget-ms" && i + 1 < argc) {
            budgetMs = _wtof(argv[++i]);
        } else if (a == L"--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            fwprintf(stderr,
                     L"qv_duplication_bench: %ls: unknown option (--smoke, --rounds N, "
                     L"--frames N, --budget-ms MS, --out FILE)\n",
                     a.c_str());
            return 2;
        }
    }
    // Applied after parsing, so --smoke overrides the other limits wherever it stands on the
    // command line.
    if (smoke) rounds = 1, minFrames = 3, budgetMs = 0;
    // Text that is not a number parses as 0, which this check turns away for the two counts; a
    // budget of 0 is allowed.
    if (rounds < 1 || minFrames < 1 || budgetMs < 0) {
        fwprintf(stderr, L"qv_duplication_bench: --rounds and --frames take a count above 0\n");
        return 2;
    }
    ComPtr<ID3D11Device> device = MakeTestDevice();
    if (!device) {
        fwprintf(stderr, L"qv_duplication_bench: no d3d11 device\n");
        return 1;
    }
    const ProcessCounters counters;
    const LONG screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // Held by pointer so that a desktop keeps its address when the vector grows, since the
    // closures keep that address.
    std::vector<std::unique_ptr<DuplicatedDesktop>> desktops;
    std::unique_ptr<ScreenDesktop> screen(new ScreenDesktop(screenW, screenH));
    std::vector<Case> cases;
    const std::pair<LONG, LONG> sizes[] = {{1920, 1080}, {3840, 2160}};
    for (const auto& [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (Change change : {Change::Full, Change::OnePercent, Change::Still}) {
            // The read and grab cases of one change share this desktop and so advance the same
            // script in turn.
            desktops.push_back(std::make_unique<DuplicatedDesktop>(device, w, h, change));
            DuplicatedDesktop* d = desktops.back().get();
            if (!d->Ready()) {
                fwprintf(stderr, L"qv_duplication_bench: the double did not open at %dx%d\n",
                         int(w), int(h));
                return 1;
            }
            // Goals apply to the read's CPU time: 3 ms at 1920x1080, 10 ms at 3840x2160 and 0.3 ms
            // for a still desktop at either size. The 1 % change gets 0 here because it is judged
            // by ratio further down.
            const double goal = change == Change::Full    ? (w > 1920 ? 10.0 : 3.0)
                                : change == Change::Still ? 0.3
                                                          : 0;
            // Each size adds six cases: full read and grab at offsets 0 and 1, 1 % at 2 and 3,
            // still at 4 and 5.
            cases.emplace_back(
                "duplication", NameOf(change), size, "read", [d] { d->Read(); }, goal);
            cases.emplace_back(
                "duplication", NameOf(change), size, "grab RGB32", [d] { d->Grab(); }, 0);
        }
    }
    const std::string screenSize = std::to_string(screenW) + "x" + std::to_string(screenH);
    // The screen cases go in last, with the grab at the very end, because the closing comparison
    // takes it from cases.back().
    cases.emplace_back(
        "screen DC", "the display as it is", screenSize, "read", [&] { screen->Read(); }, 0);
    cases.emplace_back(
        "screen DC", "the display as it is", screenSize, "grab RGB32", [&] { screen->Grab(); }, 0);
    Measure(cases, rounds, budgetMs, minFrames, counters);

    std::string report = "# Desktop Duplication route, per frame\n\n";
    const char* tunables = getenv("GLIBC_TUNABLES");
    report += "Wine " + WineVersion() + ", GLIBC_TUNABLES " + (tunables ? tunables : "unset") +
              ". " + std::to_string(rounds) + " rounds, each case " +
              std::to_string(int(budgetMs)) + " ms (at least " + std::to_string(minFrames) +
              " frames) a round, interleaved. Wall: median (p95) of single frames. CPU: the "
              "process's user + kernel time over all frames of the case (Wine counts it in "
              "10 ms ticks). read: acquire, the d3d11 copy and map, the kept copy brought up "
              "to date; grab: the read and the RGB32 sample written from the copy. thread: the "
              "grabbing thread's own CPU, the rest of the process's being Wine's d3d11 threads "
              "(its command-stream thread and llvmpipe's) and the X server link.\n\n";
    report +=
        "| route | desktop | size | part | frames | wall ms | CPU ms | thread CPU ms | goal (CPU) "
        "|\n";
    report += "|---|---|---|---|---|---|---|---|---|\n";
    char line[256];
    for (const Case& c : cases) {
        const Summary s = Summarize(c.wall);
        std::string goal = "";
        // Four characters of the number are kept: 0.3 prints as 0.30 and 10 as 10.0. A case
        // without a goal leaves the cell blank.
        if (c.goalMs > 0)
            goal = (CpuMs(c) <= c.goalMs ? "<= " : "**above** ") +
                   std::to_string(c.goalMs).substr(0, 4);
        snprintf(line, sizeof(line),
                 "| %s | %s | %s | %s | %d | %.3f (%.3f) | %.3f | %.3f | %s |\n", c.route.c_str(),
                 c.what.c_str(), c.size.c_str(), c.part.c_str(), c.frames, s.median, s.p95,
                 CpuMs(c), ThreadCpuMs(c), goal.c_str());
        report += line;
    }
    // The 1 % change against a still desktop, and the grab against the screen DC's.
    report += "\n";
    // Steps through whole groups of six. With 14 cases it runs for i = 0 and i = 6 and stops at
    // 12, which leaves out the two screen cases.
    for (size_t i = 0; i + 5 < cases.size(); i += 6) {
        const double onePercent = CpuMs(cases[i + 2]), still = CpuMs(cases[i + 4]);
        const double onePercentWall = Summarize(cases[i + 2].wall).median;
        const double stillWall = Summarize(cases[i + 4].wall).median;
        snprintf(line, sizeof(line),
                 "- %s: 1 %% change against a still desktop (goal: within 2x): read CPU %.3f "
                 "against %.3f ms, wall %.3f against %.3f ms; grab CPU %.2fx, wall %.2fx\n",
                 cases[i].size.c_str(), onePercent, still, onePercentWall, stillWall,
                 CpuMs(cases[i + 5]) > 0 ? CpuMs(cases[i + 3]) / CpuMs(cases[i + 5]) : 0.0,
                 Summarize(cases[i + 3].wall).median / Summarize(cases[i + 5].wall).median);
        report += line;
    }
    const Case& screenGrab = cases.back();
    // Only grabs of the display's own size are compared, so the pixel counts match; a display of
    // neither scripted size adds no lines here.
    for (const Case& c : cases) {
        if (c.route != "duplication" || c.part != "grab RGB32" || c.size != screenGrab.size)
            continue;
        snprintf(line, sizeof(line), "- %s, %s: duplication grab / screen-DC grab CPU = %.2f\n",
                 c.size.c_str(), c.what.c_str(),
                 CpuMs(screenGrab) > 0 ? CpuMs(c) / CpuMs(screenGrab) : 0.0);
        report += line;
    }
    fputs(report.c_str(), stdout);
    if (!out.empty()) {
        // Binary mode writes the line ends as they were built, with no carriage returns added.
        FILE* f = _wfopen(out.c_str(), L"wb");
        if (f) {
            fputs(report.c_str(), f);
            fclose(f);
        }
    }
    return 0;
}
