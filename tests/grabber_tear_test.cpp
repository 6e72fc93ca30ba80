// Whole frames on every read route: over a scene that shows a new picture every
// 7 ms, each numbered in every row, no grabbed frame may show two pictures:
// unscaled and scaled, RGB and YUV, a source partly off the desktop, multi-monitor
// mode, the DirectDraw route with both read-backs, and the device's regions (fixed,
// following the pointer, one window). The scene must really move between most
// frames, or the check proves nothing; and the counter must see the tears of a
// read in strips, which the reader still offers as an opt-in.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_mouse.h"
#include "grabber/follow_region.h"
#include "grabber/region_grabber.h"
#include "grabber/window_region.h"
#include "grabber/yuv_frame.h"
#include "module_icons.h"
#include "tear_scene.h"
#include "test_grabbers.h"

namespace {

const RECT kScreen = {0, 0, 1280, 720};
// Far right of the band, so the cursor drawn into the frames never covers it.
const POINT kPointer = {1000, 400};
constexpr int kFrames = 40;
// Between grabs, so that the scene (a picture every 7 ms) moves between frames.
constexpr DWORD kGapMs = 15;

size_t FrameBytesOf(const GUID& subtype, LONG w, LONG h) {
    YuvLayout layout;
    YuvFormat yuv;
    if (YuvFormatOfSubtype(subtype, &yuv) && SUCCEEDED(YuvPlaneLayout(yuv, w, h, &layout)))
        return layout.imageSize;
    const size_t bpp = IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) ? 3 : 4;
    return ((size_t(w) * bpp + 3) & ~size_t{3}) * size_t(h);
}

// The band of a scene at kScreen in a frame of source scaled to w x h.
TearBandPlace PlaceIn(const RECT& source, LONG w, LONG h) {
    const double sx = double(w) / (source.right - source.left);
    const double sy = double(h) / (source.bottom - source.top);
    TearBandPlace place;
    place.left = (kScreen.left - source.left) * sx;
    place.cellWidth = kTearCellWidth * sx;
    place.top = std::max<LONG>(0, static_cast<LONG>(std::ceil((kScreen.top - source.top) * sy)));
    place.bottom = std::min<LONG>(h, static_cast<LONG>((kScreen.bottom - source.top) * sy));
    return place;
}

struct GrabCase {
    const char* name;
    ReadRoute route;
    bool multiMonitor;
    GUID subtype;
    RECT source;
    LONG width, height;
};

std::string CaseName(const ::testing::TestParamInfo<GrabCase>& info) {
    return info.param.name;
}

class TearScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_icons.Loaded()) << "the module with the icons could not be loaded";
        m_mouse.pointer = kPointer;
        m_scene = std::make_unique<TearScene>(kScreen);
        ASSERT_TRUE(m_scene->IsShown()) << "the scene never appeared on the screen";
    }

    // kFrames grabs kGapMs apart, each counted.
    template <typename GrabFn>
    TearCounter Count(const GrabFn& grab, const GUID& subtype, LONG w, LONG h, bool bottomUp,
                      const TearBandPlace& place) {
        TearCounter counter;
        std::vector<BYTE> frame(FrameBytesOf(subtype, w, h));
        for (int i = 0; i < kFrames; ++i) {
            grab(frame.data(), static_cast<LONG>(frame.size()));
            counter.Add({frame.data(), frame.size(), subtype, w, h, bottomUp}, place);
            Sleep(kGapMs);
        }
        return counter;
    }

    static void ExpectWholeFrames(const TearCounter& counter) {
        EXPECT_EQ(counter.Torn(), 0) << counter.Summary();
        EXPECT_EQ(counter.Unreadable(), 0) << counter.Summary();
        // Otherwise the scene stood still and no tear could have shown.
        EXPECT_GE(counter.Moved(), counter.Frames() * 6 / 10) << counter.Summary();
    }

    ModuleIcons m_icons;
    FakeMouse m_mouse;
    std::unique_ptr<TearScene> m_scene;
};

class TearGrab : public TearScreen, public ::testing::WithParamInterface<GrabCase> {
protected:
    std::unique_ptr<ScreenGrabber> Make(const GrabCase& c) {
        auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
        g->SetReadRoute(c.route);
        g->SetMultiMonitor(c.multiMonitor);
        g->SetDrawCursor(true);
        g->SetHold(false);
        g->SetBottomUp(true);
        g->SetSourceRect(c.source);
        g->SetDestRect({0, 0, c.width, c.height});
        g->SelectDisplay(c.subtype);
        return g;
    }
};

TEST_P(TearGrab, EveryFrameShowsOnePicture) {
    const GrabCase& c = GetParam();
    const std::unique_ptr<ScreenGrabber> g = Make(c);
    ASSERT_EQ(g->GetReadRoute(), c.route);
    const TearCounter counter =
        Count([&](BYTE* b, LONG n) { g->GrabFrame(b, n); }, c.subtype, c.width, c.height, true,
              PlaceIn(c.source, c.width, c.height));
    ExpectWholeFrames(counter);
}

const GrabCase kGrabCases[] = {
    {"ScreenDcRgb24", ReadRoute::ScreenDc, false, MEDIASUBTYPE_RGB24, kScreen, 1280, 720},
    {"ScreenDcRgb32Multi", ReadRoute::ScreenDc, true, MEDIASUBTYPE_RGB32, kScreen, 1280, 720},
    {"ScreenDcYuy2", ReadRoute::ScreenDc, false, MEDIASUBTYPE_YUY2, kScreen, 1280, 720},
    {"ScreenDcI420", ReadRoute::ScreenDc, false, YuvSubtype(YuvFormat::I420), kScreen, 1280, 720},
    {"ScreenDcNv12Scaled", ReadRoute::ScreenDc, false, YuvSubtype(YuvFormat::Nv12), kScreen, 640,
     360},
    {"ScreenDcRgb32Scaled", ReadRoute::ScreenDc, false, MEDIASUBTYPE_RGB32, kScreen, 640, 360},
    {"ScreenDcPartlyOffTheDesktop",
     ReadRoute::ScreenDc,
     false,
     MEDIASUBTYPE_RGB32,
     {-200, -100, 1080, 620},
     1280,
     720},
    {"ScreenDcScaledPartlyOff",
     ReadRoute::ScreenDc,
     false,
     MEDIASUBTYPE_RGB24,
     {-200, -100, 1080, 620},
     960,
     540},
    {"DirectDrawLock", ReadRoute::DirectDraw, true, MEDIASUBTYPE_RGB32, kScreen, 1280, 720},
    {"DirectDrawDc", ReadRoute::DirectDraw, false, MEDIASUBTYPE_RGB24, kScreen, 1280, 720},
    {"DirectDrawScaledNv12", ReadRoute::DirectDraw, true, YuvSubtype(YuvFormat::Nv12), kScreen, 640,
     360},
};
INSTANTIATE_TEST_SUITE_P(Routes, TearGrab, ::testing::ValuesIn(kGrabCases), CaseName);

// The device's grabber over each kind of region; its inner grabber reads the
// screen the same way.
TEST_F(TearScreen, RegionsGiveWholeFrames) {
    struct Case {
        const char* name;
        GUID subtype;
        LONG width, height;
        std::function<std::unique_ptr<RegionSource>()> source;
        RECT region;  // what the frame shows, to place the band
    };
    const RECT follow = {0, kPointer.y - 180, 640, kPointer.y + 180};
    const std::vector<Case> cases = {
        {"fixed region", MEDIASUBTYPE_RGB32, 1280, 720, [] { return MakeFixedRegion(kScreen); },
         kScreen},
        {"fixed region NV12", YuvSubtype(YuvFormat::Nv12), 1280, 720,
         [] { return MakeFixedRegion(kScreen); }, kScreen},
        {"following the pointer", MEDIASUBTYPE_RGB24, 640, 360,
         [&] {
             m_mouse.pointer = {200, kPointer.y};
             return MakeFollowRegion({640, 360, 40}, m_mouse.Input());
         },
         follow},
        {"one window", MEDIASUBTYPE_RGB32, 1280, 720,
         [&] {
             WindowTarget target;
             target.handle = m_scene->Handle();
             return MakeWindowRegion(target, RealWindowPlatform());
         },
         kScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_mouse.pointer = kPointer;
        RegionGrabber grabber(TestGrabbers(),
                              {c.subtype, c.width, c.height, true, true, false, ScreenRead::Whole},
                              c.source());
        const TearCounter counter =
            Count([&](BYTE* b, LONG n) { grabber.GrabFrame(b, n); }, c.subtype, c.width, c.height,
                  true, PlaceIn(c.region, c.width, c.height));
        const RECT shown = grabber.LastPlan().source;
        EXPECT_TRUE(EqualRect(&shown, &c.region))
            << shown.left << "," << shown.top << " .. " << shown.right << "," << shown.bottom;
        ExpectWholeFrames(counter);
    }
}

// The opt-in: strips read one after another tear where the scene changed between
// two of them, and the counter sees it, at the reader's own strip height and at a
// small one (many round trips, a long read). Whole frames over the same scene,
// grabbed alike, do not.
TEST_F(TearScreen, AStripReadTearsAndTheCounterSeesIt) {
    for (LONG rows : {LONG{0}, LONG{8}}) {
        SCOPED_TRACE(rows ? "8-row strips" : "the reader's strip height");
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetReadRoute(ReadRoute::ScreenDc);
        g.SetDrawCursor(true);
        g.SetHold(false);
        g.SetSourceRect(kScreen);
        g.SetDestRect(kScreen);
        g.SetScreenRead(ScreenRead::Strips);
        g.SetStripRows(rows);
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        const TearCounter strips =
            Count([&](BYTE* b, LONG n) { g.GrabFrame(b, n); }, MEDIASUBTYPE_RGB32, 1280, 720, true,
                  PlaceIn(kScreen, 1280, 720));
        std::printf("strips (%ld rows): %s\n", static_cast<long>(rows), strips.Summary().c_str());
        EXPECT_GT(strips.Torn(), 0) << strips.Summary();
        EXPECT_EQ(strips.Unreadable(), 0) << strips.Summary();

        g.SetScreenRead(ScreenRead::Whole);
        ExpectWholeFrames(Count([&](BYTE* b, LONG n) { g.GrabFrame(b, n); }, MEDIASUBTYPE_RGB32,
                                1280, 720, true, PlaceIn(kScreen, 1280, 720)));
    }
}

}  // namespace
