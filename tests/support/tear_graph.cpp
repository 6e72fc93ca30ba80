#include "tear_graph.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/com_object.h"
#include "common/unique_resource.h"
#include "graph_helpers.h"

namespace {

// Counts each sample on the streaming thread as it arrives, then drops it.
class TearInspector : public ComObject<ISampleGrabberCB> {
public:
    TearInspector(const FrameView& layout, const TearBandPlace& place, size_t frames)
        : m_layout(layout),
          m_place(place),
          m_frames(frames),
          m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<size_t>(m_counter.Frames()) >= m_frames) return S_OK;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data))) data = nullptr;
        FrameView view = m_layout;
        view.data = data;
        view.size = static_cast<size_t>(std::max<long>(sample->GetActualDataLength(), 0));
        m_counter.Add(view, m_place);
        const DWORD now = timeGetTime();
        if (m_counter.Frames() == 1) m_first = now;
        m_last = now;
        if (static_cast<size_t>(m_counter.Frames()) == m_frames) SetEvent(m_done.get());
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    bool Wait(DWORD timeoutMs) { return WaitForSingleObject(m_done.get(), timeoutMs) == 0; }
    TearCounter Counter() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counter;
    }
    double Seconds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return (m_last - m_first) / 1000.0;
    }

private:
    const FrameView m_layout;
    const TearBandPlace m_place;
    const size_t m_frames;
    UniqueHandle m_done;
    std::mutex m_mutex;
    TearCounter m_counter;
    DWORD m_first = 0, m_last = 0;
};

}  // namespace

TearGraphResult CountTearsInGraph(const CaptureModule& module, const TearGraphCase& c,
                                  size_t frames) {
    TearGraphResult result;
    const SIZE desktop = DesktopSize();
    const LONG w = desktop.cx, h = desktop.cy;
    TearScene scene({0, 0, w, h});
    if (!scene.IsShown()) {
        result.failure = "the scene never appeared on the screen";
        return result;
    }
    SetCursorPos(w - 200, h / 2);

    ComPtr<IBaseFilter> source;
    HRESULT hr = S_OK;
    if (c.source == TearSource::Filter) {
        CapturePin pin;
        hr = pin.Create(module);
        if (SUCCEEDED(hr)) hr = pin.SetDesktopSettings(w, h, 1);
        if (SUCCEEDED(hr)) hr = pin.SetFormat(c.subtype, w, h, c.frameTime);
        source = pin.filter;
    } else {
        DevicePin device;
        hr = device.Create(module);
        if (SUCCEEDED(hr)) hr = SetDeviceFormat(device.config.Get(), c.subtype, w, h, c.frameTime);
        source = device.filter;
    }
    if (FAILED(hr)) {
        result.failure = "configuring the source failed: " + Hex(hr);
        return result;
    }

    GrabberGraph graph;
    if (FAILED(hr = graph.Build(source.Get())) || FAILED(hr = RemoveClock(graph.Graph())) ||
        FAILED(hr = graph.Connect())) {
        result.failure = "building the graph failed: " + Hex(hr);
        return result;
    }
    AM_MEDIA_TYPE type = {};
    if (FAILED(hr = graph.Grabber()->GetConnectedMediaType(&type))) {
        result.failure = "no connected type: " + Hex(hr);
        return result;
    }
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const FrameView layout = {nullptr,
                              0,
                              type.subtype,
                              vih ? vih->bmiHeader.biWidth : 0,
                              vih ? std::abs(vih->bmiHeader.biHeight) : 0,
                              vih && vih->bmiHeader.biHeight > 0};
    if (type.pbFormat) CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();
    if (layout.width != w || layout.height != h) {
        result.failure = "connected at " + std::to_string(layout.width) + "x" +
                         std::to_string(layout.height) + ", not the desktop's size";
        return result;
    }
    TearBandPlace place;
    place.bottom = h;
    const ComPtr<TearInspector> inspector = MakeComObject<TearInspector>(layout, place, frames);
    if (!inspector) {
        result.failure = "out of memory";
        return result;
    }
    if (FAILED(hr = graph.Grabber()->SetCallback(inspector.Get(), 0)) || FAILED(hr = graph.Run())) {
        result.failure = "running the graph failed: " + Hex(hr);
        return result;
    }
    // A loaded machine grabs slowly; three times the frames' own time is plenty.
    const DWORD timeout = static_cast<DWORD>(frames * c.frameTime / 10000 * 3 + 15000);
    const bool all = inspector->Wait(timeout);
    graph.Stop();
    result.counter = inspector->Counter();
    result.seconds = inspector->Seconds();
    if (!all)
        result.failure = "only " + std::to_string(result.counter.Frames()) + " of " +
                         std::to_string(frames) + " frames arrived in " +
                         std::to_string(timeout / 1000) + " s";
    graph.Release();
    return result;
}

void ExpectWholeFramesInGraph(const CaptureModule& module, const TearGraphCase& c, size_t frames) {
    const TearGraphResult r = CountTearsInGraph(module, c, frames);
    ASSERT_EQ(r.failure, "") << r.counter.Summary();
    std::printf("%s: %s in %.1f s\n", c.name, r.counter.Summary().c_str(), r.seconds);
    EXPECT_EQ(r.counter.Torn(), 0) << r.counter.Summary();
    EXPECT_EQ(r.counter.Unreadable(), 0) << r.counter.Summary();
    EXPECT_GE(r.counter.Moved(), r.counter.Frames() * 8 / 10) << r.counter.Summary();
}

std::string TearGraphCaseName(const ::testing::TestParamInfo<TearGraphCase>& info) {
    return info.param.name;
}
