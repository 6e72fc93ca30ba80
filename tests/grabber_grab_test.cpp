// Real grabs of a painted pattern on the test display: both read-back paths, both
// layouts, scaled and unscaled, and the buffer-size, hold and selection rules. The
// buffers start out as sentinel bytes: whatever the grab does not give a picture
// must come out black, never as what the buffer held before.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_monitors.h"
#include "faulty_surfaces.h"
#include "frame_pixels.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

constexpr BYTE kSentinel = 0xAB;  // no pattern colour has this byte
constexpr size_t kGuard = 256;
// Neither black nor made of sentinel bytes, so a background pixel can't be confused with one the
// grab blackened or left alone.
const COLORREF kBackground = RGB(0x10, 0x50, 0x30);

std::string Hex(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02X,%02X,%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

const GUID& Subtype(bool rgb24) {
    return rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
}

// Where pixel (x, y) of a frame (y = 0 at the top) lies in the sample buffer.
int64_t PixelOffset(LONG w, LONG h, bool rgb24, LONG x, LONG y) {
    return FramePixelOffset(w, h, rgb24, x, y);
}

COLORREF PixelAt(const std::vector<BYTE>& buffer, int64_t offset) {
    return RGB(buffer[offset + 2], buffer[offset + 1], buffer[offset]);  // stored B, G, R
}

// A sample buffer of size bytes with a guard after it, all set to the sentinel.
struct SampleBuffer {
    // The size must not be negative, as the cast to size_t would ask for an enormous vector. Zero
    // is allowed and leaves a buffer that is all guard, which BadBuffersAreIgnored relies on.
    explicit SampleBuffer(LONG size)
        : size(size), bytes(static_cast<size_t>(size) + kGuard, kSentinel) {}
    BYTE* Data() { return bytes.data(); }
    bool GuardIntact() const {
        for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i) {
            if (bytes[i] != kSentinel) return false;
        }
        return true;
    }
    // Looks at the guard as well as the sample, so it holds only if nothing at all was written
    // with another value.
    bool Untouched() const {
        for (BYTE b : bytes) {
            if (b != kSentinel) return false;
        }
        return true;
    }
    // A black frame of w x h and zeros after it, the guard intact: black is zero in
    // RGB24, and 0, 0, 0, 255 in the 32-bit layout (opaque, as every pixel of it).
    bool Black(LONG w, LONG h, bool rgb24) const {
        // A frame with no width or height has no pixels and so no opaque bytes: Black then demands
        // zeros throughout the sample.
        const int64_t frame = w > 0 && h > 0 ? FrameStride(w, rgb24) * h : 0;
        for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
            // Testing i % 4 works across rows because 32-bit rows have no padding. For 61 x 47 the
            // frame ends at byte 244 * 47 = 11468, and from there on even every fourth byte must
            // be 0.
            const bool alpha = !rgb24 && static_cast<int64_t>(i) < frame && i % 4 == 3;
            if (bytes[i] != (alpha ? 255 : 0)) return false;
        }
        return GuardIntact();
    }
    // The first byte of the buffer still holding the sentinel, or -1.
    int64_t FirstSentinel() const {
        // Stops at size, since the guard holds sentinels on purpose. A hit means an unwritten byte
        // only because no pattern colour contains the sentinel value.
        for (size_t i = 0; i < static_cast<size_t>(size); ++i) {
            if (bytes[i] == kSentinel) return static_cast<int64_t>(i);
        }
        return -1;
    }
    LONG size;
    std::vector<BYTE> bytes;
};

// Builds a grabber ready for GrabFrame and hands its ownership to the caller. The selection may
// yield no display, as with an empty source in multi-monitor mode, so tests that depend on one
// check GetPrimarySurface first.
std::unique_ptr<ScreenGrabber> MakeGrabber(const RECT& source, LONG dw, LONG dh, bool rgb24,
                                           bool multiMonitor) {
    auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    g->SetMultiMonitor(multiMonitor);
    g->SetHold(false);
    // Must precede SelectDisplay: in multi-monitor mode the monitor is chosen by this rectangle.
    g->SetSourceRect(source);
    g->SetDestRect({0, 0, dw, dh});
    // The tests inspect the DirectDraw surfaces and inject faults into them, so the read route is
    // fixed here and not left to the grabber.
    g->SetReadRoute(ReadRoute::DirectDraw);
    g->SelectDisplay(Subtype(rgb24));
    return g;
}

struct GrabCase {
    const char* name;
    bool rgb24;
    bool multiMonitor;  // on: lock read-back; off: device context and DIB section
    RECT source;
    LONG destWidth, destHeight;
};

class PatternGrab : public ::testing::TestWithParam<GrabCase> {};

// Shows a pattern exactly over the source rectangle, grabs it once and compares each frame pixel
// with the colour the window reports for the matching screen point. Fourth bytes and row padding
// are checked separately afterwards.
TEST_P(PatternGrab, BufferHoldsThePatternInTheSubtypesLayout) {
    const GrabCase& c = GetParam();
    const LONG sw = c.source.right - c.source.left, sh = c.source.bottom - c.source.top;
    PatternWindow window(c.source, kBackground, PatternWindow::Grid(sw, sh, 4, 3));
    ASSERT_TRUE(window.IsShown()) << "the pattern never appeared on the screen";

    auto g = MakeGrabber(c.source, c.destWidth, c.destHeight, c.rgb24, c.multiMonitor);
    ASSERT_NE(g->GetPrimarySurface(), nullptr) << "no display selected";
    const int64_t stride = FrameStride(c.destWidth, c.rgb24);
    SampleBuffer buffer(static_cast<LONG>(stride * c.destHeight));
    g->GrabFrame(buffer.Data(), buffer.size);
    ASSERT_NE(g->GetFrameSurface(), nullptr);
    // The device context path scales without a source surface, so its absence is expected there
    // even when IsScaled() is true.
    EXPECT_EQ(g->GetSourceSurface() != nullptr, g->IsScaled() && c.multiMonitor)
        << "a source surface only for a scaled grab in multi-monitor mode";
    EXPECT_TRUE(buffer.GuardIntact()) << "bytes written beyond the buffer size";

    // Source pixels per frame pixel. In the half-size cases both are 2, so frame x = 10 is
    // compared at (10 + 0.5) * 2 = 21, screen x 121 for a source starting at 100. Unscaled, x maps
    // to itself.
    const double fx = double(sw) / c.destWidth, fy = double(sh) / c.destHeight;
    int checked = 0, mismatches = 0;
    std::string firstMismatches;
    for (LONG y = 0; y < c.destHeight; ++y) {
        for (LONG x = 0; x < c.destWidth; ++x) {
            const LONG sx = c.source.left + static_cast<LONG>((x + 0.5) * fx);
            const LONG sy = c.source.top + static_cast<LONG>((y + 0.5) * fy);
            // A stretched picture may be filtered across block borders.
            if (g->IsScaled() && window.DistanceToEdge(sx, sy) < 4) continue;
            const COLORREF expected = window.ColourAt(sx, sy);
            const COLORREF seen =
                PixelAt(buffer.bytes, PixelOffset(c.destWidth, c.destHeight, c.rgb24, x, y));
            ++checked;
            if (seen != expected && ++mismatches <= 5) {
                firstMismatches += " (" + std::to_string(x) + "," + std::to_string(y) + "): saw " +
                                   Hex(seen) + " expected " + Hex(expected) + ";";
            }
        }
    }
    // The border skip must not empty the comparison: a 160 x 120 frame still has to check more
    // than 6400 pixels.
    EXPECT_GT(checked, c.destWidth * c.destHeight / 3);
    EXPECT_EQ(mismatches, 0) << "of " << checked << " pixels:" << firstMismatches;
    // Runs over the whole frame, including the pixels near block borders that the colour
    // comparison skipped, since opacity doesn't depend on filtering.
    if (!c.rgb24) {
        int transparent = 0;
        for (LONG y = 0; y < c.destHeight; ++y)
            for (LONG x = 0; x < c.destWidth; ++x)
                transparent +=
                    buffer.bytes[PixelOffset(c.destWidth, c.destHeight, false, x, y) + 3] != 255;
        EXPECT_EQ(transparent, 0) << "pixels whose fourth byte is not 255";
    }

    // Only widths whose rows don't end on a four-byte boundary have padding: 321 pixels take 963
    // bytes in a stride of 964, leaving byte 963 of each row to be zero. At 320 the stride is
    // exactly 960 and the block is skipped.
    if (c.rgb24 && stride > 3 * c.destWidth) {
        for (LONG row = 0; row < c.destHeight; ++row) {
            for (int64_t i = 3 * c.destWidth; i < stride; ++i) {
                ASSERT_EQ(buffer.bytes[row * stride + i], 0) << "padding of row " << row;
            }
        }
    }
}

// Each scaled case halves the source exactly, 642 x 480 to 321 x 240 included, so the sampled
// positions don't depend on rounding. The odd widths bring in padded RGB24 rows.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PatternGrab,
    ::testing::Values(GrabCase{"Rgb24Dc", true, false, {100, 80, 420, 320}, 320, 240},
                      GrabCase{"Rgb32Dc", false, false, {100, 80, 420, 320}, 320, 240},
                      GrabCase{"Rgb24Lock", true, true, {100, 80, 420, 320}, 320, 240},
                      GrabCase{"Rgb32Lock", false, true, {100, 80, 420, 320}, 320, 240},
                      GrabCase{"Rgb24DcOddWidth", true, false, {37, 50, 358, 291}, 321, 241},
                      GrabCase{"Rgb24LockOddWidth", true, true, {37, 50, 358, 291}, 321, 241},
                      GrabCase{"Rgb32LockOddWidth", false, true, {37, 50, 358, 291}, 321, 241},
                      GrabCase{"Rgb24DcHalf", true, false, {100, 80, 420, 320}, 160, 120},
                      GrabCase{"Rgb32DcHalf", false, false, {100, 80, 420, 320}, 160, 120},
                      GrabCase{"Rgb24LockHalf", true, true, {100, 80, 420, 320}, 160, 120},
                      GrabCase{"Rgb32LockHalf", false, true, {100, 80, 420, 320}, 160, 120},
                      GrabCase{"Rgb24DcOddScaled", true, false, {200, 100, 842, 580}, 321, 240},
                      GrabCase{"Rgb24LockOddScaled", true, true, {200, 100, 842, 580}, 321, 240}),
    [](const ::testing::TestParamInfo<GrabCase>& info) { return std::string(info.param.name); });

// One sample size for a 64 x 64 frame, smaller or larger than the frame needs, and the number of
// pixels that must arrive complete.
struct SizeCase {
    const char* name;
    bool rgb24;
    bool multiMonitor;
    LONG size;
    int64_t expectedPixels;  // whole pixels that fit
};

class SmallBuffer : public ::testing::TestWithParam<SizeCase> {};

// Walks the frame by pixel and sorts each one by its offset: those that fit whole must have their
// colour, a cut one must be black in the bytes that exist, and those beyond the size are not
// looked at.
TEST_P(SmallBuffer, WritesWholePixelsOnlyUpToTheSizeAndBlackAfterThem) {
    const SizeCase& c = GetParam();
    const RECT source = {100, 80, 164, 144};
    PatternWindow window(source, kBackground, PatternWindow::Grid(64, 64, 2, 2));
    ASSERT_TRUE(window.IsShown());
    auto g = MakeGrabber(source, 64, 64, c.rgb24, c.multiMonitor);
    SampleBuffer buffer(c.size);
    g->GrabFrame(buffer.Data(), buffer.size);
    EXPECT_TRUE(buffer.GuardIntact()) << "bytes written beyond " << c.size;

    const int64_t bpp = c.rgb24 ? 3 : 4;
    int64_t written = 0;
    for (LONG y = 0; y < 64; ++y) {
        for (LONG x = 0; x < 64; ++x) {
            const int64_t offset = PixelOffset(64, 64, c.rgb24, x, y);
            // With size 100 in RGB24, the pixel at offset 96 fits and the one at 99 would need
            // bytes 99 to 101, so it counts as cut.
            if (offset + bpp > c.size) {
                // The upper bound is cut to the size. For the pixel at 99 only byte 99 is checked,
                // and for pixels starting at or past the size the loop has no iterations.
                for (int64_t i = offset; i < std::min<int64_t>(offset + bpp, c.size); ++i) {
                    ASSERT_EQ(buffer.bytes[i], 0) << "part of pixel (" << x << "," << y << ")";
                }
                continue;
            }
            const COLORREF seen = PixelAt(buffer.bytes, offset);
            const COLORREF expected = window.ColourAt(source.left + x, source.top + y);
            ASSERT_EQ(Hex(seen), Hex(expected)) << "pixel (" << x << "," << y << ")";
            ++written;
        }
    }
    // Counting the compared pixels ties the loop to the table: 192 * 2 + 7 bytes hold two rows of
    // 64, then two pixels in 6 bytes, with one byte left over, which makes 130.
    EXPECT_EQ(written, c.expectedPixels);
    const int64_t frameBytes = FrameStride(64, c.rgb24) * 64;
    // Runs for the oversized case alone, where 1000 bytes follow the 16384 of the frame. In the
    // others the size ends before the frame does.
    for (int64_t i = frameBytes; i < c.size; ++i)
        ASSERT_EQ(buffer.bytes[i], 0) << "byte " << i << " after the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallBuffer,
    ::testing::Values(SizeCase{"Rgb24Dc100", true, false, 100, 33},
                      SizeCase{"Rgb24Lock100", true, true, 100, 33},
                      SizeCase{"Rgb32Dc100", false, false, 100, 25},
                      SizeCase{"Rgb32Lock100", false, true, 100, 25},
                      SizeCase{"Rgb24DcOneByteShort", true, false, 192 * 64 - 1, 64 * 64 - 1},
                      SizeCase{"Rgb24LockTwoRowsAndABit", true, true, 192 * 2 + 7, 64 * 2 + 2},
                      SizeCase{"Rgb32LockOneByteShort", false, true, 256 * 64 - 1, 64 * 64 - 1},
                      SizeCase{"Rgb32DcOversized", false, false, 256 * 64 + 1000, 64 * 64}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The read-back path only; the GrabRules tests choose their layouts themselves.
struct PathCase {
    const char* name;
    bool multiMonitor;
};

class GrabRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(GrabRules, HoldDeliversBlack) {
    const RECT source = {100, 80, 164, 144};
    PatternWindow window(source, kBackground, PatternWindow::Grid(64, 64, 2, 2));
    ASSERT_TRUE(window.IsShown());
    auto g = MakeGrabber(source, 64, 64, true, GetParam().multiMonitor);
    SampleBuffer first(FrameStride(64, true) * 64);
    g->GrabFrame(first.Data(), first.size);
    ASSERT_NE(g->GetFrameSurface(), nullptr);
    // Shows that this grabber does deliver without hold, so the black frame below is the effect of
    // SetHold and not of a grab that never worked.
    ASSERT_FALSE(first.Untouched()) << "the grab without hold wrote nothing";

    g->SetHold(true);
    // A new buffer full of sentinels: the held grab has to write the black itself and can't
    // inherit it from the first one.
    SampleBuffer held(first.size);
    g->GrabFrame(held.Data(), held.size);
    EXPECT_TRUE(held.Black(64, 64, true)) << "first sentinel at " << held.FirstSentinel();
}

TEST_P(GrabRules, BadBuffersAreIgnored) {
    const RECT source = {100, 80, 164, 144};
    auto g = MakeGrabber(source, 64, 64, true, GetParam().multiMonitor);
    g->GrabFrame(nullptr, 64 * 64 * 3);
    // A zero-size sample still has a valid pointer, to the guard, so a write made despite the size
    // would be caught by Untouched().
    SampleBuffer buffer(0);
    g->GrabFrame(buffer.Data(), 0);
    g->GrabFrame(buffer.Data(), -5);
    // The extreme negative value: negating it overflows a LONG, and converting it to an unsigned
    // type gives a huge size.
    g->GrabFrame(buffer.Data(), LONG_MIN);
    EXPECT_TRUE(buffer.Untouched());
}

// The surfaces keep the size they were made with: a larger destination afterwards
// must not make the read-back read beyond them.
TEST_P(GrabRules, LaterLargerDestinationReadsOnlyTheSurface) {
    const RECT source = {100, 80, 164, 144};
    PatternWindow window(source, kBackground, PatternWindow::Grid(64, 64, 2, 2));
    ASSERT_TRUE(window.IsShown());
    for (bool rgb24 : {true, false}) {
        // A new grabber for each layout, because surfaces made by an earlier grab would be kept.
        auto g = MakeGrabber(source, 64, 64, rgb24, GetParam().multiMonitor);
        SampleBuffer first(FrameStride(64, rgb24) * 64);
        g->GrabFrame(first.Data(), first.size);
        ASSERT_NE(g->GetFrameSurface(), nullptr);

        // Source and destination both grow to 640 x 480, so the grab stays unscaled while the
        // frame surface still measures 64 x 64.
        g->SetSourceRect({100, 80, 740, 560});
        g->SetDestRect({0, 0, 640, 480});
        SampleBuffer large(FrameStride(640, rgb24) * 480);
        g->GrabFrame(large.Data(), large.size);
        EXPECT_TRUE(large.GuardIntact());
        // Whatever the blit did, nothing outside the surface's 64 x 64 is read: the
        // rest of the frame is black (opaque in the 32-bit layout).
        const int64_t bpp = rgb24 ? 3 : 4;
        for (LONG y = 0; y < 480; ++y) {
            for (LONG x = 0; x < 640; ++x) {
                // The content of this corner depends on whether the blit succeeded, so its colours
                // are not checked here. The FirstSentinel check after the loops still demands that
                // its bytes were written.
                if (x < 64 && y < 64) continue;
                const int64_t offset = PixelOffset(640, 480, rgb24, x, y);
                for (int64_t b = 0; b < bpp; ++b) {
                    ASSERT_EQ(large.bytes[offset + b], b == 3 ? 255 : 0)
                        << "(" << x << "," << y << ") rgb24 " << rgb24;
                }
            }
        }
        EXPECT_EQ(large.FirstSentinel(), -1) << "rgb24 " << rgb24;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GrabRules,
                         ::testing::Values(PathCase{"Lock", true}, PathCase{"Dc", false}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(GrabSelection, EmptySourceInMultiMonitorModeDeliversBlack) {
    // An empty rectangle lies on no monitor, so no DirectDraw object or primary surface is
    // selected. The grab must nevertheless fill the sample with black at the destination size.
    auto g = MakeGrabber({0, 0, 0, 0}, 64, 64, true, true);
    EXPECT_EQ(g->GetDirectDraw(), nullptr);
    EXPECT_EQ(g->GetPrimarySurface(), nullptr);
    SampleBuffer buffer(FrameStride(64, true) * 64);
    g->GrabFrame(buffer.Data(), buffer.size);
    EXPECT_EQ(g->GetFrameSurface(), nullptr);
    EXPECT_TRUE(buffer.Black(64, 64, true)) << "first sentinel at " << buffer.FirstSentinel();
}

// A staged second monitor at (1920, 0) backed by the real display: a source
// rectangle on it must be read from that monitor's corner.
TEST(GrabSelection, MultiMonitorSourceIsReadRelativeToItsMonitor) {
    // Where the pattern really is. The staged source starts at (2020, 80) on a monitor whose
    // corner is (1920, 0), which is (100, 80) relative to that monitor and hence this rectangle.
    const RECT onScreen = {100, 80, 420, 320};
    PatternWindow window(onScreen, kBackground, PatternWindow::Grid(320, 240, 4, 3));
    ASSERT_TRUE(window.IsShown());
    FakeMonitors fake;
    fake.monitors = {{FakeMonitors::MonitorHandle(0), {0, 0, 1280, 720}, false},
                     {FakeMonitors::MonitorHandle(1), {1920, 0, 3200, 720}, false}};
    fake.devices = {{FakeMonitors::DeviceGuid(0), FakeMonitors::MonitorHandle(0), false},
                    {FakeMonitors::DeviceGuid(1), FakeMonitors::MonitorHandle(1), false}};
    for (bool rgb24 : {true, false}) {
        auto g = MakeGrabber({2020, 80, 2340, 320}, 320, 240, rgb24, true);
        // Confirms that the grabber sees the staged pair of monitors; otherwise the row and
        // surface comparisons below would say nothing. Rows count from 0, so Row(1) is the second
        // monitor.
        ASSERT_EQ(TestMonitors().Count(), 2);
        ASSERT_EQ(g->GetDirectDraw(), TestMonitors().Row(1).directDraw) << "the second monitor";
        ASSERT_EQ(g->GetPrimarySurface(), TestMonitors().PrimarySurface(1));
        SampleBuffer buffer(FrameStride(320, rgb24) * 240);
        g->GrabFrame(buffer.Data(), buffer.size);
        int mismatches = 0;
        std::string first;
        // Every third pixel in each direction, 107 x 80 points, is enough to reveal a picture read
        // from the wrong place.
        for (LONG y = 0; y < 240; y += 3) {
            for (LONG x = 0; x < 320; x += 3) {
                const COLORREF seen = PixelAt(buffer.bytes, PixelOffset(320, 240, rgb24, x, y));
                const COLORREF expected = window.ColourAt(onScreen.left + x, onScreen.top + y);
                if (seen != expected && ++mismatches == 1) {
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + "): saw " +
                            Hex(seen) + " expected " + Hex(expected);
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << "rgb24 " << rgb24 << " first " << first;
    }
}

// Every way a grab can stop short of a picture. The grabber reads its surfaces
// through FaultySurfaces; a warm case grabs one good frame first, so that the
// surfaces exist when the fault or setting comes.
enum class Expect { Black, LastFrame };

struct FailureCase {
    const char* name;
    bool multiMonitor;
    bool rgb24;
    bool scaled;  // destination half the source size
    bool warm;
    SurfaceFaults faults;             // in force from the failing grab on
    void (*arrange)(ScreenGrabber&);  // after the warm grab, before the failing one
    Expect expect;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages, in
// place of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Refuses one surface creation by its number. In the table 1 stands for the frame surface and 2
// for the source surface that a scaled lock grab needs as well.
SurfaceFaults Refuse(int creation) {
    SurfaceFaults f;
    f.refuseCreations = {creation};
    return f;
}
// The member pointer lets the table name the one flag to raise, as in Fault(&SurfaceFaults::lost),
// with the other faults left at their defaults.
SurfaceFaults Fault(bool SurfaceFaults::*which) {
    SurfaceFaults f;
    f.*which = true;
    return f;
}
// Fills arrange in cases that change no setting, so the test can call the pointer without a null
// check.
void Nothing(ScreenGrabber&) {}
void Hold(ScreenGrabber& g) {
    g.SetHold(true);
}
// The test also compares arrange with this function's address to learn which frame size to expect.
void EmptyDestination(ScreenGrabber& g) {
    g.SetDestRect({0, 0, 0, 0});
}
// Too large for one 32-bit DIB; the sample stays the size of the first frame.
void DestinationBeyondOneDib(ScreenGrabber& g) {
    // 40000 x 40000 pixels take 4.8 thousand million bytes in RGB24 and 6.4 in the 32-bit layout,
    // both more than 32 bits can count.
    g.SetDestRect({0, 0, 40000, 40000});
}

class GrabFailure : public ::testing::TestWithParam<FailureCase> {};

// The order matters: select the display, grab a good frame if the case is warm, change the
// setting, raise the fault, then grab into a fresh buffer. The outcome is either a complete black
// frame or a complete copy of the last one.
TEST_P(GrabFailure, LeavesNoByteOfTheBufferAsItWas) {
    const FailureCase& c = GetParam();
    const RECT source = {100, 80, 161, 127};  // 61 x 47: padded RGB24 rows
    const LONG w = c.scaled ? 30 : 61, h = c.scaled ? 23 : 47;
    PatternWindow window(source, kBackground, PatternWindow::Grid(61, 47, 3, 2));
    ASSERT_TRUE(window.IsShown());
    // Declared before g, so that when an ASSERT leaves the test early, reverse destruction still
    // removes the grabber first. No fault is set yet, which lets MakeGrabber select its display
    // undisturbed.
    FaultySurfaces faulty;
    auto g = MakeGrabber(source, w, h, c.rgb24, c.multiMonitor);
    ASSERT_NE(g->GetPrimarySurface(), nullptr) << "no display selected";
    const LONG size =
        static_cast<LONG>(FrameStride(w, c.rgb24) * h) + 100;  // spare bytes after the frame

    // Stays full of sentinels in a cold case. That is harmless because the cases that compare
    // against it, those expecting LastFrame, are all warm.
    SampleBuffer good(size);
    if (c.warm) {
        g->GrabFrame(good.Data(), good.size);
        ASSERT_NE(g->GetFrameSurface(), nullptr);
        ASSERT_EQ(good.FirstSentinel(), -1) << "the good frame";
        ASSERT_FALSE(good.Black(w, h, c.rgb24)) << "the good frame";
    }
    c.arrange(*g);
    faulty.faults = c.faults;
    // Separate from the good buffer, so a repeated last frame must really be written again to
    // compare equal.
    SampleBuffer failed(size);
    g->GrabFrame(failed.Data(), failed.size);
    // Clears the faults before the checks and the teardown, so only the one grab runs under them.
    faulty.faults = SurfaceFaults();

    EXPECT_TRUE(failed.GuardIntact()) << "bytes written beyond the buffer";
    EXPECT_EQ(failed.FirstSentinel(), -1)
        << "a byte of the buffer's earlier contents was delivered";
    if (c.expect == Expect::Black) {
        // Black at the frame size the failing grab had.
        LONG bw = w, bh = h;
        if (c.arrange == EmptyDestination) bw = bh = 0;
        // Such a frame extends far past the sample, so Black finds the whole sample inside the
        // frame. The case is RGB24, which means every byte of it must be 0.
        if (c.arrange == DestinationBeyondOneDib) bw = bh = 40000;
        EXPECT_TRUE(failed.Black(bw, bh, c.rgb24)) << "a failed grab delivers black";
    } else {
        // A failed blit leaves the frame surface as it was: the read-back gives the
        // last frame again, byte for byte.
        EXPECT_EQ(failed.bytes, good.bytes);
    }
    g.reset();  // before the surfaces' wrappers go
}

// The refused creations are cold cases, since a warm grab would already have made the surfaces.
// The other faults and the changed settings come after a good frame, which proves that black is
// delivered even when an earlier picture is at hand.
const FailureCase kFailureCases[] = {
    {"NoFrameSurfaceLock", true, true, false, false, Refuse(1), Nothing, Expect::Black},
    {"NoFrameSurfaceDc", false, false, false, false, Refuse(1), Nothing, Expect::Black},
    {"NoSourceSurfaceScaledLock", true, true, true, false, Refuse(2), Nothing, Expect::Black},
    {"LostSurfaceLock", true, true, false, true, Fault(&SurfaceFaults::lost), Nothing,
     Expect::Black},
    {"LostSurfaceDc", false, true, true, true, Fault(&SurfaceFaults::lost), Nothing, Expect::Black},
    {"LockFails", true, false, false, true, Fault(&SurfaceFaults::lockFails), Nothing,
     Expect::Black},
    {"GetDCFails", false, true, false, true, Fault(&SurfaceFaults::getDCFails), Nothing,
     Expect::Black},
    {"SurfaceDescFailsLock", true, true, false, true, Fault(&SurfaceFaults::descFails), Nothing,
     Expect::Black},
    {"SurfaceDescFailsDc", false, true, false, true, Fault(&SurfaceFaults::descFails), Nothing,
     Expect::Black},
    {"PalettisedSurfaceLock", true, true, false, true, Fault(&SurfaceFaults::palettised), Nothing,
     Expect::Black},
    {"HoldLock", true, false, true, true, SurfaceFaults(), Hold, Expect::Black},
    {"HoldDc", false, true, false, true, SurfaceFaults(), Hold, Expect::Black},
    {"EmptyDestinationLock", true, true, false, true, SurfaceFaults(), EmptyDestination,
     Expect::Black},
    {"EmptyDestinationDc", false, false, false, true, SurfaceFaults(), EmptyDestination,
     Expect::Black},
    {"DestinationBeyondOneDibDc", false, true, false, true, SurfaceFaults(),
     DestinationBeyondOneDib, Expect::Black},
    {"BltFailsLock", true, true, false, true, Fault(&SurfaceFaults::bltFails), Nothing,
     Expect::LastFrame},
    {"BltFailsScaledDc", false, false, true, true, Fault(&SurfaceFaults::bltFails), Nothing,
     Expect::LastFrame},
};

INSTANTIATE_TEST_SUITE_P(Paths, GrabFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
