// The cursor on a 16-bit desktop (Xvfb at depth 16), where pure blue is not 0xFF:
// the overlay keys its images on the surface format's own blue, so the arrow shows
// and its background does not, in 16-bit frame surfaces and in the 24-bit ones of
// the multi-monitor RGB24 path.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame_pixels.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

// Channels of 0 and 255 survive 5-6-5 unchanged.
const COLORREF kBackground = RGB(255, 255, 0);
constexpr DWORD kBackgroundRgb = 0xFFFF00;
const RECT kSource = {200, 150, 520, 390};
constexpr LONG kW = 320, kH = 240;
const POINT kPointer = {330, 260};

std::string Hex(DWORD rgb) {
    char text[16];
    std::snprintf(text, sizeof(text), "%06lX", static_cast<unsigned long>(rgb));
    return text;
}

// Within the precision of 5-6-5 (a channel may lose its lowest 3 bits).
bool Close(DWORD a, DWORD b) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 8) return false;
    }
    return true;
}

struct DepthCase {
    const char* name;
    bool rgb24;
    bool multiMonitor;
};

class CursorOnDepth16 : public ::testing::TestWithParam<DepthCase> {};

TEST_P(CursorOnDepth16, ArrowShowsItsBackgroundDoesNot) {
    const DepthCase& c = GetParam();
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    ASSERT_TRUE(icons.Slot(0).Valid());
    PatternWindow window(kSource, kBackground, {});
    ASSERT_TRUE(window.IsShown()) << "the pattern never appeared on the screen";
    ASSERT_TRUE(SetCursorPos(kPointer.x, kPointer.y));

    ScreenGrabber g(TestGrabbers(), 0, 0);
    g.SetMultiMonitor(c.multiMonitor);
    g.SetDrawCursor(true);
    g.SetHold(false);
    g.SetSourceRect(kSource);
    g.SetDestRect({0, 0, kW, kH});
    g.SelectDisplay(c.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
    std::vector<BYTE> bytes(static_cast<size_t>(FrameStride(kW, c.rgb24) * kH));
    g.GrabFrame(bytes.data(), static_cast<LONG>(bytes.size()));
    SetCursorPos(0, 0);
    ASSERT_TRUE(g.GetIconsLoaded()) << "no icon surfaces on a 16-bit desktop";

    const IconImage& arrow = icons.Slot(0);
    const LONG ox = kPointer.x - kSource.left - 16, oy = kPointer.y - kSource.top - 13;
    int wrong = 0, arrowPixels = 0;
    std::string first;
    for (LONG y = 0; y < kH; ++y) {
        for (LONG x = 0; x < kW; ++x) {
            const int64_t offset = FramePixelOffset(kW, kH, c.rgb24, x, y);
            const DWORD seen =
                DWORD{bytes[offset + 2]} << 16 | DWORD{bytes[offset + 1]} << 8 | bytes[offset];
            const LONG ix = x - ox, iy = y - oy;
            DWORD expected = kBackgroundRgb;
            if (ix >= 0 && ix < 32 && iy >= 0 && iy < 32 && arrow.At(ix, iy) != kIconKey) {
                expected = arrow.At(ix, iy);
                ++arrowPixels;
            }
            if (!Close(seen, expected) && ++wrong <= 5) {
                first += " (" + std::to_string(x) + "," + std::to_string(y) + "): saw " +
                         Hex(seen) + " expected " + Hex(expected) + ";";
            }
        }
    }
    EXPECT_GT(arrowPixels, 0);
    EXPECT_EQ(wrong, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CursorOnDepth16,
    ::testing::Values(DepthCase{"Rgb24Dc", true, false}, DepthCase{"Rgb32Dc", false, false},
                      DepthCase{"Rgb24Lock", true, true}, DepthCase{"Rgb32Lock", false, true}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

}  // namespace
