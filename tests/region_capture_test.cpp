// The device's regions on the real desktop: a region that follows the pointer
// the test moves, and a window of the test's own, moved, resized, minimised
// and closed while it is captured.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device_helpers.h"
#include "frame_pixels.h"
#include "grabber/follow_region.h"
#include "grabber/region_grabber.h"
#include "grabber/window_region.h"
#include "log_levels.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

// Grabs frames from the real desktop through a RegionGrabber whose region comes either from the
// pointer or from a window. The tests put up windows with known colours, move the pointer or the
// window, and compare both the grabber's last plan and the frame's pixels with what was painted.
// The windows belong to the test's own thread, so Eventually pumps messages between tries. The
// window test is one long sequence in which each stage starts from the state the last one left,
// with log lines counted to show that a change is reported once.
const RECT kScreen = {0, 0, 1280, 720};

std::vector<BYTE> Grab(RegionGrabber& grabber, LONG w, LONG h) {
    // RGB32 rows need no padding, so the size is exact. The filler is neither black nor a colour
    // the tests paint, so places the grab does not write show up in the checks.
    std::vector<BYTE> frame(static_cast<size_t>(w) * 4 * static_cast<size_t>(h), 0xCD);
    grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    return frame;
}

// Retries a check while the desktop catches up (painting, window moves).
bool Eventually(const std::function<bool()>& check) {
    // Up to 40 tries with 50 ms between them, about two seconds plus the time the checks take. The
    // check runs again on each try, so it must bear repeating; those below grab a new frame each
    // time.
    for (int i = 0; i < 40; ++i) {
        PatternWindow::Pump();
        if (check()) return true;
        Sleep(50);
    }
    return false;
}

TEST(FollowCapture, TheRegionFollowsThePointerTheTestMoves) {
    PatternWindow pattern(kScreen, RGB(0, 0, 0), PatternWindow::Grid(1280, 720, 8, 4));
    ASSERT_TRUE(pattern.IsShown());
    RegionGrabber grabber(TestGrabbers(), {MEDIASUBTYPE_RGB32, 320, 180, true, false, false},
                          MakeFollowRegion({320, 180, 40}, RealOverlayInput()));
    struct Step {
        POINT pointer;
        RECT region;
    };
    // The order matters, because each region depends on the one before. For pointer 900,500 the
    // 40-pixel margin puts the right edge at 900 + 1 + 40 = 941 and the bottom at 541, hence left
    // 621 and top 361. The zone then spans 661 to 900 across and 401 to 500 down, so 880,480
    // changes nothing.
    const Step steps[] = {
        {{100, 100}, {0, 10, 320, 190}},       // centred on it, clamped to the left edge
        {{900, 500}, {621, 361, 941, 541}},    // past the zone: just far enough
        {{880, 480}, {621, 361, 941, 541}},    // inside the zone: stays
        {{1279, 719}, {960, 540, 1280, 720}},  // clamped to the desktop
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.pointer.x) + "," + std::to_string(s.pointer.y));
        ASSERT_TRUE(SetCursorPos(s.pointer.x, s.pointer.y));
        POINT now = {};
        // Grabbing before the desktop reports the new position could place the region by the old
        // one.
        ASSERT_TRUE(Eventually(
            [&] { return GetCursorPos(&now) && now.x == s.pointer.x && now.y == s.pointer.y; }));
        const std::vector<BYTE> frame = Grab(grabber, 320, 180);
        const RECT source = grabber.LastPlan().source;
        EXPECT_TRUE(EqualRect(&source, &s.region) != FALSE)
            << source.left << "," << source.top << "," << source.right << "," << source.bottom;
        int compared = 0;
        for (LONG y = 3; y < 180; y += 11) {
            for (LONG x = 3; x < 320; x += 13) {
                // The region lies wholly on the desktop and has the frame's size, so frame and
                // desktop pixels correspond one to one.
                const LONG dx = s.region.left + x, dy = s.region.top + y;
                if (pattern.DistanceToEdge(dx, dy) < 2) continue;
                ++compared;
                ASSERT_EQ(Rgb(pattern.ColourAt(dx, dy)), PixelAt(frame.data(), 320, 180, 32, x, y))
                    << "frame pixel " << x << "," << y;
            }
        }
        EXPECT_GT(compared, 100);
    }
}

// A window painted in four coloured quarters of its client area, whatever its size.
class QuarterWindow {
public:
    QuarterWindow(const wchar_t* title, const RECT& rect) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QVQuarterWindow";
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        // The second window of a test registers the class again. That call fails because the class
        // exists, and the result is ignored since creation finds the class by name.
        RegisterClassW(&wc);
        // A popup without a border has a client area as large as the window, so the quarters fill
        // the whole captured rectangle. Topmost keeps it above the backdrop.
        m_window =
            CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"QVQuarterWindow", title,
                            WS_POPUP | WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                            rect.bottom - rect.top, nullptr, nullptr, wc.hInstance, nullptr);
        // Paints at once instead of waiting for the message queue to run empty, so the colours are
        // there when the constructor returns.
        UpdateWindow(m_window);
        PatternWindow::Pump();
    }
    ~QuarterWindow() { Close(); }
    // May be called more than once: the handle is cleared, so the destructor does nothing further
    // to a window the test has already closed.
    void Close() {
        if (m_window) DestroyWindow(m_window);
        m_window = nullptr;
        PatternWindow::Pump();
    }
    HWND Handle() const { return m_window; }
    void Move(const RECT& r) {
        SetWindowPos(m_window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_SHOWWINDOW);
        // The quarters depend on the window's size, so a resize must repaint the whole client area
        // and not just the newly exposed part.
        RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        PatternWindow::Pump();
    }
    static const COLORREF kColours[4];

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Reports the erase as done, since WM_PAINT fills the entire client area anyway.
        if (message == WM_ERASEBKGND) return 1;
        if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT client;
        GetClientRect(window, &client);
        // With an odd size the right and lower quarters get the extra pixel. FillRect leaves out
        // the right and bottom edges, so neighbours that share an edge neither overlap nor leave a
        // gap.
        const LONG mx = client.right / 2, my = client.bottom / 2;
        const RECT quarters[4] = {{0, 0, mx, my},
                                  {mx, 0, client.right, my},
                                  {0, my, mx, client.bottom},
                                  {mx, my, client.right, client.bottom}};
        for (int i = 0; i < 4; ++i) {
            HBRUSH brush = CreateSolidBrush(kColours[i]);
            FillRect(dc, &quarters[i], brush);
            DeleteObject(brush);
        }
        EndPaint(window, &ps);
        return 0;
    }
    HWND m_window = nullptr;
};
const COLORREF QuarterWindow::kColours[4] = {RGB(220, 30, 30), RGB(30, 200, 40), RGB(40, 50, 210),
                                             RGB(230, 220, 20)};

// Empty when the frame shows the four quarters in the placed rectangle and
// black beside it.
std::string QuartersMismatch(const std::vector<BYTE>& frame, LONG w, LONG h, const RECT& placed) {
    std::string out;
    const LONG pw = placed.right - placed.left, ph = placed.bottom - placed.top;
    for (int i = 0; i < 4; ++i) {
        // The centre of each quarter, far from scaled edges. A picture at 40,0,280,180 is 240
        // wide, giving x 100 or 220 and y 45 or 135.
        const LONG x = placed.left + pw / 4 + (i % 2) * pw / 2;
        const LONG y = placed.top + ph / 4 + (i / 2) * ph / 2;
        const DWORD got = PixelAt(frame.data(), w, h, 32, x, y);
        if (got != Rgb(QuarterWindow::kColours[i]))
            out += "quarter " + std::to_string(i) + " at " + std::to_string(x) + "," +
                   std::to_string(y) + " is " + std::to_string(got) + "; ";
    }
    // Midway between the picture and each frame edge. For 40,0,280,180 these are x 20 and 300. The
    // points above and below fall inside the picture or past the frame and are skipped, as all
    // four are when the picture fills the frame.
    const POINT beside[] = {{placed.left / 2, h / 2},
                            {(placed.right + w) / 2, h / 2},
                            {w / 2, placed.top / 2},
                            {w / 2, (placed.bottom + h) / 2}};
    for (const POINT& p : beside) {
        const bool outside =
            p.x < placed.left || p.x >= placed.right || p.y < placed.top || p.y >= placed.bottom;
        if (!outside || p.x >= w || p.y >= h) continue;
        if (PixelAt(frame.data(), w, h, 32, p.x, p.y) != 0)
            out += "not black beside at " + std::to_string(p.x) + "," + std::to_string(p.y) + "; ";
    }
    // The picture and its bars alike.
    const size_t transparent = TransparentPixels32(frame, w, h);
    if (transparent) out += std::to_string(transparent) + " pixels not opaque; ";
    return out;
}

// A black 320 x 180 RGB32 frame: opaque black pixels.
bool IsBlack(const std::vector<BYTE>& frame) {
    return IsBlackFrame32(frame, 320, 180);
}

TEST(WindowCapture, FollowsTheWindowLetterboxedAndBlacksOutWhileItIsAway) {
    TestHost();
    const wchar_t kTitle[] = L"QV window capture test 7f3a";
    PatternWindow backdrop(kScreen, RGB(90, 90, 90), {});
    ASSERT_TRUE(backdrop.IsShown());
    QuarterWindow window(kTitle, {100, 100, 500, 400});
    ASSERT_NE(window.Handle(), nullptr);
    WindowTarget target;
    target.title = L"window capture TEST 7F3A";  // a part, case ignored
    RegionGrabber grabber(TestGrabbers(), {MEDIASUBTYPE_RGB32, 320, 180, true, false, false},
                          MakeWindowRegion(target, RealWindowPlatform()));
    std::vector<BYTE> frame;
    std::string why;
    // Grabs until the picture lies at the given rectangle with the right colours. The place is
    // checked first because the sample points are derived from it. The last failure stays in why
    // for the assertion's message.
    const auto shows = [&](const RECT& placed) {
        return Eventually([&] {
            frame = Grab(grabber, 320, 180);
            const RECT got = grabber.LastPlan().placed;
            why = EqualRect(&got, &placed)
                      ? QuartersMismatch(frame, 320, 180, placed)
                      : "placed at " + std::to_string(got.left) + "," + std::to_string(got.top) +
                            "," + std::to_string(got.right) + "," + std::to_string(got.bottom);
            return why.empty();
        });
    };
    // 400x300 into 320x180: 240x180, centred.
    EXPECT_TRUE(shows({40, 0, 280, 180})) << why;

    // Moved and made wide: 480x200 gives 320x133.
    window.Move({700, 300, 1180, 500});
    // The width limits the scale: 200 * 320 / 480 gives 133 rows, and half of the 47 left over
    // puts the top at 23.
    EXPECT_TRUE(shows({0, 23, 320, 156})) << why;

    std::vector<std::wstring> log = LogOf([&] {
        ShowWindow(window.Handle(), SW_MINIMIZE);
        EXPECT_TRUE(Eventually([&] {
            frame = Grab(grabber, 320, 180);
            return IsBlack(frame);
        }));
        // One more grab while still minimised, which must not log the line again.
        Grab(grabber, 320, 180);
    });
    EXPECT_EQ(1u, CountContaining(log, L"minimised")) << "one line for the change";

    log = LogOf([&] {
        ShowWindow(window.Handle(), SW_RESTORE);
        window.Move({700, 300, 1180, 500});
        EXPECT_TRUE(shows({0, 23, 320, 156})) << why;
    });
    EXPECT_EQ(1u, CountContaining(log, L"back"));

    log = LogOf([&] {
        // No retry is needed here: the window is destroyed before the next grab, so that first
        // frame must already be black.
        window.Close();
        frame = Grab(grabber, 320, 180);
        EXPECT_TRUE(IsBlack(frame));
        Grab(grabber, 320, 180);
    });
    EXPECT_EQ(1u, CountContaining(log, L"not there"));

    // A new window of that title is found by the next search.
    QuarterWindow again(kTitle, {200, 200, 520, 380});  // 320x180: the whole frame
    // The retries allow the search to come later than the very next grab. A window of the frame's
    // own size leaves no bars.
    log = LogOf([&] { EXPECT_TRUE(shows({0, 0, 320, 180})) << why; });
    EXPECT_EQ(1u, CountContaining(log, L"back"));
}

TEST(WindowCapture, AHandleThatIsNoWindowGivesBlackFrames) {
    WindowTarget target;
    target.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7ffff0));
    RegionGrabber grabber(TestGrabbers(), {MEDIASUBTYPE_RGB24, 64, 36, false, true, true},
                          MakeWindowRegion(target, RealWindowPlatform()));
    // 64 * 3 = 192 bytes is a multiple of four, so RGB24 rows have no padding. With no alpha byte,
    // black means that every byte has changed from the filler to zero.
    std::vector<BYTE> frame(64 * 3 * 36, 0xCD);
    grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](BYTE b) { return b == 0; }));
    EXPECT_TRUE(grabber.LastPlan().black);
}

TEST(WindowTitles, PartsMatchWithoutRegardToCase) {
    struct Case {
        const wchar_t* title;
        const wchar_t* part;
        bool holds;
    };
    // An empty part must hold in no title, although a plain substring search would find it
    // everywhere.
    const Case cases[] = {{L"Untitled - Notepad", L"notepad", true},
                          {L"Untitled - Notepad", L"UNTITLED", true},
                          {L"Untitled - Notepad", L"Word", false},
                          {L"Untitled", L"", false},
                          {L"", L"x", false}};
    for (const Case& c : cases) EXPECT_EQ(c.holds, TitleHolds(c.title, c.part));
}

}  // namespace
