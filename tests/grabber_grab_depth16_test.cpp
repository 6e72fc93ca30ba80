// Grabs from a 16-bit desktop (Xvfb at depth 16): every path delivers the picture,
// converted from 5-6-5, and stays inside the buffer.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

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
    ASSERT_EQ(depth, 16) << "the display is not at depth 16";

    const RECT source = {60, 40, 381, 241};  // 321 wide: padded RGB24 rows
    const LONG w = 321, h = 201;
    PatternWindow window(source, RGB(0, 0, 0), PureBlocks(w, h));
    ASSERT_TRUE(window.IsShown());

    ScreenGrabber g(TestGrabbers(), 0, 0);
    g.SetMultiMonitor(c.multiMonitor);
    g.SetHold(false);
    g.SetSourceRect(source);
    g.SetDestRect({0, 0, w, h});
    g.SelectDisplay(c.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
    ASSERT_NE(g.GetPrimarySurface(), nullptr);

    const int64_t stride = FrameStride(w, c.rgb24);
    const size_t size = static_cast<size_t>(stride * h);
    std::vector<BYTE> buffer(size + 64, 0);
    g.GrabFrame(buffer.data(), static_cast<LONG>(size));
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "beyond the size";

    int matches = 0, black = 0, other = 0;
    char first[96] = "";
    for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
            const int64_t at = FramePixelOffset(w, h, c.rgb24, x, y);
            const COLORREF seen = RGB(buffer[at + 2], buffer[at + 1], buffer[at]);
            const COLORREF expected = window.ColourAt(source.left + x, source.top + y);
            if (seen == expected) ++matches;
            if (seen == 0) ++black;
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

}  // namespace
