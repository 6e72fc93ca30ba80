// What following the display and the region costs per frame, as ratios to work
// timed in the same run: the display watch's per-frame look (its signature) and
// its whole-layout read against one screen-DC grab of the primary monitor; a
// YUV letterboxed frame placed in YUV against one composed in RGB and converted
// whole, both against a memcpy of the frame; and on the DirectDraw route a
// region moved in place against a grabber made anew for each frame. Prints a
// markdown report; asserts nothing about speed.
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "grabber/yuv_convert.h"
#include "grabber/yuv_frame.h"
#include "monitor/display_watch.h"
#include "monitor/monitor_table.h"
#include "stats.h"

namespace {

// Times groups of closures against one another and writes each group as a markdown table with
// ratios to its first case. The three scenarios each build their own fixtures, wrap the work in
// Timed cases, and pass these to RunRounds and then to Report, with NowMs as the clock. The
// closures refer to locals of their scenario, so the rounds have to finish before it returns. A
// scenario that cannot set itself up returns false and adds no table, while main still runs the
// others and prints what there is.
double NowMs() {
    // The counter's frequency is fixed while the system runs, so one query serves all calls.
    // Dividing by 1000 gives ticks per millisecond: 10,000,000 Hz becomes 10,000.
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / perMs;
}

// Holds one entry in ms per timed call. The warm-up call is not entered, so first-use costs stay
// out of the median.
struct Timed {
    Timed(std::string n, std::function<void()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<void()> run;
    std::vector<double> ms;
};

// The cases in interleaved rounds, so a change of machine load hits them all.
void RunRounds(std::vector<Timed>& cases, int rounds, int perRound) {
    for (Timed& c : cases) c.run();  // warm-up
    for (int r = 0; r < rounds; ++r) {
        for (Timed& c : cases) {
            // Each call is timed by itself rather than as a block, so the p95 can show single slow
            // calls. Ten rounds of 20 give 200 samples a case.
            for (int i = 0; i < perRound; ++i) {
                const double t = NowMs();
                c.run();
                c.ms.push_back(NowMs() - t);
            }
        }
    }
}

void Report(const std::vector<Timed>& cases, size_t baseline, std::string& out) {
    // The ratio column divides medians, so a few outliers barely move it; a baseline median of 0
    // prints a ratio of 0 instead of dividing.
    const double base = Summarize(cases[baseline].ms).median;
    out += "| case | median ms | p95 ms | ratio to " + cases[baseline].name + " |\n";
    out += "|---|---|---|---|\n";
    for (const Timed& c : cases) {
        const Summary s = Summarize(c.ms);
        char line[256];
        std::snprintf(line, sizeof(line), "| %s | %.4f | %.4f | %.4f |\n", c.name.c_str(), s.median,
                      s.p95, base > 0 ? s.median / base : 0.0);
        out += line;
    }
    out += "\n";
}

// Passes on a bare pointer: each caller declares its table before the grabber, so the table is
// destroyed after it.
GrabberContext ContextWith(MonitorCtrl* monitors) {
    return {monitors, nullptr, RealOverlayInput()};
}

bool DisplayCheck(int rounds, std::string& out) {
    // The primary monitor's top-left corner is the origin of the desktop, so right and bottom
    // double as width and height.
    const RECT primary = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const LONG w = primary.right, h = primary.bottom;
    MonitorCtrl table;  // the screen-DC route needs one, and never uses it
    ScreenGrabber grabber(ContextWith(&table), 0, 0);
    grabber.SetSourceRect(primary);
    grabber.SetDestRect(primary);
    grabber.SetMultiMonitor(false);
    grabber.SetHold(false);
    grabber.SetReadRoute(ReadRoute::ScreenDc);
    grabber.SelectDisplay(MEDIASUBTYPE_RGB32);
    std::vector<BYTE> frame(size_t(FrameStride(w, false)) * size_t(h));
    // The route is read back after SelectDisplay, because a grab by another route under the
    // screen-DC label would make every ratio below meaningless.
    if (grabber.GetReadRoute() != ReadRoute::ScreenDc) return false;
    const DisplayPlatform& real = RealDisplayPlatform();
    DisplayWatch watch(real, DisplayWatch::kDefaultPollMs, false);
    DisplayLayout layout;
    DisplaySignature signature;
    // One untimed read of each kind shows that both work here, which lets the timed closures
    // ignore the results.
    if (!real.readLayout(&layout) || !real.readSignature(&signature)) return false;
    // The grab stands first because Report is told to use index 0 as the baseline.
    std::vector<Timed> cases = {
        {"screen-DC grab " + std::to_string(w) + "x" + std::to_string(h),
         [&] { grabber.GrabFrame(frame.data(), LONG(frame.size())); }},
        {"signature (one EnumDisplayMonitors)", [&] { real.readSignature(&signature); }},
        {"whole layout (enumeration + GetMonitorInfo each)", [&] { real.readLayout(&layout); }},
        {"DisplayWatch::Refresh, display unchanged", [&] { watch.Refresh(); }},
    };
    RunRounds(cases, rounds, 20);
    out += "### The per-frame display check\n\n";
    Report(cases, 0, out);
    return true;
}

// Compares two ways to the same letterboxed frame in three YUV formats. The picture is 720 * 4 / 3
// = 960 wide and centred by a left edge of (1280 - 960) / 2 = 160.
bool YuvCompose(int rounds, std::string& out) {
    // A 4:3 picture pillarboxed into a 16:9 frame, as a monitor region does.
    constexpr LONG kW = 1280, kH = 720, kPw = 960, kPh = 720, kLeft = 160;
    std::vector<BYTE> part32(size_t(kPw) * 4 * kPh), frame32(size_t(kW) * 4 * kH);
    // Fills the picture with varied bytes by keeping bits 24 to 31 of the product, which are the
    // same whether size_t has 32 or 64 bits: i = 1 gives 158.
    for (size_t i = 0; i < part32.size(); ++i) part32[i] = BYTE(i * 2654435761u >> 24);
    std::vector<BYTE> copy(frame32.size());
    std::vector<Timed> cases = {
        {"memcpy of a " + std::to_string(kW) + "x" + std::to_string(kH) + " BGRX frame",
         [&] { std::memcpy(copy.data(), frame32.data(), frame32.size()); }}};
    std::vector<std::vector<BYTE>> parts, frames;
    for (YuvFormat format : {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12}) {
        DWORD partBytes = 0, frameBytes = 0;
        YuvImageSize(format, kPw, kPh, &partBytes);
        YuvImageSize(format, kW, kH, &frameBytes);
        parts.emplace_back(partBytes);
        frames.emplace_back(frameBytes);
        // These pointers outlast later emplace_back calls: when the outer vector grows it moves
        // the inner ones, and their storage stays where it is.
        BYTE* part = parts.back().data();
        BYTE* yuv = frames.back().data();
        const char* name = format == YuvFormat::Yuy2   ? "YUY2"
                           : format == YuvFormat::I420 ? "I420"
                                                       : "NV12";
        // The pointers, sizes and format belong to this pass of the loop, so they are captured by
        // copy; part32 lives until the rounds are over and is captured by reference.
        cases.push_back({std::string(name) + ": part converted, planes placed", [=, &part32] {
                             const BgrxRows rows = {part32.data(), part32.size(), size_t(kPw) * 4,
                                                    kPw,           kPh,           false};
                             ConvertBgrxFrameToYuv(rows, {part, partBytes, format, kPw, kPh});
                             // The left edge of 160 is even, so it falls on a whole chroma sample,
                             // column 80 in a plane of half width.
                             PlaceYuvImage({part, partBytes, format, kPw, kPh}, kLeft, 0,
                                           {yuv, frameBytes, format, kW, kH});
                         }});
        cases.push_back(
            {std::string(name) + ": rows placed in RGB, frame converted", [=, &part32, &frame32] {
                 // The clear is part of the timed work: it blackens the side bars, as this route
                 // would have to do for every frame.
                 std::memset(frame32.data(), 0, frame32.size());
                 // Row r starts at byte r * 5120 + 640 of the frame and is read from byte r * 3840
                 // of the picture.
                 for (LONG r = 0; r < kPh; ++r)
                     std::memcpy(frame32.data() + size_t(r) * kW * 4 + size_t(kLeft) * 4,
                                 part32.data() + size_t(r) * kPw * 4, size_t(kPw) * 4);
                 const BgrxRows rows = {frame32.data(), frame32.size(), size_t(kW) * 4, kW, kH,
                                        false};
                 ConvertBgrxFrameToYuv(rows, {yuv, frameBytes, format, kW, kH});
             }});
    }
    RunRounds(cases, rounds, 20);
    out += "### A letterboxed YUV frame (960x720 into 1280x720)\n\n";
    Report(cases, 0, out);
    return true;
}

bool DirectDrawMove(int rounds, std::string& out) {
    // A 320x180 region stepping across the primary monitor, read through
    // DirectDraw whatever the desktop's depth.
    constexpr LONG kW = 320, kH = 180;
    MonitorCtrl table;
    std::vector<BYTE> frame(size_t(kW) * 4 * kH);
    int step = 0;
    // Advances before it computes, so the first region is at (40, 20). Step 15 puts it at (600,
    // 300), reaching to (920, 480), and the next call wraps to the origin. The size never changes,
    // so one frame buffer serves every position.
    auto nextSource = [&] {
        step = (step + 1) % 16;
        const LONG x = 40 * step, y = 20 * step;
        return RECT{x, y, x + kW, y + kH};
    };
    // Returns the grabber by pointer so that the closures below can destroy and replace it while
    // timed. The settings match across cases, leaving the source position as the only difference.
    auto make = [&](const RECT& source) {
        std::unique_ptr<ScreenGrabber> g(new ScreenGrabber(ContextWith(&table), 0, 0));
        g->SetSourceRect(source);
        g->SetDestRect({0, 0, kW, kH});
        g->SetMultiMonitor(false);
        g->SetHold(false);
        g->SetReadRoute(ReadRoute::DirectDraw);
        g->SelectDisplay(MEDIASUBTYPE_RGB32);
        return g;
    };
    std::unique_ptr<ScreenGrabber> kept = make(nextSource());
    // Without a primary surface the DirectDraw route is not in use, so there is nothing to time.
    if (!kept->GetPrimarySurface()) return false;
    // All four cases share kept, so the still case reads wherever the case before it left the
    // region.
    std::vector<Timed> cases = {
        {"DirectDraw grab, region still",
         [&] { kept->GrabFrame(frame.data(), LONG(frame.size())); }},
        {"DirectDraw grab, region moved in place",
         [&] {
             kept->MoveSource(nextSource());
             kept->GrabFrame(frame.data(), LONG(frame.size()));
         }},
        {"DirectDraw grab, grabber made anew (the table kept by another user)",
         [&] {
             // The extra use covers the gap between the two grabbers, when nothing else holds the
             // table; it is given back once the new grabber exists.
             table.AcquireMonitors();
             kept.reset();
             kept = make(nextSource());
             table.ReleaseMonitors();
             kept->GrabFrame(frame.data(), LONG(frame.size()));
         }},
        {"DirectDraw grab, grabber made anew (its table emptied)",
         [&] {
             // No extra use is held here, so the old grabber's end and the table's refill both
             // fall inside the timed call.
             kept.reset();
             kept = make(nextSource());
             kept->GrabFrame(frame.data(), LONG(frame.size()));
         }},
    };
    // Five calls a round instead of 20, which gives 50 samples a case in a full run.
    RunRounds(cases, rounds, 5);
    kept.reset();
    out += "### A moving region on the DirectDraw route (320x180)\n\n";
    Report(cases, 0, out);
    return true;
}

}  // namespace

// Exits with 0 when all scenarios ran, 1 when one could not be set up and 2 for an unknown
// argument.
int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            std::fprintf(stderr, "usage: qv_display_bench [--smoke]\n");
            return 2;
        }
    }
    const int rounds = smoke ? 1 : 10;
    std::string report = "## Display-following costs\n\n";
    HDC screen = GetDC(nullptr);
    report += "- desktop " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
              std::to_string(GetSystemMetrics(SM_CYSCREEN)) + " at " +
              std::to_string(GetDeviceCaps(screen, BITSPIXEL)) + " bits, " +
              std::to_string(sizeof(void*) * 8) + "-bit build\n";
    ReleaseDC(nullptr, screen);
    report += "- wall-clock per call (QueryPerformanceCounter), " + std::to_string(rounds) +
              " interleaved rounds after one warm-up call per case; ratios divide medians\n\n";
    bool ok = DisplayCheck(rounds, report);
    // The call stands to the left of && so that it runs even when an earlier scenario has failed.
    ok = YuvCompose(rounds, report) && ok;
    ok = DirectDrawMove(rounds, report) && ok;
    std::fputs(report.c_str(), stdout);
    return ok ? 0 : 1;
}
