// The capture device in a running graph while the display changes under it
// (staged behind the watch: this Xvfb cannot change its size): every frame
// keeps the negotiated size, the new resolution is letterboxed into it from
// the next frames on, and delivery goes on.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <vector>

#include "baseclasses/unknown.h"
#include "common/com_apartment.h"
#include "device/capture_device.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "pattern_window.h"
#include "staged_display.h"
#include "test_grabbers.h"

namespace {

const RECT kScreen = {0, 0, 1280, 720};

HRESULT MakeDevice(const GrabberContext& context, ComPtr<IBaseFilter>* filter) {
    HRESULT hr = S_OK;
    CUnknown* object = CCaptureDevice::CreateInstance(nullptr, &hr, context);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                             reinterpret_cast<void**>(filter->GetAddressOf()));
    object->NonDelegatingRelease();
    return hr;
}

bool ColumnBlack(const std::vector<BYTE>& frame, LONG x) {
    for (LONG y = 0; y < 180; y += 7) {
        if (PixelAt(frame.data(), 320, 180, 32, x, y) != 0) return false;
    }
    return true;
}

TEST(DeviceDisplayChange, AResolutionChangeWhileRunningIsLetterboxedIntoTheSameFrames) {
    ScopedComApartment com;
    ScopedDeviceSettings settings;
    settings.SetDword(L"Width", 320);
    settings.SetDword(L"Height", 180);
    settings.SetText(L"FrameRate", L"30");
    PatternWindow pattern(kScreen, RGB(200, 200, 200), PatternWindow::Grid(1280, 720, 8, 4));
    ASSERT_TRUE(pattern.IsShown());

    StagedDisplay stage(StagedDisplay::Single(kScreen));
    GrabberContext context = TestGrabbers();
    context.display = &stage.Watch();
    ComPtr<IBaseFilter> device;
    ASSERT_EQ(Hex(S_OK), Hex(MakeDevice(context, &device)));
    GrabberGraph graph;
    ASSERT_EQ(Hex(S_OK), Hex(graph.Build(device.Get())));
    ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
    ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
    ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));

    const size_t frameBytes = 320 * 4 * 180;
    ASSERT_TRUE(graph.Collector().WaitFor(5, 10000));
    {
        const auto samples = graph.Collector().Samples();
        const auto& last = samples.back().data;
        ASSERT_EQ(frameBytes, last.size());
        EXPECT_FALSE(ColumnBlack(last, 10)) << "the whole desktop fills the frame";
    }

    // The screen becomes 640x720: a tall picture, pillarboxed.
    stage.SetLayout(StagedDisplay::Single({0, 0, 640, 720}));
    graph.Collector().Clear();
    ASSERT_TRUE(graph.Collector().WaitFor(10, 10000)) << "delivery goes on after the change";
    const auto samples = graph.Collector().Samples();
    for (const auto& s : samples) ASSERT_EQ(frameBytes, s.data.size());
    const auto& last = samples.back().data;
    EXPECT_TRUE(ColumnBlack(last, 10));
    EXPECT_TRUE(ColumnBlack(last, 310));
    EXPECT_FALSE(ColumnBlack(last, 160));

    // And back: the whole frame again.
    stage.SetLayout(StagedDisplay::Single(kScreen));
    graph.Collector().Clear();
    ASSERT_TRUE(graph.Collector().WaitFor(5, 10000));
    EXPECT_FALSE(ColumnBlack(graph.Collector().Samples().back().data, 10));
    EXPECT_EQ(Hex(S_OK), Hex(graph.Stop()));
    for (long code : graph.SeenEvents()) EXPECT_NE(EC_ERRORABORT, code);
}

}  // namespace
