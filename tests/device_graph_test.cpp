// The capture device in a graph: ready with no host, paced at exactly the
// negotiated rate with no reference clock, stamped, whole frames of the painted
// desktop, several instances at once, and a client's own capture graph.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dshow.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "common/unique_resource.h"
#include "device/device_identity.h"
#include "device_helpers.h"
#include "frame_pixels.h"
#include "grabber/yuv_frame.h"
#include "graph_helpers.h"
#include "pattern_window.h"
#include "video_types.h"

namespace {

class DeviceGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded());
        ASSERT_EQ(Hex(S_OK), Hex(m_device.Create(m_module)));
    }
    HRESULT SetFormat(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameTime) {
        return SetDeviceFormat(m_device.config.Get(), subtype, width, height, frameTime);
    }

    ScopedComApartment m_com;
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
    DevicePin m_device;
};

// Frames delivered over a measured interval of a clockless graph, for a table
// of rates: the device paces itself, so the count follows the rate exactly.
TEST_F(DeviceGraph, DeliversAtTheNegotiatedRateWithoutAClock) {
    struct Case {
        GUID subtype;
        LONG width, height;
        REFERENCE_TIME frameTime;
        size_t frameBytes;
    };
    const Case cases[] = {
        {MEDIASUBTYPE_RGB32, 320, 180, 333333, 320 * 180 * 4},
        {MEDIASUBTYPE_RGB32, 320, 180, 166667, 320 * 180 * 4},
        {MEDIASUBTYPE_RGB32, 640, 360, 1000000, 640 * 360 * 4},
        {YuvSubtype(YuvFormat::Yuy2), 320, 180, 166667, 320 * 180 * 2},
        {YuvSubtype(YuvFormat::I420), 640, 360, 333333, 640 * 360 * 3 / 2},
        {YuvSubtype(YuvFormat::Nv12), 320, 180, 333333, 320 * 180 * 3 / 2},
    };
    // A small region: the test is of the pacing, not of how fast a full desktop
    // can be read on a loaded machine.
    m_settings.SetText(L"Region", L"0,0,320,180");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " @ " +
                     std::to_string(c.frameTime) + " bits " +
                     std::to_string(c.frameBytes * 8 / size_t(c.width * c.height)));
        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
        m_device = device;
        ASSERT_EQ(Hex(S_OK), Hex(SetFormat(c.subtype, c.width, c.height, c.frameTime)));
        GrabberGraph graph;
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(device.filter.Get())));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        ASSERT_TRUE(graph.Collector().WaitFor(2, 5000));
        const size_t first = graph.Collector().Count();
        const DWORD begin = timeGetTime();
        Sleep(3000);
        const size_t last = graph.Collector().Count();
        const double seconds = (timeGetTime() - begin) / 1000.0;
        graph.Stop();
        // Whole frames in the negotiated layout; RGB32 opaque in every pixel.
        for (const SampleCollector::Sample& sample : graph.Collector().Samples()) {
            ASSERT_EQ(sample.data.size(), c.frameBytes);
            if (IsEqualGUID(c.subtype, MEDIASUBTYPE_RGB32)) {
                ASSERT_EQ(TransparentPixels32(sample.data, c.width, c.height), 0u);
            }
        }
        const double expected = seconds * 1e7 / static_cast<double>(c.frameTime);
        const double delivered = static_cast<double>(last - first);
        // Never faster than the rate (a pacing fault); slower only within a
        // generous bound, since a loaded machine slows every grab.
        EXPECT_LE(delivered, expected + 2)
            << "delivered " << delivered << " frames in " << seconds << " s";
        EXPECT_GE(delivered, expected * 0.6)
            << "delivered " << delivered << " frames in " << seconds << " s";
    }
}

// Every stamp is its slot's time on the stream: k frame times from stream time 0
// (k >= 0), one frame long, each later than the one before, through a run, a
// pause and a run again; whole frames; nothing while paused. With the graph's
// clock (Wine's starts stream time about 200 ms after Run) and without one.
TEST_F(DeviceGraph, StampsAreSlotsOfTheStreamAndPausesDelivery) {
    struct Case {
        bool clock;
        REFERENCE_TIME frameTime;
    };
    const Case cases[] = {{true, 333333}, {true, 166667}, {false, 333333}, {false, 166667}};
    m_settings.SetText(L"Region", L"0,0,320,180");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clock ? "with the graph's clock" : "without a clock") + " at " +
                     std::to_string(c.frameTime));
        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
        m_device = device;
        ASSERT_EQ(Hex(S_OK), Hex(SetFormat(MEDIASUBTYPE_RGB24, 322, 182, c.frameTime)));
        GrabberGraph graph;
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(device.filter.Get())));
        if (!c.clock) {
            ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        }
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        ASSERT_TRUE(graph.Collector().WaitFor(10, 5000)) << graph.Collector().Count();

        OAFilterState state;
        EXPECT_EQ(Hex(S_OK), Hex(graph.Control()->Pause()));
        graph.State(&state, 2000);
        Sleep(100);
        const size_t paused = graph.Collector().Count();
        Sleep(500);
        EXPECT_EQ(graph.Collector().Count(), paused) << "frames delivered while paused";
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        EXPECT_TRUE(graph.Collector().WaitFor(paused + 10, 5000));
        graph.Stop();

        const auto samples = graph.Collector().Samples();
        std::string first;
        for (size_t i = 0; i < samples.size() && i < 10; ++i)
            first += (i ? " " : "") + std::to_string(samples[i].start);
        RecordProperty(std::string(c.clock ? "clock_" : "noclock_") + std::to_string(c.frameTime),
                       first);
        SCOPED_TRACE("first stamps: " + first);
        const size_t bytes = static_cast<size_t>(((322 * 3 + 3) & ~3) * 182);
        REFERENCE_TIME last = -1;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            const char* fault = s.timeResult != S_OK              ? "no stamps"
                                : s.start < 0                     ? "a slot before stream time 0"
                                : s.start % c.frameTime           ? "off the grid"
                                : s.stop - s.start != c.frameTime ? "not one frame long"
                                : s.start <= last                 ? "not after the one before"
                                : !s.syncPoint                    ? "not a sync point"
                                : s.data.size() != bytes          ? "not a whole frame"
                                                                  : nullptr;
            if (fault) {
                ADD_FAILURE() << "sample " << i << " [" << s.start << ", " << s.stop
                              << "]: " << fault;
                break;
            }
            last = s.start;
        }
        // The first frame is of the first slots, not of a slot far into the stream
        // (a generous bound: a loaded machine may grab late).
        ASSERT_FALSE(samples.empty());
        EXPECT_LT(samples[0].start, 10000000);
    }
}

// SetFormat on the connected pin: with the filter stopped and a downstream that
// accepts the type, the graph reconnects the pin and the next run delivers the
// new format; a downstream that refuses it, or a graph that is paused or running,
// gets an error and keeps the connection and the format as they were.
TEST_F(DeviceGraph, SetFormatWhileConnectedReconnectsThroughTheGraph) {
    enum State { kStopped, kPaused, kRunning };
    struct Case {
        const char* name;
        bool grabberTakesOnlyRgb32;
        State state;
        GUID subtype;
        LONG width, height;
        REFERENCE_TIME frameTime;
        HRESULT expected;
    };
    const GUID rgb32 = MEDIASUBTYPE_RGB32, rgb24 = MEDIASUBTYPE_RGB24;
    const LONG w0 = 256, h0 = 144;
    const REFERENCE_TIME t0 = 333333;
    const Case cases[] = {
        {"stopped: a new size and rate", false, kStopped, rgb32, 320, 180, 500000, S_OK},
        {"stopped: a new pixel format", false, kStopped, rgb24, 322, 182, t0, S_OK},
        {"stopped: downstream refuses", true, kStopped, rgb24, 320, 180, t0,
         VFW_E_INVALIDMEDIATYPE},
        {"stopped: outside the caps", false, kStopped, rgb32, 100000, 100000, t0,
         VFW_E_TYPE_NOT_ACCEPTED},
        {"paused", false, kPaused, rgb32, 320, 180, t0, VFW_E_WRONG_STATE},
        {"running", false, kRunning, rgb32, 320, 180, t0, VFW_E_WRONG_STATE},
        {"running: the format it has", false, kRunning, rgb32, w0, h0, t0, S_OK},
    };
    m_settings.SetText(L"Region", L"0,0,320,180");
    auto frameBytes = [](const GUID& subtype, LONG width, LONG height) {
        const LONG bits = IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) ? 24 : 32;
        return static_cast<size_t>(((width * bits / 8 + 3) & ~3) * height);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
        m_device = device;
        ASSERT_EQ(Hex(S_OK), Hex(SetFormat(rgb32, w0, h0, t0)));
        GrabberGraph graph;
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(device.filter.Get())));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        if (c.grabberTakesOnlyRgb32) {
            AM_MEDIA_TYPE only = {};
            only.majortype = MEDIATYPE_Video;
            only.subtype = MEDIASUBTYPE_RGB32;
            ASSERT_EQ(Hex(S_OK), Hex(graph.Grabber()->SetMediaType(&only)));
        }
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        if (c.state == kPaused) {
            // A live source cannot cue.
            ASSERT_EQ(Hex(VFW_S_CANT_CUE), Hex(graph.Pause()));
        }
        if (c.state == kRunning) {
            ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        }

        EXPECT_EQ(Hex(c.expected), Hex(SetFormat(c.subtype, c.width, c.height, c.frameTime)));
        const bool applied = c.expected == S_OK;
        const GUID subtype = applied ? c.subtype : rgb32;
        const LONG width = applied ? c.width : w0, height = applied ? c.height : h0;
        const REFERENCE_TIME frameTime = applied ? c.frameTime : t0;

        // Still connected to the same pin, with the type of the format in force.
        ComPtr<IPin> peer;
        ASSERT_EQ(Hex(S_OK), Hex(device.pin->ConnectedTo(&peer)));
        EXPECT_EQ(peer.Get(), graph.GrabberIn());
        AM_MEDIA_TYPE connection = {};
        ASSERT_EQ(Hex(S_OK), Hex(device.pin->ConnectionMediaType(&connection)));
        ASSERT_GE(connection.cbFormat, sizeof(VIDEOINFOHEADER));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connection.pbFormat);
        EXPECT_TRUE(IsEqualGUID(connection.subtype, subtype));
        EXPECT_EQ(vih->bmiHeader.biWidth, width);
        EXPECT_EQ(vih->bmiHeader.biHeight, height);
        EXPECT_EQ(vih->AvgTimePerFrame, frameTime);
        EXPECT_EQ(static_cast<size_t>(vih->bmiHeader.biSizeImage),
                  frameBytes(subtype, width, height));
        FreeMediaTypeContents(connection);
        AM_MEDIA_TYPE* raw = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(device.config->GetFormat(&raw)));
        ScopedMediaType current(raw);
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(current->pbFormat)->bmiHeader.biWidth,
                  width);

        // The next run delivers it, whole frames of it, one frame time long.
        graph.Stop();
        graph.Collector().Clear();
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        EXPECT_TRUE(graph.Collector().WaitFor(3, 5000)) << graph.Collector().Count();
        graph.Stop();
        const auto samples = graph.Collector().Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.back().data.size(), frameBytes(subtype, width, height));
        EXPECT_EQ(samples.back().stop - samples.back().start, frameTime);
    }
}

// Several devices at once, each with its own pin, schedule and grabber.
TEST_F(DeviceGraph, SeveralInstancesDeliverAtOnce) {
    constexpr int kCount = 3;
    DevicePin devices[kCount];
    std::unique_ptr<GrabberGraph> graphs[kCount];
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(Hex(S_OK), Hex(devices[i].Create(m_module)));
        m_device = devices[i];
        ASSERT_EQ(Hex(S_OK), Hex(SetFormat(MEDIASUBTYPE_RGB32, 160 + 32 * i, 90, 500000)));
        graphs[i].reset(new GrabberGraph);
        ASSERT_EQ(Hex(S_OK), Hex(graphs[i]->Build(devices[i].filter.Get())));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graphs[i]->Graph())));
        ASSERT_EQ(Hex(S_OK), Hex(graphs[i]->Connect()));
    }
    for (auto& g : graphs) ASSERT_EQ(Hex(S_OK), Hex(g->Run()));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_TRUE(graphs[i]->Collector().WaitFor(20, 10000))
            << i << ": " << graphs[i]->Collector().Count();
        const auto samples = graphs[i]->Collector().Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples.back().data.size(), static_cast<size_t>((160 + 32 * i) * 4 * 90)) << i;
    }
    for (auto& g : graphs) g->Stop();
}

// A client of its own: the device found by name in the video-capture category and
// rendered with the capture graph builder, as capture applications do.
TEST_F(DeviceGraph, CaptureGraphBuilderRendersTheRegisteredDevice) {
    // Registered for the test only: other tests of the prefix expect the module
    // as they left it.
    struct ScopedRegistration {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        explicit ScopedRegistration(HMODULE module)
            : reg(reinterpret_cast<Entry>(
                  reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")))),
              unreg(reinterpret_cast<Entry>(
                  reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")))) {
            wchar_t guid[39] = {};
            StringFromGUID2(CLSID_QVScreenCaptureDevice, guid, 39);
            const std::wstring classKey = std::wstring(L"CLSID\\") + guid;
            UniqueRegKey key;
            wasRegistered = RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ,
                                          key.put()) == ERROR_SUCCESS;
            result = reg && unreg ? reg() : E_UNEXPECTED;
        }
        ~ScopedRegistration() {
            if (unreg && !wasRegistered) unreg();
        }
        Entry reg, unreg;
        bool wasRegistered = false;
        HRESULT result = E_FAIL;
    } registration(m_module.Handle());
    ASSERT_EQ(Hex(S_OK), Hex(registration.result));

    ComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(&devices))));
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(Hex(S_OK),
              Hex(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0)));
    ComPtr<IBaseFilter> device;
    ComPtr<IMoniker> moniker;
    while (!device && monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(Hex(S_OK), Hex(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))));
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
            std::wstring(name.bstrVal) == kDeviceFriendlyName) {
            EXPECT_EQ(Hex(S_OK),
                      Hex(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&device))));
        }
        VariantClear(&name);
    }
    ASSERT_TRUE(device) << "the device is not in the video-capture category";

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(&graph))));
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder))));
    ASSERT_EQ(Hex(S_OK), Hex(builder->SetFiltergraph(graph.Get())));
    ComPtr<IBaseFilter> grabberFilter, renderer;
    ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter))));
    ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_NullRendererFilter, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer))));
    ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(device.Get(), kDeviceFriendlyName)));
    ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(grabberFilter.Get(), L"Grabber")));
    ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(renderer.Get(), L"Renderer")));
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(Hex(S_OK), Hex(grabberFilter.As(&grabber)));
    SampleCollector collector;
    ASSERT_EQ(Hex(S_OK), Hex(grabber->SetCallback(&collector, 0)));

    ASSERT_EQ(Hex(S_OK),
              Hex(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device.Get(),
                                        grabberFilter.Get(), renderer.Get())));
    ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Get())));
    ComPtr<IMediaControl> control;
    ASSERT_EQ(Hex(S_OK), Hex(graph.As(&control)));
    const HRESULT run = control->Run();
    EXPECT_TRUE(SUCCEEDED(run)) << Hex(run);
    EXPECT_TRUE(collector.WaitFor(10, 10000)) << collector.Count() << " frames";
    control->Stop();
    grabber->SetCallback(nullptr, 0);
    const auto samples = collector.Samples();
    ASSERT_FALSE(samples.empty());
    // Without SetFormat the device delivers the desktop's size in RGB32.
    const SIZE desktop = DesktopSize();
    EXPECT_EQ(samples.back().data.size(), static_cast<size_t>(desktop.cx) * desktop.cy * 4);
}

}  // namespace
