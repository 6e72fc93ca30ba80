// The capture device's window region in a running graph: a pattern window of
// another thread under a window of the test's own, with the stored
// WindowCovered on (its own picture) and without it (a window region stored
// before there was one: the screen, which shows the cover).
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "baseclasses/unknown.h"
#include "common/com_apartment.h"
#include "device/capture_device.h"
#include "device/device_settings.h"
#include "device_helpers.h"
#include "grabber/window_region.h"
#include "graph_helpers.h"
#include "pattern_window.h"
#include "pattern_window_thread.h"
#include "test_grabbers.h"

namespace {

// Runs a capture device in a filter graph over the same two overlapping windows, once per stored
// setting, and checks a received frame against the colours those windows should give. A case
// writes its settings first, because the device is created after them, then builds and connects
// the graph, runs it and waits for five samples before it looks at pixels. The expected colour is
// the pattern window's own or, where the screen is expected, the cover's wherever the cover lies.
const RECT kWindowRect = {200, 150, 520, 330};  // 320 x 180: the frame, unscaled
constexpr LONG kW = 320, kH = 180;
const COLORREF kCover = RGB(200, 0, 200);

// A null object with a successful code becomes E_OUTOFMEMORY, so a caller can't mistake it for
// success. An object built with a failing code is deleted directly, as nobody holds a reference to
// it yet.
HRESULT MakeDevice(const GrabberContext& context, ComPtr<IBaseFilter>* filter) {
    HRESULT hr = S_OK;
    CUnknown* object = CCaptureDevice::CreateInstance(nullptr, &hr, context);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The object starts with no references. This one keeps it alive during the query, and
    // releasing it leaves the filter pointer as sole owner or, if the query failed, destroys the
    // object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                             reinterpret_cast<void**>(filter->GetAddressOf()));
    object->NonDelegatingRelease();
    return hr;
}

TEST(DeviceWindowCovered, TheStoredSettingChoosesTheWindowsPictureOrTheScreen) {
    ScopedComApartment com;
    WindowOnThread window(kWindowRect, RGB(90, 90, 90), PatternWindow::Grid(kW, kH, 8, 4));
    ASSERT_NE(nullptr, window.Window());
    // In frame coordinates the cover takes x 60 to 260 and y 40 to 140, so a frame has both
    // covered and uncovered pixels to compare.
    PatternWindow cover({260, 190, 460, 290}, kCover, {});
    ASSERT_TRUE(cover.IsShown());
    struct Case {
        const char* name;
        bool store;  // write WindowCovered at all
        DWORD covered;
        bool pattern;  // the frames show the window's own pattern, else the screen
    };
    const Case cases[] = {{"covered", true, 1, true},
                          {"covered off", true, 0, false},
                          {"stored without it", false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDeviceSettings settings;
        settings.SetDword(device_value::kWidth, kW);
        settings.SetDword(device_value::kHeight, kH);
        settings.SetText(device_value::kFrameRate, L"30");
        settings.SetDword(device_value::kCursor, 0);
        settings.SetText(device_value::kWindow, L"handle:" + HandleText(window.Window()->Handle()));
        if (c.store) settings.SetDword(device_value::kWindowCovered, c.covered);

        ComPtr<IBaseFilter> device;
        ASSERT_EQ(Hex(S_OK), Hex(MakeDevice(TestGrabbers(), &device)));
        GrabberGraph graph;
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(device.Get())));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        ASSERT_TRUE(graph.Collector().WaitFor(5, 10000));
        const std::vector<BYTE> frame = graph.Collector().Samples().back().data;
        ASSERT_EQ(size_t{kW} * 4 * kH, frame.size());
        int bad = 0;
        std::string first;
        for (LONG y = 0; y < kH; y += 3) {
            for (LONG x = 0; x < kW; x += 3) {
                // The frame is unscaled, so adding the window's corner is enough: frame pixel
                // (60,42) is desktop point (260,192), inside the cover.
                const LONG dx = kWindowRect.left + x, dy = kWindowRect.top + y;
                COLORREF want = window.Window()->ColourAt(dx, dy);
                if (!c.pattern && cover.ColourAt(dx, dy) != CLR_INVALID) want = kCover;
                const DWORD got = PixelAt(frame.data(), kW, kH, 32, x, y);
                // The count goes on past three mismatches; just the text stops there.
                if (got != Rgb(want) && ++bad <= 3)
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                             std::to_string(got) + " not " + std::to_string(Rgb(want));
            }
        }
        EXPECT_EQ(0, bad) << first;
        EXPECT_EQ(Hex(S_OK), Hex(graph.Stop()));
    }
}

}  // namespace
