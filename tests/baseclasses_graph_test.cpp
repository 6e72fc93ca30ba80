// The base-class layer in a real filter graph: a source built on it streams through
// the FilterGraph's SampleGrabber into a NullRenderer.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include "baseclasses/class_factory.h"
#include "graph_helpers.h"
#include "solid_source.h"

namespace {

class ComScope {
public:
    ComScope() { m_hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }

private:
    HRESULT m_hr;
};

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
    void ExpectSolidFrames(const std::vector<SampleCollector::Sample>& samples, const GUID& subtype) {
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
                               << int(p[0]) << "," << int(p[1]) << "," << int(p[2])
                               << " expected " << int(m_config.blue) << "," << int(m_config.green)
                               << "," << int(m_config.red);
                    }
                }
            }
        }
    }

    ComScope m_com;
    SolidSourceConfig m_config;
    CSolidSource* m_source = nullptr;
    GrabberGraph m_graph;
};

TEST_F(SourceGraph, FramesArriveStampedAndColoured) {
    Start(SolidSourceConfig{});
    ASSERT_EQ(m_graph.Connect(), S_OK);
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(5, 10000)) << "got " << m_graph.Collector().Count();
    EXPECT_EQ(m_graph.Stop(), S_OK);
    auto samples = m_graph.Collector().Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].timeResult, S_OK) << "frame " << i;
        EXPECT_EQ(samples[i].start, REFERENCE_TIME(i) * m_config.frameTime) << "frame " << i;
        EXPECT_EQ(samples[i].stop, REFERENCE_TIME(i + 1) * m_config.frameTime) << "frame " << i;
        EXPECT_TRUE(samples[i].syncPoint) << "frame " << i;
    }
    ExpectSolidFrames(samples, m_source->Stream()->ConnectedSubtype());
}

}  // namespace
