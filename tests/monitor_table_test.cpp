// The monitor table against staged displays: rows, lookups, use counting, missing
// platform functions, and concurrent use from several threads.
#include <gtest/gtest.h>

#include <windows.h>

#include <ddraw.h>

#include <string>
#include <vector>

#include "fake_monitors.h"
#include "monitor/monitor_table.h"
#include "ref_count.h"
#include "test_grabbers.h"
#include "thread_group.h"

namespace {

const RECT kLeft = {0, 0, 1280, 720};
const RECT kRight = {1280, 0, 2560, 720};

HMONITOR Mon(int i) {
    return FakeMonitors::MonitorHandle(i);
}
const GUID* Dev(int i) {
    return FakeMonitors::DeviceGuid(i);
}

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

class MonitorTable : public ::testing::Test {
protected:
    // Two monitors side by side, each reported by one device.
    void StageTwo() {
        fake.monitors = {{Mon(0), kLeft, false}, {Mon(1), kRight, false}};
        fake.devices = {{Dev(0), Mon(0), false}, {Dev(1), Mon(1), false}};
    }
    IDirectDraw* Fill() {
        IDirectDraw* first = nullptr;
        EXPECT_EQ(TestMonitors().GetFirstMonitor(&first), 0);
        return first;
    }
    FakeMonitors fake;
};

struct PrimaryCase {
    const char* name;
    std::vector<FakeDevice> devices;
    const GUID* expectedRow0Guid;  // the device whose DirectDraw object row 0 holds
};

class PrimaryDriver : public MonitorTable, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(PrimaryDriver, PrimaryMonitorGetsOneRowFromTheFirstDeviceReported) {
    const PrimaryCase& c = GetParam();
    StageTwo();
    fake.devices = c.devices;
    Fill();
    ASSERT_EQ(TestMonitors().Count(), 2);
    EXPECT_EQ(TestMonitors().Row(0).monitor, Mon(0));
    EXPECT_EQ(TestMonitors().Row(1).monitor, Mon(1));
    ASSERT_FALSE(fake.created.empty());
    EXPECT_EQ(fake.created[0], c.expectedRow0Guid) << "row 0 comes from the first device";
    EXPECT_EQ(fake.created.size(), 2u) << "the duplicate device is skipped before creation";
    for (DWORD size : fake.monitorInfoSizes) EXPECT_EQ(size, 40u);
    EXPECT_NE(TestMonitors().PrimarySurface(0), nullptr);
    EXPECT_NE(TestMonitors().PrimarySurface(1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PrimaryDriver,
    ::testing::Values(
        PrimaryCase{"DriverFirst",
                    {{nullptr, nullptr, false}, {Dev(0), Mon(0), false}, {Dev(1), Mon(1), false}},
                    nullptr},
        PrimaryCase{"DeviceFirst",
                    {{Dev(0), Mon(0), false}, {nullptr, nullptr, false}, {Dev(1), Mon(1), false}},
                    Dev(0)}),
    [](const ::testing::TestParamInfo<PrimaryCase>& info) { return std::string(info.param.name); });

TEST_F(MonitorTable, FiveMonitorsFillFourRowsAndTheFifthIsFoundNowhere) {
    for (int i = 0; i < 5; ++i) {
        fake.monitors.push_back({Mon(i), {i * 1000, 0, i * 1000 + 800, 600}, false});
        fake.devices.push_back({Dev(i), Mon(i), false});
    }
    Fill();
    EXPECT_EQ(TestMonitors().Count(), 4);
    EXPECT_EQ(fake.callbacks, 5) << "the fifth callback only cancels";
    EXPECT_EQ(fake.created.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TestMonitors().Row(i).monitor, Mon(i)) << "row " << i;

    IDirectDraw* found = nullptr;
    const RECT onThird = {2100, 100, 2200, 200};
    ASSERT_EQ(TestMonitors().FindMonitorForRect(&onThird, &found), 0);
    EXPECT_EQ(found, TestMonitors().Row(2).directDraw);
    EXPECT_EQ(TestMonitors().CurrentMonitor(), 2);

    IDirectDraw* untouched = reinterpret_cast<IDirectDraw*>(0x1234);
    const RECT onFifth = {4100, 100, 4200, 200};
    EXPECT_EQ(TestMonitors().FindMonitorForRect(&onFifth, &untouched), 1);
    EXPECT_EQ(untouched, reinterpret_cast<IDirectDraw*>(0x1234));
    EXPECT_EQ(TestMonitors().CurrentMonitor(), 2) << "a failed lookup keeps the current row";
    EXPECT_EQ(TestMonitors().Count(), 4);
}

struct RectCase {
    const char* name;
    RECT rect;
    int expectedRow;  // -1: no monitor
};

class RectMatching : public MonitorTable, public ::testing::WithParamInterface<RectCase> {};

TEST_P(RectMatching, OnlyThePointsOnePixelInsideTheCornersCount) {
    const RectCase& c = GetParam();
    StageTwo();
    Fill();
    IDirectDraw* right = nullptr;
    ASSERT_EQ(TestMonitors().FindMonitorForRect(&kRight, &right), 0);  // row 1 is current
    IDirectDraw* found = nullptr;
    const int answer = TestMonitors().FindMonitorForRect(&c.rect, &found);
    if (c.expectedRow < 0) {
        EXPECT_EQ(answer, 1) << Describe(c.rect) << " should match no monitor";
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(TestMonitors().CurrentMonitor(), 1);
        return;
    }
    ASSERT_EQ(answer, 0) << Describe(c.rect) << " should match row " << c.expectedRow;
    EXPECT_EQ(found, TestMonitors().Row(c.expectedRow).directDraw) << Describe(c.rect);
    EXPECT_EQ(TestMonitors().CurrentMonitor(), c.expectedRow);
    IDirectDrawSurface* surface = nullptr;
    ASSERT_EQ(TestMonitors().GetCurrentPrimarySurface(&surface), 0);
    EXPECT_EQ(surface, TestMonitors().PrimarySurface(c.expectedRow));
}

INSTANTIATE_TEST_SUITE_P(
    Borders, RectMatching,
    ::testing::Values(RectCase{"EqualsLeftMonitor", kLeft, 0},
                      RectCase{"EqualsRightMonitor", kRight, 1},
                      RectCase{"LeftEdgeOnePixelOutside", {-1, 0, 1280, 720}, 0},
                      RectCase{"TopEdgeOnePixelOutside", {0, -1, 1280, 720}, 0},
                      RectCase{"RightEdgeOnePixelBeyond", {1280, 0, 2561, 720}, -1},
                      RectCase{"BottomEdgeOnePixelBeyond", {0, 0, 1280, 721}, -1},
                      RectCase{"LeftEdgeTwoPixelsOutside", {1278, 0, 2560, 720}, -1},
                      RectCase{"SpansBothMonitors", {1000, 100, 1500, 200}, -1},
                      RectCase{"InsideRightMonitor", {1400, 100, 2040, 580}, 1},
                      RectCase{"Empty", {0, 0, 0, 0}, -1},
                      RectCase{"InvertedInsideLeft", {100, 100, 50, 50}, 0},
                      RectCase{"ExtremeEdges", {LONG_MIN, LONG_MIN, LONG_MAX, LONG_MAX}, -1}),
    [](const ::testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

TEST_F(MonitorTable, SameRectangleTwiceGoesToTheRowAddedFirst) {
    fake.monitors = {{Mon(0), kLeft, false}, {Mon(1), kLeft, false}};
    fake.devices = {{Dev(0), Mon(0), false}, {Dev(1), Mon(1), false}};
    Fill();
    ASSERT_EQ(TestMonitors().Count(), 2);
    IDirectDraw* found = nullptr;
    ASSERT_EQ(TestMonitors().FindMonitorForRect(&kLeft, &found), 0);
    EXPECT_EQ(found, TestMonitors().Row(0).directDraw);
    EXPECT_EQ(TestMonitors().CurrentMonitor(), 0);
}

TEST_F(MonitorTable, SkippedDevicesAreTriedAgainAtTheNextEnumeration) {
    StageTwo();
    fake.devices[1].createFails = true;
    fake.monitors[0].infoFails = true;
    IDirectDraw* out = nullptr;
    EXPECT_EQ(TestMonitors().GetFirstMonitor(&out), 1)
        << "both devices skipped: the table is empty";
    EXPECT_EQ(TestMonitors().Count(), 0);
    EXPECT_EQ(fake.created.size(), 1u) << "no DirectDraw object for unreadable monitor info";

    fake.devices[1].createFails = false;
    ASSERT_EQ(TestMonitors().GetFirstMonitor(&out), 0);
    EXPECT_EQ(TestMonitors().Count(), 1);
    EXPECT_EQ(TestMonitors().Row(0).monitor, Mon(1));

    fake.monitors[0].infoFails = false;
    IDirectDrawSurface* surface = nullptr;
    ASSERT_EQ(TestMonitors().GetCurrentPrimarySurface(&surface), 0);
    EXPECT_EQ(TestMonitors().Count(), 2) << "the monitor left out before is added now";
    EXPECT_EQ(TestMonitors().Row(1).monitor, Mon(0));
}

TEST_F(MonitorTable, UseCountReleasesEverythingOnlyAtZero) {
    StageTwo();
    TestMonitors().AcquireMonitors();
    TestMonitors().AcquireMonitors();
    IDirectDraw* first = Fill();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(TestMonitors().Count(), 2);
    const ULONG refs = RefCount(first);

    TestMonitors().ReleaseMonitors();
    EXPECT_EQ(TestMonitors().UseCount(), 1);
    EXPECT_EQ(TestMonitors().Count(), 2) << "a remaining use keeps the table";
    EXPECT_EQ(TestMonitors().Row(0).directDraw, first);
    EXPECT_EQ(RefCount(first), refs);

    first->AddRef();  // keep it alive to see what the table gives back
    TestMonitors().ReleaseMonitors();
    EXPECT_EQ(TestMonitors().UseCount(), 0);
    EXPECT_EQ(TestMonitors().Count(), 0);
    for (int i = 0; i < kMaxMonitors; ++i) {
        EXPECT_EQ(TestMonitors().Row(i).directDraw, nullptr) << "row " << i;
        EXPECT_EQ(TestMonitors().Row(i).monitor, nullptr) << "row " << i;
        EXPECT_EQ(TestMonitors().PrimarySurface(i), nullptr) << "row " << i;
    }
    EXPECT_EQ(first->Release(), 0u) << "the table released every reference it held";
}

TEST_F(MonitorTable, ReleaseBelowZeroEmptiesTheTableEachTime) {
    StageTwo();
    Fill();
    ASSERT_EQ(TestMonitors().Count(), 2);
    TestMonitors().ReleaseMonitors();
    EXPECT_EQ(TestMonitors().UseCount(), -1);
    EXPECT_EQ(TestMonitors().Count(), 0);

    TestMonitors().AcquireMonitors();
    EXPECT_EQ(TestMonitors().UseCount(), 0);
    Fill();
    EXPECT_EQ(TestMonitors().Count(), 2);
    TestMonitors().ReleaseMonitors();
    EXPECT_EQ(TestMonitors().UseCount(), -1);
    EXPECT_EQ(TestMonitors().Count(), 0);
}

TEST_F(MonitorTable, LookupsAfterEmptying) {
    StageTwo();
    TestMonitors().AcquireMonitors();
    IDirectDraw* first = Fill();
    RECT rect = {};
    ASSERT_EQ(TestMonitors().GetMonitorRect(first, &rect), 0);
    EXPECT_EQ(Describe(rect), Describe(kLeft));
    const int enumerations = fake.enumerations;
    IDirectDraw* found = nullptr;
    ASSERT_EQ(TestMonitors().FindMonitorForRect(&kRight, &found), 0);
    ASSERT_EQ(TestMonitors().GetMonitorRect(found, &rect), 0);
    EXPECT_EQ(Describe(rect), Describe(kRight));
    EXPECT_EQ(fake.enumerations, enumerations + 1) << "GetMonitorRect runs no enumeration";

    TestMonitors().ReleaseMonitors();
    ASSERT_EQ(TestMonitors().Count(), 0);
    EXPECT_EQ(TestMonitors().CurrentMonitor(), 1) << "emptying keeps the current index";
    RECT untouched = {7, 7, 7, 7};
    EXPECT_EQ(TestMonitors().GetMonitorRect(first, &untouched), 1);
    EXPECT_EQ(TestMonitors().GetMonitorRect(found, &untouched), 1);
    EXPECT_EQ(Describe(untouched), Describe(RECT{7, 7, 7, 7}));
    EXPECT_EQ(TestMonitors().GetMonitorRect(nullptr, &untouched), 1);
    EXPECT_EQ(fake.enumerations, enumerations + 1);

    // The next lookup fills the table again.
    IDirectDrawSurface* surface = nullptr;
    EXPECT_EQ(TestMonitors().GetCurrentPrimarySurface(&surface), 0);
    EXPECT_EQ(TestMonitors().Count(), 2);
    EXPECT_EQ(surface, TestMonitors().PrimarySurface(1));
}

TEST_F(MonitorTable, FailingEnumerationKeepsTheRowsItHas) {
    StageTwo();
    Fill();
    fake.enumerateResult = DDERR_GENERIC;
    IDirectDraw* out = nullptr;
    IDirectDrawSurface* surface = nullptr;
    EXPECT_EQ(TestMonitors().EnumerateMonitors(), 0);
    EXPECT_EQ(TestMonitors().GetFirstMonitor(&out), 1);
    EXPECT_EQ(TestMonitors().GetCurrentPrimarySurface(&surface), 1);
    EXPECT_EQ(TestMonitors().FindMonitorForRect(&kLeft, &out), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(TestMonitors().Count(), 2);
    RECT rect = {};
    EXPECT_EQ(TestMonitors().GetMonitorRect(TestMonitors().Row(1).directDraw, &rect), 0);
}

struct MissingCase {
    const char* name;
    bool withoutBoth;
    bool withoutMonitorInfo;
};

class MissingUser32 : public MonitorTable, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingUser32, EveryLookupFailsWithoutEnumerating) {
    StageTwo();
    fake.withoutUserFunctions = GetParam().withoutBoth;
    fake.withoutMonitorInfo = GetParam().withoutMonitorInfo;
    TestMonitors().ResolveMonitorFunctions();
    IDirectDraw* out = nullptr;
    IDirectDrawSurface* surface = nullptr;
    EXPECT_EQ(TestMonitors().GetFirstMonitor(&out), 1);
    EXPECT_EQ(TestMonitors().GetCurrentPrimarySurface(&surface), 1);
    EXPECT_EQ(TestMonitors().FindMonitorForRect(&kLeft, &out), 1);
    RECT rect = {};
    EXPECT_EQ(TestMonitors().GetMonitorRect(reinterpret_cast<IDirectDraw*>(0x1234), &rect), 1);
    EXPECT_EQ(fake.enumerations, 0);
    EXPECT_EQ(TestMonitors().Count(), 0);
    EXPECT_EQ(out, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingUser32,
                         ::testing::Values(MissingCase{"BothMissing", true, false},
                                           MissingCase{"MonitorInfoMissing", false, true}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MonitorTable, NullArgumentsFail) {
    StageTwo();
    EXPECT_EQ(TestMonitors().FindMonitorForRect(nullptr, nullptr), 1);
    IDirectDraw* out = nullptr;
    EXPECT_EQ(TestMonitors().FindMonitorForRect(nullptr, &out), 1);
    EXPECT_EQ(TestMonitors().GetFirstMonitor(nullptr), 1);
    EXPECT_EQ(TestMonitors().GetCurrentPrimarySurface(nullptr), 1);
    EXPECT_EQ(TestMonitors().GetMonitorRect(Fill(), nullptr), 1);
}

// Threads that take uses, look monitors up and give uses back, each checking that
// the surface it gets belongs to the monitor it asked for.
TEST_F(MonitorTable, ConcurrentSelectionsSeeOneConsistentTable) {
    StageTwo();
    struct Worker {
        const RECT* rect;
        int expectedRow;
        int rounds;
        int mismatches;
        int failures;
    } workers[4] = {{&kLeft, 0, 200, 0, 0},
                    {&kRight, 1, 200, 0, 0},
                    {&kLeft, 0, 4, 0, 0},
                    {&kRight, 1, 4, 0, 0}};
    auto run = [](void* p) WINAPI -> DWORD {
        Worker* w = static_cast<Worker*>(p);
        for (int n = 0; n < w->rounds; ++n) {
            CAutoLock lock(&TestMonitors().Lock());  // as ScreenGrabber::SelectDisplay holds it
            TestMonitors().AcquireMonitors();
            IDirectDraw* dd = nullptr;
            IDirectDrawSurface* surface = nullptr;
            if (TestMonitors().FindMonitorForRect(w->rect, &dd) != 0 ||
                TestMonitors().GetCurrentPrimarySurface(&surface) != 0) {
                ++w->failures;
            } else if (dd != TestMonitors().Row(w->expectedRow).directDraw ||
                       surface != TestMonitors().PrimarySurface(w->expectedRow) ||
                       TestMonitors().Count() > 2) {
                ++w->mismatches;
            }
            TestMonitors().ReleaseMonitors();
        }
        return 0;
    };
    // Without the outer lock, only the table's own serialisation: the counts must
    // still balance and no row may be duplicated.
    auto churn = [](void*) WINAPI -> DWORD {
        for (int n = 0; n < 200; ++n) {
            TestMonitors().AcquireMonitors();
            IDirectDraw* dd = nullptr;
            TestMonitors().GetFirstMonitor(&dd);
            TestMonitors().ReleaseMonitors();
        }
        return 0;
    };
    // First with a use held throughout, so the rounds run on a filled table (refilling
    // costs real DirectDraw objects); then a few rounds that empty and refill it.
    TestMonitors().AcquireMonitors();
    ThreadGroup threads;
    StartThread(threads, run, &workers[0]);
    StartThread(threads, run, &workers[1]);
    StartThread(threads, churn, nullptr);
    StartThread(threads, churn, nullptr);
    ASSERT_EQ(WaitForAll(threads, 120000), WAIT_OBJECT_0);
    EXPECT_EQ(TestMonitors().Count(), 2);
    TestMonitors().ReleaseMonitors();
    ThreadGroup emptying;
    StartThread(emptying, run, &workers[2]);
    StartThread(emptying, run, &workers[3]);
    ASSERT_EQ(WaitForAll(emptying, 120000), WAIT_OBJECT_0);
    for (const Worker& w : workers) {
        EXPECT_EQ(w.failures, 0);
        EXPECT_EQ(w.mismatches, 0);
    }
    EXPECT_EQ(TestMonitors().UseCount(), 0);
    EXPECT_EQ(TestMonitors().Count(), 0);
}

// The real platform, counted: a table does no work until it is first used, then
// resolves user32 once and lists the real display.
int g_resolves = 0;
int g_enumerations = 0;

FARPROC CountingResolve(const char* name) {
    ++g_resolves;
    return RealMonitorPlatform().resolveUser32(name);
}

HRESULT CountingEnumerate(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
    ++g_enumerations;
    return RealMonitorPlatform().enumerateDevices(callback, context, flags);
}

TEST(MonitorCtrlReal, ResolvesTheUserFunctionsOnFirstUseOnly) {
    g_resolves = g_enumerations = 0;
    MonitorPlatform platform = RealMonitorPlatform();
    platform.resolveUser32 = CountingResolve;
    platform.enumerateDevices = CountingEnumerate;
    MonitorCtrl table(platform);
    EXPECT_EQ(g_resolves, 0) << "construction resolved user32";
    EXPECT_EQ(g_enumerations, 0) << "construction enumerated devices";
    EXPECT_EQ(table.Count(), 0);

    table.AcquireMonitors();
    IDirectDraw* first = nullptr;
    ASSERT_EQ(table.GetFirstMonitor(&first), 0) << "the real display was not found";
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(g_resolves, 2) << "MonitorFromWindow and GetMonitorInfoA, once each";
    EXPECT_GE(table.Count(), 1);
    IDirectDrawSurface* surface = nullptr;
    EXPECT_EQ(table.GetCurrentPrimarySurface(&surface), 0);
    EXPECT_EQ(g_resolves, 2) << "a later lookup resolved user32 again";
    table.ReleaseMonitors();
    EXPECT_EQ(table.Count(), 0);
}

}  // namespace
