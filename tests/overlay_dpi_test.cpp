// The cursor drawn at the size of the pointer's monitor: the monitor's DPI comes
// through the platform seam, and above 96 a real frame holds the system's own
// cursor image of that size exactly as the system renders it, its hot spot on
// the pointer, on both read routes, and rings drawn at that scale; at 96 (or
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

#include "common/unique_resource.h"
#include "fake_mouse.h"
#include "frame_dump.h"
#include "frame_pixels.h"
#include "grabber/dpi_awareness.h"
#include "grabber/frame_layout.h"
#include "grabber/overlay_images.h"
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
        // The arrow shown, whatever an earlier program on this desktop left: the
        // window's class cursor is set only when its messages are pumped.
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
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

// The side the system gives its cursor at a DPI, asked of the system itself.
LONG SystemMetricCursorSize(UINT dpi) {
    using ForDpi = int(WINAPI*)(int, UINT);
    const auto forDpi = reinterpret_cast<ForDpi>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
    return forDpi ? forDpi(SM_CXCURSOR, dpi) : 0;
}

// The frame the system's own rendering gives: the background, and over it the
// system's cursor `id` loaded at its size for dpi, drawn by DrawIconEx at that
// size times the output scale with its hot spot on the pointer.
Frame SystemRendering(LPCWSTR id, UINT dpi, LONG w, LONG h) {
    Frame frame = {w, h, std::vector<BYTE>(static_cast<size_t>(w) * 4 * h, 0)};
    const LONG size = SystemMetricCursorSize(dpi);
    const HCURSOR cursor =
        static_cast<HCURSOR>(LoadImageW(nullptr, id, IMAGE_CURSOR, size, size, LR_DEFAULTCOLOR));
    ICONINFO info = {};
    if (size <= 0 || !cursor || !GetIconInfo(cursor, &info)) return frame;
    const UniqueBitmap mask(info.hbmMask), colour(info.hbmColor);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const UniqueDC dc(CreateCompatibleDC(nullptr));
    const UniqueBitmap dib(CreateDIBSection(dc.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    const ScopedSelectObject selected(dc.get(), dib.get());
    auto* pixels = static_cast<DWORD*>(bits);
    for (LONG i = 0; i < w * h; ++i) pixels[i] = kBackgroundRgb;
    const double sx = double(w) / kSourceW, sy = double(h) / kSourceH;
    const LONG x = static_cast<LONG>(
        std::floor((kPointer.x - kSource.left - static_cast<LONG>(info.xHotspot)) * sx));
    const LONG y = static_cast<LONG>(
        std::floor((kPointer.y - kSource.top - static_cast<LONG>(info.yHotspot)) * sy));
    DrawIconEx(dc.get(), x, y, cursor, std::lround(size * sx), std::lround(size * sy), 0, nullptr,
               DI_NORMAL);
    GdiFlush();
    DestroyCursor(cursor);
    // Into the frame's layout: top-down rows of B, G, R, X.
    for (LONG r = 0; r < h; ++r)
        for (LONG c = 0; c < w; ++c) {
            const DWORD p = pixels[r * w + c];
            const int64_t offset = FramePixelOffset(w, h, false, c, r);
            frame.bytes[offset] = BYTE(p);
            frame.bytes[offset + 1] = BYTE(p >> 8);
            frame.bytes[offset + 2] = BYTE(p >> 16);
        }
    return frame;
}

// Pixels of two frames that differ, away from the frame's edge (a stretched
// desktop may be filtered with what lies outside the window there).
std::string Differences(const Frame& got, const Frame& want, int* count) {
    std::string first;
    *count = 0;
    for (LONG y = 2; y < got.height - 2; ++y)
        for (LONG x = 2; x < got.width - 2; ++x)
            if (got.At(x, y) != want.At(x, y) && ++*count <= 4)
                first += " (" + std::to_string(x) + "," + std::to_string(y) + ") " +
                         std::to_string(got.At(x, y)) + " not " + std::to_string(want.At(x, y));
    return first;
}

// Above 100 % the cursor is the system's own image of the size the system
// gives it at that DPI, pixel for pixel, its hot spot on the pointer; in a
// scaled frame that image drawn at the frame's scale. Not the 32-pixel arrow
// stretched: its edges stay sharp.
TEST_P(CursorAtMonitorDpi, TheSystemsCursorAtTheMonitorsSize) {
    const DpiCase& c = GetParam();
    if (SystemMetricCursorSize(c.dpi) <= 0) GTEST_SKIP() << "no GetSystemMetricsForDpi";
    const Frame frame = Grab(c);
    const Frame want = SystemRendering(MAKEINTRESOURCEW(32512), c.dpi, c.destWidth, c.destHeight);
    DumpFrame(std::string("cursor-") + c.name, frame.bytes, frame.width, frame.height, true);
    int count = 0;
    const std::string first = Differences(frame, want, &count);
    EXPECT_EQ(0, count) << "pixels unlike the system's rendering:" << first;
    int cursorPixels = 0;
    for (LONG y = 0; y < want.height; ++y)
        for (LONG x = 0; x < want.width; ++x) cursorPixels += want.At(x, y) != kBackgroundRgb;
    EXPECT_GT(cursorPixels, 100) << "the fixture shows no cursor";
}

// The cursor shown now, whatever its shape, and the arrow when none is shown.
TEST_F(CursorAtMonitorDpi, TheCursorShownNowOrTheArrow) {
    if (SystemMetricCursorSize(144) <= 0) GTEST_SKIP() << "no GetSystemMetricsForDpi";
    struct Case {
        const char* name;
        LPCWSTR shown;  // null: no cursor shown
        LPCWSTR drawn;
    };
    const Case cases[] = {{"an I-beam", MAKEINTRESOURCEW(32513), MAKEINTRESOURCEW(32513)},
                          {"a cross", MAKEINTRESOURCEW(32515), MAKEINTRESOURCEW(32515)},
                          {"none", nullptr, MAKEINTRESOURCEW(32512)}};
    const DpiCase at144 = {"", ReadRoute::ScreenDc, false, 144, 1.5, kSourceW, kSourceH};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Wine's GetCursorInfo names no cursor: the shown one is staged.
        FakeMouse mouse;
        mouse.pointer = kPointer;
        mouse.cursor = k.shown ? LoadCursorW(nullptr, k.shown) : nullptr;
        const Frame frame = Grab(at144);
        DumpFrame(std::string("cursor-shown-") + k.name, frame.bytes, frame.width, frame.height,
                  true);
        int count = 0;
        const std::string first =
            Differences(frame, SystemRendering(k.drawn, 144, kSourceW, kSourceH), &count);
        EXPECT_EQ(0, count) << first;
    }
}

// The ring drawn at a scale follows the icons' rule: at 100 % it is each ring
// icon exactly, and at 200 % twice the size with a line two pixels wide.
TEST_F(CursorAtMonitorDpi, RingsDrawnAtAScaleAreTheIconsRings) {
    const SIZE sizes[5] = {{4, 4}, {10, 10}, {17, 16}, {24, 24}, {32, 32}};
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE("ring " + std::to_string(step));
        const IconImage& icon = m_icons.Slot(step);
        ASSERT_TRUE(icon.Valid());
        // The icon's ring is centred on image point (16, 16), as the pointer.
        const ScaledRing ring = MakeScaledRing(step, 1.0, 1.0, 16.0, 16.0);
        int bad = 0;
        for (LONG y = 0; y < IconImage::kSize; ++y)
            for (LONG x = 0; x < IconImage::kSize; ++x) {
                const bool inBox = x >= ring.box.left && x < ring.box.right && y >= ring.box.top &&
                                   y < ring.box.bottom;
                const bool drawn =
                    inBox && ring.mask[size_t(y - ring.box.top) * (ring.box.right - ring.box.left) +
                                       (x - ring.box.left)];
                bad += drawn != (icon.At(x, y) == 0xFF0000);
            }
        EXPECT_EQ(0, bad) << "pixels unlike the icon's ring";

        const ScaledRing large = MakeScaledRing(step, 2.0, 2.0, 100.0, 100.0);
        const LONG w = large.box.right - large.box.left, h = large.box.bottom - large.box.top;
        EXPECT_EQ(2 * sizes[step - 1].cx, w);
        EXPECT_EQ(2 * sizes[step - 1].cy, h);
        EXPECT_NEAR(100.0, (large.box.left + large.box.right) / 2.0, 0.5);
        // Along the middle row the line is two pixels wide on each side.
        const LONG row = h / 2;
        int across = 0;
        for (LONG x = 0; x < w; ++x) across += large.mask[size_t(row) * w + x];
        EXPECT_EQ(4, across) << "the line across the middle row";
    }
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
        DumpFrame(std::string("cursor-100-") + c.name, frame.bytes, frame.width, frame.height,
                  true);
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
    // 100 % and a failing DPI call are ScaleOneIsTheUnscaledArrowExactly's.
    ::testing::Values(
        DpiCase{"ScreenDc120", ReadRoute::ScreenDc, false, 120, 1.25, 320, 240},
        DpiCase{"ScreenDc144", ReadRoute::ScreenDc, false, 144, 1.5, 320, 240},
        DpiCase{"ScreenDc192", ReadRoute::ScreenDc, false, 192, 2.0, 320, 240},
        DpiCase{"ScreenDc144Double", ReadRoute::ScreenDc, false, 144, 1.5, 640, 480},
        DpiCase{"DirectDrawLock120", ReadRoute::DirectDraw, true, 120, 1.25, 320, 240},
        DpiCase{"DirectDrawLock144", ReadRoute::DirectDraw, true, 144, 1.5, 320, 240},
        DpiCase{"DirectDrawDc192", ReadRoute::DirectDraw, false, 192, 2.0, 320, 240},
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
        DumpFrame("ring-" + std::to_string(dpi) +
                      (route == ReadRoute::ScreenDc ? "-screen-dc" : "-directdraw"),
                  frame.bytes, frame.width, frame.height, true);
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
