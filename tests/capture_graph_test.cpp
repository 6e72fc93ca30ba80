// The built module in a real filter graph, the way a host drives it: registered,
// created with CoCreateInstance, settings through IQVStatus, then
// Capture -> SampleGrabber -> NullRenderer, run. A painted window gives every
// frame a known picture.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "common/com_apartment.h"
#include "frame_pixels.h"
#include "graph_helpers.h"
#include "pattern_window.h"
#include "test_paths.h"

namespace {

const COLORREF kBackground = RGB(0x20, 0x40, 0x60);

// QVScreenCapture.ax registered with COM for one test suite, and kept loaded by the
// test so that its DllCanUnloadNow can be asked after every release.
class CaptureModule {
public:
    CaptureModule() : m_module(LoadLibraryW(ModulePath().c_str())) {}
    ~CaptureModule() {
        if (m_module) FreeLibrary(m_module);
    }
    bool Loaded() const { return m_module != nullptr; }

    HRESULT Register() { return Call("DllRegisterServer"); }
    HRESULT Unregister() { return Call("DllUnregisterServer"); }
    HRESULT CanUnloadNow() { return Call("DllCanUnloadNow"); }

    // The way a host makes the filter.
    static HRESULT CreateFilter(ComPtr<IBaseFilter>* filter) {
        return CoCreateInstance(CLSID_QVScreenCapture, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter,
                                reinterpret_cast<void**>(filter->ReleaseAndGetAddressOf()));
    }

private:
    HRESULT Call(const char* name) {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        auto entry =
            reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
        return entry ? entry() : E_NOINTERFACE;
    }
    HMODULE m_module;
};

HRESULT SendSettings(IBaseFilter* filter, const CaptureSettings& settings) {
    ComPtr<IPin> pin;
    HRESULT hr = filter->FindPin(QV_PIN_NAME, pin.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IQVStatus> status;
    hr = pin->QueryInterface(IID_IQVStatus, reinterpret_cast<void**>(status.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
}

// The pin's offered type of this subtype, as its enumerator hands it out.
HRESULT OfferedType(IBaseFilter* filter, const GUID& subtype, AM_MEDIA_TYPE** out) {
    ComPtr<IPin> pin;
    HRESULT hr = filter->FindPin(QV_PIN_NAME, pin.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(hr = pin->EnumMediaTypes(types.GetAddressOf()))) return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    while (types->Next(1, &mt, nullptr) == S_OK) {
        if (IsEqualGUID(mt->subtype, subtype)) {
            *out = mt;
            return S_OK;
        }
        if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
        if (mt->pUnk) mt->pUnk->Release();
        CoTaskMemFree(mt);
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

void FreeType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// The pixel at frame (x, y) of a frame whose type has a positive height.
COLORREF FramePixel(const std::vector<BYTE>& data, LONG width, LONG height, bool rgb24, LONG x,
                    LONG y) {
    const size_t at = static_cast<size_t>(FramePixelOffset(width, height, rgb24, x, y));
    if (at + 2 >= data.size()) return CLR_INVALID;
    return RGB(data[at + 2], data[at + 1], data[at]);
}

std::string Colour(COLORREF c) {
    char text[16];
    snprintf(text, sizeof(text), "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

class CaptureGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_com = new ScopedComApartment;
        s_module = new CaptureModule;
        ASSERT_TRUE(s_module->Loaded());
        ASSERT_EQ(s_module->Register(), S_OK);
    }
    static void TearDownTestSuite() {
        EXPECT_EQ(s_module->Unregister(), S_OK);
        delete s_module;
        delete s_com;
    }
    void SetUp() override {
        const HRESULT hr = CaptureModule::CreateFilter(&m_filter);
        ASSERT_EQ(hr, S_OK) << Hex(hr);
        ASSERT_EQ(m_graph.Build(m_filter.Get()), S_OK);
    }
    void TearDown() override {
        m_graph.Release();
        m_filter.Reset();
        EXPECT_EQ(s_module->CanUnloadNow(), S_OK) << "every object of the module is gone";
    }
    // Forces the subtype through the SampleGrabber, then lets the pins negotiate.
    HRESULT ConnectAs(const GUID& subtype) {
        AM_MEDIA_TYPE want = {};
        want.majortype = MEDIATYPE_Video;
        want.subtype = subtype;
        HRESULT hr = m_graph.Grabber()->SetMediaType(&want);
        if (FAILED(hr)) return hr;
        return m_graph.Connect(nullptr);
    }
    std::vector<SampleCollector::Sample> RunFor(size_t count) {
        EXPECT_EQ(m_graph.Run(), S_OK);
        EXPECT_TRUE(m_graph.Collector().WaitFor(count, 15000))
            << "got " << m_graph.Collector().Count();
        EXPECT_EQ(m_graph.Stop(), S_OK);
        return m_graph.Collector().Samples();
    }
    // Stamps from 0, one period each on the period's grid (a slot a slow grab
    // missed shows as a gap), every sample a sync point.
    static void ExpectStamps(const std::vector<SampleCollector::Sample>& samples,
                             REFERENCE_TIME period) {
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples[0].start, 0);
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            EXPECT_EQ(samples[i].timeResult, S_OK);
            EXPECT_EQ(samples[i].start % period, 0);
            EXPECT_EQ(samples[i].stop, samples[i].start + period);
            if (i > 0) {
                EXPECT_GE(samples[i].start, samples[i - 1].stop);
            }
            EXPECT_TRUE(samples[i].syncPoint);
        }
    }

    static ScopedComApartment* s_com;
    static CaptureModule* s_module;
    ComPtr<IBaseFilter> m_filter;
    GrabberGraph m_graph;
};

ScopedComApartment* CaptureGraph::s_com = nullptr;
CaptureModule* CaptureGraph::s_module = nullptr;

TEST_F(CaptureGraph, RefusesEveryConnectionBeforeItHasASize) {
    EXPECT_TRUE(FAILED(m_graph.Connect(nullptr)));
    EXPECT_TRUE(FAILED(ConnectAs(MEDIASUBTYPE_RGB24)));
    EXPECT_TRUE(FAILED(ConnectAs(MEDIASUBTYPE_RGB32)));
}

struct PictureCase {
    const char* name;
    GUID subtype;
    LONG multiMonitor;
    LONG width, height;            // of the captured desktop rectangle
    LONG frameWidth, frameHeight;  // of the output frame
};
void PrintTo(const PictureCase& c, std::ostream* os) {
    *os << c.name;
}

class CapturedPicture : public CaptureGraph, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(CapturedPicture, ShowsThePaintedWindowInPlace) {
    const PictureCase& c = GetParam();
    const bool rgb24 = IsEqualGUID(c.subtype, MEDIASUBTYPE_RGB24);
    const RECT source = {96, 80, 96 + c.width, 80 + c.height};
    PatternWindow window(source, kBackground, PatternWindow::Grid(c.width, c.height, 4, 3));
    ASSERT_TRUE(window.IsShown());

    CaptureSettings settings = {};
    settings.sourceRect = source;
    settings.destRect = {0, 0, c.frameWidth, c.frameHeight};
    settings.multiMonitor = c.multiMonitor;
    ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
    const HRESULT hr = ConnectAs(c.subtype);
    ASSERT_EQ(hr, S_OK) << Hex(hr);

    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(m_graph.Grabber()->GetConnectedMediaType(&connected), S_OK);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    const LONG stride = rgb24 ? (c.frameWidth * 3 + 3) & ~3 : c.frameWidth * 4;
    EXPECT_TRUE(IsEqualGUID(connected.subtype, c.subtype));
    EXPECT_EQ(vih->bmiHeader.biWidth, c.frameWidth);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.frameHeight);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(stride * c.frameHeight));
    CoTaskMemFree(connected.pbFormat);

    const auto samples = RunFor(4);
    ASSERT_GE(samples.size(), 4u);
    ExpectStamps(samples, 400000);

    // The last frame: every frame pixel whose desktop point lies well inside a block.
    const auto& frame = samples.back().data;
    ASSERT_EQ(frame.size(), static_cast<size_t>(stride) * c.frameHeight);
    const double sx = static_cast<double>(c.width) / c.frameWidth;
    const double sy = static_cast<double>(c.height) / c.frameHeight;
    const bool scaled = c.width != c.frameWidth || c.height != c.frameHeight;
    int checked = 0, wrong = 0;
    for (LONG y = 0; y < c.frameHeight; ++y) {
        for (LONG x = 0; x < c.frameWidth; ++x) {
            const LONG dx = source.left + static_cast<LONG>((x + 0.5) * sx);
            const LONG dy = source.top + static_cast<LONG>((y + 0.5) * sy);
            if (scaled && window.DistanceToEdge(dx, dy) < 4) continue;
            const COLORREF expected = window.ColourAt(dx, dy);
            const COLORREF seen = FramePixel(frame, c.frameWidth, c.frameHeight, rgb24, x, y);
            ++checked;
            if (seen != expected && ++wrong <= 5) {
                ADD_FAILURE() << "frame pixel " << x << "," << y << ": saw " << Colour(seen)
                              << ", expected " << Colour(expected);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked << " pixels checked";
    EXPECT_GT(checked, c.frameWidth * c.frameHeight / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CapturedPicture,
    ::testing::Values(
        PictureCase{"RGB24", MEDIASUBTYPE_RGB24, 0, 320, 240, 320, 240},
        PictureCase{"RGB32", MEDIASUBTYPE_RGB32, 0, 320, 240, 320, 240},
        PictureCase{"RGB24MultiMonitor", MEDIASUBTYPE_RGB24, 1, 320, 240, 320, 240},
        PictureCase{"RGB32MultiMonitor", MEDIASUBTYPE_RGB32, 1, 320, 240, 320, 240},
        PictureCase{"RGB24Scaled", MEDIASUBTYPE_RGB24, 0, 320, 240, 160, 120},
        PictureCase{"RGB32Scaled", MEDIASUBTYPE_RGB32, 0, 320, 240, 160, 120},
        PictureCase{"RGB24ScaledMultiMonitor", MEDIASUBTYPE_RGB24, 1, 320, 240, 160, 120},
        PictureCase{"RGB32ScaledMultiMonitor", MEDIASUBTYPE_RGB32, 1, 320, 240, 160, 120},
        PictureCase{"RGB24OddWidth", MEDIASUBTYPE_RGB24, 0, 321, 240, 321, 240},
        PictureCase{"RGB24OddWidthMultiMonitor", MEDIASUBTYPE_RGB24, 1, 321, 240, 321, 240},
        PictureCase{"RGB32OddWidth", MEDIASUBTYPE_RGB32, 0, 321, 240, 321, 240}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

struct RateCase {
    const char* name;
    REFERENCE_TIME frameTime;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class DeliveredRate : public CaptureGraph, public ::testing::WithParamInterface<RateCase> {};

TEST_P(DeliveredRate, FollowsTheFrameTime) {
    const RateCase& c = GetParam();
    CaptureSettings settings = {};
    settings.sourceRect = {0, 0, 160, 120};
    settings.destRect = {0, 0, 160, 120};
    ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(OfferedType(m_filter.Get(), MEDIASUBTYPE_RGB32, &type), S_OK);
    reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = c.frameTime;
    const HRESULT hr = m_graph.Connect(type);
    FreeType(type);
    ASSERT_EQ(hr, S_OK) << Hex(hr);

    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    const size_t first = m_graph.Collector().Count();
    const DWORD start = GetTickCount();
    Sleep(2000);
    const size_t delivered = m_graph.Collector().Count() - first;
    const DWORD spent = GetTickCount() - start;
    ASSERT_EQ(m_graph.Stop(), S_OK);

    const double expected = static_cast<double>(spent) * 10000 / static_cast<double>(c.frameTime);
    EXPECT_GT(static_cast<double>(delivered), expected * 0.5)
        << delivered << " frames in " << spent << " ms";
    EXPECT_LT(static_cast<double>(delivered), expected * 1.5)
        << delivered << " frames in " << spent << " ms";
    ExpectStamps(m_graph.Collector().Samples(), c.frameTime);
}

INSTANTIATE_TEST_SUITE_P(Rates, DeliveredRate,
                         ::testing::Values(RateCase{"Fps25", 400000}, RateCase{"Fps60", 166666}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CaptureGraph, ANewRunStampsFromZeroAgain) {
    CaptureSettings settings = {};
    settings.sourceRect = {0, 0, 64, 48};
    settings.destRect = {0, 0, 64, 48};
    ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
    ASSERT_EQ(ConnectAs(MEDIASUBTYPE_RGB24), S_OK);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        m_graph.Collector().Clear();
        const auto samples = RunFor(3);
        ASSERT_GE(samples.size(), 3u);
        ExpectStamps(samples, 400000);
    }
}

// Runs a small unscaled capture and calls change once 3 samples arrived; answers
// every sample of the run.
template <typename Change>
std::vector<SampleCollector::Sample> RunWithChange(GrabberGraph& graph, IBaseFilter* filter,
                                                   Change change) {
    CaptureSettings settings = {};
    settings.sourceRect = {0, 0, 64, 48};
    settings.destRect = {0, 0, 64, 48};
    EXPECT_EQ(SendSettings(filter, settings), S_OK);
    AM_MEDIA_TYPE want = {};
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(graph.Grabber()->SetMediaType(&want), S_OK);
    EXPECT_EQ(graph.Connect(nullptr), S_OK);
    EXPECT_EQ(graph.Run(), S_OK);
    EXPECT_TRUE(graph.Collector().WaitFor(3, 10000));
    ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(QV_PIN_NAME, pin.GetAddressOf()), S_OK);
    change(pin.Get());
    const size_t after = graph.Collector().Count();
    EXPECT_TRUE(graph.Collector().WaitFor(after + 4, 10000));
    EXPECT_EQ(graph.Stop(), S_OK);
    return graph.Collector().Samples();
}

TEST_F(CaptureGraph, AQualityMessageChangesTheStampedDurations) {
    const auto samples = RunWithChange(m_graph, m_filter.Get(), [](IPin* pin) {
        ComPtr<IQualityControl> quality;
        ASSERT_EQ(pin->QueryInterface(IID_IQualityControl,
                                      reinterpret_cast<void**>(quality.GetAddressOf())),
                  S_OK);
        Quality q = {};
        q.Type = Famine;
        q.Proportion = 500;
        q.Late = 2000000;
        EXPECT_EQ(quality->Notify(nullptr, q), S_OK);
    });
    ASSERT_GE(samples.size(), 7u);
    EXPECT_EQ(samples.front().stop - samples.front().start, 400000);
    EXPECT_EQ(samples.back().stop - samples.back().start, 800000) << "half the rate: 80 ms";
    // Gaps are slots a slow grab missed, on the grid of the period then in force,
    // and once the late amount.
    int lateGaps = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const REFERENCE_TIME gap = samples[i].start - samples[i - 1].stop;
        const REFERENCE_TIME period = samples[i].stop - samples[i].start;
        const bool slots = gap % period == 0;
        const bool late = (gap - 2000000) >= 0 && (gap - 2000000) % period == 0;
        EXPECT_TRUE(slots || late) << "sample " << i << " gap " << gap;
        if (late && !slots) ++lateGaps;
    }
    EXPECT_EQ(lateGaps, 1) << "the late amount moves the stamps once";
}

TEST_F(CaptureGraph, SetFormatWhileRunningKeepsTheStreamGoing) {
    const auto samples = RunWithChange(m_graph, m_filter.Get(), [](IPin* pin) {
        ComPtr<IQVStatus> status;
        ASSERT_EQ(
            pin->QueryInterface(IID_IQVStatus, reinterpret_cast<void**>(status.GetAddressOf())),
            S_OK);
        CaptureSettings settings = {};
        settings.sourceRect = {0, 0, 64, 48};
        settings.destRect = {0, 0, 64, 48};
        EXPECT_EQ(status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS), S_OK);
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig,
                                      reinterpret_cast<void**>(config.GetAddressOf())),
                  S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(config->GetFormat(&mt), S_OK);
        reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame = 200000;
        // Hold is clear: the grabber is replaced and the timer killed under a
        // running stream.
        EXPECT_EQ(config->SetFormat(mt), S_OK);
        FreeType(mt);
    });
    ASSERT_GE(samples.size(), 7u);
    EXPECT_EQ(samples.back().stop - samples.back().start, 200000) << "20 ms after the change";
    // The display is reselected under the stream: slots may pass, stamps never overlap.
    for (size_t i = 1; i < samples.size(); ++i)
        EXPECT_GE(samples[i].start, samples[i - 1].stop) << "sample " << i;
}

TEST_F(CaptureGraph, StopDoesNotWaitOutALongFramePeriod) {
    CaptureSettings settings = {};
    settings.sourceRect = {0, 0, 64, 48};
    settings.destRect = {0, 0, 64, 48};
    ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(OfferedType(m_filter.Get(), MEDIASUBTYPE_RGB24, &type), S_OK);
    reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = 300000000;  // 30 s
    const HRESULT hr = m_graph.Connect(type);
    FreeType(type);
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    Sleep(300);  // the stream now waits for a tick 30 s away
    const DWORD start = GetTickCount();
    EXPECT_EQ(m_graph.Stop(), S_OK);
    EXPECT_LT(GetTickCount() - start, 10000u);
}

// ---- Pacing without a reference clock ------------------------------------------

// A filter's graph as ffmpeg, AVI Mux and a file writer run it: no clock, so
// nothing downstream re-times the samples and only the pin paces them.
HRESULT PrepareUnclocked(IBaseFilter* filter, GrabberGraph& graph, REFERENCE_TIME frameTime) {
    CaptureSettings settings = {};
    settings.sourceRect = {0, 0, 64, 48};
    settings.destRect = {0, 0, 64, 48};
    HRESULT hr = SendSettings(filter, settings);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* type = nullptr;
    hr = OfferedType(filter, MEDIASUBTYPE_RGB32, &type);
    if (FAILED(hr)) return hr;
    reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = frameTime;
    hr = graph.Connect(type);
    FreeType(type);
    if (FAILED(hr)) return hr;
    ComPtr<IMediaFilter> media;
    hr = graph.Graph()->QueryInterface(IID_PPV_ARGS(&media));
    if (FAILED(hr)) return hr;
    return media->SetSyncSource(nullptr);
}

// Watches graphs' delivery for a while, polling every millisecond: the rate of
// each is the frames between its first and last arrival over the wall time
// between them, so no frame is counted half.
class ArrivalWatch {
public:
    explicit ArrivalWatch(std::vector<SampleCollector*> collectors)
        : m_collectors(std::move(collectors)) {
        QueryPerformanceFrequency(&m_frequency);
    }
    void WatchFor(DWORD ms) {
        const size_t n = m_collectors.size();
        m_first.assign(n, 0);
        m_last.assign(n, 0);
        m_firstCount.assign(n, 0);
        m_lastCount.assign(n, 0);
        std::vector<size_t> seen(n);
        for (size_t i = 0; i < n; ++i) seen[i] = m_collectors[i]->Count();
        const DWORD end = GetTickCount() + ms;
        while (static_cast<LONG>(end - GetTickCount()) > 0) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            for (size_t i = 0; i < n; ++i) {
                const size_t count = m_collectors[i]->Count();
                if (count == seen[i]) continue;
                seen[i] = count;
                if (m_firstCount[i] == 0) {
                    m_first[i] = now.QuadPart;
                    m_firstCount[i] = count;
                }
                m_last[i] = now.QuadPart;
                m_lastCount[i] = count;
            }
            Sleep(1);
        }
    }
    double Rate(size_t i) const {
        const double seconds = static_cast<double>(m_last[i] - m_first[i]) / m_frequency.QuadPart;
        return seconds > 0 ? (m_lastCount[i] - m_firstCount[i]) / seconds : 0;
    }
    std::string Text(size_t i) const {
        return std::to_string(m_lastCount[i] - m_firstCount[i]) + " frames in " +
               std::to_string(static_cast<double>(m_last[i] - m_first[i]) / m_frequency.QuadPart) +
               " s";
    }

private:
    std::vector<SampleCollector*> m_collectors;
    LARGE_INTEGER m_frequency;
    std::vector<LONGLONG> m_first, m_last;
    std::vector<size_t> m_firstCount, m_lastCount;
};

class UnclockedPacing : public CaptureGraph {};

TEST_F(UnclockedPacing, TwoFiltersInOneProcessEachKeepTheirOwnRate) {
    ComPtr<IBaseFilter> second;
    ASSERT_EQ(CaptureModule::CreateFilter(&second), S_OK);
    GrabberGraph other;
    ASSERT_EQ(other.Build(second.Get()), S_OK);
    ASSERT_EQ(PrepareUnclocked(m_filter.Get(), m_graph, 400000), S_OK);  // 25 fps
    ASSERT_EQ(PrepareUnclocked(second.Get(), other, 1000000), S_OK);     // 10 fps

    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_EQ(other.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    ASSERT_TRUE(other.Collector().WaitFor(1, 10000));
    ArrivalWatch watch({&m_graph.Collector(), &other.Collector()});
    watch.WatchFor(4200);
    EXPECT_EQ(m_graph.Stop(), S_OK);
    EXPECT_EQ(other.Stop(), S_OK);
    EXPECT_NEAR(watch.Rate(0), 25.0, 25.0 * 0.02) << watch.Text(0);
    EXPECT_NEAR(watch.Rate(1), 10.0, 10.0 * 0.02) << watch.Text(1);
    ExpectStamps(m_graph.Collector().Samples(), 400000);
    ExpectStamps(other.Collector().Samples(), 1000000);
    other.Release();
}

TEST_F(UnclockedPacing, SixtyFramesASecondOfWallTimeStampedOnTheirSlots) {
    ASSERT_EQ(PrepareUnclocked(m_filter.Get(), m_graph, 166666), S_OK);
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    ArrivalWatch watch({&m_graph.Collector()});
    watch.WatchFor(4100);
    EXPECT_EQ(m_graph.Stop(), S_OK);
    EXPECT_NEAR(watch.Rate(0), 60.0, 60.0 * 0.006) << watch.Text(0);
    const auto samples = m_graph.Collector().Samples();
    ExpectStamps(samples, 166666);
    size_t skipped = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        skipped += (samples[i].start - samples[i - 1].stop) / 166666;
    EXPECT_LE(skipped, samples.size() / 100) << "slots skipped of " << samples.size();
}

}  // namespace
