// What a window's own picture costs against the screen read of the same
// rectangle, in one run: a 1920x1080 window painted by a thread of its own (as
// another program's window paints on its thread), read by PrintWindow into a
// kept DIB and by a screen BitBlt of its rectangle, then the device's whole
// frame of it (RGB32 and I420) covered and from the screen. Rounds interleave
// the cases; CPU time and page faults are the process's (the painting thread
// included) over each block of frames. Prints a markdown report; asserts
// nothing about speed.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_resource.h"
#include "grabber/frame_layout.h"
#include "grabber/readback_dib.h"
#include "grabber/region_grabber.h"
#include "grabber/window_picture.h"
#include "grabber/window_region.h"
#include "grabber/yuv_frame.h"
#include "monitor/monitor_table.h"
#include "proc_counters.h"
#include "stats.h"

namespace {

constexpr LONG kW = 1920, kH = 1080;

double NowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / perMs;
}

// Sixteen bars and a grid of squares: every paint draws the whole window.
void Paint(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    for (int i = 0; i < 16; ++i) {
        const RECT bar = {client.right * i / 16, 0, client.right * (i + 1) / 16, client.bottom};
        const UniqueGdiObject brush(CreateSolidBrush(RGB(i * 16, 255 - i * 16, (i * 40) & 255)));
        FillRect(dc, &bar, static_cast<HBRUSH>(brush.get()));
    }
    const UniqueGdiObject square(CreateSolidBrush(RGB(250, 250, 250)));
    for (LONG y = 40; y < client.bottom; y += 120)
        for (LONG x = 40; x < client.right; x += 120) {
            const RECT r = {x, y, x + 40, y + 40};
            FillRect(dc, &r, static_cast<HBRUSH>(square.get()));
        }
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        Paint(window, dc);
        EndPaint(window, &ps);
        return 0;
    }
    if (message == WM_PRINTCLIENT) {
        Paint(window, reinterpret_cast<HDC>(wParam));
        return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
}

// The window on a thread of its own that takes its messages.
struct WindowThread {
    HWND window = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = nullptr;

    static DWORD WINAPI Main(void* self) {
        auto* me = static_cast<WindowThread*>(self);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QVWindowBench";
        RegisterClassW(&wc);
        me->window = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"QV window bench",
                                     WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr,
                                     wc.hInstance, nullptr);
        UpdateWindow(me->window);
        SetEvent(me->ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        if (me->window) DestroyWindow(me->window);
        return 0;
    }
    bool Start() {
        thread = CreateThread(nullptr, 0, Main, this, 0, &id);
        return thread && WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0 && window;
    }
    ~WindowThread() {
        if (thread) {
            PostThreadMessageW(id, WM_QUIT, 0, 0);
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
        CloseHandle(ready);
    }
};

struct Case {
    Case(std::string n, std::function<bool()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<bool()> run;  // false: the frame was not what the case measures
    std::vector<double> ms;
    double cpuMs = 0;
    double faults = 0;
    int frames = 0;
    int failed = 0;
};

void RunRounds(std::vector<Case>& cases, int rounds, int perRound, ProcessCounters& counters) {
    for (Case& c : cases) c.run();  // warm-up
    for (int r = 0; r < rounds; ++r) {
        for (Case& c : cases) {
            const CounterSample before = counters.Sample();
            for (int i = 0; i < perRound; ++i) {
                const double t = NowMs();
                if (!c.run()) ++c.failed;
                c.ms.push_back(NowMs() - t);
            }
            const CounterSample after = counters.Sample();
            c.cpuMs += double(after.cpu100ns - before.cpu100ns) / 1e4;
            c.faults += double(after.pageFaults - before.pageFaults);
            c.frames += perRound;
        }
    }
}

void Report(const std::vector<Case>& cases, size_t baseline, bool faults, std::string& out) {
    const double base = Summarize(cases[baseline].ms).median;
    out += "| case | median ms | p95 ms | CPU ms/frame | faults/frame | median to " +
           cases[baseline].name + " | frames not as the case says |\n";
    out += "|---|---|---|---|---|---|---|\n";
    for (const Case& c : cases) {
        const Summary s = Summarize(c.ms);
        char line[512];
        std::snprintf(
            line, sizeof(line), "| %s | %.3f | %.3f | %.3f | %s | %.3f | %d |\n", c.name.c_str(),
            s.median, s.p95, c.frames ? c.cpuMs / c.frames : 0.0,
            faults ? std::to_string(int(c.faults / (c.frames ? c.frames : 1))).c_str() : "n/a",
            base > 0 ? s.median / base : 0.0, c.failed);
        out += line;
    }
    out += "\n";
}

// The window's paint counted through the platform seam, to say the covered
// grab really drew from the window.
int g_prints = 0;
BOOL WINAPI CountedPrint(HWND window, HDC dc, UINT flags) {
    ++g_prints;
    return PrintWindow(window, dc, flags);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int rounds = 10, perRound = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::wcscmp(argv[i], L"--rounds") == 0) rounds = _wtoi(argv[i + 1]);
        if (std::wcscmp(argv[i], L"--frames") == 0) perRound = _wtoi(argv[i + 1]);
    }
    const bool smoke = argc > 1 && std::wcscmp(argv[1], L"--smoke") == 0;
    if (smoke) rounds = 1, perRound = 2;
    if (rounds < 1 || perRound < 1) {
        std::fprintf(stderr, "qv_window_bench: --rounds and --frames take counts above 0\n");
        return 2;
    }
    if (GetSystemMetrics(SM_CXSCREEN) < kW || GetSystemMetrics(SM_CYSCREEN) < kH) {
        std::fprintf(stderr, "qv_window_bench: needs a screen of at least %ldx%ld\n", kW, kH);
        return 2;
    }
    WindowThread painter;
    if (!painter.Start()) {
        std::fprintf(stderr, "qv_window_bench: the window could not be made\n");
        return 1;
    }
    Sleep(300);

    // The raw calls: one picture of the window, one read of its rectangle.
    ReadBackDib picture, screenCopy;
    if (!picture.Prepare(kW, kH) || !screenCopy.Prepare(kW, kH)) return 1;
    const UniqueScreenDC screen(GetDC(nullptr));
    WindowPicture own(PrintWindow);

    MonitorCtrl table;
    WindowPlatform counted = RealWindowPlatform();
    counted.printWindow = CountedPrint;
    const GrabberContext context = {&table, nullptr, RealOverlayInput()};
    struct Device {
        const char* name;
        GUID subtype;
        bool covered;
        std::unique_ptr<RegionGrabber> grabber;
        std::vector<BYTE> frame;
    };
    std::vector<Device> devices;
    for (const GUID& subtype : {MEDIASUBTYPE_RGB32, YuvSubtype(YuvFormat::I420)}) {
        for (bool covered : {true, false}) {
            WindowTarget target;
            target.handle = painter.window;
            target.covered = covered;
            Device d = {IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) ? "RGB32" : "I420",
                        subtype,
                        covered,
                        nullptr,
                        {}};
            d.grabber.reset(new RegionGrabber(context, {subtype, kW, kH, false, false, false},
                                              MakeWindowRegion(target, counted)));
            DWORD bytes = 0;
            if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32))
                bytes = DWORD(FrameStride(kW, false) * kH);
            else
                YuvImageSize(YuvFormat::I420, kW, kH, &bytes);
            d.frame.resize(bytes);
            devices.push_back(std::move(d));
        }
    }

    std::vector<Case> cases;
    cases.push_back({"screen BitBlt of the window's rectangle into a kept DIB", [&] {
                         const bool ok = BitBlt(screenCopy.Dc(), 0, 0, kW, kH, screen.get(), 0, 0,
                                                SRCCOPY) != FALSE;
                         GdiFlush();
                         return ok;
                     }});
    cases.push_back({"PrintWindow of the window into a kept DIB, called on its own thread", [&] {
                         const bool ok = PrintWindow(painter.window, picture.Dc(),
                                                     kPrintFullContent | kPrintClientOnly) != FALSE;
                         GdiFlush();
                         return ok;
                     }});
    cases.push_back({"WindowPicture::Paint (the painting thread, probes checked)", [&] {
                         return own.Paint(painter.window, true, kW, kH) == WindowPaint::kPainted;
                     }});
    for (Device& d : devices) {
        Device* p = &d;
        cases.push_back({std::string("device frame ") + d.name +
                             (d.covered ? ", covered (own picture)" : ", from the screen"),
                         [p] {
                             const int before = g_prints;
                             p->grabber->GrabFrame(p->frame.data(), LONG(p->frame.size()));
                             // Covered frames must come from the window, the others never.
                             return (g_prints != before) == p->covered;
                         }});
    }
    ProcessCounters counters;
    RunRounds(cases, rounds, perRound, counters);

    // Both reads give the same pixels: the window is on top and uncovered.
    const bool same = std::memcmp(picture.Bits(), screenCopy.Bits(), size_t(kW) * 4 * kH) == 0;
    std::string out;
    out += "## A " + std::to_string(kW) + "x" + std::to_string(kH) +
           " window: its own picture against the screen read of its rectangle\n\n";
    out += "- rounds: " + std::to_string(rounds) + " of " + std::to_string(perRound) +
           " frames a case, interleaved\n";
    out += "- page faults from " + counters.FaultSource() + "\n";
    out += std::string("- the picture and the screen read hold the same pixels: ") +
           (same ? "yes" : "NO") + "\n\n";
    Report(cases, 0, counters.HasFaults(), out);
    std::fputs(out.c_str(), stdout);
    for (const Case& c : cases)
        if (c.failed) return 1;
    return same ? 0 : 1;
}
