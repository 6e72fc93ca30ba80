// The geometry of regions in a fixed frame: stretched or letterboxed, clipped
// to the desktop; and the followed region's paths with its dead zone.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <string>
#include <vector>

#include "grabber/follow_region.h"
#include "grabber/region_fit.h"

namespace {

// Checks the region arithmetic by tables alone, with no window or screen involved. FitInFrame,
// PlanFrame and AlignOutwards are called once per case, and rectangles are compared as text so
// that a failure shows all four edges. FollowPointer depends on its own last result, so the path
// tests feed each region back in as the previous one, and a null previous region means a first
// placement centred on the pointer.
std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

const RECT kDesktop = {0, 0, 1280, 720};

TEST(RegionFit, LetterboxKeepsTheAspectCentred) {
    struct Case {
        LONG rw, rh, fw, fh;
        RegionFit fit;
        RECT expected;
    };
    // 1024x768 in 1280x720 is limited by height: 720 * 1024 / 768 = 960 columns, with 160 left on
    // either side. 1280x720 in 640x480 is limited by width: 360 rows, with 60 above and below. For
    // 10000x1 the height would round to 0 and is raised to 1, centred at row 17.
    const Case cases[] = {
        {1280, 720, 640, 360, RegionFit::Letterbox, {0, 0, 640, 360}},      // same aspect
        {1024, 768, 1280, 720, RegionFit::Letterbox, {160, 0, 1120, 720}},  // pillarbox
        {1280, 720, 640, 480, RegionFit::Letterbox, {0, 60, 640, 420}},     // letterbox
        {1024, 768, 1280, 720, RegionFit::Stretch, {0, 0, 1280, 720}},
        {10000, 1, 64, 36, RegionFit::Letterbox, {0, 17, 64, 18}},  // never thinner than 1
        {0, 0, 64, 36, RegionFit::Letterbox, {0, 0, 64, 36}},       // no region: whole frame
    };
    for (const Case& c : cases) {
        const RECT got = FitInFrame(c.rw, c.rh, c.fw, c.fh, c.fit);
        EXPECT_EQ(Text(c.expected), Text(got))
            << c.rw << "x" << c.rh << " in " << c.fw << "x" << c.fh;
    }
}

TEST(RegionFit, PlansClipTheRegionToTheDesktopAndMapTheRest) {
    struct Case {
        const char* what;
        RECT region, desktop;
        LONG fw, fh;
        RegionFit fit;
        bool black;
        // The source is in desktop coordinates and the placement in frame coordinates. Both stay
        // empty in the black cases, where they are not compared.
        RECT source, placed;
    };
    // The whole region is fitted first and then clipped, so the visible part keeps its place and
    // scale. The region from -100,-50 is 400x200 in an 800x400 frame; its first 100 columns and 50
    // rows are off the desktop, so the picture starts at 200,100. On the shrunken desktop 1024 of
    // 1280 columns remain and are not enlarged to fill the frame. The extreme edges have a width
    // that does not fit in a LONG, and must give black.
    const Case cases[] = {
        {"inside, same size",
         {100, 100, 420, 280},
         kDesktop,
         320,
         180,
         RegionFit::Stretch,
         false,
         {100, 100, 420, 280},
         {0, 0, 320, 180}},
        {"right half off the desktop",
         {960, 0, 1600, 360},
         kDesktop,
         640,
         360,
         RegionFit::Stretch,
         false,
         {960, 0, 1280, 360},
         {0, 0, 320, 360}},
        {"off the top-left, scaled by 2",
         {-100, -50, 300, 150},
         kDesktop,
         800,
         400,
         RegionFit::Stretch,
         false,
         {0, 0, 300, 150},
         {200, 100, 800, 400}},
        {"desktop shrank under a monitor region, letterboxed",
         {0, 0, 1280, 720},
         {0, 0, 1024, 768},
         1280,
         720,
         RegionFit::Letterbox,
         false,
         {0, 0, 1024, 720},
         {0, 0, 1024, 720}},
        {"monitor of another aspect",
         {0, 0, 1024, 768},
         {0, 0, 1024, 768},
         1280,
         720,
         RegionFit::Letterbox,
         false,
         {0, 0, 1024, 768},
         {160, 0, 1120, 720}},
        {"wholly off the desktop",
         {2000, 0, 2320, 180},
         kDesktop,
         320,
         180,
         RegionFit::Stretch,
         true,
         {},
         {}},
        {"empty region", {10, 10, 10, 50}, kDesktop, 320, 180, RegionFit::Stretch, true, {}, {}},
        {"inverted region", {50, 50, 10, 10}, kDesktop, 320, 180, RegionFit::Stretch, true, {}, {}},
        {"no frame", {0, 0, 100, 100}, kDesktop, 0, 180, RegionFit::Stretch, true, {}, {}},
        {"extreme edges",
         {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX},
         kDesktop,
         320,
         180,
         RegionFit::Stretch,
         true,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FramePlan plan = PlanFrame(c.region, c.desktop, c.fw, c.fh, c.fit);
        EXPECT_EQ(c.black, plan.black);
        // A wrong black flag has already been recorded above, and the rectangles would add only
        // noise.
        if (c.black || plan.black) continue;
        EXPECT_EQ(Text(c.source), Text(plan.source));
        EXPECT_EQ(Text(c.placed), Text(plan.placed));
    }
}

// The YUV layouts place whole chroma pairs: edges move outwards, never past
// the frame.
TEST(RegionFit, AlignedPlacementsGrowOutwardsWithinTheFrame) {
    struct Case {
        const char* what;
        RECT placed;
        LONG xStep, yStep;
        RECT aligned;
    };
    // Left and top round down to a multiple of the step, right and bottom round up: 35 to 285
    // becomes 34 to 286. The frame here is 320x186, so a bottom of 187 rounds up to 188 and is
    // then cut to 186.
    const Case cases[] = {
        {"already aligned", {80, 0, 240, 180}, 2, 2, {80, 0, 240, 180}},
        {"odd columns", {35, 0, 285, 180}, 2, 2, {34, 0, 286, 180}},
        {"odd rows, 4:2:0", {0, 3, 320, 183}, 2, 2, {0, 2, 320, 184}},
        {"odd rows, 4:2:2 keeps them", {0, 3, 320, 183}, 2, 1, {0, 3, 320, 183}},
        {"one pixel grows to a pair", {7, 7, 8, 8}, 2, 2, {6, 6, 8, 8}},
        {"past the frame is cut", {-1, -3, 323, 187}, 2, 2, {0, 0, 320, 186}},
        {"a step below one is one", {3, 5, 7, 9}, 0, -2, {3, 5, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(c.aligned), Text(AlignOutwards(c.placed, c.xStep, c.yStep, 320, 186)));
    }
}

// Pointer paths and the regions they give, frame by frame.
TEST(FollowRegion, PathsMoveOnlyAtTheDeadZoneAndStayOnTheDesktop) {
    const FollowGeometry g = {320, 180, 40};
    struct Step {
        POINT pointer;
        LONG left, top;
    };
    struct Path {
        const char* what;
        std::vector<Step> steps;
    };
    // From 640,360 the region starts at 480,270, and the pointer may roam over 520 to 759 and 310
    // to 409 without moving it. At 760 it is one pixel out, so left becomes 481. Leaving by the
    // other sides puts the edge 40 pixels before the pointer: 500,300 gives 460,260. Clamping to
    // the desktop comes last.
    const Path paths[] = {
        {"starts centred on the pointer", {{{640, 360}, 480, 270}}},
        {"moves inside the zone: stays",
         {{{640, 360}, 480, 270},
          {{700, 400}, 480, 270},
          {{520, 310}, 480, 270},
          {{759, 409}, 480, 270}}},
        {"past the right zone: follows by the overshoot",
         {{{640, 360}, 480, 270},
          {{760, 360}, 481, 270},
          {{800, 360}, 521, 270},
          {{790, 360}, 521, 270}}},
        {"past the left and top zones",
         {{{640, 360}, 480, 270}, {{500, 300}, 460, 260}, {{470, 280}, 430, 240}}},
        {"clamped at the desktop's corners",
         {{{10, 10}, 0, 0}, {{1275, 715}, 960, 540}, {{0, 719}, 0, 540}}},
        {"a jump far away", {{{640, 360}, 480, 270}, {{1200, 100}, 921, 60}}},
    };
    const RECT desktop = {0, 0, 1280, 720};
    for (const Path& p : paths) {
        SCOPED_TRACE(p.what);
        RECT region = {};
        bool have = false;
        int i = 0;
        for (const Step& s : p.steps) {
            // The first step has no earlier region and is centred; later ones move the region from
            // where the last step left it.
            region = FollowPointer(g, have ? &region : nullptr, s.pointer, desktop);
            have = true;
            EXPECT_EQ(s.left, region.left) << "step " << i;
            EXPECT_EQ(s.top, region.top) << "step " << i;
            // The size must hold even where the region is pushed back at the desktop's edge.
            EXPECT_EQ(320, region.right - region.left);
            EXPECT_EQ(180, region.bottom - region.top);
            ++i;
        }
    }
}

// A pointer trembling across the zone's edge moves the region once, then not
// back: the region never reverses unless the pointer crosses the far zone.
TEST(FollowRegion, NoBackAndForthAtTheZonesEdge) {
    const FollowGeometry g = {320, 180, 40};
    const RECT desktop = {0, 0, 1280, 720};
    RECT region = FollowPointer(g, nullptr, {640, 360}, desktop);
    int moves = 0;
    LONG last = region.left;
    for (int i = 0; i < 50; ++i) {
        // 759 is the last column inside the zone. 762 moves left from 480 to 483, which shifts the
        // zone to 523 to 762, so both positions now lie inside and nothing moves again.
        const LONG x = 759 + (i % 2) * 3;  // 759, 762, 759, ...
        region = FollowPointer(g, &region, {x, 360}, desktop);
        if (region.left != last) ++moves;
        EXPECT_GE(region.left, last) << "the region went back at step " << i;
        last = region.left;
    }
    EXPECT_EQ(1, moves);
}

TEST(FollowRegion, OddInputsStayWellFormed) {
    struct Case {
        const char* what;
        FollowGeometry g;
        RECT desktop;
        POINT pointer;
        RECT expected;
    };
    // A region larger than the desktop cannot satisfy both edges, and the top-left one wins. The
    // left monitor's case centres at -1430 and is clamped to -1280, not to 0. With the pointer at
    // LONG_MAX, adding to it would overflow a LONG, yet the region must land at the right edge.
    const Case cases[] = {
        {"region larger than the desktop: its top-left",
         {2000, 1000, 40},
         {0, 0, 1280, 720},
         {600, 300},
         {0, 0, 2000, 1000}},
        {"dead zone over half the size is cut",
         {100, 100, 500},
         {0, 0, 1280, 720},
         {50, 50},
         {0, 0, 100, 100}},
        {"desktop left of the origin",
         {320, 180, 40},
         {-1280, 0, 1280, 720},
         {-1270, 10},
         {-1280, 0, -960, 180}},
        {"pointer far outside",
         {320, 180, 40},
         {0, 0, 1280, 720},
         {LONG_MAX, LONG_MIN},
         {960, 0, 1280, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is a first placement, so the results come from centring and clamping alone.
        const RECT got = FollowPointer(c.g, nullptr, c.pointer, c.desktop);
        EXPECT_EQ(Text(c.expected), Text(got));
    }
}

}  // namespace
