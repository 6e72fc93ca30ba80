// Where the overlay puts the cursor image and the click ring, and the colour key it
// uses: one table of pointer positions, unscaled and scaled, checked on the
// computation alone and again on what a real grabber computed while grabbing.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <climits>
#include <memory>
#include <string>

#include "fake_mouse.h"
#include "grabber/cursor_overlay.h"
#include "grabber/screen_grabber.h"
#include "module_icons.h"
#include "test_grabbers.h"

namespace {

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

constexpr RECT kFull = {0, 0, 32, 32};
constexpr RECT kNone = {0, 0, 0, 0};

struct PlacementCase {
    const char* name;
    RECT source;
    RECT dest;
    POINT pointer;  // desktop coordinates
    bool draw;
    LONG cursorX, cursorY;  // m_cursorX, m_cursorY afterwards
    RECT imagePart;         // s
    RECT frameRect;         // d (scaled frames only)
};

const RECT k1080 = {0, 0, 1920, 1080};
const RECT kHalf = {0, 0, 960, 540};
const RECT kOffset = {100, 50, 1380, 770};  // 1280 x 720 at (100, 50)
const RECT kOffsetFrame = {0, 0, 1280, 720};

const PlacementCase kPlacements[] = {
    // Unscaled: the image's corner at the pointer minus (16, 16), copied 3 rows lower.
    {"Middle", k1080, k1080, {100, 200}, true, 84, 184, kFull, kNone},
    {"NearTopLeft", k1080, k1080, {5, 5}, true, 0, 0, {11, 11, 32, 32}, kNone},
    {"NearBottomRight", k1080, k1080, {1910, 1075}, true, 1894, 1059, {0, 0, 26, 18}, kNone},
    {"LeftOfFrame", k1080, k1080, {-40, 500}, false, -56, 484, kFull, kNone},
    {"LastColumnLeftVisible", k1080, k1080, {-15, 500}, true, 0, 484, {31, 0, 32, 32}, kNone},
    {"OneColumnTooFarLeft", k1080, k1080, {-16, 500}, false, -32, 484, kFull, kNone},
    {"LastRowTopVisible", k1080, k1080, {500, -15}, true, 484, 0, {0, 31, 32, 32}, kNone},
    {"OneRowTooFarUp", k1080, k1080, {500, -16}, false, 484, -32, kFull, kNone},
    // Relative to a source that does not start at the desktop's corner.
    {"OffsetSourceMiddle", kOffset, kOffsetFrame, {600, 400}, true, 484, 334, kFull, kNone},
    {"OffsetSourceLastColumn",
     kOffset,
     kOffsetFrame,
     {1395, 400},
     true,
     1279,
     334,
     {0, 0, 1, 32},
     kNone},
    {"OffsetSourceRightOfFrame",
     kOffset,
     kOffsetFrame,
     {1396, 400},
     false,
     1280,
     334,
     kFull,
     kNone},
    {"OffsetSourceLastRow",
     kOffset,
     kOffsetFrame,
     {600, 782},
     true,
     484,
     716,
     {0, 0, 32, 1},
     kNone},
    {"OffsetSourceBelowFrame", kOffset, kOffsetFrame, {600, 783}, false, 484, 717, kFull, kNone},
    // Narrower than the image and clipped at both sides: the right edge of the part
    // drawn counts from its left edge (frame columns 0..19 show image columns 11..30).
    {"FrameNarrowerThanImage",
     {0, 0, 20, 40},
     {0, 0, 20, 40},
     {5, 20},
     true,
     0,
     4,
     {11, 0, 31, 32},
     kNone},
    // Scaled: the corner (16, 13) before the pointer, scaled and truncated toward 0.
    {"HalfMiddle", k1080, kHalf, {100, 200}, true, 42, 93, kFull, {42, 93, 58, 109}},
    {"HalfNearTopLeft", k1080, kHalf, {4, 4}, true, -6, -4, {12, 8, 32, 32}, {0, 0, 10, 12}},
    {"HalfNearRightEdge",
     k1080,
     kHalf,
     {1915, 300},
     true,
     949,
     143,
     {0, 0, 22, 32},
     {949, 143, 960, 159}},
    {"HalfLeftOfFrame", k1080, kHalf, {-100, 500}, false, -58, 243, kFull, kNone},
    {"DoubleMiddle",
     {0, 0, 320, 240},
     {0, 0, 640, 480},
     {100, 100},
     true,
     168,
     174,
     kFull,
     {168, 174, 232, 238}},
    {"DoubleNearBottomRight",
     {0, 0, 320, 240},
     {0, 0, 640, 480},
     {318, 238},
     true,
     604,
     450,
     {0, 0, 18, 15},
     {604, 450, 640, 480}},
    // 1280 / 1366 and 720 / 768: -5.6 and -2.8 truncate to -5 and -2, not -6 and -3.
    {"UnevenTruncatesTowardZero",
     {0, 0, 1366, 768},
     {0, 0, 1280, 720},
     {10, 10},
     true,
     -5,
     -2,
     {5, 2, 32, 32},
     {0, 0, 24, 28}},
    {"HalfFrameNarrowerThanImage",
     {0, 0, 16, 40},
     {0, 0, 8, 20},
     {5, 20},
     true,
     -5,
     3,
     {10, 0, 26, 32},
     {0, 3, 8, 19}},
    // Degenerate scales: a zero factor divides nothing; an empty source has no frame.
    {"ZeroWidthDestination",
     {0, 0, 640, 480},
     {0, 0, 0, 480},
     {100, 100},
     false,
     0,
     87,
     kFull,
     kNone},
    {"EmptySource", {0, 0, 0, 0}, {0, 0, 640, 480}, {100, 100}, false, 84, 87, kFull, kNone},
    // Edges far apart: the arithmetic must not wrap into a drawable position.
    {"PointerBeyondThe32BitRange",
     {LONG_MIN, 0, LONG_MAX, 100},
     {LONG_MIN, 0, LONG_MAX, 100},
     {100, 50},
     false,
     LONG_MAX,
     34,
     kFull,
     kNone},
};

class CursorPlacementTable : public ::testing::TestWithParam<PlacementCase> {
protected:
    static bool Scaled(const PlacementCase& c) {
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetSourceRect(c.source);
        g.SetDestRect(c.dest);
        return g.IsScaled();
    }
    static void ScaleOf(const PlacementCase& c, double* sx, double* sy) {
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetSourceRect(c.source);
        g.SetDestRect(c.dest);
        *sx = g.GetScaleX();
        *sy = g.GetScaleY();
    }
};

TEST_P(CursorPlacementTable, ComputesTheImagePartAndItsPlace) {
    const PlacementCase& c = GetParam();
    double sx, sy;
    ScaleOf(c, &sx, &sy);
    const bool scaled = Scaled(c);
    const CursorPlacement p = PlaceCursor(c.source, scaled, sx, sy, c.pointer);
    EXPECT_EQ(p.draw, c.draw);
    EXPECT_EQ(p.cursorX, c.cursorX);
    EXPECT_EQ(p.cursorY, c.cursorY);
    if (!c.draw) return;
    EXPECT_EQ(Describe(p.source), Describe(c.imagePart));
    if (scaled) {
        EXPECT_EQ(Describe(p.dest), Describe(c.frameRect));
    }
}

// The same table through a grabber that grabs a real frame: the position it keeps is
// the computed one, and the button is polled exactly when the image is drawn.
TEST_P(CursorPlacementTable, GrabberDrawsThereAndPollsOnlyWhenDrawn) {
    const PlacementCase& c = GetParam();
    const int64_t dw = int64_t{c.dest.right} - c.dest.left;
    const int64_t dh = int64_t{c.dest.bottom} - c.dest.top;
    if (dw <= 0 || dh <= 0 || dw > 4096 || dh > 4096) {
        GTEST_SKIP() << "no frame surface for a destination of " << dw << " x " << dh;
    }
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    FakeMouse mouse;
    mouse.pointer = c.pointer;
    ScreenGrabber g(TestGrabbers(), 0, 0);
    g.SetMultiMonitor(false);
    g.SetDrawCursor(true);
    g.SetShowClicks(true);
    g.SetHold(false);
    g.SetSourceRect(c.source);
    g.SetDestRect(c.dest);
    g.SetReadRoute(ReadRoute::DirectDraw);
    g.SelectDisplay(MEDIASUBTYPE_RGB32);
    ASSERT_NE(g.GetPrimarySurface(), nullptr);
    std::vector<BYTE> buffer(static_cast<size_t>(dw * dh * 4));
    g.GrabFrame(buffer.data(), static_cast<LONG>(buffer.size()));
    ASSERT_TRUE(g.GetIconsLoaded());
    const OverlayState state = g.GetOverlayState();
    EXPECT_EQ(state.cursorX, c.cursorX);
    EXPECT_EQ(state.cursorY, c.cursorY);
    EXPECT_EQ(mouse.LeftPolls(), c.draw ? 1 : 0) << "polls of the left button";
}

INSTANTIATE_TEST_SUITE_P(Pointers, CursorPlacementTable, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ScaledClickPlacement, RingSitsThreeRowsAboveTheCursorImage) {
    const struct {
        RECT cursor;
        RECT ring;
    } cases[] = {
        {{42, 93, 58, 109}, {42, 90, 58, 106}},
        {{0, 2, 10, 14}, {0, 0, 10, 11}},  // top -1 held at 0
        {{0, 0, 10, 12}, {0, 0, 10, 9}},   // top -3 held at 0
        {{604, 450, 640, 480}, {604, 447, 640, 477}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Describe(PlaceScaledClick(c.cursor)), Describe(c.ring))
            << "cursor " << Describe(c.cursor);
    }
}

TEST(DrawableRect, OnlyNonEmptyRectanglesAtOrRightOfAndBelowTheOrigin) {
    const struct {
        RECT r;
        bool drawable;
    } cases[] = {
        {{0, 0, 1, 1}, true},   {{11, 11, 32, 32}, true}, {{0, 0, 0, 5}, false},
        {{0, 0, 5, 0}, false},  {{5, 0, 4, 3}, false},    {{-1, 0, 4, 3}, false},
        {{0, -1, 4, 3}, false}, {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDrawableRect(c.r), c.drawable) << Describe(c.r);
    }
}

DDPIXELFORMAT Rgb(DWORD bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT f = {};
    f.dwSize = sizeof(f);
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = bits;
    f.dwRBitMask = r;
    f.dwGBitMask = g;
    f.dwBBitMask = b;
    return f;
}

TEST(ColourKey, PureBlueInEveryRgbLayoutNoneWhereBlueHasNoValue) {
    DDPIXELFORMAT palettised = Rgb(8, 0, 0, 0);
    palettised.dwFlags |= DDPF_PALETTEINDEXED8;
    DDPIXELFORMAT yuv = {};
    yuv.dwSize = sizeof(yuv);
    yuv.dwFlags = DDPF_FOURCC;
    yuv.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    const struct {
        const char* name;
        DDPIXELFORMAT format;
        bool keyed;
        DWORD key;
    } cases[] = {
        {"32-bit", Rgb(32, 0xFF0000, 0xFF00, 0xFF), true, 0xFF},
        {"24-bit", Rgb(24, 0xFF0000, 0xFF00, 0xFF), true, 0xFF},
        {"32-bit without masks", Rgb(32, 0, 0, 0), true, 0xFF},
        {"32-bit blue high", Rgb(32, 0xFF, 0xFF00, 0xFF0000), true, 0xFF0000},
        {"16-bit 565", Rgb(16, 0xF800, 0x07E0, 0x001F), true, 0x001F},
        {"16-bit 555", Rgb(16, 0x7C00, 0x03E0, 0x001F), true, 0x001F},
        {"16-bit without masks", Rgb(16, 0, 0, 0), false, 0},
        {"8-bit palettised", palettised, false, 0},
        {"YUY2", yuv, false, 0},
    };
    for (const auto& c : cases) {
        DWORD key = 0xDEADBEEF;
        EXPECT_EQ(PureBlueKey(c.format, &key), c.keyed) << c.name;
        if (c.keyed) {
            EXPECT_EQ(key, c.key) << c.name << ": key 0x" << std::hex << key;
        }
    }
}

}  // namespace
