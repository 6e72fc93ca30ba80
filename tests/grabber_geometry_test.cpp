// ScreenGrabber's defaults, scale rule and use of the monitor table.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <climits>
#include <string>

#include "fake_monitors.h"
#include "grabber/screen_grabber.h"
#include "monitor/monitor_table.h"
#include "test_grabbers.h"
#include "thread_group.h"

namespace {

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

struct DefaultCase {
    LONG width, height;
};

class GrabberDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(GrabberDefaults, HoldAndMultiMonitorOnRectanglesFromTheSize) {
    const DefaultCase& c = GetParam();
    ScreenGrabber g(TestGrabbers(), c.width, c.height);
    const RECT expected = {0, 0, c.width, c.height};
    EXPECT_EQ(Describe(g.GetSourceRect()), Describe(expected));
    EXPECT_EQ(Describe(g.GetDestRect()), Describe(expected));
    EXPECT_FALSE(g.IsScaled());
    EXPECT_EQ(g.GetScaleX(), 1.0);
    EXPECT_EQ(g.GetScaleY(), 1.0);
    EXPECT_TRUE(g.GetHold());
    EXPECT_TRUE(g.GetMultiMonitor());
    EXPECT_FALSE(g.GetDrawCursor());
    EXPECT_FALSE(g.GetShowClicks());
    EXPECT_EQ(g.GetClickStep(), 0);
    EXPECT_FALSE(g.GetIconsLoaded());
    EXPECT_TRUE(IsEqualGUID(g.GetSubtype(), MEDIASUBTYPE_RGB24));
    EXPECT_EQ(g.GetDirectDraw(), nullptr);
    EXPECT_EQ(g.GetPrimarySurface(), nullptr);
    EXPECT_EQ(g.GetFrameSurface(), nullptr);
    EXPECT_EQ(g.GetSourceSurface(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrabberDefaults,
                         ::testing::Values(DefaultCase{0, 0}, DefaultCase{1920, 1080},
                                           DefaultCase{-5, 7}));

struct ScaleCase {
    const char* name;
    RECT source;
    RECT dest;
    bool scaled;
    double scaleX, scaleY;
};

class ScaleRule : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleRule, FactorsFollowTheRectanglesInEitherOrder) {
    const ScaleCase& c = GetParam();
    ScreenGrabber sourceFirst(TestGrabbers(), 0, 0), destFirst(TestGrabbers(), 0, 0);
    sourceFirst.SetSourceRect(c.source);
    sourceFirst.SetDestRect(c.dest);
    destFirst.SetDestRect(c.dest);
    destFirst.SetSourceRect(c.source.left, c.source.top, c.source.right, c.source.bottom);
    for (const ScreenGrabber* g : {&sourceFirst, &destFirst}) {
        const char* order = g == &sourceFirst ? "source first" : "destination first";
        EXPECT_EQ(g->IsScaled(), c.scaled) << order;
        EXPECT_EQ(g->GetScaleX(), c.scaleX) << order;  // exact: no rounding anywhere
        EXPECT_EQ(g->GetScaleY(), c.scaleY) << order;
        EXPECT_EQ(Describe(g->GetSourceRect()), Describe(c.source)) << "stored unchanged";
        EXPECT_EQ(Describe(g->GetDestRect()), Describe(c.dest)) << "stored unchanged";
    }
    // Setting the same rectangle again changes nothing.
    sourceFirst.SetSourceRect(c.source);
    sourceFirst.SetDestRect(c.dest);
    EXPECT_EQ(sourceFirst.IsScaled(), c.scaled);
    EXPECT_EQ(sourceFirst.GetScaleX(), c.scaleX);
    EXPECT_EQ(sourceFirst.GetScaleY(), c.scaleY);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleRule,
    ::testing::Values(
        ScaleCase{"Same", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, false, 1.0, 1.0},
        ScaleCase{"Half", {0, 0, 1920, 1080}, {0, 0, 960, 540}, true, 0.5, 0.5},
        ScaleCase{"SameSizeElsewhere", {100, 100, 1380, 820}, {0, 0, 1280, 720}, false, 1.0, 1.0},
        ScaleCase{
            "Uneven", {0, 0, 1366, 768}, {0, 0, 1280, 720}, true, 1280.0 / 1366.0, 720.0 / 768.0},
        ScaleCase{"EmptySource", {0, 0, 0, 0}, {0, 0, 640, 480}, true, 1.0, 1.0},
        ScaleCase{"ZeroDestWidth", {0, 0, 640, 480}, {0, 0, 0, 480}, true, 0.0, 1.0},
        ScaleCase{"OnlyHeightDiffers", {0, 0, 640, 480}, {10, 10, 650, 250}, true, 1.0, 0.5},
        ScaleCase{"InvertedSource", {640, 480, 0, 0}, {0, 0, 320, 240}, true, -0.5, -0.5},
        ScaleCase{"ExtremeEdges",
                  {LONG_MIN, 0, LONG_MAX, 2},
                  {0, 0, 2, 1},
                  true,
                  2.0 / 4294967295.0,
                  0.5},
        ScaleCase{"ExtremeBothSame",
                  {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX},
                  {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX},
                  false,
                  1.0,
                  1.0}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST(GrabberSettings, AccessorsStoreWhatTheyAreGiven) {
    ScreenGrabber g(TestGrabbers(), 0, 0);
    g.SetDrawCursor(true);
    g.SetShowClicks(true);
    g.SetMultiMonitor(false);
    g.SetHold(false);
    g.SetClickStep(4);
    EXPECT_TRUE(g.GetDrawCursor());
    EXPECT_TRUE(g.GetShowClicks());
    EXPECT_FALSE(g.GetMultiMonitor());
    EXPECT_FALSE(g.GetHold());
    EXPECT_EQ(g.GetClickStep(), 4);
    g.SetClickStep(-3);
    EXPECT_EQ(g.GetClickStep(), -3);
}

// The use of the monitor table a grabber takes and gives back.
class GrabberMonitorUse : public ::testing::Test {
protected:
    void SetUp() override {
        fake.monitors = {{FakeMonitors::MonitorHandle(0), {0, 0, 1280, 720}, false}};
        fake.devices = {{nullptr, nullptr, false}};
    }
    FakeMonitors fake;
};

TEST_F(GrabberMonitorUse, SelectionTakesOneUseAndDestructionGivesItBack) {
    TestMonitors().AcquireMonitors();  // another pin's use
    {
        ScreenGrabber g(TestGrabbers(), 640, 480);
        g.SetReadRoute(ReadRoute::DirectDraw);
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        EXPECT_EQ(TestMonitors().UseCount(), 2);
        EXPECT_TRUE(IsEqualGUID(g.GetSubtype(), MEDIASUBTYPE_RGB32));
        ASSERT_EQ(TestMonitors().Count(), 1);
        EXPECT_EQ(g.GetDirectDraw(), TestMonitors().Row(0).directDraw);
        EXPECT_EQ(g.GetPrimarySurface(), TestMonitors().PrimarySurface(0));
        g.SetReadRoute(ReadRoute::DirectDraw);
        g.SelectDisplay(MEDIASUBTYPE_RGB32);
        EXPECT_EQ(TestMonitors().UseCount(), 2)
            << "a grabber holds one use however often it selects";
    }
    EXPECT_EQ(TestMonitors().UseCount(), 1);
    EXPECT_EQ(TestMonitors().Count(), 1) << "the other pin's use keeps the table";
    TestMonitors().ReleaseMonitors();
    EXPECT_EQ(TestMonitors().Count(), 0);
}

TEST_F(GrabberMonitorUse, GrabberThatNeverSelectedGivesBackNothing) {
    TestMonitors().AcquireMonitors();
    IDirectDraw* dd = nullptr;
    ASSERT_EQ(TestMonitors().GetFirstMonitor(&dd), 0);
    { ScreenGrabber g(TestGrabbers(), 640, 480); }
    EXPECT_EQ(TestMonitors().UseCount(), 1);
    EXPECT_EQ(TestMonitors().Count(), 1) << "the other pin's objects are still there";
    TestMonitors().ReleaseMonitors();
}

TEST_F(GrabberMonitorUse, EmptySourceInMultiMonitorModeSelectsNoMonitor) {
    ScreenGrabber g(TestGrabbers(), 0, 0);
    g.SetReadRoute(ReadRoute::DirectDraw);
    g.SelectDisplay(MEDIASUBTYPE_RGB24);
    EXPECT_EQ(g.GetDirectDraw(), nullptr);
    EXPECT_EQ(g.GetPrimarySurface(), nullptr);
    EXPECT_EQ(TestMonitors().UseCount(), 1);

    ScreenGrabber first(TestGrabbers(), 0, 0);
    first.SetMultiMonitor(false);
    first.SetReadRoute(ReadRoute::DirectDraw);
    first.SelectDisplay(MEDIASUBTYPE_RGB24);
    EXPECT_NE(first.GetDirectDraw(), nullptr) << "without multi-monitor the first monitor is used";
    EXPECT_NE(first.GetPrimarySurface(), nullptr);
}

TEST_F(GrabberMonitorUse, WithoutUserFunctionsSelectionFails) {
    fake.withoutUserFunctions = true;
    TestMonitors().ResolveMonitorFunctions();
    ScreenGrabber g(TestGrabbers(), 640, 480);
    g.SetMultiMonitor(false);
    g.SetReadRoute(ReadRoute::DirectDraw);
    g.SelectDisplay(MEDIASUBTYPE_RGB24);
    EXPECT_EQ(g.GetDirectDraw(), nullptr);
    EXPECT_EQ(g.GetPrimarySurface(), nullptr);
    BYTE buffer[16] = {};
    g.SetHold(false);
    g.GrabFrame(buffer, sizeof(buffer));
    EXPECT_EQ(g.GetFrameSurface(), nullptr);
}

// Pins on different threads selecting displays at once: each grabber must end up
// with the primary surface of the monitor whose DirectDraw object it holds.
TEST_F(GrabberMonitorUse, ConcurrentSelectionsGetMatchingObjects) {
    fake.monitors = {{FakeMonitors::MonitorHandle(0), {0, 0, 1280, 720}, false},
                     {FakeMonitors::MonitorHandle(1), {1280, 0, 2560, 720}, false}};
    fake.devices = {{FakeMonitors::DeviceGuid(0), FakeMonitors::MonitorHandle(0), false},
                    {FakeMonitors::DeviceGuid(1), FakeMonitors::MonitorHandle(1), false}};
    TestMonitors()
        .AcquireMonitors();  // keeps the table filled: refilling costs real DirectDraw objects
    struct Worker {
        RECT source;
        int row;
        int mismatches;
    } workers[4] = {{{10, 10, 330, 250}, 0, 0},
                    {{1300, 10, 1620, 250}, 1, 0},
                    {{500, 100, 820, 340}, 0, 0},
                    {{2000, 100, 2320, 340}, 1, 0}};
    auto run = [](void* p) WINAPI -> DWORD {
        Worker* w = static_cast<Worker*>(p);
        for (int n = 0; n < 150; ++n) {
            ScreenGrabber g(TestGrabbers(), 0, 0);
            g.SetSourceRect(w->source);
            g.SetReadRoute(ReadRoute::DirectDraw);
            g.SelectDisplay(MEDIASUBTYPE_RGB32);
            CAutoLock lock(&TestMonitors().Lock());
            if (g.GetDirectDraw() != TestMonitors().Row(w->row).directDraw ||
                g.GetPrimarySurface() != TestMonitors().PrimarySurface(w->row)) {
                ++w->mismatches;
            }
        }
        return 0;
    };
    ThreadGroup threads;
    for (int i = 0; i < 4; ++i) StartThread(threads, run, &workers[i]);
    ASSERT_EQ(WaitForAll(threads, 120000), WAIT_OBJECT_0);
    for (const Worker& w : workers) EXPECT_EQ(w.mismatches, 0) << "row " << w.row;
    EXPECT_EQ(TestMonitors().UseCount(), 1) << "every grabber gave its use back";
    EXPECT_EQ(TestMonitors().Count(), 2);
    TestMonitors().ReleaseMonitors();
}

}  // namespace
