// The cursor drawn at the size of the pointer's monitor: the monitor's DPI comes
// through the platform seam, and in a real frame the arrow covers DPI/96 times
// its size, its hot spot still on the pointer, on both read routes; at 96 (or
// when the DPI cannot be had) the frame is exactly the unscaled arrow's.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fake_mouse.h"
#include "frame_pixels.h"
#include "grabber/dpi_awareness.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

const COLORREF kBackground = RGB(0x30, 0x90, 0x60);
constexpr DWORD kBackgroundRgb = 0x309060;
const RECT kSource = {200, 150, 520, 390};  // 320 x 240
constexpr LONG kSourceW = 320, kSourceH = 240;
const POINT kPointer = {330, 260};

// What the staged platform answers for every monitor, and how often it was asked.
UINT g_dpi = 96;
int g_dpiCalls = 0;
UINT FakeMonitorDpi(HMONITOR) {
    ++g_dpiCalls;
    return g_dpi;
}
DpiPlatform::SetThreadContextFn ResolveReal() {
    return RealDpiPlatform().resolve();
}
const DpiPlatform kStagedDpi = {ResolveReal, FakeMonitorDpi};

struct Frame {
    LONG width, height;
    std::vector<BYTE> bytes;
    DWORD At(LONG x, LONG y) const {
        const int64_t offset = FramePixelOffset(width, height, false, x, y);
        return DWORD{bytes[offset + 2]} << 16 | DWORD{bytes[offset + 1]} << 8 | bytes[offset];
    }
};

struct Box {
    LONG left = LONG_MAX, top = LONG_MAX, right = LONG_MIN, bottom = LONG_MIN;  // inclusive
    int count = 0;
    void Add(LONG x, LONG y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
        ++count;
    }
};

struct DpiCase {
    const char* name;
    ReadRoute route;
    bool multiMonitor;  // DirectDraw: lock read-back on, device-context read-back off
    UINT dpi;           // the platform's answer; 0: it fails
    double scale;       // the image scale that answer must give
    LONG destWidth, destHeight;
};

class CursorAtMonitorDpi : public ::testing::TestWithParam<DpiCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_icons.Loaded()) << "the module with the icons could not be loaded";
        ASSERT_TRUE(m_icons.Slot(0).Valid()) << "the cursor icon could not be drawn";
        m_window =
            std::make_unique<PatternWindow>(kSource, kBackground, std::vector<ColourBlock>{});
        ASSERT_TRUE(m_window->IsShown()) << "the pattern never appeared on the screen";
        ASSERT_TRUE(SetCursorPos(kPointer.x, kPointer.y));
        const IconImage& arrow = m_icons.Slot(0);
        for (int y = 0; y < IconImage::kSize; ++y) {
            for (int x = 0; x < IconImage::kSize; ++x) {
                if (arrow.At(x, y) != kIconKey) m_arrow.Add(x, y);
            }
        }
        ASSERT_GT(m_arrow.count, 0);
    }
    void TearDown() override { SetCursorPos(0, 0); }

    Frame Grab(const DpiCase& c, int frames = 1) {
        GrabberContext context = TestGrabbers();
        context.dpi = &kStagedDpi;
        g_dpi = c.dpi;
        g_dpiCalls = 0;
        ScreenGrabber g(context, 0, 0);
        g.SetReadRoute(c.route);
        g.SetMultiMonitor(c.multiMonitor);
        g.SetDrawCursor(true);
        g.SetHold(false);
        g.SetSourceRect(kSource);
        g.SetDestRect({0, 0, c.destWidth, c.destHeight});
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        EXPECT_EQ(c.route, g.GetReadRoute());
        Frame frame = {c.destWidth, c.destHeight, {}};
        frame.bytes.assign(static_cast<size_t>(c.destWidth) * 4 * c.destHeight, 0);
        for (int i = 0; i < frames; ++i)
            g.GrabFrame(frame.bytes.data(), static_cast<LONG>(frame.bytes.size()));
        EXPECT_TRUE(g.GetIconsLoaded());
        return frame;
    }

    ModuleIcons m_icons;
    std::unique_ptr<PatternWindow> m_window;
    Box m_arrow;  // the arrow's opaque pixels in the image
};

// The arrow's footprint is the image's, times the monitor scale and the output
// scale, placed so that the hot spot (16, 13 in the image) lies on the pointer.
TEST_P(CursorAtMonitorDpi, ArrowSizedAndPlacedByTheMonitorScale) {
    const DpiCase& c = GetParam();
    const Frame frame = Grab(c);
    const double sx = double(c.destWidth) / kSourceW, sy = double(c.destHeight) / kSourceH;
    const double f = c.scale;
    const double ox = (kPointer.x - kSource.left - 16.0 * f) * sx;
    const double oy = (kPointer.y - kSource.top - 13.0 * f) * sy;
    Box seen;
    int keyed = 0;
    for (LONG y = 0; y < frame.height; ++y) {
        for (LONG x = 0; x < frame.width; ++x) {
            const DWORD pixel = frame.At(x, y);
            if (pixel == kBackgroundRgb) continue;
            // The stretched desktop may be filtered with what lies outside the window.
            if (x < 2 || y < 2 || x >= frame.width - 2 || y >= frame.height - 2) continue;
            if ((pixel & 0xFF) > ((pixel >> 8) & 0xFF) + 8) ++keyed;
            seen.Add(x, y);
        }
    }
    ASSERT_GT(seen.count, 0) << "no arrow in the frame";
    EXPECT_EQ(0, keyed) << "the key colour shows";
    const double fx = f * sx, fy = f * sy;
    EXPECT_NEAR(ox + m_arrow.left * fx, seen.left, 1.0);
    EXPECT_NEAR(oy + m_arrow.top * fy, seen.top, 1.0);
    EXPECT_NEAR(ox + (m_arrow.right + 1) * fx - 1, seen.right, 1.0);
    EXPECT_NEAR(oy + (m_arrow.bottom + 1) * fy - 1, seen.bottom, 1.0);
    const double expectedCount = m_arrow.count * fx * fy;
    EXPECT_NEAR(expectedCount, seen.count, expectedCount * 0.12)
        << "the arrow covers the wrong area";
}

// At scale 1 nothing changed: every pixel is the unscaled arrow's (rows 0 to 2
// never show it) or the window's, exactly, on both routes, and a failing DPI
// call is scale 1.
TEST_F(CursorAtMonitorDpi, ScaleOneIsTheUnscaledArrowExactly) {
    const DpiCase cases[] = {
        {"screen DC at 96", ReadRoute::ScreenDc, false, 96, 1.0, kSourceW, kSourceH},
        {"screen DC, call failing", ReadRoute::ScreenDc, false, 0, 1.0, kSourceW, kSourceH},
        {"DirectDraw lock at 96", ReadRoute::DirectDraw, true, 96, 1.0, kSourceW, kSourceH},
        {"DirectDraw DC, call failing", ReadRoute::DirectDraw, false, 0, 1.0, kSourceW, kSourceH},
    };
    const IconImage& arrow = m_icons.Slot(0);
    const LONG ox = kPointer.x - kSource.left - 16, oy = kPointer.y - kSource.top - 13;
    for (const DpiCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame frame = Grab(c);
        int bad = 0, arrowPixels = 0;
        std::string first;
        for (LONG y = 0; y < frame.height; ++y) {
            for (LONG x = 0; x < frame.width; ++x) {
                const LONG ix = x - ox, iy = y - oy;
                DWORD expected = kBackgroundRgb;
                if (y >= 3 && ix >= 0 && ix < 32 && iy >= 0 && iy < 32 &&
                    arrow.At(ix, iy) != kIconKey) {
                    expected = arrow.At(ix, iy);
                    ++arrowPixels;
                }
                if (frame.At(x, y) != expected && ++bad <= 4)
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
        }
        EXPECT_GT(arrowPixels, 0);
        EXPECT_EQ(0, bad) << first;
    }
}

std::string CaseName(const ::testing::TestParamInfo<DpiCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, CursorAtMonitorDpi,
    ::testing::Values(
        DpiCase{"ScreenDc96", ReadRoute::ScreenDc, false, 96, 1.0, 320, 240},
        DpiCase{"ScreenDc120", ReadRoute::ScreenDc, false, 120, 1.25, 320, 240},
        DpiCase{"ScreenDc144", ReadRoute::ScreenDc, false, 144, 1.5, 320, 240},
        DpiCase{"ScreenDc192", ReadRoute::ScreenDc, false, 192, 2.0, 320, 240},
        DpiCase{"ScreenDcFailing", ReadRoute::ScreenDc, false, 0, 1.0, 320, 240},
        DpiCase{"ScreenDc144Double", ReadRoute::ScreenDc, false, 144, 1.5, 640, 480},
        DpiCase{"DirectDrawLock96", ReadRoute::DirectDraw, true, 96, 1.0, 320, 240},
        DpiCase{"DirectDrawLock120", ReadRoute::DirectDraw, true, 120, 1.25, 320, 240},
        DpiCase{"DirectDrawLock144", ReadRoute::DirectDraw, true, 144, 1.5, 320, 240},
        DpiCase{"DirectDrawDc192", ReadRoute::DirectDraw, false, 192, 2.0, 320, 240},
        DpiCase{"DirectDrawDcFailing", ReadRoute::DirectDraw, false, 0, 1.0, 320, 240},
        DpiCase{"DirectDrawLock144Double", ReadRoute::DirectDraw, true, 144, 1.5, 640, 480}),
    CaseName);

// A still pointer costs no DPI call after the first: the answer is kept.
TEST_F(CursorAtMonitorDpi, TheMonitorDpiIsAskedOnceForAStillPointer) {
    Grab(DpiCase{"", ReadRoute::ScreenDc, false, 144, 1.5, 320, 240}, 5);
    EXPECT_EQ(1, g_dpiCalls);
}

// A click ring is drawn at the cursor's scale: at 150 % its red ring is half as
// large again as at 100 %, and its centre half as far again from the pointer.
TEST_F(CursorAtMonitorDpi, ClickRingsScaleWithTheCursor) {
    struct Ring {
        Box box;
        double dx, dy;  // the red ring's centre from the pointer
    };
    const auto ringAt = [&](ReadRoute route, UINT dpi) {
        FakeMouse mouse;
        mouse.pointer = kPointer;
        GrabberContext context = TestGrabbers();
        context.dpi = &kStagedDpi;
        g_dpi = dpi;
        ScreenGrabber g(context, 0, 0);
        g.SetReadRoute(route);
        g.SetMultiMonitor(true);
        g.SetDrawCursor(true);
        g.SetShowClicks(true);
        g.SetHold(false);
        g.SetSourceRect(kSource);
        g.SetDestRect({0, 0, kSourceW, kSourceH});
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        Frame frame = {kSourceW, kSourceH, std::vector<BYTE>(size_t{kSourceW} * 4 * kSourceH)};
        // A button down when the grab starts waits for its release.
        g.GrabFrame(frame.bytes.data(), static_cast<LONG>(frame.bytes.size()));
        mouse.leftDown = true;
        g.GrabFrame(frame.bytes.data(), static_cast<LONG>(frame.bytes.size()));
        Ring ring;
        for (LONG y = 0; y < frame.height; ++y) {
            for (LONG x = 0; x < frame.width; ++x) {
                if (frame.At(x, y) == 0xFF0000) ring.box.Add(x, y);
            }
        }
        ring.dx = (ring.box.left + ring.box.right) / 2.0 - (kPointer.x - kSource.left);
        ring.dy = (ring.box.top + ring.box.bottom) / 2.0 - (kPointer.y - kSource.top);
        return ring;
    };
    for (ReadRoute route : {ReadRoute::ScreenDc, ReadRoute::DirectDraw}) {
        SCOPED_TRACE(route == ReadRoute::ScreenDc ? "screen DC" : "DirectDraw");
        const Ring one = ringAt(route, 96), large = ringAt(route, 144);
        ASSERT_GT(one.box.count, 0) << "no ring at 100 %";
        ASSERT_GT(large.box.count, 0) << "no ring at 150 %";
        EXPECT_NEAR(1.5 * (one.box.right - one.box.left + 1), large.box.right - large.box.left + 1,
                    2.0);
        EXPECT_NEAR(1.5 * (one.box.bottom - one.box.top + 1), large.box.bottom - large.box.top + 1,
                    2.0);
        EXPECT_NEAR(1.5 * one.dx, large.dx, 1.5);
        // The ring sits 3 frame rows above the cursor whatever its scale.
        EXPECT_NEAR(1.5 * one.dy, large.dy, 3.0);
    }
}

// The real lookup answers the system's DPI on a per-monitor aware thread.
TEST(MonitorDpi, TheRealCallGivesTheMonitorsDpi) {
    const DpiPlatform& real = RealDpiPlatform();
    ASSERT_NE(nullptr, real.monitorDpi);
    EXPECT_EQ(0u, real.monitorDpi(nullptr)) << "no monitor, no DPI";
    const ScopedPhysicalPixels physical(real.resolve());
    const HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const UINT dpi = real.monitorDpi(monitor);
    if (dpi == 0) GTEST_SKIP() << "this system has no GetDpiForMonitor";
    const HDC screen = GetDC(nullptr);
    const int logPixels = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(static_cast<UINT>(logPixels), dpi);
}

}  // namespace
