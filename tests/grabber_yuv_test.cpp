// YUV frames from the grabber: over a window of known colours, with the cursor and
// click rings on, every YUY2, I420 and NV12 frame must be byte for byte the scalar
// conversion of the RGB32 frame a twin grabber reads of the same screen, through
// the strip read (also with strips of an odd height), the scaled route and both
// DirectDraw read-backs; bytes after the image zero; black when nothing is read.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fake_mouse.h"
#include "grabber/screen_grabber.h"
#include "grabber/yuv_frame.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

const COLORREF kBackground = RGB(0x30, 0x90, 0x60);
const RECT kSource = {200, 150, 520, 390};  // 320 x 240
constexpr LONG kSourceW = 320, kSourceH = 240;
// The primaries and secondaries, black, white and a grey, three by three.
const COLORREF kColours[] = {RGB(255, 0, 0),   RGB(0, 255, 0),     RGB(0, 0, 255),
                             RGB(0, 255, 255), RGB(255, 0, 255),   RGB(255, 255, 0),
                             RGB(0, 0, 0),     RGB(255, 255, 255), RGB(128, 128, 128)};
// The pointer on an odd frame row (81), so the band the overlay draws on starts odd;
// the arrow below and right of it lies on the cyan block.
const POINT kPointer = {251, 231};
constexpr BYTE kUnwritten = 0xEE;
constexpr size_t kSlack = 64;  // buffer bytes past the image

const char* Name(YuvFormat f) {
    return f == YuvFormat::Yuy2 ? "YUY2" : f == YuvFormat::I420 ? "I420" : "NV12";
}

std::vector<ColourBlock> Blocks() {
    std::vector<ColourBlock> blocks;
    for (int i = 0; i < 9; ++i) {
        const LONG l = (i % 3) * kSourceW / 3, t = (i / 3) * kSourceH / 3;
        blocks.push_back({{l, t, l + kSourceW / 3, t + kSourceH / 3}, kColours[i]});
    }
    return blocks;
}

struct YuvCase {
    const char* name;
    YuvFormat format;
    ReadRoute route;
    bool multiMonitor;  // DirectDraw: on reads back by lock, off through a DC
    LONG width, height;
    LONG stripRows;  // 0: the reader's default
};

std::string CaseName(const ::testing::TestParamInfo<YuvCase>& info) {
    return info.param.name;
}

class YuvFrames : public ::testing::TestWithParam<YuvCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_icons.Loaded()) << "the module with the icons could not be loaded";
        m_window = std::make_unique<PatternWindow>(kSource, kBackground, Blocks());
        ASSERT_TRUE(m_window->IsShown()) << "the pattern never appeared on the screen";
        m_mouse.pointer = kPointer;
    }

    std::unique_ptr<ScreenGrabber> Make(const YuvCase& c, const GUID& subtype) {
        auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
        g->SetReadRoute(c.route);
        g->SetMultiMonitor(c.multiMonitor);
        g->SetDrawCursor(true);
        g->SetShowClicks(true);
        g->SetHold(false);
        g->SetBottomUp(false);
        if (c.stripRows) g->SetStripRows(c.stripRows);
        g->SetSourceRect(kSource);
        g->SetDestRect({0, 0, c.width, c.height});
        g->SelectDisplay(subtype);
        return g;
    }

    ModuleIcons m_icons;
    FakeMouse m_mouse;
    std::unique_ptr<PatternWindow> m_window;
};

TEST_P(YuvFrames, AreTheScalarConversionOfTheRgbFrame) {
    const YuvCase& c = GetParam();
    YuvLayout layout;
    ASSERT_EQ(S_OK, YuvPlaneLayout(c.format, c.width, c.height, &layout));
    const std::unique_ptr<ScreenGrabber> rgb = Make(c, MEDIASUBTYPE_RGB32);
    const std::unique_ptr<ScreenGrabber> yuv = Make(c, YuvSubtype(c.format));
    ASSERT_EQ(yuv->GetReadRoute(), c.route == ReadRoute::Auto ? ReadRoute::ScreenDc : c.route);

    // The twins see the same mouse: up, a press held for two frames, released. The
    // press starts the rings, so later frames show the cursor and a ring.
    const bool presses[] = {false, true, true, false, false};
    const size_t stride = size_t(c.width) * 4;
    std::vector<BYTE> frame(stride * size_t(c.height));
    std::vector<BYTE> expected(layout.imageSize);
    int step = 0;
    for (bool down : presses) {
        SCOPED_TRACE("frame " + std::to_string(step++));
        m_mouse.leftDown = down;
        rgb->GrabFrame(frame.data(), static_cast<LONG>(frame.size()));
        std::vector<BYTE> got(layout.imageSize + kSlack, kUnwritten);
        yuv->GrabFrame(got.data(), static_cast<LONG>(got.size()));

        // The RGB frame really shows the pattern: each block's middle has its colour.
        for (int i = 0; i < 9; ++i) {
            const LONG x = ((i % 3) * 2 + 1) * c.width / 6, y = ((i / 3) * 2 + 1) * c.height / 6;
            const BYTE* p = frame.data() + size_t(y) * stride + size_t(x) * 4;
            ASSERT_EQ(RGB(p[2], p[1], p[0]), kColours[i]) << "block " << i;
        }
        const BgrxRows rows = {frame.data(), frame.size(), stride, c.width, c.height, false};
        const YuvImage image = {expected.data(), expected.size(), c.format, c.width, c.height};
        ASSERT_EQ(S_OK, ConvertBgrxFrameToYuv(rows, image, YuvKernelLevel::Scalar));

        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < layout.imageSize; ++i) {
            if (got[i] != expected[i] && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << "first at byte " << first << ": " << int(got[first]) << " not "
                             << int(expected[first]);
        for (size_t i = layout.imageSize; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0) << "byte " << i - layout.imageSize << " after the image";

        // The cursor is in the YUV frame: below and right of the pointer the arrow's
        // luma, not that of the block it lies on (the same block further left).
        if (c.width == kSourceW && c.height == kSourceH) {
            const auto luma = [&](LONG x, LONG y) {
                if (c.format == YuvFormat::Yuy2) return got[size_t(y) * stride / 2 + size_t(x) * 2];
                return got[layout.offset[0] + size_t(y) * layout.stride[0] + size_t(x)];
            };
            const LONG px = kPointer.x - kSource.left, py = kPointer.y - kSource.top;
            const BYTE block = luma(20, py);
            int differing = 0;
            for (LONG y = py + 2; y < py + 14; ++y)
                for (LONG x = px; x < px + 10; ++x) differing += luma(x, y) != block;
            EXPECT_GT(differing, 20) << "no arrow near the pointer";
        }
    }
}

const YuvCase kCases[] = {
    {"Yuy2Strips", YuvFormat::Yuy2, ReadRoute::ScreenDc, false, kSourceW, kSourceH, 0},
    {"I420Strips", YuvFormat::I420, ReadRoute::ScreenDc, false, kSourceW, kSourceH, 0},
    {"Nv12Strips", YuvFormat::Nv12, ReadRoute::ScreenDc, false, kSourceW, kSourceH, 0},
    {"I420OddStrips", YuvFormat::I420, ReadRoute::ScreenDc, false, kSourceW, kSourceH, 33},
    {"Yuy2OddStrips", YuvFormat::Yuy2, ReadRoute::ScreenDc, false, kSourceW, kSourceH, 7},
    {"Yuy2ScaledOddHeight", YuvFormat::Yuy2, ReadRoute::ScreenDc, false, 256, 179, 0},
    {"I420ScaledDown", YuvFormat::I420, ReadRoute::ScreenDc, false, 254, 142, 0},
    {"Nv12ScaledUp", YuvFormat::Nv12, ReadRoute::ScreenDc, false, 480, 360, 0},
    {"Nv12DirectDrawLock", YuvFormat::Nv12, ReadRoute::DirectDraw, true, kSourceW, kSourceH, 0},
    {"I420DirectDrawDc", YuvFormat::I420, ReadRoute::DirectDraw, false, 256, 180, 0},
    {"Yuy2DirectDrawDc", YuvFormat::Yuy2, ReadRoute::DirectDraw, false, kSourceW, kSourceH, 0},
};
INSTANTIATE_TEST_SUITE_P(Routes, YuvFrames, ::testing::ValuesIn(kCases), CaseName);

// What a grab writes when it has no frame to give: black where the format has an
// image, zero where it cannot (a size it cannot have, a buffer too small).
TEST(YuvFramesWithoutPicture, AreBlackOrZero) {
    struct Case {
        YuvFormat format;
        LONG width, height;
        size_t bufferBytes;  // 0: the image and the slack
        bool black;
    };
    const Case cases[] = {
        {YuvFormat::Yuy2, 64, 36, 0, true},
        {YuvFormat::I420, 64, 36, 0, true},
        {YuvFormat::Nv12, 64, 36, 0, true},
        {YuvFormat::I420, 64, 35, 64 * 35 * 2, false},  // odd height
        {YuvFormat::Yuy2, 63, 36, 64 * 36 * 2, false},  // odd width
        {YuvFormat::Nv12, 64, 36, 64 * 36, false},      // buffer too small
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.format)) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetSourceRect({0, 0, c.width, c.height});
        g.SetDestRect({0, 0, c.width, c.height});
        g.SetHold(true);
        g.SelectDisplay(YuvSubtype(c.format));
        YuvLayout layout = {};
        const bool valid = SUCCEEDED(YuvPlaneLayout(c.format, c.width, c.height, &layout));
        const size_t bytes = c.bufferBytes ? c.bufferBytes : layout.imageSize + kSlack;
        std::vector<BYTE> got(bytes, kUnwritten);
        g.GrabFrame(got.data(), static_cast<LONG>(got.size()));
        std::vector<BYTE> want(bytes, 0);
        if (c.black) {
            ASSERT_TRUE(valid);
            const size_t luma = c.format == YuvFormat::Yuy2 ? 0 : layout.offset[1];
            for (size_t i = 0; i < layout.imageSize; ++i)
                want[i] = i < luma || (c.format == YuvFormat::Yuy2 && i % 2 == 0) ? 16 : 128;
        }
        EXPECT_EQ(got, want);
    }
}

TEST(YuvSubtypes, NameTheirFourCCAndNothingElse) {
    for (YuvFormat f : {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12}) {
        const GUID subtype = YuvSubtype(f);
        EXPECT_EQ(subtype.Data1, YuvFourCC(f)) << Name(f);
        YuvFormat back = YuvFormat::Yuy2;
        EXPECT_TRUE(YuvFormatOfSubtype(subtype, &back)) << Name(f);
        EXPECT_EQ(back, f);
    }
    EXPECT_TRUE(IsEqualGUID(YuvSubtype(YuvFormat::Yuy2), MEDIASUBTYPE_YUY2));
    EXPECT_TRUE(IsEqualGUID(YuvSubtype(YuvFormat::Nv12), MEDIASUBTYPE_NV12));
    for (const GUID& other :
         {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_IYUV, GUID_NULL}) {
        YuvFormat untouched = YuvFormat::Nv12;
        EXPECT_FALSE(YuvFormatOfSubtype(other, &untouched));
        EXPECT_EQ(untouched, YuvFormat::Nv12);
    }
}

// A part placed into a frame: its planes at the offset, black around it, zero
// after the image; refused whole, nothing written, for what the layouts cannot
// hold.
TEST(PlaceYuvImage, CopiesThePlanesIntoBlackAndRefusesWhatDoesNotFit) {
    constexpr LONG kW = 8, kH = 6;
    for (YuvFormat format : {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12}) {
        SCOPED_TRACE(Name(format));
        const bool planar = format != YuvFormat::Yuy2;
        DWORD partSize = 0, frameSize = 0;
        ASSERT_EQ(S_OK, YuvImageSize(format, 4, 2, &partSize));
        ASSERT_EQ(S_OK, YuvImageSize(format, kW, kH, &frameSize));
        // Every part byte distinct from black, so a misplaced one shows.
        std::vector<BYTE> part(partSize);
        for (size_t i = 0; i < part.size(); ++i) part[i] = BYTE(200 + i % 40);
        std::vector<BYTE> frame(frameSize + kSlack, kUnwritten);
        const YuvImage in = {part.data(), part.size(), format, 4, 2};
        const YuvImage out = {frame.data(), frameSize, format, kW, kH};
        ASSERT_TRUE(PlaceYuvImage(in, 2, 2, out));
        std::vector<BYTE> expected(frameSize + kSlack, 0);
        FillYuvBlack(format, kW, kH, expected.data(), LONG(frameSize));
        YuvLayout pl, fl;
        ASSERT_EQ(S_OK, YuvPlaneLayout(format, 4, 2, &pl));
        ASSERT_EQ(S_OK, YuvPlaneLayout(format, kW, kH, &fl));
        for (int p = 0; p < fl.planeCount; ++p) {
            const size_t div = planar && p > 0 ? 2 : 1;
            for (size_t r = 0; r < 2 / div; ++r)
                for (size_t i = 0; i < pl.stride[p]; ++i)
                    expected[fl.offset[p] + (2 / div + r) * fl.stride[p] + 2 * fl.stride[p] / kW +
                             i] = part[pl.offset[p] + r * pl.stride[p] + i];
        }
        EXPECT_EQ(std::vector<BYTE>(expected.begin(), expected.begin() + frameSize),
                  std::vector<BYTE>(frame.begin(), frame.begin() + frameSize));
        EXPECT_TRUE(std::all_of(frame.begin() + frameSize, frame.end(), [](BYTE b) {
            return b == kUnwritten;
        })) << "the slack past the frame's buffer is not the frame's";

        struct Refusal {
            const char* what;
            LONG left, top;
            YuvImage part;
            size_t frameBytes;
            bool refused;
        };
        const Refusal refusals[] = {
            {"odd left", 1, 2, in, frameSize, true},
            {"odd top", 2, 1, in, frameSize, planar},
            {"past the right edge", 6, 2, in, frameSize, true},
            {"past the bottom", 2, 6, in, frameSize, true},
            {"negative", -2, 0, in, frameSize, true},
            {"another format",
             2,
             2,
             {part.data(), part.size(), planar ? YuvFormat::Yuy2 : YuvFormat::Nv12, 4, 2},
             frameSize,
             true},
            {"a part buffer short of its image",
             2,
             2,
             {part.data(), part.size() - 1, format, 4, 2},
             frameSize,
             true},
            {"a frame buffer short of its image", 2, 2, in, size_t(frameSize) - 1, true},
            {"a null part", 2, 2, {nullptr, part.size(), format, 4, 2}, frameSize, true},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.what);
            std::fill(frame.begin(), frame.end(), kUnwritten);
            const bool placed =
                PlaceYuvImage(r.part, r.left, r.top, {frame.data(), r.frameBytes, format, kW, kH});
            EXPECT_EQ(!r.refused, placed);
            if (r.refused) {
                EXPECT_TRUE(std::all_of(frame.begin(), frame.end(),
                                        [](BYTE b) { return b == kUnwritten; }));
            }
        }
    }
}

}  // namespace
