// Loading the overlay's icon surfaces: a failed attempt is retried at the next frame
// and gives back what it made, loaded surfaces are kept, and a module without the
// icons or a grabber without a display draws nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <string>
#include <vector>

#include "fake_monitors.h"
#include "fake_mouse.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "module_icons.h"
#include "monitor/monitor_table.h"
#include "pattern_window.h"
#include "surface_counting_directdraw.h"
#include "test_grabbers.h"

namespace {

const RECT kSource = {200, 150, 264, 214};  // 64 x 64
const COLORREF kBackground = RGB(0x30, 0x90, 0x60);

std::unique_ptr<ScreenGrabber> CursorGrabber(const RECT& source) {
    auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    g->SetMultiMonitor(false);
    g->SetDrawCursor(true);
    g->SetShowClicks(true);
    g->SetHold(false);
    g->SetSourceRect(source);
    g->SetDestRect({0, 0, source.right - source.left, source.bottom - source.top});
    g->SetReadRoute(ReadRoute::DirectDraw);
    g->SelectDisplay(MEDIASUBTYPE_RGB32);
    return g;
}

void GrabOnce(ScreenGrabber* g) {
    std::vector<BYTE> buffer(64 * 64 * 4);
    g->GrabFrame(buffer.data(), static_cast<LONG>(buffer.size()));
}

TEST(IconLoading, FailedLoadIsRetriedAndGivesBackWhatItMade) {
    ModuleIcons icons;
    ASSERT_TRUE(icons.Loaded());
    FakeMouse mouse;
    mouse.pointer = {230, 180};
    SurfaceCountingDirectDraw counter;
    counter.refuse = {4};              // the fourth icon surface of the first attempt
    TestMonitors().AcquireMonitors();  // keeps the table, and the surfaces, past the grabber
    auto g = CursorGrabber(kSource);
    ASSERT_NE(g->GetPrimarySurface(), nullptr);

    GrabOnce(g.get());
    EXPECT_FALSE(g->GetIconsLoaded());
    ASSERT_EQ(counter.iconCreations, 4);
    ASSERT_EQ(counter.created.size(), 3u);
    for (auto& s : counter.created)
        EXPECT_EQ(SurfaceCountingDirectDraw::OtherReferences(s.Get()), 1u);
    EXPECT_EQ(mouse.LeftPolls(), 0) << "no cursor, so no poll, in a frame without icons";

    GrabOnce(g.get());
    EXPECT_TRUE(g->GetIconsLoaded());
    ASSERT_EQ(counter.iconCreations, 10) << "the retry makes all six again";
    ASSERT_EQ(counter.created.size(), 9u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(SurfaceCountingDirectDraw::OtherReferences(counter.created[i].Get()), 0u)
            << "surface " << i << " of the failed attempt is still held";
    }
    for (size_t i = 3; i < 9; ++i) {
        EXPECT_EQ(SurfaceCountingDirectDraw::OtherReferences(counter.created[i].Get()), 1u) << i;
    }
    EXPECT_EQ(mouse.LeftPolls(), 1);

    GrabOnce(g.get());
    EXPECT_EQ(counter.iconCreations, 10) << "loaded surfaces are kept";

    g.reset();
    for (size_t i = 0; i < counter.created.size(); ++i) {
        EXPECT_EQ(SurfaceCountingDirectDraw::OtherReferences(counter.created[i].Get()), 0u)
            << "surface " << i << " outlived its grabber";
    }
    counter.created.clear();
    TestMonitors().ReleaseMonitors();
}

TEST(IconLoading, RepeatedFailuresHoldOnlyTheLatestAttempt) {
    ModuleIcons icons;
    FakeMouse mouse;
    mouse.pointer = {230, 180};
    SurfaceCountingDirectDraw counter;
    // Attempts end at their 1st, 1st, 6th and 2nd image.
    counter.refuse = {1, 2, 8, 10};
    TestMonitors().AcquireMonitors();
    auto g = CursorGrabber(kSource);
    auto held = [&counter] {
        int n = 0;
        for (auto& s : counter.created) n += SurfaceCountingDirectDraw::OtherReferences(s.Get());
        return n;
    };
    for (int frame = 0; frame < 4; ++frame) {
        GrabOnce(g.get());
        EXPECT_FALSE(g->GetIconsLoaded()) << "frame " << frame;
    }
    EXPECT_EQ(counter.iconCreations, 10);
    // The fourth attempt made one surface before it failed; the five of the third
    // must not wait for slots to be overwritten.
    EXPECT_EQ(held(), 1) << "surfaces of earlier failed attempts still held";
    GrabOnce(g.get());
    EXPECT_TRUE(g->GetIconsLoaded());
    EXPECT_EQ(held(), 6) << "only the six of the successful attempt may be held";
    g.reset();
    counter.created.clear();
    TestMonitors().ReleaseMonitors();
}

// Test programs carry no icons: with the icon module on one, every slot exists but holds
// only the key colour, so the frame shows the window alone.
TEST(IconLoading, ModuleWithoutTheIconsDrawsNothing) {
    FakeMouse mouse;
    mouse.pointer = {230, 180};
    PatternWindow window(kSource, kBackground, {});
    ASSERT_TRUE(window.IsShown());
    const HMODULE previous = TestIconModule();
    SetTestIconModule(GetModuleHandleW(nullptr));
    auto g = CursorGrabber(kSource);
    std::vector<BYTE> buffer(64 * 64 * 4);
    for (bool down : {false, true}) {
        mouse.leftDown = down;
        g->GrabFrame(buffer.data(), static_cast<LONG>(buffer.size()));
    }
    SetTestIconModule(previous);
    EXPECT_TRUE(g->GetIconsLoaded());
    int wrong = 0;
    for (size_t i = 0; i < buffer.size(); i += 4) {
        const COLORREF seen = RGB(buffer[i + 2], buffer[i + 1], buffer[i]);
        wrong += seen != kBackground;
    }
    EXPECT_EQ(wrong, 0) << "pixels that are not the window's colour";
}

TEST(IconLoading, GrabberWithoutADisplayLoadsNothing) {
    ModuleIcons icons;
    FakeMouse mouse;
    auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    g->SetDrawCursor(true);
    g->SetShowClicks(true);
    g->SetHold(false);
    g->SetReadRoute(ReadRoute::DirectDraw);
    g->SelectDisplay(MEDIASUBTYPE_RGB24);  // empty source, multi-monitor: no monitor
    ASSERT_EQ(g->GetDirectDraw(), nullptr);
    std::vector<BYTE> buffer(16, 0xAB);
    g->GrabFrame(buffer.data(), static_cast<LONG>(buffer.size()));
    EXPECT_FALSE(g->GetIconsLoaded());
    EXPECT_TRUE(mouse.polled.empty());
    for (BYTE b : buffer) ASSERT_EQ(b, 0) << "no display: a black frame";
}

}  // namespace
