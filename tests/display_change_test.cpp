// Display changes while capturing: the watch's serial, the monitor table set
// aside and filled anew, the host filter's grabber moving to the primary when
// its monitor goes and back when it returns, and the device's region grabber
// keeping its frame size while the region is letterboxed or clipped. Layouts
// are staged behind the watch (this Xvfb cannot change its size); the pixels
// are the real desktop's, painted with a known pattern.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device_helpers.h"
#include "fake_monitors.h"
#include "frame_pixels.h"
#include "grabber/region_grabber.h"
#include "grabber/screen_grabber.h"
#include "grabber/yuv_convert.h"
#include "grabber/yuv_frame.h"
#include "log_levels.h"
#include "monitor/display_watch.h"
#include "monitor/monitor_table.h"
#include "pattern_window.h"
#include "staged_display.h"
#include "test_grabbers.h"

namespace {

// Stages monitor layouts behind a display watch and checks what the code that depends on it does
// next. A test changes the stage's layout, then a refresh or a grab picks it up through the watch,
// and the result is judged by counters or by comparing the frame with the pattern painted on the
// desktop. A staged change has no effect until that next refresh or grab, so expectations follow
// one. The grabbers reach the watch through a pointer in their context, which is why the stage is
// declared before the grabber and outlives it.
const RECT kScreen = {0, 0, 1280, 720};
const RECT kLeftHalf = {0, 0, 640, 720};
const RECT kRightHalf = {640, 0, 1280, 720};

// Every refresh looks at the signature; the whole layout is read only when it
// moved, when the poll is due (the primary monitor, which the signature does
// not show) or when signalled.
TEST(DisplayWatch, ReadsWhenTheSignatureMovesOrThePollIsDue) {
    struct Step {
        const char* what;
        ULONGLONG advance;
        DisplayLayout layout;
        bool fails, signal;
        LONG serial;
        int reads;
    };
    const DisplayLayout two = StagedDisplay::Monitors({kLeftHalf, kRightHalf});
    // Same rectangles with the primary flag swapped, so the signature is equal to that of the
    // other layout and just a poll or a signal can bring the change to light.
    DisplayLayout twoOtherPrimary = two;
    twoOtherPrimary.monitors[0].primary = false;
    twoOtherPrimary.monitors[1].primary = true;
    // The steps are timed against the 100 given here. The layout is read at time 52, so the step
    // at 54 is too early and the one at 154 is due.
    StagedDisplay polled(StagedDisplay::Single(kScreen), 100);
    DisplayWatch& w = polled.Watch();
    // The last two numbers are running totals. The serial grows when a read finds a different
    // layout, so the signalled read takes reads from 4 to 5 and leaves the serial at 3. A failed
    // attempt on a due poll still counts as a read, 5 to 6, without moving the serial.
    const Step steps[] = {
        {"first read", 0, StagedDisplay::Single(kScreen), false, false, 0, 1},
        {"unchanged: no read", 50, StagedDisplay::Single(kScreen), false, false, 0, 1},
        {"a new resolution: read at once", 1, StagedDisplay::Single(kLeftHalf), false, false, 1, 2},
        {"a monitor added: read at once", 1, two, false, false, 2, 3},
        {"unchanged again", 1, two, false, false, 2, 3},
        {"only the primary moved: not yet", 1, twoOtherPrimary, false, false, 2, 3},
        {"the poll is due", 100, twoOtherPrimary, false, false, 3, 4},
        {"signalled: read though unchanged", 1, twoOtherPrimary, false, true, 3, 5},
        {"a failed read keeps the layout", 1, StagedDisplay::Single(kScreen), true, false, 3, 5},
        {"due but failing", 100, StagedDisplay::Single(kScreen), true, false, 3, 6},
        {"readable again: the change at once", 1, StagedDisplay::Single(kScreen), false, false, 4,
         7},
    };
    int looks = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        polled.Advance(s.advance);
        polled.SetLayout(s.layout);
        polled.SetReadFails(s.fails);
        // The signal comes before the refresh, so this same step has to answer it.
        if (s.signal) w.Signal();
        EXPECT_EQ(s.serial, w.Refresh());
        EXPECT_EQ(s.reads, polled.Reads());
        EXPECT_EQ(++looks, polled.SignatureReads()) << "one look at the signature a refresh";
    }
    EXPECT_TRUE(w.Layout() == StagedDisplay::Single(kScreen));
}

// The signature the real platform reads is the one the layout it reads has.
TEST(DisplayWatch, TheRealSignatureMatchesTheRealLayout) {
    const DisplayPlatform& real = RealDisplayPlatform();
    DisplayLayout layout;
    DisplaySignature signature;
    ASSERT_TRUE(real.readLayout(&layout));
    ASSERT_TRUE(real.readSignature(&signature));
    EXPECT_EQ(layout.monitors.size(), signature.monitors);
    EXPECT_TRUE(signature == SignatureOf(layout));
    DisplayLayout moved = layout;
    // Indexing the first monitor requires the machine running the test to report at least one.
    moved.monitors[0].rect.right -= 2;
    EXPECT_TRUE(SignatureOf(moved) != signature) << "a resolution change moves it";
    moved = layout;
    moved.monitors[0].primary = !moved.monitors[0].primary;
    EXPECT_TRUE(SignatureOf(moved) == signature) << "the flags are not in it";
}

TEST(DisplayWatch, LayoutFindsThePrimaryAndTheMonitorHoldingARect) {
    const DisplayLayout two = StagedDisplay::Monitors({kLeftHalf, kRightHalf});
    struct Case {
        RECT rect;
        int monitor;  // -1: none
    };
    // Right and bottom edges are exclusive: a rectangle ending at 640 still belongs to the left
    // monitor. One that crosses a border or leaves the desktop has no holder, while an empty one
    // inside a monitor is held by it.
    const Case cases[] = {{{0, 0, 640, 720}, 0},
                          {{700, 10, 900, 100}, 1},
                          {{600, 0, 700, 100}, -1},  // across both
                          {{1200, 0, 1300, 100}, -1},
                          {{10, 10, 10, 10}, 0}};
    for (const Case& c : cases) {
        const LayoutMonitor* found = two.MonitorHolding(c.rect);
        // The result points into the layout's own vector, so subtracting the start gives the
        // index. That holds as long as the vector isn't changed in between.
        const int index = found ? static_cast<int>(found - two.monitors.data()) : -1;
        EXPECT_EQ(c.monitor, index) << c.rect.left << "," << c.rect.top;
    }
    const RECT primary = two.PrimaryRect();
    EXPECT_TRUE(EqualRect(&kLeftHalf, &primary) != FALSE);
    DisplayLayout none;
    none.desktop = kScreen;
    const RECT fallback = none.PrimaryRect();
    EXPECT_TRUE(EqualRect(&kScreen, &fallback) != FALSE) << "no monitors: the desktop";
}

// The listening window's thread lives exactly while the watch has users.
TEST(DisplayWatch, ListensOnlyWhileUsed) {
    DisplayWatch watch(RealDisplayPlatform(), 1000, true);
    EXPECT_FALSE(watch.Listening());
    // Two users are added so that the first removal can show the thread surviving while one is
    // left.
    watch.AddUser();
    watch.AddUser();
    EXPECT_TRUE(watch.Listening());
    watch.RemoveUser();
    EXPECT_TRUE(watch.Listening());
    watch.RemoveUser();
    EXPECT_FALSE(watch.Listening());
    watch.RemoveUser();  // one too many changes nothing
    EXPECT_FALSE(watch.Listening());
}

TEST(MonitorTableRefresh, SetsRowsAsideUntilTheLastUseAndEnumeratesAnew) {
    FakeMonitors fake;
    // A monitor and its device are tied by the monitor handle, so the two lists have to be changed
    // together, as they are when the second monitor goes.
    fake.monitors = {{FakeMonitors::MonitorHandle(0), kLeftHalf, false},
                     {FakeMonitors::MonitorHandle(1), kRightHalf, false}};
    fake.devices = {{FakeMonitors::DeviceGuid(0), FakeMonitors::MonitorHandle(0), false},
                    {FakeMonitors::DeviceGuid(1), FakeMonitors::MonitorHandle(1), false}};
    MonitorCtrl& table = TestMonitors();
    // The table is put in use first: rows set aside by a refresh are kept until the matching
    // release at the end.
    table.AcquireMonitors();
    IDirectDraw* right = nullptr;
    // The return value is 0 when a monitor was found and 1 when none holds the rectangle. This
    // first lookup also fills the table with both monitors.
    ASSERT_EQ(0, table.FindMonitorForRect(&kRightHalf, &right));
    ASSERT_EQ(2, table.Count());
    EXPECT_EQ(0, table.Generation());

    // The second monitor goes away.
    fake.monitors.pop_back();
    fake.devices.pop_back();
    // Serial 1 differs from the generation 0 the table is at, so its rows are set aside at once.
    // Nothing is enumerated yet: the count stays 0 until the next lookup.
    table.RefreshFor(1);
    EXPECT_EQ(0, table.Count());
    EXPECT_EQ(1, table.Generation());
    EXPECT_EQ(4, table.RetiredCount()) << "two objects and two surfaces kept for borrowers";
    table.RefreshFor(1);
    EXPECT_EQ(1, table.Generation()) << "a serial refreshes once, however many report it";

    IDirectDraw* again = nullptr;
    // This lookup enumerates anew. It fails for the missing monitor, yet the remaining one is in
    // the table afterwards, which gives the count of 1 below.
    EXPECT_EQ(1, table.FindMonitorForRect(&kRightHalf, &again)) << "the monitor is gone";
    EXPECT_EQ(0, table.FindMonitorForRect(&kLeftHalf, &again));
    EXPECT_EQ(1, table.Count());
    // The old object is still alive for whoever borrowed it.
    EXPECT_EQ(DD_OK, right->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
    // The last use ends here and the objects set aside are dropped with the current rows. The
    // borrowed pointer must not be used after this, which is why it is tried out before.
    table.ReleaseMonitors();
    EXPECT_EQ(0, table.RetiredCount());
    EXPECT_EQ(0, table.Count());
}

// Covers the whole 1280 x 720 desktop with a pattern whose colour at a given point is known, so a
// test can tell which part of the desktop a frame shows and where it landed. The window lives as
// long as the fixture, through all grabs of a test.
class PaintedDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        m_pattern.reset(
            new PatternWindow(kScreen, RGB(0, 0, 0), PatternWindow::Grid(1280, 720, 8, 4)));
        ASSERT_TRUE(m_pattern->IsShown());
        TestHost();
    }
    GrabberContext Context(StagedDisplay& stage) {
        GrabberContext context = TestGrabbers();
        // The context holds a plain pointer to the stage's watch, so the stage must outlive any
        // grabber made with this context.
        context.display = &stage.Watch();
        return context;
    }
    // Empty when every sampled pixel of placed shows the desktop point it maps
    // to from source, and every sampled pixel outside placed is black.
    std::string Mismatch(const std::vector<BYTE>& frame, LONG w, LONG h, const RECT& source,
                         const RECT& placed) {
        std::string out;
        int compared = 0;
        // A grid of about 12 rows by 16 columns; a 320 x 180 frame is sampled 15 rows and 20
        // columns apart, 192 points. The lower bound of 1 keeps the loop moving when a frame is
        // smaller than the divisor.
        for (LONG y = 2; y < h; y += std::max<LONG>(1, h / 12)) {
            for (LONG x = 2; x < w; x += std::max<LONG>(1, w / 16)) {
                const DWORD got = PixelAt(frame.data(), w, h, 32, x, y);
                POINT inside = {x, y};
                DWORD want = 0;
                if (PtInRect(&placed, inside)) {
                    // Maps the centre of the pixel, not its corner. With 1280 columns shown in
                    // 320, x = 2 gives 2.5 * 1280 / 320 = 10. The 0.5 also makes the arithmetic
                    // floating point, so the division loses nothing.
                    const double sx = source.left + (x - placed.left + 0.5) *
                                                        (source.right - source.left) /
                                                        (placed.right - placed.left);
                    const double sy = source.top + (y - placed.top + 0.5) *
                                                       (source.bottom - source.top) /
                                                       (placed.bottom - placed.top);
                    const LONG dx = static_cast<LONG>(sx), dy = static_cast<LONG>(sy);
                    // Near an edge of the pattern a scaled picture may show the neighbouring
                    // colour or a blend, so those points are left out and not counted as compared.
                    if (m_pattern->DistanceToEdge(dx, dy) < 8) continue;
                    want = Rgb(m_pattern->ColourAt(dx, dy));
                } else if (x >= placed.left - 1 && x <= placed.right && y >= placed.top - 1 &&
                           y <= placed.bottom) {
                    // PtInRect leaves out the right and bottom edges, so for a picture at 80 to
                    // 240 both column 79 and column 240 are passed over here. Farther out the
                    // pixel must be black.
                    continue;  // the edge pixel itself
                }
                ++compared;
                // The text is cut off at about 300 characters so that a wholly wrong frame stays
                // readable; the comparison itself runs on.
                if (got != want && out.size() < 300) {
                    char text[96];
                    snprintf(text, sizeof(text), "(%ld,%ld): %06lx, expected %06lx; ",
                             static_cast<long>(x), static_cast<long>(y),
                             static_cast<unsigned long>(got), static_cast<unsigned long>(want));
                    out += text;
                }
            }
        }
        // A check that compares next to nothing proves nothing.
        if (compared < 40) out += "only " + std::to_string(compared) + " pixels compared";
        return out;
    }
    std::unique_ptr<PatternWindow> m_pattern;
};

// The filling isn't black, so a 32-bit pixel the grabber never wrote can't pass for part of a
// black bar.
std::vector<BYTE> Frame(LONG w, LONG h) {
    return std::vector<BYTE>(static_cast<size_t>(w) * 4 * static_cast<size_t>(h), 0xCD);
}

// The host filter's grabber: a monitor gone means the primary, scaled into the
// frame the host asked for, with one log line; its return means its own region.
TEST_F(PaintedDesktop, HostGrabberFallsBackToThePrimaryAndReturns) {
    // Both halves are 640 x 720 and the frame is 320 x 360, so either monitor fills it at half
    // size and the same placement serves before, during and after the loss.
    StagedDisplay stage(StagedDisplay::Monitors({kLeftHalf, kRightHalf}));
    ScreenGrabber grabber(Context(stage), 0, 0);
    grabber.SetSourceRect(kRightHalf);
    grabber.SetDestRect({0, 0, 320, 360});
    grabber.SetMultiMonitor(true);
    grabber.SetHold(false);
    grabber.SetReadRoute(ReadRoute::ScreenDc);
    grabber.SelectDisplay(MEDIASUBTYPE_RGB32);
    std::vector<BYTE> frame = Frame(320, 360);
    const RECT whole = {0, 0, 320, 360};
    grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    EXPECT_EQ("", Mismatch(frame, 320, 360, kRightHalf, whole));

    std::vector<std::wstring> log = LogOf([&] {
        stage.SetLayout(StagedDisplay::Single(kLeftHalf));
        // Three frames are taken on the fallback to show that the loss is logged when it happens
        // and not again with the following frames.
        for (int i = 0; i < 3; ++i)
            grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    });
    EXPECT_TRUE(grabber.IsOnFallback());
    // The source rectangle now reports the monitor actually shown, not the one set at the start.
    const RECT source = grabber.GetSourceRect();
    EXPECT_TRUE(EqualRect(&source, &kLeftHalf) != FALSE);
    EXPECT_EQ(1u, CountContaining(log, L"gone")) << "one line for the loss";
    EXPECT_EQ("", Mismatch(frame, 320, 360, kLeftHalf, whole));

    log = LogOf([&] {
        // The source rectangle isn't set again, so the grabber must have kept the region it was
        // first given to find its way back.
        stage.SetLayout(StagedDisplay::Monitors({kLeftHalf, kRightHalf}));
        grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    });
    EXPECT_FALSE(grabber.IsOnFallback());
    EXPECT_EQ(1u, CountContaining(log, L"back"));
    EXPECT_EQ("", Mismatch(frame, 320, 360, kRightHalf, whole));
}

// With the clock standing still only the signature can tell of a change: both
// kinds of grabber take it at the very next frame, and frames of a display that
// stays as it was read no layout at all.
TEST_F(PaintedDesktop, AChangeIsTakenAtTheNextFrameAndAStillDisplayReadsNoLayout) {
    struct Case {
        const char* what;
        bool region;  // the device's grabber, else the host filter's
        RECT placed;  // where the new 640x720 screen lands in the 320x180 frame
    };
    // The screen shrinks from 1280 to 640 columns. The host filter keeps its scale of a quarter,
    // so the picture is 160 wide and stays at the left. The device fits the new screen in: 180 /
    // 720 is a quarter too, giving 160 columns centred with (320 - 160) / 2 = 80 on either side.
    const Case cases[] = {{"host filter: clipped", false, {0, 0, 160, 180}},
                          {"device: pillarboxed", true, {80, 0, 240, 180}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new stage for each case starts the read counters at zero.
        StagedDisplay stage(StagedDisplay::Single(kScreen));
        std::unique_ptr<RegionGrabber> region;
        std::unique_ptr<ScreenGrabber> host;
        if (c.region) {
            region.reset(new RegionGrabber(Context(stage),
                                           {MEDIASUBTYPE_RGB32, 320, 180, true, false, false},
                                           MakeMonitorRegion(0)));
        } else {
            host.reset(new ScreenGrabber(Context(stage), 0, 0));
            host->SetSourceRect(kScreen);
            host->SetDestRect({0, 0, 320, 180});
            host->SetMultiMonitor(false);
            host->SetHold(false);
            host->SetReadRoute(ReadRoute::ScreenDc);
            host->SelectDisplay(MEDIASUBTYPE_RGB32);
        }
        std::vector<BYTE> frame = Frame(320, 180);
        // One call for both kinds of grabber; just one of the two pointers is set in a case.
        auto grab = [&] {
            if (region)
                region->GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
            else
                host->GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
        };
        for (int i = 0; i < 5; ++i) grab();
        EXPECT_EQ(1, stage.Reads()) << "the layout read once, at the first frame";
        EXPECT_EQ(5, stage.SignatureReads());
        EXPECT_EQ("", Mismatch(frame, 320, 180, kScreen, {0, 0, 320, 180}));

        stage.SetLayout(StagedDisplay::Single(kLeftHalf));
        // A single grab, because a change that took a second frame to arrive has to fail here.
        grab();
        EXPECT_EQ(2, stage.Reads());
        EXPECT_EQ("", Mismatch(frame, 320, 180, kLeftHalf, c.placed)) << "the very next frame";
    }
}

// The device's monitor capture: the monitor's new resolution is letterboxed
// into the negotiated frame at the next frame.
TEST_F(PaintedDesktop, MonitorRegionLetterboxesANewResolution) {
    StagedDisplay stage(StagedDisplay::Single(kScreen));
    RegionGrabber grabber(Context(stage), {MEDIASUBTYPE_RGB32, 320, 180, true, false, false},
                          MakeMonitorRegion(0));
    std::vector<BYTE> frame = Frame(320, 180);
    grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    EXPECT_EQ("", Mismatch(frame, 320, 180, kScreen, {0, 0, 320, 180}));

    stage.SetLayout(StagedDisplay::Single(kLeftHalf));  // 640x720: a tall screen
    grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    // The plan describes the latest grab, so it is read after it. Its left and right edges are
    // checked against fixed numbers before the pixel check relies on it.
    const RECT placed = grabber.LastPlan().placed;
    EXPECT_EQ(80, placed.left);
    EXPECT_EQ(240, placed.right);
    EXPECT_EQ("", Mismatch(frame, 320, 180, kLeftHalf, placed));
}

// The region grabber's counterpart of the host filter's test. Index 2 picks the second monitor of
// the layout, the right half, and the frame has the shape of either half, so no bars appear.
TEST_F(PaintedDesktop, MonitorRegionFallsBackWhenItsMonitorGoes) {
    StagedDisplay stage(StagedDisplay::Monitors({kLeftHalf, kRightHalf}));
    RegionGrabber grabber(Context(stage), {MEDIASUBTYPE_RGB32, 320, 360, true, false, false},
                          MakeMonitorRegion(2));
    std::vector<BYTE> frame = Frame(320, 360);
    const RECT whole = {0, 0, 320, 360};
    grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    EXPECT_EQ("", Mismatch(frame, 320, 360, kRightHalf, whole));
    std::vector<std::wstring> log = LogOf([&] {
        stage.SetLayout(StagedDisplay::Single(kLeftHalf));
        for (int i = 0; i < 3; ++i)
            grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    });
    EXPECT_EQ(1u, CountContaining(log, L"gone"));
    EXPECT_EQ("", Mismatch(frame, 320, 360, kLeftHalf, whole));
    log = LogOf([&] {
        stage.SetLayout(StagedDisplay::Monitors({kLeftHalf, kRightHalf}));
        grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    });
    EXPECT_EQ(1u, CountContaining(log, L"back"));
    EXPECT_EQ("", Mismatch(frame, 320, 360, kRightHalf, whole));
}

// A region partly off the desktop keeps its scale; the part off it is black,
// also when the desktop shrinks under it while capturing.
TEST_F(PaintedDesktop, FixedRegionIsClippedToTheDesktop) {
    struct Case {
        const char* what;
        RECT desktop;
        RECT placed;
    };
    StagedDisplay stage(StagedDisplay::Single(kScreen));
    // One grabber serves all the cases in turn, so the later desktops shrink under a region
    // already being captured. The region and the frame are both 640 x 360, so nothing is scaled.
    RegionGrabber grabber(Context(stage), {MEDIASUBTYPE_RGB32, 640, 360, true, false, false},
                          MakeFixedRegion({960, 0, 1600, 360}));
    // The region begins at column 960. A desktop ending at 1280 leaves 320 columns of it, one
    // ending at 1120 leaves 160, and one ending at 900 leaves none.
    const Case cases[] = {{"right half off", kScreen, {0, 0, 320, 360}},
                          {"the desktop shrank", {0, 0, 1120, 720}, {0, 0, 160, 360}},
                          {"wholly off", {0, 0, 900, 720}, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stage.SetLayout(StagedDisplay::Single(c.desktop));
        // Filled afresh for each case, so pixels of the previous picture can't pass as this one's.
        std::vector<BYTE> frame = Frame(640, 360);
        grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
        const FramePlan plan = grabber.LastPlan();
        // An empty placement stands for a wholly black frame. There is no picture to map in that
        // case, so the plan's flag and the entire frame are checked instead.
        if (IsRectEmpty(&c.placed)) {
            EXPECT_TRUE(plan.black);
            EXPECT_TRUE(IsBlackFrame32(frame, 640, 360));
            continue;
        }
        EXPECT_TRUE(EqualRect(&plan.placed, &c.placed) != FALSE);
        EXPECT_EQ("", Mismatch(frame, 640, 360, plan.source, plan.placed));
        EXPECT_EQ(TransparentPixels32(frame, 640, 360), 0u) << "the black part is opaque too";
    }
}

// BT.601 limited range of one colour, as the converter writes a block of it.
struct Yuv {
    int y, u, v;
};
// Fixed-point sums: the coefficients and the offsets 16 and 128 are scaled by the same shift, and
// half a unit is added so that the shift rounds to nearest. The offset goes in before the shift,
// which keeps the chroma sums positive. Black comes out as 16, 128, 128.
Yuv YuvOf(COLORREF c) {
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    const int round = (1 << (kYuvShift - 1));
    return {(kYR * r + kYG * g + kYB * b + (16 << kYuvShift) + round) >> kYuvShift,
            (kUR * r + kUG * g + kUB * b + (128 << kYuvShift) + round) >> kYuvShift,
            (kVR * r + kVG * g + kVB * b + (128 << kYuvShift) + round) >> kYuvShift};
}

// The luma and chroma a YUV frame holds for pixel x, y.
Yuv YuvAt(const std::vector<BYTE>& f, YuvFormat format, LONG w, LONG h, LONG x, LONG y) {
    // Two neighbouring columns share one chroma sample, and in the planar formats two rows do as
    // well, hence the halved coordinates.
    const size_t luma = size_t(w) * size_t(h), cx = size_t(x / 2), cy = size_t(y / 2);
    switch (format) {
        case YuvFormat::Yuy2: {
            // Four bytes hold two pixels in the order Y, U, Y, V. For x = 5 in the first row the
            // pair starts at byte 8, with luma at 10, U at 9 and V at 11.
            const size_t pair = size_t(y) * size_t(w) * 2 + cx * 4;
            return {f[pair + size_t(x % 2) * 2], f[pair + 1], f[pair + 3]};
        }
        case YuvFormat::I420: {
            // The U plane follows the luma and the V plane follows U, each a quarter of the luma's
            // size. For 320 x 180 they start at 57600 and 72000.
            const size_t quarter = luma / 4, c = cy * size_t(w / 2) + cx;
            return {f[size_t(y) * size_t(w) + size_t(x)], f[luma + c], f[luma + quarter + c]};
        }
        case YuvFormat::Nv12: {
            // U and V alternate in one plane after the luma, and a chroma row is as long as a luma
            // row. In a 320 x 180 frame, x = 5, y = 3 finds U at 57600 + 320 + 4 = 57924 and V
            // right after it.
            const size_t c = luma + cy * size_t(w) + cx * 2;
            return {f[size_t(y) * size_t(w) + size_t(x)], f[c], f[c + 1]};
        }
    }
    return {};
}

// The device's YUV frames letterbox as its RGB ones do: bars of YUV black (the
// converter's black), the picture in whole chroma pairs at its place, every byte
// of the frame written and none after it.
TEST_F(PaintedDesktop, YuvFramesAreLetterboxedWithBlackBars) {
    struct Fit {
        const char* what;
        RECT monitor;  // the staged screen, captured whole
        LONG w, h;     // the frame
        RECT yuy2;     // where the picture lands: 4:2:2 pairs columns only
        RECT planar;   // 4:2:0 pairs rows too
    };
    // Edges on odd positions are moved outwards to whole chroma pairs. 1000 x 720 at a quarter is
    // 250 wide and would lie at 35 to 285, so it takes 34 to 286. Rows 3 to 183 stay as they are
    // in YUY2, where rows don't share chroma, and become 2 to 184 in the 4:2:0 formats.
    const Fit fits[] = {
        {"pillarbox", {0, 0, 640, 720}, 320, 180, {80, 0, 240, 180}, {80, 0, 240, 180}},
        {"letterbox", kScreen, 320, 240, {0, 30, 320, 210}, {0, 30, 320, 210}},
        {"odd columns 35..285", {0, 0, 1000, 720}, 320, 180, {34, 0, 286, 180}, {34, 0, 286, 180}},
        {"odd height 181", kScreen, 322, 182, {0, 0, 322, 181}, {0, 0, 322, 182}},
        {"odd rows 3..183", kScreen, 320, 186, {0, 3, 320, 183}, {0, 2, 320, 184}},
    };
    const Yuv black = YuvOf(RGB(0, 0, 0));
    // Pins the expected black to fixed numbers first, since the bars are compared with a value
    // worked out from the converter's own constants.
    ASSERT_EQ(16, black.y);
    ASSERT_EQ(128, black.u);
    for (YuvFormat format : {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12}) {
        for (const Fit& fit : fits) {
            SCOPED_TRACE(std::string(fit.what) + " " + std::to_string(int(format)));
            StagedDisplay stage(StagedDisplay::Single(fit.monitor));
            RegionGrabber grabber(Context(stage),
                                  {YuvSubtype(format), fit.w, fit.h, false, false, false},
                                  MakeMonitorRegion(0));
            DWORD image = 0;
            ASSERT_EQ(S_OK, YuvImageSize(format, fit.w, fit.h, &image));
            std::vector<BYTE> frames[2];
            // The layout stays put, so both grabs must give the same picture. A byte that was
            // never written would hold 0xCD in one buffer and 0x3A in the other.
            for (int fill = 0; fill < 2; ++fill) {
                const BYTE poison = fill ? 0x3A : 0xCD;
                // The 64 extra bytes aren't included in the size the grabber is told, so a change
                // in them means it wrote too far.
                frames[fill].assign(size_t(image) + 64, poison);
                grabber.GrabFrame(frames[fill].data(), static_cast<LONG>(image));
                EXPECT_TRUE(std::all_of(frames[fill].begin() + image, frames[fill].end(),
                                        [&](BYTE b) { return b == poison; }))
                    << "wrote past the frame";
            }
            EXPECT_TRUE(std::equal(frames[0].begin(), frames[0].begin() + image, frames[1].begin()))
                << "a byte of the frame was left unwritten";
            const RECT want = format == YuvFormat::Yuy2 ? fit.yuy2 : fit.planar;
            const RECT placed = grabber.LastPlan().placed;
            EXPECT_TRUE(EqualRect(&placed, &want) != FALSE)
                << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
            const std::vector<BYTE>& f = frames[0];
            int bars = 0, picture = 0, wrong = 0;
            std::string first;
            for (LONG y = 0; y < fit.h; ++y) {
                for (LONG x = 0; x < fit.w; ++x) {
                    const POINT p = {x, y};
                    const bool inside = PtInRect(&want, p) != FALSE;
                    // Every bar pixel; of the picture a sparse grid.
                    if (inside && (x % 7 != 3 || y % 5 != 2)) continue;
                    Yuv expected = black;
                    if (inside) {
                        // Maps the pixel's left edge in whole numbers: with the picture at 80, x =
                        // 87 gives 7 * 640 / 160 = 28.
                        const LONG dx = fit.monitor.left +
                                        (x - want.left) * (fit.monitor.right - fit.monitor.left) /
                                            (want.right - want.left);
                        const LONG dy = fit.monitor.top +
                                        (y - want.top) * (fit.monitor.bottom - fit.monitor.top) /
                                            (want.bottom - want.top);
                        // The margin is wider than for RGB because chroma is shared. At a quarter
                        // of the size a pair of pixels spans 8 desktop columns, and all of them
                        // must have one colour for the expected value to hold.
                        if (m_pattern->DistanceToEdge(dx, dy) < 16) continue;
                        expected = YuvOf(m_pattern->ColourAt(dx, dy));
                        ++picture;
                    } else {
                        ++bars;
                    }
                    const Yuv got = YuvAt(f, format, fit.w, fit.h, x, y);
                    if (got.y != expected.y || got.u != expected.u || got.v != expected.v) {
                        if (++wrong == 1)
                            first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " +
                                    std::to_string(got.y) + "/" + std::to_string(got.u) + "/" +
                                    std::to_string(got.v) + " instead of " +
                                    std::to_string(expected.y) + "/" + std::to_string(expected.u) +
                                    "/" + std::to_string(expected.v);
                    }
                }
            }
            EXPECT_EQ(0, wrong) << "first: " << first;
            EXPECT_GT(picture, 100) << "the picture was compared";
            // Bars are demanded just where the picture is smaller than the frame. The 322 x 182
            // frame in a 4:2:0 format is filled completely and has none.
            if (want.right - want.left < fit.w || want.bottom - want.top < fit.h) {
                EXPECT_GT(bars, 0);
            }
        }
    }
}

// Frame after frame while the layout keeps changing (sizes, monitors, failed
// reads, no monitor at all): every byte of the frame written, none after it.
TEST_F(PaintedDesktop, EveryFrameKeepsItsSizeWhileTheLayoutChanges) {
    StagedDisplay stage(StagedDisplay::Single(kScreen));
    DisplayLayout empty;
    // With no monitors listed, the desktop rectangle is all the layout has to offer, here a single
    // pixel.
    empty.desktop = {0, 0, 1, 1};
    const DisplayLayout layouts[] = {StagedDisplay::Single(kScreen),
                                     StagedDisplay::Single({0, 0, 1024, 768}),
                                     StagedDisplay::Monitors({kLeftHalf, kRightHalf}),
                                     StagedDisplay::Single({0, 0, 64, 36}), empty};
    struct Shape {
        GUID subtype;
        LONG bytesPerPixel;
        bool bottomUp;
    };
    const Shape shapes[] = {{MEDIASUBTYPE_RGB32, 4, true}, {MEDIASUBTYPE_RGB24, 3, false}};
    for (const Shape& shape : shapes) {
        // The second monitor exists in one of the five layouts, so index 2 keeps losing its
        // monitor and getting it back.
        for (LONG index : {0, 2}) {
            RegionGrabber grabber(Context(stage),
                                  {shape.subtype, 330, 190, shape.bottomUp, true, false},
                                  MakeMonitorRegion(index));
            // Rows are padded to a multiple of four bytes: 330 pixels of 3 bytes are 990, rounded
            // up to 992. The two padding bytes belong to the frame and must be written too.
            const LONG stride = (330 * shape.bytesPerPixel + 3) & ~3;
            const LONG size = stride * 190;
            for (int i = 0; i < 20; ++i) {
                stage.SetLayout(layouts[i % 5]);
                // Reads fail at steps 6 and 13. The layout has just been changed at those steps,
                // so the grabber has to deliver a full frame without being able to read the new
                // one.
                stage.SetReadFails(i % 7 == 6);
                // The same frame over two fillings: a byte left unwritten differs.
                std::vector<BYTE> buffers[2];
                for (int fill = 0; fill < 2; ++fill) {
                    buffers[fill].assign(static_cast<size_t>(size) + 64, fill ? 0x3A : 0xCD);
                    grabber.GrabFrame(buffers[fill].data(), size);
                    EXPECT_TRUE(std::all_of(buffers[fill].begin() + size, buffers[fill].end(),
                                            [&](BYTE b) { return b == (fill ? 0x3A : 0xCD); }))
                        << "wrote past the frame at step " << i;
                }
                EXPECT_TRUE(
                    std::equal(buffers[0].begin(), buffers[0].begin() + size, buffers[1].begin()))
                    << "a byte of the frame was left unwritten at step " << i;
                const FramePlan plan = grabber.LastPlan();
                // A black plan has no picture to place. Otherwise the picture must lie within the
                // 330 x 190 frame, whatever the layout.
                if (!plan.black) {
                    EXPECT_GE(plan.placed.left, 0);
                    EXPECT_GE(plan.placed.top, 0);
                    EXPECT_LE(plan.placed.right, 330);
                    EXPECT_LE(plan.placed.bottom, 190);
                }
            }
            stage.SetReadFails(false);
        }
    }
}

}  // namespace
