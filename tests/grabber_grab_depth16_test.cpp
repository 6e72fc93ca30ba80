// Grabs from a 16-bit desktop (Xvfb at depth 16): every path delivers the picture,
// converted from 5-6-5, and stays inside the buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/unique_resource.h"
#include "frame_pixels.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

// Colours whose channels are 0 or 255 survive a 5-6-5 desktop unchanged.
std::vector<ColourBlock> PureBlocks(LONG w, LONG h) {
    const COLORREF colours[8] = {RGB(255, 0, 0),     RGB(0, 255, 0),   RGB(0, 0, 255),
                                 RGB(255, 255, 0),   RGB(0, 255, 255), RGB(255, 0, 255),
                                 RGB(255, 255, 255), RGB(0, 0, 0)};
    std::vector<ColourBlock> blocks;
    for (int i = 0; i < 8; ++i) {
        // Block i sits in column i % 4 and row i / 4 of a 4 x 2 grid. Multiplying before dividing
        // makes neighbouring blocks share an edge and the last one end at w: a width of 321 gives
        // the edges 0, 80, 160, 240 and 321.
        blocks.push_back(
            {{w * (i % 4) / 4, h * (i / 4) / 2, w * (i % 4 + 1) / 4, h * (i / 4 + 1) / 2},
             colours[i]});
    }
    return blocks;
}

struct DepthCase {
    const char* name;
    bool rgb24;
    bool multiMonitor;
};

class Depth16 : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Depth16, DeliversTheConvertedPicture) {
    const DepthCase& c = GetParam();
    const int depth = GetDeviceCaps(UniqueScreenDC(GetDC(nullptr)).get(), BITSPIXEL);
    // At another depth the grabs would need no conversion from 5-6-5 and the test would pass
    // without exercising it, so it stops here.
    ASSERT_EQ(depth, 16) << "the display is not at depth 16";

    const RECT source = {60, 40, 381, 241};  // 321 wide: padded RGB24 rows
    const LONG w = 321, h = 201;
    PatternWindow window(source, RGB(0, 0, 0), PureBlocks(w, h));
    ASSERT_TRUE(window.IsShown());

    ScreenGrabber g(TestGrabbers(), 0, 0);
    g.SetMultiMonitor(c.multiMonitor);
    // A held grabber delivers black instead of a picture.
    g.SetHold(false);
    g.SetSourceRect(source);
    g.SetDestRect({0, 0, w, h});
    // Selected after the source rectangle is set, because in multi-monitor mode that rectangle
    // decides which display is used.
    g.SelectDisplay(c.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
    ASSERT_NE(g.GetPrimarySurface(), nullptr);

    const int64_t stride = FrameStride(w, c.rgb24);
    const size_t size = static_cast<size_t>(stride * h);
    // 64 zero bytes follow the size told to GrabFrame, so a nonzero byte there is an overrun. The
    // frame part starts as zeros too: a pixel that was never written reads as black and is missed
    // by matches, not counted in other.
    std::vector<BYTE> buffer(size + 64, 0);
    g.GrabFrame(buffer.data(), static_cast<LONG>(size));
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "beyond the size";

    // The counters overlap: a correct pixel of the black block adds to both matches and black, so
    // the three need not sum to w * h.
    int matches = 0, black = 0, other = 0;
    char first[96] = "";
    for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
            const int64_t at = FramePixelOffset(w, h, c.rgb24, x, y);
            const COLORREF seen = RGB(buffer[at + 2], buffer[at + 1], buffer[at]);
            // The buffer is indexed from the frame's corner but the window is asked in screen
            // coordinates, hence the source offset: frame pixel (0, 0) is screen point (60, 40).
            const COLORREF expected = window.ColourAt(source.left + x, source.top + y);
            if (seen == expected) ++matches;
            if (seen == 0) ++black;
            // The increment comes last in the condition, so it runs for wrong, non-black pixels
            // only, and the text is written for the first of them.
            if (seen != expected && seen != 0 && ++other == 1) {
                std::snprintf(first, sizeof(first), "(%ld,%ld): saw %06lX expected %06lX", x, y,
                              seen, expected);
            }
        }
    }
    EXPECT_EQ(other, 0) << "garbage, first " << first;
    EXPECT_EQ(matches, w * h) << "black pixels: " << black;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Depth16,
    ::testing::Values(DepthCase{"Rgb24Dc", true, false}, DepthCase{"Rgb32Dc", false, false},
                      DepthCase{"Rgb24Lock", true, true}, DepthCase{"Rgb32Lock", false, true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// A source reaching off the desktop, through the DirectDraw reads: the part on the
// desktop in its place, the rest black.
TEST(Depth16OffDesktop, DeliversTheVisiblePartAndBlackElsewhere) {
    const struct {
        const char* name;
        RECT source;
        LONG w, h;
        bool multiMonitor;
    } cases[] = {
        {"TopLeftDc", {-100, -80, 220, 160}, 320, 240, false},
        {"TopLeftLock", {-100, -80, 220, 160}, 320, 240, true},
        {"TopLeftScaledDc", {-100, -80, 220, 160}, 160, 120, false},
        {"TopLeftScaledLock", {-100, -80, 220, 160}, 160, 120, true},
        {"WhollyOffLock", {-500, -400, -180, -160}, 320, 240, true},
    };
    const RECT desktop = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RECT visible = {};
        // With the source wholly off the desktop there is no intersection. The pattern then goes
        // to the desktop's corner, so that a read which wrongly lands on the desktop finds colours
        // where black is expected.
        if (!IntersectRect(&visible, &c.source, &desktop)) visible = {0, 0, 64, 48};
        const LONG vw = visible.right - visible.left, vh = visible.bottom - visible.top;
        PatternWindow window(visible, RGB(0, 0, 0), PureBlocks(vw, vh));
        ASSERT_TRUE(window.IsShown());

        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetMultiMonitor(c.multiMonitor);
        g.SetHold(false);
        g.SetSourceRect(c.source);
        g.SetDestRect({0, 0, c.w, c.h});
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        const size_t size = static_cast<size_t>(FrameStride(c.w, false) * c.h);
        std::vector<BYTE> buffer(size, 0xAB);  // an earlier frame's bytes
        g.GrabFrame(buffer.data(), static_cast<LONG>(size));

        const double sx = (static_cast<double>(c.source.right) - c.source.left) / c.w;
        const double sy = (static_cast<double>(c.source.bottom) - c.source.top) / c.h;
        // A stretched picture may blend neighbouring pixels, so scaled cases ignore points near a
        // border: halving gives sx = 2 and a margin of 8 source pixels. Unscaled cases have margin
        // 0 and must match right up to the border.
        const double margin = sx != 1.0 || sy != 1.0 ? 4 * std::max(sx, sy) : 0;
        int checked = 0, wrong = 0;
        for (LONG y = 0; y < c.h; ++y) {
            for (LONG x = 0; x < c.w; ++x) {
                // The centre of the frame pixel, mapped into the source: at half size, x = 0 lies
                // at -100 + 0.5 * 2 = -99 and x = 50 at 1.
                const double px = c.source.left + (x + 0.5) * sx;
                const double py = c.source.top + (y + 0.5) * sy;
                // Positive off the desktop, zero or negative on it: the point (-99, 50) gives 99.
                const double outside = std::max(std::max(desktop.left - px, px - desktop.right),
                                                std::max(desktop.top - py, py - desktop.bottom));
                COLORREF expected = RGB(0, 0, 0);
                if (outside > 0 && outside < margin) continue;
                if (outside <= 0) {
                    const LONG dx = static_cast<LONG>(px), dy = static_cast<LONG>(py);
                    expected = window.ColourAt(dx, dy);
                    if (expected == CLR_INVALID || window.DistanceToEdge(dx, dy) < margin) continue;
                }
                const int64_t at = FramePixelOffset(c.w, c.h, false, x, y);
                const COLORREF seen = RGB(buffer[at + 2], buffer[at + 1], buffer[at]);
                ++checked;
                if (seen != expected && ++wrong <= 3) {
                    ADD_FAILURE() << "(" << x << "," << y << "): saw " << std::hex << seen
                                  << " expected " << expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << checked;
        // Guards against a pass in which the skips above left almost nothing to compare: an
        // unscaled case must check more than 38400 pixels.
        EXPECT_GT(checked, c.w * c.h / 2);
    }
}

}  // namespace
