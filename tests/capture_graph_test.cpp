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
#include <functional>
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

// Loads and registers the module once for the suite and gives each test a fresh filter inside a
// GrabberGraph. A test sends settings or imposes a format, connects, runs until the collector has
// enough samples, and then checks stamps, sizes and pixels. Settings or a format have to come
// before the connection, because a pin without a size refuses to connect. Pixels are compared with
// a PatternWindow painted over the captured area, which must stay shown until the run ends. After
// each test the graph goes first, then the filter, and then the module must agree to unload.
const COLORREF kBackground = RGB(0x20, 0x40, 0x60);

// QVScreenCapture.ax registered with COM for one test suite, and kept loaded by the
// test so that its DllCanUnloadNow can be asked after every release.
class CaptureModule {
public:
    // A failed load leaves m_module null; SetUpTestSuite checks Loaded() before it calls any entry
    // point.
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
        // Goes through COM and the registry, so it works only between Register and Unregister.
        // ReleaseAndGetAddressOf drops a filter that the pointer still holds, which lets a test
        // reuse m_filter.
        return CoCreateInstance(CLSID_QVScreenCapture, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter,
                                reinterpret_cast<void**>(filter->ReleaseAndGetAddressOf()));
    }

private:
    HRESULT Call(const char* name) {
        using Entry = HRESULT(STDAPICALLTYPE*)();
        // A missing export becomes a failed HRESULT, so the caller's comparison reports it instead
        // of the test crashing on a null call.
        auto entry =
            reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
        return entry ? entry() : E_NOINTERFACE;
    }
    HMODULE m_module;
};

// Needs no connection: the pin is found by its name and asked for IQVStatus. The error of the
// first step that fails is returned unchanged, so a test can compare the code SetStatus gave.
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
    // On success the caller owns the type and must hand it to FreeType. On failure *out is not
    // written.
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
        // A type that does not match is freed here. Next allocates the structure, its format block
        // and possibly an interface reference, and all three belong to the caller.
        if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
        if (mt->pUnk) mt->pUnk->Release();
        CoTaskMemFree(mt);
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Accepts null. The block and the reference go before the structure, because their pointers are
// stored in it.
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
    // The pixel's last colour byte is at + 2. A frame that is too short yields CLR_INVALID, which
    // no RGB() value equals, so it counts as a wrong pixel and nothing is read out of bounds.
    if (at + 2 >= data.size()) return CLR_INVALID;
    // The bytes lie in the order blue, green, red, while RGB takes red first.
    return RGB(data[at + 2], data[at + 1], data[at]);
}

std::string Colour(COLORREF c) {
    char text[16];
    snprintf(text, sizeof(text), "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// Callers have to look at checked as well: wrong is also 0 when no pixel could be compared.
struct PictureCheck {
    int checked = 0;
    int wrong = 0;
};

// Compares a frame of source scaled (or not) into fw x fh with the desktop: every
// frame pixel whose desktop point lies inside the window, away from block edges
// when scaled, shows the window's colour; every one whose point lies well off the
// desktop is black. Points on the desktop but outside the window are not checked.
PictureCheck CheckPicture(const std::vector<BYTE>& frame, LONG fw, LONG fh, bool rgb24,
                          const RECT& source, const PatternWindow& window) {
    // Bounds of the whole virtual desktop. Left and top are negative when a monitor stands to the
    // left of the primary one or above it.
    const LONG dl = GetSystemMetrics(SM_XVIRTUALSCREEN), dt = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const LONG dr = dl + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const LONG db = dt + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Desktop pixels per frame pixel: 320 captured into 160 gives 2. The conversion to double
    // comes before the subtraction, so wide rectangles cannot overflow a LONG.
    const double sx = (static_cast<double>(source.right) - source.left) / fw;
    const double sy = (static_cast<double>(source.bottom) - source.top) / fh;
    // With a factor of 2 the margin below is 8 desktop pixels. For an enlarged picture, with
    // factors under 1, it stays at 4; an unscaled frame needs none and is compared right up to the
    // edges.
    const bool scaled = sx != 1.0 || sy != 1.0;
    // A scaled frame pixel averages the desktop pixels it covers: those near an
    // edge of a block, or of the desktop, may mix colours.
    const double margin = scaled ? 4 * std::max(1.0, std::max(sx, sy)) : 0;
    PictureCheck result;
    for (LONG y = 0; y < fh; ++y) {
        for (LONG x = 0; x < fw; ++x) {
            // Uses the centre of the frame pixel: unscaled with source.left 96, x = 0 gives 96.5,
            // which is cut to desktop column 96 below.
            const double px = source.left + (x + 0.5) * sx, py = source.top + (y + 0.5) * sy;
            // The largest overshoot past any of the four desktop edges; positive means off the
            // desktop. With an edge at 0, a source.left of -100 puts unscaled column 0 at -99.5,
            // so outside is 99.5 and black is expected.
            const double outside = std::max(std::max(dl - px, px - dr), std::max(dt - py, py - db));
            COLORREF expected;
            if (outside > 0) {
                if (outside < margin) continue;
                expected = RGB(0, 0, 0);
            } else {
                const LONG dx = static_cast<LONG>(px), dy = static_cast<LONG>(py);
                expected = window.ColourAt(dx, dy);
                // CLR_INVALID marks a point outside the window, where the desktop may show
                // anything.
                if (expected == CLR_INVALID) continue;
                if (scaled && window.DistanceToEdge(dx, dy) < margin) continue;
            }
            const COLORREF seen = FramePixel(frame, fw, fh, rgb24, x, y);
            ++result.checked;
            // The counter rises on a mismatch only, thanks to the short circuit. Every mismatch is
            // counted but just the first five are printed, so a wholly wrong frame does not flood
            // the output.
            if (seen != expected && ++result.wrong <= 5) {
                ADD_FAILURE() << "frame pixel " << x << "," << y << ": saw " << Colour(seen)
                              << ", expected " << Colour(expected);
            }
        }
    }
    return result;
}

class CaptureGraph : public ::testing::Test {
protected:
    // COM is initialised before the module is registered and used, and the teardown goes the other
    // way: unregister, free the module, leave the apartment.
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
    // The graph holds references to the filter, so it is released first. Locals of a test body are
    // already destroyed when TearDown runs; an interface kept anywhere else would make
    // CanUnloadNow answer S_FALSE.
    void TearDown() override {
        m_graph.Release();
        m_filter.Reset();
        EXPECT_EQ(s_module->CanUnloadNow(), S_OK) << "every object of the module is gone";
    }
    // Forces the subtype through the SampleGrabber, then lets the pins negotiate.
    HRESULT ConnectAs(const GUID& subtype) {
        // The fields left at zero, the format type among them, leave the SampleGrabber free to
        // accept any size and format block of this subtype.
        AM_MEDIA_TYPE want = {};
        want.majortype = MEDIATYPE_Video;
        want.subtype = subtype;
        HRESULT hr = m_graph.Grabber()->SetMediaType(&want);
        if (FAILED(hr)) return hr;
        return m_graph.Connect(nullptr);
    }
    std::vector<SampleCollector::Sample> RunFor(size_t count) {
        // EXPECT instead of ASSERT: a function that returns a value cannot use ASSERT, and Stop
        // has to run even after a timeout. Callers therefore check the sample count themselves; it
        // may be below count after a timeout and is often above it.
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
        // With a period of 400000, starts of 0, 400000 and 1200000 pass, with one slot missed. A
        // start of 500000 fails because it is off the grid, and a repeated start fails because the
        // samples would overlap.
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
    // The unforced attempt comes first, because ConnectAs leaves its subtype set on the
    // SampleGrabber for later connections.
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
    // Away from the desktop's corner, so a grab that ignored the source offset would show the
    // wrong blocks.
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
    // Rows are padded to 4 bytes: 321 * 3 = 963 becomes 964 for RGB24. RGB32 rows are multiples of
    // 4 already.
    const LONG stride = rgb24 ? (c.frameWidth * 3 + 3) & ~3 : c.frameWidth * 4;
    EXPECT_TRUE(IsEqualGUID(connected.subtype, c.subtype));
    EXPECT_EQ(vih->bmiHeader.biWidth, c.frameWidth);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.frameHeight);
    EXPECT_EQ(vih->bmiHeader.biSizeImage, static_cast<DWORD>(stride * c.frameHeight));
    // The structure lives on the stack, so only its format block is freed.
    CoTaskMemFree(connected.pbFormat);

    const auto samples = RunFor(4);
    ASSERT_GE(samples.size(), 4u);
    ExpectStamps(samples, 400000);

    // The last frame: every frame pixel whose desktop point lies well inside a block.
    const auto& frame = samples.back().data;
    // Asserted before any pixel is read: the positions computed below rely on the padded row
    // length.
    ASSERT_EQ(frame.size(), static_cast<size_t>(stride) * c.frameHeight);
    const double sx = static_cast<double>(c.width) / c.frameWidth;
    const double sy = static_cast<double>(c.height) / c.frameHeight;
    const bool scaled = c.width != c.frameWidth || c.height != c.frameHeight;
    int checked = 0, wrong = 0;
    for (LONG y = 0; y < c.frameHeight; ++y) {
        for (LONG x = 0; x < c.frameWidth; ++x) {
            // With a factor of 2, column 0 maps to 0.5 * 2 = 1, so the sample point is desktop
            // column 97.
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
    // Guards against an empty success: skipping the block edges must leave more than half of the
    // pixels compared.
    EXPECT_GT(checked, c.frameWidth * c.frameHeight / 2);
    if (!rgb24) {
        for (const auto& sample : samples)
            EXPECT_EQ(TransparentPixels32(sample.data, c.frameWidth, c.frameHeight), 0u)
                << "pixels of a delivered frame whose fourth byte is not 255";
    }
}

// Both subtypes run with and without multi-monitor capture, unscaled and at half size. The width
// of 321 is there for the row padding, and for a frame that is not a multiple of 4 wide.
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
    // Only the frame time of the pin's own offer is changed. Connecting with this exact type
    // carries the rate to the pin.
    reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->AvgTimePerFrame = c.frameTime;
    const HRESULT hr = m_graph.Connect(type);
    // Freed before the assertion, so that a failed connection does not leak the type.
    FreeType(type);
    ASSERT_EQ(hr, S_OK) << Hex(hr);

    ASSERT_EQ(m_graph.Run(), S_OK);
    // Waiting for the first sample keeps the start-up time of the graph out of the measured rate.
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    const size_t first = m_graph.Collector().Count();
    const DWORD start = GetTickCount();
    Sleep(2000);
    const size_t delivered = m_graph.Collector().Count() - first;
    // Sleep may take longer than asked, so the time really spent is used for the expectation.
    const DWORD spent = GetTickCount() - start;
    ASSERT_EQ(m_graph.Stop(), S_OK);

    // Milliseconds times 10000 give units of 100 ns: 2000 ms at 400000 make 50 frames, at 166666
    // about 120. The limits below are half and one and a half times that, which catches a wrong
    // period without depending on the machine's load.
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
        // Without clearing, samples[0] would still belong to the first run and the check for a
        // start at 0 would say nothing about the second.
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
    // Runs on the test's thread while the graph keeps delivering samples on its streaming thread.
    change(pin.Get());
    // Counted after the change. Waiting for four more samples gives the new state time to show in
    // the last one, and together with the three before it explains why callers expect at least 7.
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
        // Proportion is in thousandths: 500 asks for half the rate, so 400000 becomes 400000 *
        // 1000 / 500 = 800000. Late is 200 ms and moves the stamps forward once.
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
        // At the new period of 800000, a gap of 2000000 leaves a remainder of 400000 and is no
        // whole number of slots, so it is recognised as the late amount. Slots missed on top add
        // multiples of 800000 and do not alter that remainder.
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
        // The same size as the connection, because a running pin refuses settings of any other
        // size.
        settings.sourceRect = {0, 0, 64, 48};
        settings.destRect = {0, 0, 64, 48};
        EXPECT_EQ(status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS), S_OK);
        ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig,
                                      reinterpret_cast<void**>(config.GetAddressOf())),
                  S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(config->GetFormat(&mt), S_OK);
        // GetFormat gave the caller a copy, so this edit has no effect on the pin until SetFormat
        // is called.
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
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    header->AvgTimePerFrame = 300000000;  // 30 s: not paced, so not connected
    // The connection leaves the type with the caller, so after the refusal the same one is tried
    // again with a frame time that is within bounds.
    EXPECT_TRUE(FAILED(m_graph.Connect(type)));
    header->AvgTimePerFrame = 100000000;  // 10 s, the longest period paced
    const HRESULT hr = m_graph.Connect(type);
    FreeType(type);
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    Sleep(300);  // the stream now waits for a tick 10 s away
    const DWORD start = GetTickCount();
    EXPECT_EQ(m_graph.Stop(), S_OK);
    EXPECT_LT(GetTickCount() - start, 10000u);
}

// ---- Format and settings against the connection ------------------------------

HRESULT ImposeFormat(IPin* pin, const GUID& subtype, LONG width, LONG height,
                     REFERENCE_TIME frameTime) {
    ComPtr<IAMStreamConfig> config;
    HRESULT hr =
        pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(config.GetAddressOf()));
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(hr = config->GetFormat(&mt))) return hr;
    // Subtype, depth, dimensions and image size change together, since the pin compares them with
    // one another.
    mt->subtype = subtype;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    const bool rgb24 = IsEqualGUID(subtype, MEDIASUBTYPE_RGB24);
    vih->bmiHeader.biBitCount = rgb24 ? 24 : 32;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    // A negative height means top row first; the size is calculated from the number of rows
    // without the sign.
    vih->bmiHeader.biSizeImage =
        static_cast<DWORD>(FrameStride(width, rgb24) * (height < 0 ? -height : height));
    mt->lSampleSize = vih->bmiHeader.biSizeImage;
    vih->AvgTimePerFrame = frameTime;
    // The result is kept while the type is freed, so the copy is released whether or not SetFormat
    // accepted it.
    hr = config->SetFormat(mt);
    FreeType(mt);
    return hr;
}

// While the pin is connected and running, downstream keeps the size and layout it
// connected with: only a pan at the same size and a new frame time get through.
TEST_F(CaptureGraph, ARunningConnectionKeepsItsSizeAndSubtype) {
    // 64 x 48, the size with which RunWithChange connects, so moving there is a pan and not a
    // change of size.
    const RECT panned = {120, 100, 184, 148};
    PatternWindow window(panned, kBackground, PatternWindow::Grid(64, 48, 4, 3));
    ASSERT_TRUE(window.IsShown());
    using Change = std::function<HRESULT(IQVStatus*, IPin*)>;
    const auto settings = [](RECT source, RECT dest) {
        // Captures by value, because the returned function is called long after the arguments of
        // this one are gone.
        return [=](IQVStatus* status, IPin*) {
            CaptureSettings s = {};
            s.sourceRect = source;
            s.destRect = dest;
            return status->SetStatus(&s, 0, QV_STATUS_CAPTURE_SETTINGS);
        };
    };
    const auto format = [](GUID subtype, LONG w, LONG h, REFERENCE_TIME t) {
        return [=](IQVStatus*, IPin* pin) { return ImposeFormat(pin, subtype, w, h, t); };
    };
    // Run in this order against one running stream. The refused changes come first; the two
    // accepted ones follow and leave the frame time and source rectangle that the last sample is
    // checked against.
    const struct {
        const char* name;
        Change change;
        HRESULT expected;
    } cases[] = {
        {"SettingsOfAnotherSize", settings({0, 0, 128, 96}, {0, 0, 128, 96}), VFW_E_WRONG_STATE},
        {"SettingsScaledToAnotherSize", settings({0, 0, 64, 48}, {0, 0, 32, 24}),
         VFW_E_WRONG_STATE},
        {"SettingsWithoutAnArea", settings({0, 0, 64, 48}, {64, 48, 0, 0}), E_INVALIDARG},
        {"FormatRGB32", format(MEDIASUBTYPE_RGB32, 64, 48, 400000), VFW_E_WRONG_STATE},
        {"FormatOfAnotherSize", format(MEDIASUBTYPE_RGB24, 128, 96, 400000), VFW_E_WRONG_STATE},
        {"FormatTopDown", format(MEDIASUBTYPE_RGB24, 64, -48, 400000), VFW_E_WRONG_STATE},
        {"FormatFrameTimeNotPaced", format(MEDIASUBTYPE_RGB24, 64, 48, 0), VFW_E_INVALIDMEDIATYPE},
        {"FormatWithANewFrameTime", format(MEDIASUBTYPE_RGB24, 64, 48, 200000), S_OK},
        {"PanAtTheSameSize", settings(panned, {0, 0, 64, 48}), S_OK},
    };
    const auto samples = RunWithChange(m_graph, m_filter.Get(), [&](IPin* pin) {
        ComPtr<IQVStatus> status;
        ASSERT_EQ(
            pin->QueryInterface(IID_IQVStatus, reinterpret_cast<void**>(status.GetAddressOf())),
            S_OK);
        for (const auto& c : cases) {
            const HRESULT hr = c.change(status.Get(), pin);
            EXPECT_EQ(hr, c.expected) << c.name << ": " << Hex(hr);
        }
    });
    // Asked after all the changes: the type agreed with downstream must still be the one from the
    // original connection.
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(m_graph.Grabber()->GetConnectedMediaType(&connected), S_OK);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    EXPECT_TRUE(IsEqualGUID(connected.subtype, MEDIASUBTYPE_RGB24));
    EXPECT_EQ(vih->bmiHeader.biWidth, 64);
    EXPECT_EQ(vih->bmiHeader.biHeight, 48);
    CoTaskMemFree(connected.pbFormat);
    ASSERT_GE(samples.size(), 7u);
    EXPECT_EQ(samples.back().stop - samples.back().start, 200000) << "the new frame time";
    // 64 * 3 = 192 bytes a row needs no padding, so each sample is 9216 bytes, whatever was
    // attempted during the run.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i].data.size(), 64u * 48 * 3) << "sample " << i;
    const PictureCheck check = CheckPicture(samples.back().data, 64, 48, true, panned, window);
    EXPECT_EQ(check.wrong, 0) << "the last frame shows the panned rectangle";
    // Unscaled and wholly inside the window, so no pixel may be skipped.
    EXPECT_EQ(check.checked, 64 * 48);
}

// The size SetFormat imposes is the output: the source is scaled into it, without
// any settings the source is the primary monitor, and a negotiating downstream is
// offered the imposed subtype first.
struct ImposedCase {
    const char* name;
    bool settings;  // source (96, 80, 416, 320) at 320 x 240 first
    GUID subtype;
    LONG width, height;
};
void PrintTo(const ImposedCase& c, std::ostream* os) {
    *os << c.name;
}

class ImposedFormat : public CaptureGraph, public ::testing::WithParamInterface<ImposedCase> {};

TEST_P(ImposedFormat, ScalesTheSourceIntoTheImposedSize) {
    const ImposedCase& c = GetParam();
    const bool rgb24 = IsEqualGUID(c.subtype, MEDIASUBTYPE_RGB24);
    const RECT primary = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // Without settings the pin has been given no source, and the whole primary monitor is expected
    // in the picture.
    const RECT source = c.settings ? RECT{96, 80, 416, 320} : primary;
    PatternWindow window(
        source, kBackground,
        PatternWindow::Grid(source.right - source.left, source.bottom - source.top, 4, 3));
    ASSERT_TRUE(window.IsShown());
    if (c.settings) {
        CaptureSettings settings = {};
        settings.sourceRect = source;
        settings.destRect = {0, 0, 320, 240};
        ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
    }
    ComPtr<IPin> pin;
    ASSERT_EQ(m_filter->FindPin(QV_PIN_NAME, pin.GetAddressOf()), S_OK);
    // Imposed after the settings, so its size takes the place of their 320 x 240 destination while
    // their source rectangle remains.
    ASSERT_EQ(ImposeFormat(pin.Get(), c.subtype, c.width, c.height, 400000), S_OK);
    // Whatever the pin offers first: the SampleGrabber takes any video type.
    const HRESULT hr = m_graph.Connect(nullptr);
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(m_graph.Grabber()->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(IsEqualGUID(connected.subtype, c.subtype))
        << "the imposed subtype is offered first";
    CoTaskMemFree(connected.pbFormat);

    const auto samples = RunFor(3);
    ASSERT_GE(samples.size(), 3u);
    // The sample must have the imposed size. In AfterSettingsSmaller that is 160 x 120 in RGB24,
    // 480 * 120 = 57600 bytes.
    ASSERT_EQ(samples.back().data.size(),
              static_cast<size_t>(FrameStride(c.width, rgb24) * c.height));
    const PictureCheck check =
        CheckPicture(samples.back().data, c.width, c.height, rgb24, source, window);
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked << " pixels checked";
    EXPECT_GT(check.checked, c.width * c.height / 2);
}

// The two cases without settings scale according to the primary monitor: 1280 x 720 is unscaled
// only on a desktop of that size, and on any other CheckPicture leaves out the pixels near edges.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ImposedFormat,
    ::testing::Values(ImposedCase{"AloneRGB32Half", false, MEDIASUBTYPE_RGB32, 640, 360},
                      ImposedCase{"AloneRGB24Unscaled", false, MEDIASUBTYPE_RGB24, 1280, 720},
                      ImposedCase{"AfterSettingsSmaller", true, MEDIASUBTYPE_RGB24, 160, 120},
                      ImposedCase{"AfterSettingsLargerRGB32", true, MEDIASUBTYPE_RGB32, 400, 300}),
    [](const ::testing::TestParamInfo<ImposedCase>& info) { return std::string(info.param.name); });

// A source rectangle reaching off the desktop: the visible part in its place, the
// rest black.
struct OffDesktopCase {
    const char* name;
    RECT source;  // relative to the desktop's size: see Resolve
    LONG frameWidth, frameHeight;
    LONG multiMonitor;
};
void PrintTo(const OffDesktopCase& c, std::ostream* os) {
    *os << c.name;
}

class OffDesktop : public CaptureGraph, public ::testing::WithParamInterface<OffDesktopCase> {
protected:
    // Edges of 10000 and more count from the desktop's right or bottom edge.
    static RECT Resolve(const RECT& r) {
        // 15000 stands for the right or bottom edge. On a desktop 1920 wide, 15000 - 200 becomes
        // 1720 and 15120 becomes 2040. Values of 20000 and above are taken literally, as are those
        // below 10000, so HugeScaled keeps its coordinates.
        const LONG w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        auto x = [&](LONG v) { return v >= 10000 && v < 20000 ? w + v - 15000 : v; };
        auto y = [&](LONG v) { return v >= 10000 && v < 20000 ? h + v - 15000 : v; };
        return {x(r.left), y(r.top), x(r.right), y(r.bottom)};
    }
};

TEST_P(OffDesktop, DeliversTheVisiblePartAndBlackElsewhere) {
    const OffDesktopCase& c = GetParam();
    const RECT source = Resolve(c.source);
    const RECT desktop = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT visible = {};
    // The window covers just the part of the source that lies on the primary monitor.
    // IntersectRect leaves an empty rectangle when the two do not meet.
    IntersectRect(&visible, &source, &desktop);
    if (IsRectEmpty(&visible)) visible = {0, 0, 64, 48};  // a window elsewhere: none of it shows
    PatternWindow window(
        visible, kBackground,
        PatternWindow::Grid(visible.right - visible.left, visible.bottom - visible.top, 3, 2));
    ASSERT_TRUE(window.IsShown());
    CaptureSettings settings = {};
    settings.sourceRect = source;
    settings.destRect = {0, 0, c.frameWidth, c.frameHeight};
    settings.multiMonitor = c.multiMonitor;
    ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
    ASSERT_EQ(ConnectAs(MEDIASUBTYPE_RGB32), S_OK);
    const auto samples = RunFor(3);
    ASSERT_GE(samples.size(), 3u);
    const PictureCheck check =
        CheckPicture(samples.back().data, c.frameWidth, c.frameHeight, false, source, window);
    EXPECT_EQ(check.wrong, 0) << "of " << check.checked << " pixels checked";
    // A third suffices here, because small visible parts lose many pixels to the margins at block
    // edges and at the desktop's edge.
    EXPECT_GT(check.checked, c.frameWidth * c.frameHeight / 3);
}

// BottomRightScaledUp resolves to 320 x 240 and is enlarged to 480 x 360, so its margin stays at
// 4. HugeScaled covers 41280 x 40720 desktop pixels, about 129 by 170 per frame pixel; its margin
// is nearly 680, and the frame is almost entirely black.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, OffDesktop,
    ::testing::Values(
        OffDesktopCase{"TopLeft", {-100, -80, 220, 160}, 320, 240, 0},
        OffDesktopCase{"TopLeftMultiMonitor", {-100, -80, 220, 160}, 320, 240, 1},
        OffDesktopCase{"TopLeftScaled", {-100, -80, 220, 160}, 160, 120, 0},
        OffDesktopCase{"TopLeftScaledMultiMonitor", {-100, -80, 220, 160}, 160, 120, 1},
        OffDesktopCase{
            "BottomRightScaledUp", {15000 - 200, 15000 - 100, 15120, 15140}, 480, 360, 0},
        OffDesktopCase{"WhollyOff", {-500, -400, -180, -160}, 320, 240, 0},
        OffDesktopCase{"WhollyOffScaledMultiMonitor", {15100, 15100, 15420, 15340}, 160, 120, 1},
        OffDesktopCase{"HugeScaled", {-20000, -20000, 21280, 20720}, 320, 240, 0}),
    [](const ::testing::TestParamInfo<OffDesktopCase>& info) {
        return std::string(info.param.name);
    });

// A downstream that wants RGB32 while the host holds the capture: the pin is
// offered RGB24 first, reconnected as RGB32, and released only afterwards.
TEST_F(CaptureGraph, ReleasedAfterAHeldReconnectionFramesMatchTheScreen) {
    const RECT source = {96, 80, 416, 320};
    PatternWindow window(source, kBackground, PatternWindow::Grid(320, 240, 4, 3));
    ASSERT_TRUE(window.IsShown());
    const struct {
        const char* name;
        LONG multiMonitor;
        bool firstAsRGB24;
    } cases[] = {
        {"NegotiatedRGB32", 0, false},
        {"ReconnectedFromRGB24", 0, true},
        {"ReconnectedFromRGB24MultiMonitor", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp's graph is given up before CreateFilter replaces the filter, so each case starts
        // with a pin that has never been connected.
        m_graph.Release();
        m_graph.Collector().Clear();
        ASSERT_EQ(CaptureModule::CreateFilter(&m_filter), S_OK);
        ASSERT_EQ(m_graph.Build(m_filter.Get()), S_OK);
        CaptureSettings settings = {};
        settings.sourceRect = source;
        settings.destRect = {0, 0, 320, 240};
        settings.multiMonitor = c.multiMonitor;
        // On hold while the types are negotiated. The first connection leaves the pin with RGB24,
        // and the second must bring the held grabber over to RGB32.
        settings.hold = 1;
        ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
        if (c.firstAsRGB24) {
            ASSERT_EQ(ConnectAs(MEDIASUBTYPE_RGB24), S_OK);
            ASSERT_EQ(m_graph.Disconnect(), S_OK);
        }
        ASSERT_EQ(ConnectAs(MEDIASUBTYPE_RGB32), S_OK);
        settings.hold = 0;
        // Hold is cleared only after the final connection and with the same rectangles. If the
        // grabber still had the earlier layout, 3-byte pixels would land in a 4-byte frame and the
        // picture check would fail.
        ASSERT_EQ(SendSettings(m_filter.Get(), settings), S_OK);
        const auto samples = RunFor(3);
        ASSERT_GE(samples.size(), 3u);
        const PictureCheck check =
            CheckPicture(samples.back().data, 320, 240, false, source, window);
        EXPECT_EQ(check.wrong, 0) << "of " << check.checked << " pixels checked";
        EXPECT_EQ(check.checked, 320 * 240);
    }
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
    // An explicit null clock. Left alone, the graph manager would pick a reference clock of its
    // own when the graph runs.
    return media->SetSyncSource(nullptr);
}

// Watches graphs' delivery for a while, polling every millisecond: the rate of
// each is the frames between its first and last arrival over the wall time
// between them, so no frame is counted half.
class ArrivalWatch {
public:
    // Stores plain pointers, so the collectors' graphs must outlive the watch.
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
        // Frames that arrived before the watch began are the baseline and do not count as
        // arrivals.
        for (size_t i = 0; i < n; ++i) seen[i] = m_collectors[i]->Count();
        const DWORD end = GetTickCount() + ms;
        // The signed difference survives the wrap of the tick counter: with end at 5 and the clock
        // at 0xFFFFFFF0 it is still 21 ms.
        while (static_cast<LONG>(end - GetTickCount()) > 0) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            for (size_t i = 0; i < n; ++i) {
                const size_t count = m_collectors[i]->Count();
                if (count == seen[i]) continue;
                seen[i] = count;
                // 0 means no arrival so far. The marker is unambiguous because the count is at
                // least 1 once it has risen.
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
        // The frame that starts the interval is not counted: counts of 11 and 111 taken 4 s apart
        // give 100 / 4 = 25 a second.
        const double seconds = static_cast<double>(m_last[i] - m_first[i]) / m_frequency.QuadPart;
        // With fewer than two arrivals both times are equal; the rate is then 0 and no division
        // takes place.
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
    // A local, so it is released at the end of the test and before TearDown asks the module
    // whether it can unload.
    ComPtr<IBaseFilter> second;
    ASSERT_EQ(CaptureModule::CreateFilter(&second), S_OK);
    GrabberGraph other;
    ASSERT_EQ(other.Build(second.Get()), S_OK);
    ASSERT_EQ(PrepareUnclocked(m_filter.Get(), m_graph, 400000), S_OK);  // 25 fps
    ASSERT_EQ(PrepareUnclocked(second.Get(), other, 1000000), S_OK);     // 10 fps

    ASSERT_EQ(m_graph.Run(), S_OK);
    ASSERT_EQ(other.Run(), S_OK);
    // Both graphs must have delivered before the watch starts, so that neither rate includes its
    // start-up.
    ASSERT_TRUE(m_graph.Collector().WaitFor(1, 10000));
    ASSERT_TRUE(other.Collector().WaitFor(1, 10000));
    ArrivalWatch watch({&m_graph.Collector(), &other.Collector()});
    watch.WatchFor(4200);
    EXPECT_EQ(m_graph.Stop(), S_OK);
    EXPECT_EQ(other.Stop(), S_OK);
    // Within 2 percent: 24.5 to 25.5 here and 9.8 to 10.2 for the other graph. A pace shared
    // between the two pins would push at least one of them out of its range.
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
    // Never faster than the rate (a period kept in whole milliseconds ran 4 %
    // fast); slower only by the slots a loaded machine makes it skip, which the
    // stamps show as gaps.
    EXPECT_LE(watch.Rate(0), 60.0 * 1.006) << watch.Text(0);
    EXPECT_GE(watch.Rate(0), 60.0 * 0.97) << watch.Text(0);
    const auto samples = m_graph.Collector().Samples();
    ExpectStamps(samples, 166666);
    size_t skipped = 0;
    // Adds up the whole periods that lie between the end of one sample and the start of the next.
    for (size_t i = 1; i < samples.size(); ++i)
        skipped += (samples[i].start - samples[i - 1].stop) / 166666;
    // Integer arithmetic: with 246 samples the limit is 738 / 100 = 7 slots.
    EXPECT_LE(skipped, samples.size() * 3 / 100) << "slots skipped of " << samples.size();
    // Slots passed per delivered sample. With 240 samples and 6 skipped slots it is 1.025, so an
    // arrival rate of 58.5 corresponds to nearly 60 slots a second.
    const double stamped = static_cast<double>(samples.size() + skipped) / samples.size();
    EXPECT_NEAR(watch.Rate(0) * stamped, 60.0, 60.0 * 0.02)
        << "arrivals and skipped slots together keep the wall clock's rate";
}

}  // namespace
