// The screen-DC route against the DirectDraw route it replaces: unscaled frames
// byte for byte equal (RGB32: opaque in both) over a table of rectangles,
// both layouts, both row orders and both monitor modes; the cursor and the
// click rings equal in unscaled and scaled frames over a flat background (where
// the two scalers agree); and no DirectDraw object made while the screen-DC
// route runs.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fake_mouse.h"
#include "frame_pixels.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "grabber/screen_reader.h"
#include "module_icons.h"
#include "monitor/monitor_table.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

constexpr BYTE kPoison = 0xCD;
constexpr LONG kSpare = 37;  // bytes after the frame, which the grab must zero

struct GrabSetup {
    RECT source;
    LONG destWidth, destHeight;
    bool rgb24, multiMonitor, bottomUp, cursor, clicks;
};

std::unique_ptr<ScreenGrabber> MakeGrabber(const GrabSetup& s, ReadRoute route) {
    auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    g->SetMultiMonitor(s.multiMonitor);
    g->SetHold(false);
    g->SetBottomUp(s.bottomUp);
    g->SetDrawCursor(s.cursor);
    g->SetShowClicks(s.clicks);
    g->SetSourceRect(s.source);
    g->SetDestRect({0, 0, s.destWidth, s.destHeight});
    g->SetReadRoute(route);
    g->SelectDisplay(s.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
    return g;
}

LONG FrameBytes(const GrabSetup& s) {
    return static_cast<LONG>(FrameStride(s.destWidth, s.rgb24) * s.destHeight);
}

std::vector<BYTE> Grab(ScreenGrabber& g, const GrabSetup& s) {
    std::vector<BYTE> buffer(static_cast<size_t>(FrameBytes(s) + kSpare), kPoison);
    g.GrabFrame(buffer.data(), static_cast<LONG>(buffer.size()));
    return buffer;
}

std::string FirstDifference(const std::vector<BYTE>& seen, const std::vector<BYTE>& expected,
                            const GrabSetup& s) {
    for (size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
        if (seen[i] == expected[i]) continue;
        const int64_t stride = FrameStride(s.destWidth, s.rgb24);
        const int64_t row = static_cast<int64_t>(i) / stride;
        char text[160];
        std::snprintf(
            text, sizeof(text),
            "first difference at byte %zu (frame row %lld, x %lld): saw 0x%02X "
            "expected 0x%02X",
            i, static_cast<long long>(s.bottomUp ? s.destHeight - 1 - row : row),
            static_cast<long long>((static_cast<int64_t>(i) % stride) / (s.rgb24 ? 3 : 4)), seen[i],
            expected[i]);
        return text;
    }
    return seen.size() == expected.size() ? "none" : "sizes differ";
}

// The fourth byte of an RGB32 frame carries no colour, but consumers read it as
// alpha: both routes make it 255 in every pixel, whatever the desktop surface
// holds there (the DirectDraw route's 0x00 or 0xFF, by how the pixel was last
// painted; the screen DC's 0).
bool FourthBytesOpaque(const std::vector<BYTE>& frame, const GrabSetup& s) {
    if (s.rgb24) return true;
    for (LONG i = 3; i < FrameBytes(s); i += 4) {
        if (frame[i] != 255) return false;
    }
    return true;
}

// Pixels that differ, and their bounding box, for the failure message.
std::string PixelDifferences(const std::vector<BYTE>& seen, const std::vector<BYTE>& expected,
                             const GrabSetup& s) {
    const int64_t bpp = s.rgb24 ? 3 : 4;
    LONG count = 0, left = LONG_MAX, top = LONG_MAX, right = -1, bottom = -1;
    for (LONG y = 0; y < s.destHeight; ++y) {
        for (LONG x = 0; x < s.destWidth; ++x) {
            const int64_t row = s.bottomUp ? s.destHeight - 1 - y : y;
            const int64_t at = row * FrameStride(s.destWidth, s.rgb24) + x * bpp;
            if (std::equal(seen.begin() + at, seen.begin() + at + bpp, expected.begin() + at))
                continue;
            ++count;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
            bottom = std::max(bottom, y);
        }
    }
    return std::to_string(count) + " pixels differ, within x " + std::to_string(left) + ".." +
           std::to_string(right) + ", y " + std::to_string(top) + ".." + std::to_string(bottom);
}

// The DirectDraw stretch blends a scaled frame's outermost pixels with black
// (it filters across the edge of its target); those pixels are left out of a
// comparison.
std::vector<BYTE> WithoutBorder(std::vector<BYTE> frame, const GrabSetup& s) {
    const int64_t bpp = s.rgb24 ? 3 : 4, stride = FrameStride(s.destWidth, s.rgb24);
    for (LONG y = 0; y < s.destHeight; ++y) {
        for (LONG x = 0; x < s.destWidth; ++x) {
            if (x > 0 && y > 0 && x < s.destWidth - 1 && y < s.destHeight - 1) continue;
            std::fill_n(frame.begin() + y * stride + x * bpp, bpp, BYTE{0});
        }
    }
    return frame;
}

// Colour bytes that are not zero (of an RGB32 frame, not its fourth bytes).
size_t NonZero(const std::vector<BYTE>& v, bool rgb24 = true) {
    size_t n = 0;
    for (size_t i = 0; i < v.size(); ++i) n += (rgb24 || i % 4 != 3) && v[i] != 0;
    return n;
}

struct RectCase {
    const char* name;
    RECT source;
};

// On the 1280 x 720 test desktop: odd and even widths, slivers, corners.
const RectCase kRects[] = {
    {"OddWidth", {37, 50, 358, 291}},    {"WholeDesktop", {0, 0, 1280, 720}},
    {"Narrow", {61, 70, 78, 75}},        {"BottomRightCorner", {1101, 601, 1280, 720}},
    {"OneColumn", {500, 300, 501, 333}}, {"TwoRows", {3, 7, 1030, 9}},
    {"TopLeftCorner", {0, 0, 203, 131}}, {"TallerThanAStrip", {640, 10, 643, 710}},
};

struct LayoutCase {
    const char* name;
    bool rgb24, multiMonitor, bottomUp;
};

const LayoutCase kLayouts[] = {
    {"Rgb24", true, false, true},
    {"Rgb32", false, false, true},
    {"Rgb24TopDown", true, false, false},
    {"Rgb32TopDown", false, false, false},
    {"Rgb24Multi", true, true, true},
    {"Rgb32Multi", false, true, true},
    {"Rgb32MultiTopDown", false, true, false},
};

class RouteEquality : public ::testing::TestWithParam<RectCase> {};

// Two pictures in turn through one pair of grabbers: each frame of the
// screen-DC route equals the DirectDraw route's, so neither the kept DIB nor
// the strips show an earlier frame.
TEST_P(RouteEquality, UnscaledFramesEqualTheDirectDrawRoute) {
    const RectCase& r = GetParam();
    const LONG w = r.source.right - r.source.left, h = r.source.bottom - r.source.top;
    struct Pair {
        GrabSetup setup;
        std::unique_ptr<ScreenGrabber> screen, direct;
    };
    std::vector<Pair> pairs;
    for (const LayoutCase& l : kLayouts) {
        const GrabSetup s = {r.source, w, h, l.rgb24, l.multiMonitor, l.bottomUp, false, false};
        pairs.push_back(
            {s, MakeGrabber(s, ReadRoute::ScreenDc), MakeGrabber(s, ReadRoute::DirectDraw)});
        ASSERT_NE(pairs.back().direct->GetPrimarySurface(), nullptr)
            << l.name << ": no display selected";
    }
    for (int picture = 0; picture < 2; ++picture) {
        // Blocks of a few pixels, at most about 6000 of them (painting is slow).
        const LONG cols = std::max<LONG>(1, std::min<LONG>(97, w / (3 + picture)));
        const LONG rows = std::max<LONG>(1, std::min<LONG>(61, h / (2 + picture)));
        PatternWindow window(r.source, RGB(0x10 + picture, 0x50, 0x30 + 0x40 * picture),
                             PatternWindow::Grid(w, h, cols, rows));
        ASSERT_TRUE(window.IsShown());
        for (size_t i = 0; i < pairs.size(); ++i) {
            const GrabSetup& s = pairs[i].setup;
            const std::vector<BYTE> expected = Grab(*pairs[i].direct, s);
            const std::vector<BYTE> seen = Grab(*pairs[i].screen, s);
            EXPECT_TRUE(FourthBytesOpaque(expected, s)) << r.name << ", " << kLayouts[i].name;
            EXPECT_TRUE(FourthBytesOpaque(seen, s)) << r.name << ", " << kLayouts[i].name;
            ASSERT_GT(NonZero(expected, s.rgb24), expected.size() / 3)
                << kLayouts[i].name << ": the reference frame is black";
            EXPECT_EQ(seen, expected) << r.name << ", " << kLayouts[i].name << ", picture "
                                      << picture << ": " << FirstDifference(seen, expected, s);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rects, RouteEquality, ::testing::ValuesIn(kRects),
                         [](const ::testing::TestParamInfo<RectCase>& info) {
                             return std::string(info.param.name);
                         });

// The overlay in both routes: a flat window, the pointer at places that clip
// the arrow at every edge, frames unscaled and scaled down and up. With clicks
// on, a press runs through all five rings; every frame must equal the
// DirectDraw route's.
TEST(RouteOverlay, CursorAndRingsEqualTheDirectDrawRoute) {
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    const RECT source = {200, 150, 520, 390};  // 320 x 240
    // Wider than the source: the DirectDraw stretch filters across the source's
    // edge.
    PatternWindow window({180, 130, 540, 410}, RGB(0x30, 0x90, 0x60), {});
    ASSERT_TRUE(window.IsShown());
    FakeMouse mouse;
    // Inside; the arrow clipped at the top left, the right, the bottom; outside.
    const POINT pointers[] = {{360, 270}, {203, 152}, {518, 270}, {360, 388}, {530, 400}};
    const LayoutCase layouts[] = {kLayouts[0], kLayouts[3], kLayouts[4], kLayouts[5]};
    struct Size {
        LONG w, h;
    };
    const Size sizes[] = {{320, 240}, {160, 120}, {480, 360}, {213, 161}};
    int compared = 0;
    for (const LayoutCase& l : layouts) {
        for (const Size& size : sizes) {
            for (const POINT& p : pointers) {
                const GrabSetup s = {source,         size.w,     size.h, l.rgb24,
                                     l.multiMonitor, l.bottomUp, true,   true};
                auto screen = MakeGrabber(s, ReadRoute::ScreenDc);
                auto direct = MakeGrabber(s, ReadRoute::DirectDraw);
                mouse.pointer = p;
                // Up for a frame, then held down: a ring per frame, then none.
                for (int frame = 0; frame < 7; ++frame) {
                    mouse.leftDown = frame >= 1;
                    std::vector<BYTE> expected = Grab(*direct, s);
                    std::vector<BYTE> seen = Grab(*screen, s);
                    ASSERT_TRUE(FourthBytesOpaque(seen, s)) << l.name;
                    if (size.w != 320) {
                        expected = WithoutBorder(std::move(expected), s);
                        seen = WithoutBorder(std::move(seen), s);
                    }
                    ASSERT_TRUE(direct->GetIconsLoaded());
                    ASSERT_TRUE(screen->GetIconsLoaded());
                    ++compared;
                    ASSERT_EQ(seen, expected)
                        << l.name << ", " << size.w << "x" << size.h << ", pointer (" << p.x << ","
                        << p.y << "), frame " << frame << ": " << FirstDifference(seen, expected, s)
                        << "; " << PixelDifferences(seen, expected, s);
                    const OverlayState a = screen->GetOverlayState();
                    const OverlayState b = direct->GetOverlayState();
                    ASSERT_EQ(a.clickStep, b.clickStep);
                    ASSERT_EQ(a.clickActive, b.clickActive);
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// The screen-DC route makes no DirectDraw object and takes no use of the
// monitor table, in either mode; Auto picks it on this 32-bit desktop.
TEST(RouteChoice, ScreenDcRouteLeavesTheMonitorTableAlone) {
    ASSERT_EQ(TestMonitors().UseCount(), 0);
    const RECT source = {10, 10, 330, 250};
    PatternWindow window(source, RGB(0x70, 0x20, 0x40), PatternWindow::Grid(320, 240, 40, 30));
    ASSERT_TRUE(window.IsShown());
    for (bool multi : {false, true}) {
        const GrabSetup s = {source, 320, 240, true, multi, true, true, true};
        auto g = MakeGrabber(s, ReadRoute::Auto);
        EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc);
        const std::vector<BYTE> frame = Grab(*g, s);
        EXPECT_GT(NonZero(frame), frame.size() / 2) << "multi " << multi;
        EXPECT_EQ(g->GetDirectDraw(), nullptr);
        EXPECT_EQ(g->GetFrameSurface(), nullptr);
        EXPECT_EQ(TestMonitors().UseCount(), 0) << "multi " << multi;
        EXPECT_EQ(TestMonitors().Count(), 0)
            << "multi " << multi << ": DirectDraw objects were made";
    }
}

// In multi-monitor mode a source that lies on no single monitor gives black
// frames on both routes; so does hold.
TEST(RouteChoice, NoMonitorAndHoldGiveBlackOnBothRoutes) {
    struct Case {
        const char* name;
        RECT source;
        bool hold;
    };
    const Case cases[] = {{"OffTheDesktop", {1200, 600, 1400, 800}, false},
                          {"LeftOfTheDesktop", {-50, 10, 50, 110}, false},
                          {"Hold", {10, 10, 110, 110}, true}};
    for (const Case& c : cases) {
        const GrabSetup s = {c.source,
                             c.source.right - c.source.left,
                             c.source.bottom - c.source.top,
                             true,
                             true,
                             true,
                             false,
                             false};
        for (ReadRoute route : {ReadRoute::ScreenDc, ReadRoute::DirectDraw}) {
            auto g = MakeGrabber(s, route);
            g->SetHold(c.hold);
            const std::vector<BYTE> frame = Grab(*g, s);
            EXPECT_EQ(NonZero(frame), 0u) << c.name << ", route " << static_cast<int>(route);
        }
    }
}

// The 32-bit layout is opaque in every pixel on every route: the picture, the
// pointer drawn into it, and the part of a source off the desktop, which is
// black, unscaled and scaled.
TEST(RouteOpacity, EveryPixelOfA32BitFrameIsOpaque) {
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    // 1280 x 720 desktop: the source's right and bottom quarters lie off it.
    const RECT source = {1130, 620, 1330, 753};  // 200 x 133
    PatternWindow window({1000, 500, 1280, 720}, RGB(0x30, 0x90, 0x60), {});
    ASSERT_TRUE(window.IsShown());
    FakeMouse mouse;
    mouse.pointer = {1180, 660};
    const struct { LONG w, h; } sizes[] = {{200, 133}, {100, 67}, {301, 200}};
    for (ReadRoute route : {ReadRoute::ScreenDc, ReadRoute::DirectDraw}) {
        for (bool multi : {false, true}) {
            for (const auto& size : sizes) {
                SCOPED_TRACE("route " + std::to_string(static_cast<int>(route)) + ", multi " +
                             std::to_string(multi) + ", " + std::to_string(size.w) + "x" +
                             std::to_string(size.h));
                const GrabSetup s = {source, size.w, size.h, false, multi, true, true, false};
                auto g = MakeGrabber(s, route);
                const std::vector<BYTE> frame = Grab(*g, s);
                EXPECT_EQ(TransparentPixels32(frame, s.destWidth, s.destHeight), 0u);
                // The picture on the desktop, and black beyond its right edge.
                const int64_t inside = FramePixelOffset(s.destWidth, s.destHeight, false,
                                                        s.destWidth / 8, s.destHeight / 8);
                const int64_t off = FramePixelOffset(s.destWidth, s.destHeight, false,
                                                     s.destWidth - 2, s.destHeight / 8);
                EXPECT_EQ(frame[inside + 1], 0x90) << "green of the picture";
                EXPECT_EQ(frame[off] | frame[off + 1] | frame[off + 2], 0) << "off the desktop";
                for (int64_t i = FrameBytes(s); i < static_cast<int64_t>(frame.size()); ++i)
                    ASSERT_EQ(frame[i], 0) << "byte " << i << " after the frame";
            }
        }
    }
}

// The screen reader alone: a rectangle partly or wholly off the desktop reads
// black there and the picture elsewhere, at every strip height; the bands of rows
// it reports are in order, never taller than asked, cover every row once and hold
// their final pixels when reported; the same for a whole read and for strips; an
// empty or inverted rectangle is refused.
TEST(ScreenReader, ClipsToTheDesktopAndReportsEveryBandInOrder) {
    PatternWindow window({0, 0, 200, 150}, RGB(0x21, 0x43, 0x65),
                         PatternWindow::Grid(200, 150, 20, 15));
    ASSERT_TRUE(window.IsShown());
    struct Mode {
        const char* name;
        ScreenRead read;
    };
    const Mode modes[] = {{"whole", ScreenRead::Whole}, {"strips", ScreenRead::Strips}};
    const RECT rects[] = {
        {-40, -30, 200, 150}, {0, 0, 200, 150}, {-500, -400, -100, -100}, {20, 10, 23, 149}};
    for (const Mode& mode : modes) {
        for (const RECT& r : rects) {
            const LONG w = r.right - r.left, h = r.bottom - r.top;
            // Mismatches of DIB rows [first, end) against the window.
            const auto mismatches = [&](const ScreenReader& reader, LONG first, LONG end) {
                int count = 0;
                for (LONG y = first; y < end; ++y) {
                    for (LONG x = 0; x < w; ++x) {
                        const BYTE* p = reader.Dib().Bits() + (int64_t{y} * w + x) * 4;
                        const LONG dx = r.left + x, dy = r.top + y;
                        const COLORREF want =
                            dx < 0 || dy < 0 ? RGB(0, 0, 0) : window.ColourAt(dx, dy);
                        count += RGB(p[2], p[1], p[0]) != want;
                    }
                }
                return count;
            };
            for (LONG stripRows : {1, 7, 32, 1000}) {
                const std::string what =
                    std::string(mode.name) + ", rect " + std::to_string(r.left) + "," +
                    std::to_string(r.top) + " .. " + std::to_string(r.right) + "," +
                    std::to_string(r.bottom) + ", strips of " + std::to_string(stripRows);
                ScreenReader reader;
                reader.SetMode(mode.read);
                reader.SetStripRows(stripRows);
                // Twice: the second read reuses the DIB and the DC.
                for (int pass = 0; pass < 2; ++pass) {
                    LONG next = 0;
                    bool ordered = true;
                    int early = 0;
                    ASSERT_TRUE(reader.Read(r, [&](LONG first, LONG rows) {
                        ordered = ordered && first == next && rows > 0 && rows <= stripRows;
                        next = first + rows;
                        early += mismatches(reader, first, first + rows);
                    })) << what;
                    EXPECT_TRUE(ordered) << what;
                    EXPECT_EQ(next, h) << what;
                    EXPECT_EQ(early, 0) << what << ": rows reported before they were read";
                    EXPECT_EQ(mismatches(reader, 0, h), 0) << what;
                }
            }
        }
    }
    ScreenReader reader;
    for (const RECT& bad : {RECT{10, 10, 10, 20}, RECT{10, 10, 20, 10}, RECT{30, 10, 20, 20}}) {
        EXPECT_FALSE(reader.Read(bad))
            << bad.left << "," << bad.top << " .. " << bad.right << "," << bad.bottom;
    }
}

// Strips (and a whole read's bands) of about a fixed number of bytes: fewer rows
// for a wider rectangle, at least one row, and a height set by hand wins.
TEST(ScreenReader, StripHeightFollowsTheWidth) {
    ScreenReader reader;
    EXPECT_EQ(reader.StripRowsFor(1920), 256);
    EXPECT_EQ(reader.StripRowsFor(3840), 128);
    EXPECT_EQ(reader.StripRowsFor(1280), 384);
    EXPECT_EQ(reader.StripRowsFor(1), ScreenReader::kStripBytes / 4);
    EXPECT_EQ(reader.StripRowsFor(LONG_MAX / 4), 1);
    EXPECT_EQ(reader.BandRowsFor(1920), 64);
    EXPECT_EQ(reader.BandRowsFor(3840), 32);
    EXPECT_EQ(reader.BandRowsFor(LONG_MAX / 4), 1);
    reader.SetStripRows(7);
    EXPECT_EQ(reader.StripRowsFor(3840), 7);
    EXPECT_EQ(reader.BandRowsFor(3840), 7);
    reader.SetStripRows(0);
    EXPECT_EQ(reader.StripRowsFor(3840), 128);
}

}  // namespace
