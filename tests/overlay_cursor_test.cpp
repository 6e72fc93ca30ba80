// The cursor image in real frames: the pointer is moved over a uniformly coloured
// window with SetCursorPos and the grabbed frame must show the module's arrow where
// the pointer is, with the background untouched around it (the blue key left out),
// through both read-back paths and both layouts, unscaled and scaled.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame_pixels.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

const COLORREF kBackground = RGB(0x30, 0x90, 0x60);
constexpr DWORD kBackgroundRgb = 0x309060;  // the same as 0xRRGGBB
const RECT kSource = {200, 150, 520, 390};  // 320 x 240
constexpr LONG kSourceW = 320, kSourceH = 240;

std::string Hex(DWORD rgb) {
    char text[16];
    std::snprintf(text, sizeof(text), "%06lX", static_cast<unsigned long>(rgb));
    return text;
}

struct Frame {
    LONG width, height;
    bool rgb24;
    std::vector<BYTE> bytes;

    DWORD At(LONG x, LONG y) const {
        const int64_t offset = FramePixelOffset(width, height, rgb24, x, y);
        return DWORD{bytes[offset + 2]} << 16 | DWORD{bytes[offset + 1]} << 8 | bytes[offset];
    }
};

// Blue above green: a mix with the key colour. The window, the arrow and the rings
// (and any mix of them) never have it.
bool LooksKeyed(DWORD rgb) {
    const int green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
    return blue > green + 8;
}

// Collects the first few differences for the failure message.
struct Mismatches {
    int count = 0;
    std::string first;
    void Add(LONG x, LONG y, DWORD seen, DWORD expected) {
        if (++count > 6) return;
        first += " (" + std::to_string(x) + "," + std::to_string(y) + "): saw " + Hex(seen) +
                 " expected " + Hex(expected) + ";";
    }
};

struct CursorCase {
    const char* name;
    bool rgb24;
    bool multiMonitor;  // on: lock read-back; off: device context
    POINT pointer;      // desktop
    LONG destWidth, destHeight;
};

class CursorInFrame : public ::testing::TestWithParam<CursorCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_icons.Loaded()) << "the module with the icons could not be loaded";
        ASSERT_TRUE(m_icons.Slot(0).Valid()) << "the cursor icon could not be drawn";
        m_window =
            std::make_unique<PatternWindow>(kSource, kBackground, std::vector<ColourBlock>{});
        ASSERT_TRUE(m_window->IsShown()) << "the pattern never appeared on the screen";
    }
    void TearDown() override { SetCursorPos(0, 0); }

    // Moves the real pointer and grabs one frame with the cursor on.
    Frame Grab(const CursorCase& c) {
        const POINT p = c.pointer;
        EXPECT_TRUE(SetCursorPos(p.x, p.y));
        POINT seen = {};
        GetCursorPos(&seen);
        EXPECT_TRUE(seen.x == p.x && seen.y == p.y)
            << "pointer at (" << seen.x << "," << seen.y << ") after SetCursorPos";
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetMultiMonitor(c.multiMonitor);
        g.SetDrawCursor(true);
        g.SetHold(false);
        g.SetSourceRect(kSource);
        g.SetDestRect({0, 0, c.destWidth, c.destHeight});
        g.SelectDisplay(c.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
        Frame frame = {c.destWidth, c.destHeight, c.rgb24, {}};
        frame.bytes.assign(static_cast<size_t>(FrameStride(c.destWidth, c.rgb24) * c.destHeight),
                           0);
        g.GrabFrame(frame.bytes.data(), static_cast<LONG>(frame.bytes.size()));
        EXPECT_TRUE(g.GetIconsLoaded());
        return frame;
    }

    ModuleIcons m_icons;
    std::unique_ptr<PatternWindow> m_window;
};

class UnscaledCursor : public CursorInFrame {};
class ScaledCursor : public CursorInFrame {};

// Unscaled: every frame pixel is the arrow's where the arrow lies (its corner 16
// left of and 13 above the pointer; frame rows 0 to 2 never show it) and the
// window's colour everywhere else, exactly.
TEST_P(UnscaledCursor, ArrowExactlyWhereThePointerIs) {
    const CursorCase& c = GetParam();
    const Frame frame = Grab(c);
    const IconImage& arrow = m_icons.Slot(0);
    const LONG ox = c.pointer.x - kSource.left - 16, oy = c.pointer.y - kSource.top - 13;
    Mismatches bad;
    int arrowPixels = 0;
    for (LONG y = 0; y < frame.height; ++y) {
        for (LONG x = 0; x < frame.width; ++x) {
            const LONG ix = x - ox, iy = y - oy;
            DWORD expected = kBackgroundRgb;
            if (y >= 3 && ix >= 0 && ix < 32 && iy >= 0 && iy < 32 &&
                arrow.At(ix, iy) != kIconKey) {
                expected = arrow.At(ix, iy);
                ++arrowPixels;
            }
            const DWORD seen = frame.At(x, y);
            if (seen != expected) bad.Add(x, y, seen, expected);
        }
    }
    EXPECT_GT(arrowPixels, 0) << "the case puts no arrow pixel into the frame";
    EXPECT_EQ(bad.count, 0) << bad.first;
}

// Scaled: the arrow stretched with the frame. Pixels whose source neighbourhood in
// the image has one colour must show it exactly (white body, near-black outline, or
// the window where the key is); only pixels on the arrow's own borders may mix.
TEST_P(ScaledCursor, ArrowStretchedWithTheFrame) {
    const CursorCase& c = GetParam();
    const Frame frame = Grab(c);
    const IconImage& arrow = m_icons.Slot(0);
    const double sx = double(c.destWidth) / kSourceW, sy = double(c.destHeight) / kSourceH;
    const LONG dl = static_cast<LONG>((c.pointer.x - kSource.left - 16) * sx);
    const LONG dt = static_cast<LONG>((c.pointer.y - kSource.top - 13) * sy);
    const LONG dr = dl + static_cast<LONG>(32 * sx), db = dt + static_cast<LONG>(32 * sy);
    const double ux = 32.0 / (dr - dl), uy = 32.0 / (db - dt);  // image pixels per frame pixel
    Mismatches bad, keyed;
    int white = 0, outline = 0;
    for (LONG y = 0; y < frame.height; ++y) {
        for (LONG x = 0; x < frame.width; ++x) {
            // The stretched desktop may be filtered with what lies outside the window.
            if (x < 2 || y < 2 || x >= frame.width - 2 || y >= frame.height - 2) continue;
            const DWORD seen = frame.At(x, y);
            if (LooksKeyed(seen)) keyed.Add(x, y, seen, kBackgroundRgb);
            DWORD expected = kBackgroundRgb;
            if (x >= dl && x < dr && y >= dt && y < db) {
                // The image pixels a filtered or nearest sample of this pixel may use.
                const double u = (x + 0.5 - dl) * ux, v = (y + 0.5 - dt) * uy;
                const int x0 = std::max(0, int(std::floor(u - 0.5 * ux - 0.5)));
                const int x1 = std::min(31, int(std::floor(u + 0.5 * ux + 0.5)));
                const int y0 = std::max(0, int(std::floor(v - 0.5 * uy - 0.5)));
                const int y1 = std::min(31, int(std::floor(v + 0.5 * uy + 0.5)));
                const DWORD first = arrow.At(x0, y0);
                bool uniform = true;
                for (int iy = y0; iy <= y1 && uniform; ++iy) {
                    for (int ix = x0; ix <= x1 && uniform; ++ix)
                        uniform = arrow.At(ix, iy) == first;
                }
                if (!uniform) continue;
                if (first != kIconKey) expected = first;
            }
            if (seen == 0xFFFFFF) ++white;
            if (seen == expected && expected != kBackgroundRgb && expected != 0xFFFFFF) ++outline;
            if (seen != expected) bad.Add(x, y, seen, expected);
        }
    }
    EXPECT_EQ(keyed.count, 0) << "the key colour shows:" << keyed.first;
    EXPECT_GT(white, 0) << "no white arrow body in the frame";
    // Shrunk, the one-pixel outline has no pixel whose whole neighbourhood it fills.
    if (sx >= 1.0 && sy >= 1.0) {
        EXPECT_GT(outline, 0) << "no outline pixel in the frame";
    }
    EXPECT_EQ(bad.count, 0) << bad.first;
}

std::string CaseName(const ::testing::TestParamInfo<CursorCase>& info) {
    return info.param.name;
}

// Pointers in desktop coordinates over kSource (200, 150)-(520, 390).
INSTANTIATE_TEST_SUITE_P(
    Paths, UnscaledCursor,
    ::testing::Values(CursorCase{"Rgb24DcMiddle", true, false, {330, 260}, 320, 240},
                      CursorCase{"Rgb32DcMiddle", false, false, {330, 260}, 320, 240},
                      CursorCase{"Rgb24LockMiddle", true, true, {330, 260}, 320, 240},
                      CursorCase{"Rgb32LockMiddle", false, true, {330, 260}, 320, 240},
                      CursorCase{"Rgb32DcNearTopLeft", false, false, {205, 155}, 320, 240},
                      CursorCase{"Rgb24LockNearTopLeft", true, true, {205, 155}, 320, 240},
                      CursorCase{"Rgb24DcNearBottomRight", true, false, {512, 384}, 320, 240},
                      CursorCase{"Rgb32LockNearBottomRight", false, true, {512, 384}, 320, 240}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Paths, ScaledCursor,
    ::testing::Values(CursorCase{"Rgb24DcDouble", true, false, {330, 260}, 640, 480},
                      CursorCase{"Rgb32DcDouble", false, false, {330, 260}, 640, 480},
                      CursorCase{"Rgb24LockDouble", true, true, {330, 260}, 640, 480},
                      CursorCase{"Rgb32LockDouble", false, true, {330, 260}, 640, 480},
                      CursorCase{"Rgb32DcHalf", false, false, {330, 260}, 160, 120},
                      CursorCase{"Rgb24LockHalf", true, true, {330, 260}, 160, 120}),
    CaseName);

// The cursor off: the frame is the window alone, wherever the pointer is.
TEST(CursorSetting, OffLeavesTheFrameAlone) {
    ModuleIcons icons;
    PatternWindow window(kSource, kBackground, {});
    ASSERT_TRUE(window.IsShown());
    ASSERT_TRUE(SetCursorPos(330, 260));
    for (bool multiMonitor : {false, true}) {
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetMultiMonitor(multiMonitor);
        g.SetHold(false);
        g.SetSourceRect(kSource);
        g.SetDestRect({0, 0, kSourceW, kSourceH});
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        Frame frame = {kSourceW, kSourceH, false, std::vector<BYTE>(kSourceW * kSourceH * 4)};
        g.GrabFrame(frame.bytes.data(), static_cast<LONG>(frame.bytes.size()));
        EXPECT_FALSE(g.GetIconsLoaded()) << "icons loaded with the cursor off";
        Mismatches bad;
        for (LONG y = 0; y < kSourceH; ++y) {
            for (LONG x = 0; x < kSourceW; ++x) {
                if (frame.At(x, y) != kBackgroundRgb) bad.Add(x, y, frame.At(x, y), kBackgroundRgb);
            }
        }
        EXPECT_EQ(bad.count, 0) << "multi-monitor " << multiMonitor << ":" << bad.first;
    }
    SetCursorPos(0, 0);
}

}  // namespace
