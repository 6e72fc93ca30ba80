// The device's pointer-following region on a 16-bit desktop, where the grab
// takes the DirectDraw route: a region that moves keeps its grabber and its
// surfaces (the pointer's icons too), and every frame shows the desktop where
// the region now lies.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device_helpers.h"
#include "fake_mouse.h"
#include "grabber/follow_region.h"
#include "grabber/region_grabber.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "surface_counting_directdraw.h"
#include "test_grabbers.h"

namespace {

// Drives one RegionGrabber through five pointer positions and grabs a frame at each. Every frame
// must come by the DirectDraw route, and from the second one on the inner grabber, its frame
// surface and the count of icon surfaces must equal those remembered from the frame before. The
// pixels are then sampled against the pattern window at the place the plan reports, which shows
// that the reused objects read from the new position.
const RECT kScreen = {0, 0, 1280, 720};

// Colours whose channels are 0 or 255 survive a 5-6-5 desktop unchanged.
std::vector<ColourBlock> PureBlocks() {
    const COLORREF colours[8] = {RGB(255, 0, 0),     RGB(0, 255, 0),   RGB(0, 0, 255),
                                 RGB(255, 255, 0),   RGB(0, 255, 255), RGB(255, 0, 255),
                                 RGB(255, 255, 255), RGB(0, 0, 0)};
    std::vector<ColourBlock> blocks;
    // Four columns by two rows. Block 5 is column 1, row 1: 320,360 to 640,720.
    for (int i = 0; i < 8; ++i)
        blocks.push_back(
            {{1280 * (i % 4) / 4, 720 * (i / 4) / 2, 1280 * (i % 4 + 1) / 4, 720 * (i / 4 + 1) / 2},
             colours[i]});
    return blocks;
}

TEST(FollowCaptureDirectDraw, AMovingRegionKeepsItsGrabberAndSurfaces) {
    PatternWindow pattern(kScreen, RGB(0, 0, 0), PureBlocks());
    ASSERT_TRUE(pattern.IsShown());
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    FakeMouse mouse;
    // A new inner grabber would make its pointer's icon surfaces again.
    SurfaceCountingDirectDraw counter;
    // Held by pointer so that the test decides when the grabber is destroyed, after the counter's
    // list is cleared at the end.
    std::unique_ptr<RegionGrabber> owned(
        new RegionGrabber(TestGrabbers(), {MEDIASUBTYPE_RGB32, 320, 180, true, true, false},
                          MakeFollowRegion({320, 180, 40}, mouse.Input())));
    RegionGrabber& grabber = *owned;
    int iconCreations = -1;
    // Even the short step from 700,400 to 720,420 lies beyond the dead zone: the region goes from
    // 421,261 to 441,281. The last point moves it sideways only, from 960,540 to 260,540.
    const POINT pointers[] = {{200, 200}, {700, 400}, {720, 420}, {1279, 719}, {300, 600}};
    const ScreenGrabber* inner = nullptr;
    IDirectDrawSurface* surface = nullptr;
    // Starts empty, so the first region counts as a move and five pointers give five moves.
    RECT last = {};
    int moves = 0;
    for (const POINT& p : pointers) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        mouse.pointer = p;
        // The filler is not a pattern colour, so a sampled pixel the grab left unwritten counts as
        // wrong.
        std::vector<BYTE> frame(320 * 4 * 180, 0xCD);
        grabber.GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
        ASSERT_NE(nullptr, grabber.Inner());
        ASSERT_EQ(ReadRoute::DirectDraw, grabber.Inner()->GetReadRoute());
        const RECT source = grabber.LastPlan().source;
        ASSERT_EQ(320, source.right - source.left);
        ASSERT_TRUE(grabber.Inner()->GetIconsLoaded());
        if (inner) {
            EXPECT_EQ(inner, grabber.Inner()) << "moved, not made anew";
            EXPECT_EQ(surface, grabber.Inner()->GetFrameSurface()) << "the same frame surface";
            EXPECT_EQ(iconCreations, counter.iconCreations) << "no surface made again";
        }
        iconCreations = counter.iconCreations;
        inner = grabber.Inner();
        surface = grabber.Inner()->GetFrameSurface();
        int compared = 0, wrong = 0;
        std::string first;
        for (LONG y = 2; y < 180; y += 9) {
            for (LONG x = 2; x < 320; x += 11) {
                const LONG dx = source.left + x, dy = source.top + y;
                if (pattern.DistanceToEdge(dx, dy) < 2) continue;
                // The pointer is drawn into these frames, so samples within 48 pixels of it both
                // ways say nothing about the desktop.
                if (std::abs(dx - p.x) < 48 && std::abs(dy - p.y) < 48) continue;  // the arrow
                ++compared;
                const DWORD got = PixelAt(frame.data(), 320, 180, 32, x, y);
                const DWORD want = Rgb(pattern.ColourAt(dx, dy));
                // The count grows only on a mismatch, and only the first one is named, which keeps
                // a wholly wrong frame to one short message.
                if (got != want && ++wrong == 1)
                    first = std::to_string(x) + "," + std::to_string(y);
            }
        }
        // Guards against a pass in which the skips above left almost nothing to compare; the grid
        // has 580 points before them.
        EXPECT_GT(compared, 200);
        EXPECT_EQ(0, wrong) << "first at " << first;
        if (!EqualRect(&last, &source)) ++moves;
        last = source;
    }
    EXPECT_EQ(5, moves) << "every pointer moved the region";
    counter.created.clear();  // before the table lets the objects go
    owned.reset();
}

}  // namespace
