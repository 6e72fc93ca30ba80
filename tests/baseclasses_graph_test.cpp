// The base-class layer in a real filter graph: a source built on it streams through
// the FilterGraph's SampleGrabber into a NullRenderer.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include "baseclasses/class_factory.h"
#include "graph_helpers.h"
#include "solid_source.h"

namespace {

// One source in one graph; every reference is gone when the fixture ends.
class SourceGraph : public ::testing::Test {
protected:
    void Start(const SolidSourceConfig& config) {
        m_config = config;
        HRESULT hr = E_FAIL;
        m_source = CSolidSource::Create(config, &hr);
        ASSERT_NE(m_source, nullptr) << Hex(hr);
        m_source->Filter()->AddRef();
        ASSERT_EQ(m_graph.Build(m_source->Filter()), S_OK);
    }

    void TearDown() override {
        m_graph.Release();
        if (m_source) m_source->Filter()->Release();
        m_source = nullptr;
        EXPECT_EQ(DllCanUnloadNow(), S_OK) << "objects alive: " << CUnknown::ObjectCount();
    }

    // Every collected frame has the configured colour in every pixel.
    void ExpectSolidFrames(const std::vector<SampleCollector::Sample>& samples,
                           const GUID& subtype) {
        const int bpp = subtype == MEDIASUBTYPE_RGB32 ? 4 : 3;
        const LONG stride = CSolidSource::Stride(m_config.width, subtype);
        const size_t size = static_cast<size_t>(stride) * m_config.height;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& data = samples[i].data;
            ASSERT_EQ(data.size(), size) << "frame " << i;
            for (LONG y = 0; y < m_config.height; ++y) {
                for (LONG x = 0; x < m_config.width; ++x) {
                    const BYTE* p = &data[y * stride + x * bpp];
                    if (p[0] != m_config.blue || p[1] != m_config.green || p[2] != m_config.red) {
                        FAIL() << "frame " << i << " pixel " << x << "," << y << ": saw BGR "
                               << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " expected "
                               << int(m_config.blue) << "," << int(m_config.green) << ","
                               << int(m_config.red);
                    }
                }
            }
        }
    }

    ScopedComApartment m_com;
    SolidSourceConfig m_config;
    CSolidSource* m_source = nullptr;
    GrabberGraph m_graph;
};

void ExpectStampsFromZero(const std::vector<SampleCollector::Sample>& samples,
                          REFERENCE_TIME frameTime) {
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].timeResult, S_OK) << "frame " << i;
        EXPECT_EQ(samples[i].start, REFERENCE_TIME(i) * frameTime) << "frame " << i;
        EXPECT_EQ(samples[i].stop, REFERENCE_TIME(i + 1) * frameTime) << "frame " << i;
        EXPECT_TRUE(samples[i].syncPoint) << "frame " << i;
    }
}

// A partial type (video of one subtype) for the grabber to insist on.
AM_MEDIA_TYPE GrabberType(const GUID& subtype) {
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = subtype;
    return mt;
}

struct FormatCase {
    const char* name;
    const GUID* subtype;
    LONG width, height;
};

class SourceGraphFormats : public SourceGraph, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SourceGraphFormats, FramesArriveStampedAndColoured) {
    const FormatCase& c = GetParam();
    SolidSourceConfig config;
    config.width = c.width;
    config.height = c.height;
    Start(config);
    AM_MEDIA_TYPE wanted = GrabberType(*c.subtype);
    ASSERT_EQ(m_graph.Grabber()->SetMediaType(&wanted), S_OK);
    ASSERT_EQ(m_graph.Connect(), S_OK);
    ASSERT_TRUE(m_source->Stream()->ConnectedSubtype() == *c.subtype);

    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(m_graph.Grabber()->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(connected.subtype == *c.subtype);
    ASSERT_TRUE(connected.formattype == FORMAT_VideoInfo && connected.pbFormat);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
    FreeMediaType(connected);

    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(5, 10000)) << "got " << m_graph.Collector().Count();
    EXPECT_EQ(m_graph.Stop(), S_OK);
    auto samples = m_graph.Collector().Samples();
    ExpectStampsFromZero(samples, m_config.frameTime);
    ExpectSolidFrames(samples, *c.subtype);
}

INSTANTIATE_TEST_SUITE_P(Formats, SourceGraphFormats,
                         ::testing::Values(FormatCase{"Rgb24", &MEDIASUBTYPE_RGB24, 32, 24},
                                           FormatCase{"Rgb32", &MEDIASUBTYPE_RGB32, 32, 24},
                                           FormatCase{"Rgb24OddWidth", &MEDIASUBTYPE_RGB24, 33, 7},
                                           FormatCase{"Rgb32Large", &MEDIASUBTYPE_RGB32, 640, 480}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SourceGraph, RunPauseStopAndRunAgain) {
    Start(SolidSourceConfig{});
    ASSERT_EQ(m_graph.Connect(), S_OK);
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(3, 10000));
    ASSERT_EQ(m_graph.Pause(), S_OK);
    OAFilterState state = State_Stopped;
    EXPECT_EQ(m_graph.State(&state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(m_graph.Run(), S_OK);
    const size_t before = m_graph.Collector().Count();
    EXPECT_TRUE(m_graph.Collector().WaitFor(before + 3, 10000)) << "streaming resumes after pause";
    ASSERT_EQ(m_graph.Stop(), S_OK);
    EXPECT_EQ(m_source->Stream()->ThreadCreates(), 1) << "pause keeps the thread";
    EXPECT_EQ(m_source->Stream()->ThreadDestroys(), 1) << "stop ends it";

    m_graph.Collector().Clear();
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(4, 10000)) << "got " << m_graph.Collector().Count();
    ASSERT_EQ(m_graph.Stop(), S_OK);
    EXPECT_EQ(m_source->Stream()->ThreadCreates(), 2);
    EXPECT_EQ(m_source->Stream()->ThreadDestroys(), 2);
    EXPECT_EQ(m_source->Stream()->FillsBeforeThreadCreate(), 0);
    ExpectStampsFromZero(m_graph.Collector().Samples(), m_config.frameTime);
}

TEST_F(SourceGraph, DisconnectAndReconnectWithAnotherType) {
    Start(SolidSourceConfig{});
    ASSERT_EQ(m_graph.Connect(), S_OK);
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(2, 10000));
    ASSERT_EQ(m_graph.Stop(), S_OK);
    ASSERT_EQ(m_graph.Disconnect(), S_OK);
    EXPECT_FALSE(m_source->Stream()->IsConnected());
    EXPECT_EQ(m_source->Stream()->Allocator(), nullptr) << "the allocator goes with the connection";

    AM_MEDIA_TYPE wanted = GrabberType(MEDIASUBTYPE_RGB32);
    ASSERT_EQ(m_graph.Grabber()->SetMediaType(&wanted), S_OK);
    ASSERT_EQ(m_graph.Connect(), S_OK);
    m_graph.Collector().Clear();
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(3, 10000));
    ASSERT_EQ(m_graph.Stop(), S_OK);
    ExpectSolidFrames(m_graph.Collector().Samples(), MEDIASUBTYPE_RGB32);
}

TEST_F(SourceGraph, ConnectionToAGrabberThatRefusesOurTypesFailsCleanly) {
    Start(SolidSourceConfig{});
    AM_MEDIA_TYPE wanted = GrabberType(MEDIASUBTYPE_RGB565);
    ASSERT_EQ(m_graph.Grabber()->SetMediaType(&wanted), S_OK);
    HRESULT hr = m_graph.Graph()->ConnectDirect(m_graph.SourcePin(), m_graph.GrabberIn(), nullptr);
    EXPECT_TRUE(FAILED(hr)) << Hex(hr);
    EXPECT_FALSE(m_source->Stream()->IsConnected());
    IPin* peer = nullptr;
    EXPECT_EQ(m_graph.GrabberIn()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);

    wanted = GrabberType(MEDIASUBTYPE_RGB24);
    ASSERT_EQ(m_graph.Grabber()->SetMediaType(&wanted), S_OK);
    EXPECT_EQ(m_graph.Connect(), S_OK) << "the pin is usable after the refusal";
}

TEST_F(SourceGraph, EndOfStreamCompletesTheGraph) {
    SolidSourceConfig config;
    config.frameLimit = 5;
    Start(config);
    ASSERT_EQ(m_graph.Connect(), S_OK);
    ASSERT_EQ(m_graph.Run(), S_OK);
    EXPECT_EQ(m_graph.WaitForEvent(EC_COMPLETE, 10000), S_OK);
    EXPECT_EQ(m_graph.Collector().Count(), 5u);
    ASSERT_EQ(m_graph.Stop(), S_OK);
}

TEST_F(SourceGraph, FailingFillBufferAbortsWithItsResult) {
    SolidSourceConfig config;
    config.failAtFrame = 3;
    config.failResult = E_ACCESSDENIED;
    Start(config);
    ASSERT_EQ(m_graph.Connect(), S_OK);
    ASSERT_EQ(m_graph.Run(), S_OK);
    LONG_PTR param1 = 0;
    HRESULT hr = m_graph.WaitForEvent(EC_ERRORABORT, 10000, &param1);
    ASSERT_EQ(hr, S_OK) << "no EC_ERRORABORT: " << Hex(hr) << ", " << m_graph.SeenEvents().size()
                        << " other events";
    EXPECT_EQ(static_cast<HRESULT>(param1), E_ACCESSDENIED)
        << "saw " << Hex(static_cast<HRESULT>(param1));
    Sleep(50);
    EXPECT_EQ(m_graph.Collector().Count(), 3u) << "frames before the failure arrive, none after";
    ASSERT_EQ(m_graph.Stop(), S_OK);
}

TEST_F(SourceGraph, RenderBuildsADownstreamChain) {
    Start(SolidSourceConfig{});
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        S_OK);
    ASSERT_EQ(graph->AddFilter(m_source->Filter(), L"Source"), S_OK);
    HRESULT hr = graph->Render(m_source->OutputPin());
    ASSERT_TRUE(SUCCEEDED(hr)) << Hex(hr);
    EXPECT_TRUE(m_source->Stream()->IsConnected());

    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << Hex(hr);
    OAFilterState state;
    control->GetState(5000, &state);
    const DWORD begin = GetTickCount();
    while (m_source->Stream()->FramesFilled() < 3 && GetTickCount() - begin < 10000) Sleep(10);
    EXPECT_GE(m_source->Stream()->FramesFilled(), 3);
    EXPECT_EQ(control->Stop(), S_OK);
    control.Reset();
    graph.Reset();
    EXPECT_FALSE(m_source->Stream()->IsConnected()) << "the released graph disconnected us";
}

}  // namespace
