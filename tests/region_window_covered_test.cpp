// One window captured from its own picture: a pattern window of the test's own
// under another, moved partly off the desktop, minimised, closed, painting
// nothing or not answering, and marked as not to be captured (through the
// platform seam: Wine keeps no display affinity), each with covered on and off.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_helpers.h"
#include "frame_dump.h"
#include "frame_pixels.h"
#include "grabber/region_grabber.h"
#include "grabber/window_picture.h"
#include "grabber/window_region.h"
#include "log_levels.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "pattern_window_thread.h"
#include "test_grabbers.h"

namespace {

const RECT kWindowRect = {100, 100, 420, 280};  // 320 x 180: the frame, unscaled
constexpr LONG kW = 320, kH = 180;
const COLORREF kCoverColour = RGB(200, 0, 200);
const RECT kCoverRect = {150, 130, 380, 250};  // over the middle of the window

// The seam's answers a test stages: a window marked with an affinity, and
// PrintWindow failing, drawing nothing or never answering.
struct Staged {
    HWND marked = nullptr;
    DWORD affinity = WDA_EXCLUDEFROMCAPTURE;
    enum class Print { kReal, kFalse, kBlock } print = Print::kReal;
    HANDLE release = nullptr;  // kBlock waits for it
    std::atomic<int> prints{0};
    std::vector<HWND> printed;
};
Staged* g_staged = nullptr;

DWORD StagedAffinity(HWND window) {
    if (g_staged && window == g_staged->marked) return g_staged->affinity;
    return RealWindowPlatform().displayAffinity(window);
}

BOOL WINAPI StagedPrint(HWND window, HDC dc, UINT flags) {
    if (!g_staged) return FALSE;
    ++g_staged->prints;
    if (g_staged->print == Staged::Print::kFalse) return FALSE;
    if (g_staged->print == Staged::Print::kBlock) WaitForSingleObject(g_staged->release, 10000);
    return RealWindowPlatform().printWindow(window, dc, flags);
}

WindowPlatform StagedPlatform() {
    WindowPlatform p = RealWindowPlatform();
    p.displayAffinity = StagedAffinity;
    p.printWindow = StagedPrint;
    return p;
}

// Retries a check while the desktop catches up (painting, window moves).
bool Eventually(const std::function<bool()>& check) {
    for (int i = 0; i < 40; ++i) {
        PatternWindow::Pump();
        if (check()) return true;
        Sleep(50);
    }
    return false;
}

class CoveredWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TestHost();
        g_staged = &m_staged;
        m_staged.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetCursorPos(1270, 710);  // away from every window of the test
        m_window = std::make_unique<PatternWindow>(kWindowRect, RGB(90, 90, 90),
                                                   PatternWindow::Grid(kW, kH, 8, 4));
        ASSERT_TRUE(m_window->IsShown());
    }
    void TearDown() override {
        SetEvent(m_staged.release);
        m_grabber.reset();
        m_cover.reset();
        m_window.reset();
        g_staged = nullptr;
        CloseHandle(m_staged.release);
    }

    void Cover() {
        m_cover =
            std::make_unique<PatternWindow>(kCoverRect, kCoverColour, std::vector<ColourBlock>{});
        ASSERT_TRUE(m_cover->IsShown());
    }

    void Capture(bool covered, const GUID& subtype = MEDIASUBTYPE_RGB32, LONG w = kW, LONG h = kH,
                 bool cursor = false) {
        WindowTarget target;
        target.handle = m_target ? m_target : m_window->Handle();
        target.covered = covered;
        m_w = w;
        m_h = h;
        m_subtype = subtype;
        m_platform = StagedPlatform();
        m_grabber = std::make_unique<RegionGrabber>(
            TestGrabbers(), RegionGrabberOptions{subtype, w, h, false, cursor, false},
            MakeWindowRegion(target, m_platform));
    }

    std::vector<BYTE> Grab() {
        const bool rgb24 = IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24);
        std::vector<BYTE> frame(static_cast<size_t>(FrameStride(m_w, rgb24)) * m_h, 0xCD);
        m_grabber->GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
        if (!m_dumpName.empty() && !rgb24) DumpFrame(m_dumpName, frame, m_w, m_h, false);
        return frame;
    }

    DWORD At(const std::vector<BYTE>& frame, LONG x, LONG y) const {
        const bool rgb24 = IsEqualGUID(m_subtype, MEDIASUBTYPE_RGB24);
        const BYTE* p = frame.data() + FramePixelOffset(m_w, m_h, rgb24, x, y, false);
        return DWORD{p[2]} << 16 | DWORD{p[1]} << 8 | p[0];
    }

    // The frame pixels, unscaled, that differ from expected(desktop x, y), with
    // the first few named; expected returns CLR_INVALID for a pixel not checked.
    std::string Mismatch(const std::vector<BYTE>& frame,
                         const std::function<COLORREF(LONG, LONG)>& expected,
                         const RECT& skip = {}) const {
        const RECT window = Shown().DesktopRect();
        int bad = 0;
        std::string first;
        for (LONG y = 0; y < m_h; ++y) {
            for (LONG x = 0; x < m_w; ++x) {
                if (x >= skip.left && x < skip.right && y >= skip.top && y < skip.bottom) continue;
                const COLORREF want = expected(window.left + x, window.top + y);
                if (want == CLR_INVALID) continue;
                const DWORD got = At(frame, x, y);
                if (got != Rgb(want) && ++bad <= 3)
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                             std::to_string(got) + " not " + std::to_string(Rgb(want));
            }
        }
        return bad ? std::to_string(bad) + " pixels differ:" + first : std::string();
    }

    // The window captured: the test's own, or one of another thread.
    const PatternWindow& Shown() const { return m_other ? *m_other : *m_window; }
    COLORREF Pattern(LONG x, LONG y) const { return Shown().ColourAt(x, y); }
    COLORREF Screen(LONG x, LONG y) const {
        if (x >= kCoverRect.left && x < kCoverRect.right && y >= kCoverRect.top &&
            y < kCoverRect.bottom)
            return kCoverColour;
        return (x < 0 || y < 0) ? RGB(0, 0, 0) : Shown().ColourAt(x, y);
    }

    Staged m_staged;
    std::unique_ptr<PatternWindow> m_window;
    std::unique_ptr<PatternWindow> m_cover;
    const PatternWindow* m_other = nullptr;
    HWND m_target = nullptr;
    WindowPlatform m_platform = {};
    std::unique_ptr<RegionGrabber> m_grabber;
    LONG m_w = kW, m_h = kH;
    GUID m_subtype = MEDIASUBTYPE_RGB32;
    std::string m_dumpName;  // the frames grabbed are written under it (frame_dump.h)
};

// Covered: the window's own pattern, every pixel; off: the screen, which shows
// the cover where it lies. RGB24 and RGB32 alike.
TEST_F(CoveredWindow, CoveredGivesTheWindowAndNotWhatLiesOverIt) {
    Cover();
    struct Case {
        const char* name;
        bool covered;
        GUID subtype;
        bool pattern;  // the window's own picture, else the screen
    };
    const Case cases[] = {{"covered rgb32", true, MEDIASUBTYPE_RGB32, true},
                          {"covered rgb24", true, MEDIASUBTYPE_RGB24, true},
                          {"screen rgb32", false, MEDIASUBTYPE_RGB32, false},
                          {"screen rgb24", false, MEDIASUBTYPE_RGB24, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture(c.covered, c.subtype);
        m_dumpName = std::string("window-under-cover-") + (c.covered ? "covered" : "screen");
        const int before = m_staged.prints;
        std::string why;
        EXPECT_TRUE(Eventually([&] {
            why = Mismatch(
                Grab(), [&](LONG x, LONG y) { return c.pattern ? Pattern(x, y) : Screen(x, y); });
            return why.empty();
        })) << why;
        EXPECT_EQ(c.covered, m_staged.prints > before) << "PrintWindow asked only when covered";
        if (IsEqualGUID(c.subtype, MEDIASUBTYPE_RGB32)) {
            EXPECT_EQ(0u, TransparentPixels32(Grab(), kW, kH)) << "RGB32 is opaque on every route";
        }
    }
}

// Letterboxed into a frame of another aspect, the picture is scaled like a
// screen read: the block centres keep their colours, the bars stay black.
TEST_F(CoveredWindow, APictureIsLetterboxedAsTheScreenIs) {
    Cover();
    Capture(true, MEDIASUBTYPE_RGB32, 640, 480);  // 320x180 into 640x480: 640x360 at y 60
    m_dumpName = "window-letterboxed-covered";
    const std::vector<BYTE> frame = Grab();
    const RECT placed = m_grabber->LastPlan().placed;
    EXPECT_EQ(0, placed.left);
    EXPECT_EQ(60, placed.top);
    EXPECT_EQ(640, placed.right);
    EXPECT_EQ(420, placed.bottom);
    for (const ColourBlock& b : PatternWindow::Grid(kW, kH, 8, 4)) {
        const LONG x = (b.rect.left + b.rect.right), y = 60 + (b.rect.top + b.rect.bottom);
        EXPECT_EQ(Rgb(b.colour), At(frame, x, y)) << "block centre " << x << "," << y;
    }
    EXPECT_EQ(0u, At(frame, 320, 30));
    EXPECT_EQ(0u, At(frame, 320, 450));
}

// Partly off the desktop the window is still whole in its own picture; the
// screen gives black where it is off.
TEST_F(CoveredWindow, AWindowPartlyOffTheDesktopIsWhole) {
    m_window->MoveTo(-100, 300);
    for (bool covered : {true, false}) {
        SCOPED_TRACE(covered ? "covered" : "screen");
        Capture(covered);
        m_dumpName = std::string("window-partly-off-") + (covered ? "covered" : "screen");
        std::string why;
        EXPECT_TRUE(Eventually([&] {
            why = Mismatch(Grab(), [&](LONG x, LONG y) {
                return covered ? Pattern(x, y) : x < 0 ? RGB(0, 0, 0) : Pattern(x, y);
            });
            return why.empty();
        })) << why;
        EXPECT_EQ(covered ? 0 : 100, m_grabber->LastPlan().placed.left);
    }
}

// Minimised, the last picture stays with the note in its corner, never a black
// frame passed off as fresh and never one of the desktop; restored, it is
// fresh again. One line each way.
TEST_F(CoveredWindow, AMinimisedWindowKeepsItsLastPictureMarked) {
    Capture(true);
    std::string why;
    ASSERT_TRUE(Eventually([&] {
        why = Mismatch(Grab(), [&](LONG x, LONG y) { return Pattern(x, y); });
        return why.empty();
    })) << why;
    std::vector<BYTE> frame;
    std::vector<std::wstring> log = LogOf([&] {
        ShowWindow(m_window->Handle(), SW_MINIMIZE);
        PatternWindow::Pump();
        m_dumpName = "window-minimised-covered";
        const int prints = m_staged.prints;
        for (int i = 0; i < 3; ++i) frame = Grab();
        EXPECT_EQ(prints, m_staged.prints) << "a minimised window is not asked to paint";
        m_dumpName = "window-restored-covered";
    });
    EXPECT_EQ(1u, CountContaining(log, L"minimised")) << "one line for the change";
    // The note: a dark box with light text, in the top-left corner only.
    int dark = 0, light = 0;
    RECT box = {kW, kH, 0, 0};
    for (LONG y = 0; y < kH; ++y) {
        for (LONG x = 0; x < kW; ++x) {
            const COLORREF want = Pattern(kWindowRect.left + x, kWindowRect.top + y);
            const DWORD got = At(frame, x, y);
            if (got == Rgb(want)) continue;
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                   std::max(box.bottom, y + 1)};
            if (got == 0x202020) ++dark;
            if (got == 0xFFFFFF) ++light;
        }
    }
    EXPECT_GT(dark, 100) << "no note's box";
    EXPECT_GT(light, 10) << "no text in the note";
    EXPECT_LT(box.right, kW / 2) << "the note reaches " << box.right;
    EXPECT_LT(box.bottom, kH / 3) << "the note reaches " << box.bottom;
    EXPECT_EQ("", Mismatch(
                      frame, [&](LONG x, LONG y) { return Pattern(x, y); }, box))
        << "the rest is the last picture";

    log = LogOf([&] {
        ShowWindow(m_window->Handle(), SW_RESTORE);
        m_window->MoveTo(kWindowRect.left, kWindowRect.top);
        EXPECT_TRUE(Eventually([&] {
            why = Mismatch(Grab(), [&](LONG x, LONG y) { return Pattern(x, y); });
            return why.empty();
        })) << why;
    });
    EXPECT_EQ(1u, CountContaining(log, L"back"));
}

// Closed mid-capture: black frames and one line; a window of that title is
// found again and captured from its own picture.
TEST_F(CoveredWindow, AClosedWindowGivesBlackUntilOneOfItsTitleReturns) {
    const wchar_t kTitle[] = L"QV covered window 51c2";
    SetWindowTextW(m_window->Handle(), kTitle);
    WindowTarget target;
    target.title = L"covered WINDOW 51C2";
    target.covered = true;
    m_platform = StagedPlatform();
    m_grabber = std::make_unique<RegionGrabber>(
        TestGrabbers(), RegionGrabberOptions{MEDIASUBTYPE_RGB32, kW, kH, false, false, false},
        MakeWindowRegion(target, m_platform));
    std::string why;
    ASSERT_TRUE(Eventually([&] {
        why = Mismatch(Grab(), [&](LONG x, LONG y) { return Pattern(x, y); });
        return why.empty();
    })) << why;
    m_dumpName = "window-closed-covered";
    std::vector<std::wstring> log = LogOf([&] {
        m_window.reset();
        for (int i = 0; i < 3; ++i) {
            const std::vector<BYTE> frame = Grab();
            EXPECT_TRUE(IsBlackFrame32(frame, kW, kH));
        }
    });
    m_dumpName = "window-found-again-covered";
    EXPECT_EQ(1u, CountContaining(log, L"not there"));

    m_window = std::make_unique<PatternWindow>(kWindowRect, RGB(30, 60, 90),
                                               PatternWindow::Grid(kW, kH, 4, 2));
    ASSERT_TRUE(m_window->IsShown());
    SetWindowTextW(m_window->Handle(), kTitle);
    Cover();
    EXPECT_TRUE(Eventually([&] {
        why = Mismatch(Grab(), [&](LONG x, LONG y) { return Pattern(x, y); });
        return why.empty();
    })) << why;
}

// A window that asks not to be captured (or whose top-level window does) is
// black on both routes, is never asked to paint, and its last picture is
// never shown again, minimised or not.
TEST_F(CoveredWindow, AWindowThatAsksNotToBeCapturedIsBlack) {
    struct Case {
        const char* name;
        bool covered;
        DWORD affinity;
        bool child;  // capture a child window of the marked one
    };
    const Case cases[] = {{"covered, excluded", true, WDA_EXCLUDEFROMCAPTURE, false},
                          {"screen, excluded", false, WDA_EXCLUDEFROMCAPTURE, false},
                          {"covered, monitor only", true, WDA_MONITOR, false},
                          {"screen, monitor only", false, WDA_MONITOR, false},
                          {"covered, child of it", true, WDA_EXCLUDEFROMCAPTURE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND child = nullptr;
        if (c.child) {
            child =
                CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100,
                                m_window->Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
            ASSERT_NE(nullptr, child);
        }
        m_target = child;
        m_staged.marked = nullptr;
        Capture(c.covered);
        // Captured first, so the last picture exists when the mark comes.
        Grab();
        m_staged.marked = m_window->Handle();
        m_staged.affinity = c.affinity;
        m_dumpName = std::string("window-excluded-") + (c.covered ? "covered" : "screen");
        const int prints = m_staged.prints;
        std::vector<std::wstring> log = LogOf([&] {
            for (int i = 0; i < 3; ++i) {
                const std::vector<BYTE> frame = Grab();
                EXPECT_TRUE(IsBlackFrame32(frame, kW, kH));
            }
            ShowWindow(m_window->Handle(), SW_MINIMIZE);
            PatternWindow::Pump();
            const std::vector<BYTE> frame = Grab();
            EXPECT_TRUE(IsBlackFrame32(frame, kW, kH)) << "the last picture must not come back";
        });
        EXPECT_EQ(prints, m_staged.prints) << "it was asked to paint";
        EXPECT_EQ(1u, CountContaining(log, L"asks not to be captured"));
        ShowWindow(m_window->Handle(), SW_RESTORE);
        m_window->MoveTo(kWindowRect.left, kWindowRect.top);
        if (child) DestroyWindow(child);
        m_target = nullptr;
    }
}

// Where PrintWindow fails or the window draws nothing of its own, the frame is
// read from the screen (which shows the cover), with one line for all of them.
TEST_F(CoveredWindow, NoPictureOfItsOwnFallsBackToTheScreen) {
    Cover();
    struct Case {
        const char* name;
        Staged::Print print;
        bool answers;  // the window paints on WM_PRINTCLIENT
        const wchar_t* why;
    };
    const Case cases[] = {{"PrintWindow fails", Staged::Print::kFalse, true, L"failed"},
                          {"draws nothing", Staged::Print::kReal, false, L"drew nothing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_staged.print = c.print;
        m_window->SetAnswersPrint(c.answers);
        Capture(true);
        m_dumpName = std::string("window-no-picture-") + (c.answers ? "failed" : "nothing");
        std::string why;
        std::vector<std::wstring> log = LogOf([&] {
            EXPECT_TRUE(Eventually([&] {
                why = Mismatch(Grab(), [&](LONG x, LONG y) { return Screen(x, y); });
                return why.empty();
            })) << why;
            Grab();
        });
        EXPECT_EQ(1u, CountContaining(log, L"gave no picture of its own")) << "one line";
        EXPECT_EQ(1u, CountContaining(log, c.why));
    }
}

// A window of another thread is painted on the picture's own thread, and the
// grab waits for it.
TEST_F(CoveredWindow, AWindowOfAnotherThreadIsPaintedToo) {
    m_window.reset();
    WindowOnThread other(kWindowRect, RGB(60, 20, 120), PatternWindow::Grid(kW, kH, 5, 3));
    ASSERT_NE(nullptr, other.Window());
    Cover();
    WindowTarget target;
    target.handle = other.Window()->Handle();
    target.covered = true;
    m_platform = StagedPlatform();
    m_grabber = std::make_unique<RegionGrabber>(
        TestGrabbers(), RegionGrabberOptions{MEDIASUBTYPE_RGB32, kW, kH, false, false, false},
        MakeWindowRegion(target, m_platform));
    m_other = other.Window();
    EXPECT_EQ("", Mismatch(Grab(), [&](LONG x, LONG y) { return Pattern(x, y); }));
    EXPECT_EQ(1, m_staged.prints.load());
    m_grabber.reset();
    m_other = nullptr;
}

// A window that does not answer holds up the painting thread, not the grab:
// the frames come from the screen within the wait, the grabber goes at once,
// and the thread ends by itself once the window answers.
TEST_F(CoveredWindow, AWindowThatDoesNotAnswerHoldsNothingUp) {
    m_window.reset();
    WindowOnThread other(kWindowRect, RGB(90, 90, 90), PatternWindow::Grid(kW, kH, 8, 4));
    ASSERT_NE(nullptr, other.Window());
    m_other = other.Window();
    Cover();
    m_staged.print = Staged::Print::kBlock;
    WindowTarget target;
    target.handle = other.Window()->Handle();
    target.covered = true;
    m_platform = StagedPlatform();
    m_grabber = std::make_unique<RegionGrabber>(
        TestGrabbers(), RegionGrabberOptions{MEDIASUBTYPE_RGB32, kW, kH, false, false, false},
        MakeWindowRegion(target, m_platform));
    const ULONGLONG start = GetTickCount64();
    std::vector<BYTE> frame = Grab();
    const ULONGLONG first = GetTickCount64() - start;
    EXPECT_GE(first + 20, kWindowPaintWaitMs) << "it did not wait for the picture";
    EXPECT_LT(first, 3000u);
    EXPECT_EQ("", Mismatch(frame, [&](LONG x, LONG y) { return Screen(x, y); }));
    const ULONGLONG second = GetTickCount64();
    frame = Grab();
    EXPECT_LT(GetTickCount64() - second, 1000u) << "a busy painter is not waited for again";
    EXPECT_EQ(1, m_staged.prints.load()) << "one paint at a time";
    EXPECT_EQ("", Mismatch(frame, [&](LONG x, LONG y) { return Screen(x, y); }));
    const ULONGLONG gone = GetTickCount64();
    m_grabber.reset();
    EXPECT_LT(GetTickCount64() - gone, 1000u) << "the grabber waited for the window";
    SetEvent(m_staged.release);
    m_other = nullptr;
}

// The pointer is drawn where it is on the window, and not where the cover lies
// over the window.
TEST_F(CoveredWindow, ThePointerShowsOnlyWhereItIsOnTheWindow) {
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    Cover();
    struct Case {
        const char* name;
        POINT pointer;
        bool drawn;
    };
    const Case cases[] = {{"on the window", {120, 200}, true},
                          {"on the cover", {260, 190}, false},
                          {"off the window", {600, 500}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture(true, MEDIASUBTYPE_RGB32, kW, kH, true);
        m_dumpName = std::string("window-pointer-") + c.name;
        ASSERT_TRUE(SetCursorPos(c.pointer.x, c.pointer.y));
        POINT now = {};
        ASSERT_TRUE(Eventually(
            [&] { return GetCursorPos(&now) && now.x == c.pointer.x && now.y == c.pointer.y; }));
        const std::string why = Mismatch(Grab(), [&](LONG x, LONG y) { return Pattern(x, y); });
        EXPECT_EQ(c.drawn, !why.empty()) << why;
    }
    SetCursorPos(1270, 710);
}

}  // namespace
