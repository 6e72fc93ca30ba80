// A real change of resolution while graphs run. Wine's virtual desktop (this
// variant's display) takes ChangeDisplaySettingsEx, which Xvfb itself cannot:
// the module's own watch sees the change, the device letterboxes the new
// screen into its frames and the host filter clips its region, without a
// frame of another size and without a pause in delivery.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "pattern_window.h"

namespace {

constexpr LONG kWidth = 320, kHeight = 180;
// RGB32 or RGB24, whichever the connection took; the rows need no padding.
constexpr size_t kFrameBytes32 = kWidth * 4 * kHeight;
constexpr size_t kFrameBytes24 = kWidth * 3 * kHeight;

bool ColumnBlack(const std::vector<BYTE>& frame, LONG x) {
    const WORD bits = frame.size() == kFrameBytes24 ? 24 : 32;
    for (LONG y = 0; y < kHeight; y += 7) {
        if (PixelAt(frame.data(), kWidth, kHeight, bits, x, y) != 0) return false;
    }
    return true;
}

// The display mode for the test's life; the original one comes back after.
class ScreenMode {
public:
    bool Change(DWORD width, DWORD height) {
        DEVMODEW mode = {};
        mode.dmSize = sizeof(mode);
        mode.dmPelsWidth = width;
        mode.dmPelsHeight = height;
        mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        m_changed = ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_FULLSCREEN, nullptr) ==
                    DISP_CHANGE_SUCCESSFUL;
        return m_changed;
    }
    void Restore() {
        if (m_changed) ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
        m_changed = false;
    }
    ~ScreenMode() { Restore(); }

private:
    bool m_changed = false;
};

// Waits (up to 5 s) for a delivered frame that passes check; every frame seen
// on the way must have the negotiated size.
bool FrameSoon(GrabberGraph& graph, const std::function<bool(const std::vector<BYTE>&)>& check) {
    size_t frameBytes = 0;
    for (int i = 0; i < 100; ++i) {
        graph.Collector().Clear();
        if (!graph.Collector().WaitFor(1, 2000)) return false;
        for (const auto& s : graph.Collector().Samples()) {
            if (frameBytes == 0) frameBytes = s.data.size();
            EXPECT_TRUE(frameBytes == kFrameBytes32 || frameBytes == kFrameBytes24) << frameBytes;
            EXPECT_EQ(frameBytes, s.data.size()) << "every frame of the negotiated size";
            if (s.data.size() == frameBytes && check(s.data)) return true;
        }
        PatternWindow::Pump();
        Sleep(50);
    }
    return false;
}

class VirtualDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded());
        // Bright everywhere: whatever of the desktop is read is not black.
        m_pattern.reset(new PatternWindow({0, 0, 1280, 720}, RGB(200, 200, 200), {}));
        ASSERT_TRUE(m_pattern->IsShown());
    }
    void Run(GrabberGraph& graph, IBaseFilter* source) {
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(source)));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
    }

    ScopedComApartment m_com;
    CaptureModule m_module;
    std::unique_ptr<PatternWindow> m_pattern;
    ScreenMode m_mode;
};

TEST_F(VirtualDesktop, TheDeviceLetterboxesANewResolution) {
    ScopedDeviceSettings settings;
    settings.SetDword(L"Width", kWidth);
    settings.SetDword(L"Height", kHeight);
    DevicePin device;
    ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
    GrabberGraph graph;
    Run(graph, device.filter.Get());
    if (HasFatalFailure()) return;
    EXPECT_TRUE(FrameSoon(graph, [](const std::vector<BYTE>& f) { return !ColumnBlack(f, 10); }));

    if (!m_mode.Change(800, 600)) GTEST_SKIP() << "the display takes no other mode";
    // 800x600 into 320x180: 240x180 in the middle.
    EXPECT_TRUE(FrameSoon(graph, [](const std::vector<BYTE>& f) {
        return ColumnBlack(f, 10) && ColumnBlack(f, 310) && !ColumnBlack(f, 160);
    })) << "the new resolution is letterboxed into the same frames";

    m_mode.Restore();
    EXPECT_TRUE(FrameSoon(graph, [](const std::vector<BYTE>& f) { return !ColumnBlack(f, 10); }))
        << "the old resolution fills the frame again";
    EXPECT_EQ(Hex(S_OK), Hex(graph.Stop()));
    for (long code : graph.SeenEvents()) EXPECT_NE(EC_ERRORABORT, code);
}

TEST_F(VirtualDesktop, TheHostFilterClipsItsRegionToTheSmallerDesktop) {
    CapturePin capture;
    ASSERT_EQ(Hex(S_OK), Hex(capture.Create(m_module)));
    CaptureSettings record = {};
    record.sourceRect = {0, 0, 1280, 720};
    record.destRect = {0, 0, kWidth, kHeight};
    ASSERT_EQ(Hex(S_OK), Hex(capture.status->SetStatus(&record, 0, QV_STATUS_CAPTURE_SETTINGS)));
    ASSERT_EQ(Hex(S_OK), Hex(capture.SetFormat(MEDIASUBTYPE_RGB32, kWidth, kHeight, 333333)));
    GrabberGraph graph;
    Run(graph, capture.filter.Get());
    if (HasFatalFailure()) return;
    EXPECT_TRUE(FrameSoon(graph, [](const std::vector<BYTE>& f) { return !ColumnBlack(f, 300); }));

    if (!m_mode.Change(800, 600)) GTEST_SKIP() << "the display takes no other mode";
    // x 800 of the desktop is column 200 of the frame: what lies right of it is
    // off the desktop now.
    EXPECT_TRUE(FrameSoon(graph, [](const std::vector<BYTE>& f) {
        return ColumnBlack(f, 260) && !ColumnBlack(f, 100);
    })) << "the part of the region off the desktop is black";

    m_mode.Restore();
    EXPECT_TRUE(FrameSoon(graph, [](const std::vector<BYTE>& f) { return !ColumnBlack(f, 300); }));
    EXPECT_EQ(Hex(S_OK), Hex(graph.Stop()));
    for (long code : graph.SeenEvents()) EXPECT_NE(EC_ERRORABORT, code);
}

}  // namespace
