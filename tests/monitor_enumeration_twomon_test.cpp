// The real DirectDraw enumeration on a display where Wine reports two monitors
// (Xvfb with two screens and Xinerama, Wine's XRandR off): the primary display
// driver folds into the primary monitor's row and the second monitor gets its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <ddraw.h>
#include <dshow.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_monitors.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "monitor/monitor_table.h"
#include "test_grabbers.h"

namespace {

struct Reported {
    bool nullGuid;
    HMONITOR monitor;
};

BOOL CALLBACK Record(GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR monitor) {
    static_cast<std::vector<Reported>*>(context)->push_back({guid == nullptr, monitor});
    return DDENUMRET_OK;
}

std::vector<const GUID*> g_created;

HRESULT WINAPI RecordingCreate(GUID* guid, LPDIRECTDRAW* out, IUnknown* outer) {
    g_created.push_back(guid);
    return RealMonitorPlatform().directDrawCreate(guid, out, outer);
}

MonitorPlatform RecordingPlatform() {
    MonitorPlatform platform = RealMonitorPlatform();
    platform.directDrawCreate = RecordingCreate;
    return platform;
}

// A table of the real displays that records its DirectDraw creations.
class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        g_created.clear();
        SetTestMonitors(&m_table);
    }
    void TearDown() override {
        ResetMonitorTable(m_table);
        SetTestMonitors(nullptr);
    }
    MonitorCtrl m_table{RecordingPlatform()};
};

TEST_F(TwoMonitors, WineReportsTwoMonitorsAndThreeDevices) {
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2) << "the display is not set up for two monitors";
    std::vector<Reported> devices;
    ASSERT_EQ(
        RealMonitorPlatform().enumerateDevices(Record, &devices, DDENUM_ATTACHEDSECONDARYDEVICES),
        DD_OK);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_TRUE(devices[0].nullGuid) << "the primary display driver comes first";
    EXPECT_EQ(devices[0].monitor, nullptr);
    EXPECT_NE(devices[1].monitor, nullptr);
    EXPECT_NE(devices[2].monitor, nullptr);
    EXPECT_NE(devices[1].monitor, devices[2].monitor);
}

TEST_F(TwoMonitors, RealEnumerationFillsTwoRows) {
    IDirectDraw* first = nullptr;
    ASSERT_EQ(TestMonitors().GetFirstMonitor(&first), 0);
    ASSERT_EQ(TestMonitors().Count(), 2);
    const HMONITOR primary = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
    EXPECT_EQ(TestMonitors().Row(0).monitor, primary)
        << "the null-GUID driver stands for the primary";
    EXPECT_NE(TestMonitors().Row(1).monitor, primary);
    ASSERT_EQ(g_created.size(), 2u) << "the primary's own device is skipped before creation";
    EXPECT_EQ(g_created[0], nullptr) << "row 0 from the primary display driver";
    EXPECT_NE(g_created[1], nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(TestMonitors().Row(i).directDraw, nullptr) << "row " << i;
        EXPECT_NE(TestMonitors().PrimarySurface(i), nullptr) << "row " << i;
        RECT rect = {};
        ASSERT_EQ(TestMonitors().GetMonitorRect(TestMonitors().Row(i).directDraw, &rect), 0)
            << "row " << i;
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        ASSERT_TRUE(GetMonitorInfoA(TestMonitors().Row(i).monitor, &info));
        EXPECT_TRUE(EqualRect(&rect, &info.rcMonitor)) << "row " << i;
    }
    // A later enumeration adds nothing.
    IDirectDrawSurface* surface = nullptr;
    ASSERT_EQ(TestMonitors().GetCurrentPrimarySurface(&surface), 0);
    EXPECT_EQ(surface, TestMonitors().PrimarySurface(0));
    EXPECT_EQ(TestMonitors().Count(), 2);
    EXPECT_EQ(g_created.size(), 2u);
}

TEST_F(TwoMonitors, RectangleOnBothMonitorsGoesToTheRowAddedFirst) {
    IDirectDraw* first = nullptr;
    ASSERT_EQ(TestMonitors().GetFirstMonitor(&first), 0);
    ASSERT_EQ(TestMonitors().Count(), 2);
    RECT rects[2] = {};
    ASSERT_EQ(TestMonitors().GetMonitorRect(TestMonitors().Row(0).directDraw, &rects[0]), 0);
    ASSERT_EQ(TestMonitors().GetMonitorRect(TestMonitors().Row(1).directDraw, &rects[1]), 0);
    // Xvfb puts both screens at the origin, so their common part lies on both.
    RECT common = {};
    ASSERT_TRUE(IntersectRect(&common, &rects[0], &rects[1]));
    IDirectDraw* found = nullptr;
    ASSERT_EQ(TestMonitors().FindMonitorForRect(&common, &found), 0);
    EXPECT_EQ(found, TestMonitors().Row(0).directDraw);
    EXPECT_EQ(TestMonitors().CurrentMonitor(), 0);
}

// The second screen is larger than the first, so a rectangle beyond the first one's
// corner lies on the second monitor only and selects the second row. (Wine 8 gives
// every device a primary surface of the primary monitor's size, so what that
// surface holds there is not the second screen's picture: only the selection and
// the buffer bounds are checked.)
TEST_F(TwoMonitors, RectangleOnlyOnTheSecondMonitorSelectsIt) {
    IDirectDraw* first = nullptr;
    ASSERT_EQ(TestMonitors().GetFirstMonitor(&first), 0);
    ASSERT_EQ(TestMonitors().Count(), 2);
    RECT primary = {}, second = {};
    ASSERT_EQ(TestMonitors().GetMonitorRect(TestMonitors().Row(0).directDraw, &primary), 0);
    ASSERT_EQ(TestMonitors().GetMonitorRect(TestMonitors().Row(1).directDraw, &second), 0);
    ASSERT_GT(second.right, primary.right + 200) << "the second screen must be the larger one";
    ASSERT_GT(second.bottom, primary.bottom + 100);
    const RECT source = {primary.right + 20, primary.bottom + 10, primary.right + 180,
                         primary.bottom + 90};
    for (bool rgb24 : {true, false}) {
        ScreenGrabber g(TestGrabbers(), 0, 0);
        g.SetHold(false);
        g.SetSourceRect(source);
        g.SetDestRect({0, 0, 161, 80});
        g.SetReadRoute(ReadRoute::DirectDraw);
        g.SelectDisplay(rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
        ASSERT_EQ(g.GetDirectDraw(), TestMonitors().Row(1).directDraw)
            << "the second monitor's object";
        ASSERT_EQ(g.GetPrimarySurface(), TestMonitors().PrimarySurface(1));
        EXPECT_EQ(TestMonitors().CurrentMonitor(), 1);
        const size_t size = static_cast<size_t>(FrameStride(161, rgb24) * 80);
        std::vector<BYTE> buffer(size + 64, 0xAB);
        g.GrabFrame(buffer.data(), static_cast<LONG>(size));
        EXPECT_NE(g.GetFrameSurface(), nullptr);
        for (size_t i = size; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xAB) << "byte " << i << " beyond the buffer size " << size;
        }
    }
}

}  // namespace
