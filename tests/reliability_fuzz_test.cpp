// Malformed media types at every entry of the capture pin that takes one, with each
// format block ending against an inaccessible page: nothing may crash or read past
// a block, every refusal is an error, and the pin still connects and streams a
// correct stream afterwards. QV_FUZZ_NIGHTLY=1 runs 100 000 cases per entry.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "baseclasses/class_factory.h"
#include "baseclasses/streams.h"
#include "capture_module.h"
#include "capture_module_fixture.h"
#include "common/scoped_media_type.h"
#include "graph_helpers.h"
#include "guard_alloc.h"
#include "media_type_fuzzer.h"
#include "pattern_window.h"
#include "solid_source.h"
#include "test_sink.h"

namespace {

// At 24 bits a row of 320 pixels is 960 bytes, already a multiple of four, so rows carry no
// padding and a frame is 960 * 240 = 230400 bytes.
constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;
constexpr REFERENCE_TIME kFrameTime = 166666;  // 60 fps keeps the final streaming check short

// --- The harness itself -------------------------------------------------------

TEST(GuardedMemory, BlockEndsWhereAnInaccessiblePageBegins) {
    // The sizes sit on both sides of two edges: 88 is sizeof(VIDEOINFOHEADER) and 87 is one byte
    // short of it, while 4095 to 4097 straddle a 4096-byte page, where a block starts to need a
    // second page.
    for (size_t size :
         {size_t{1}, size_t{87}, size_t{88}, size_t{4095}, size_t{4096}, size_t{4097}}) {
        GuardedBlock block(size);
        // This has to be fatal, because the address checks below mean nothing for a block that was
        // not allocated.
        ASSERT_TRUE(block.ok()) << size;
        EXPECT_FALSE(IsInaccessible(block.data())) << size;
        EXPECT_FALSE(IsInaccessible(block.data() + size - 1)) << size;
        EXPECT_TRUE(IsInaccessible(block.data() + size)) << "the byte after a block of " << size;
        EXPECT_TRUE(block.HeadIntact());
    }
}

// With no bytes to hand out, data() must itself be an address that faults, so a reader that
// ignores a length of zero is caught on its first byte.
TEST(GuardedMemory, EmptyBlockAndDanglingAddressCannotBeRead) {
    GuardedBlock empty(0);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(IsInaccessible(empty.data()));
    EXPECT_TRUE(IsInaccessible(DanglingAddress()));
}

TEST(GuardedMemory, HeadPatternShowsAWriteInFrontOfTheBlock) {
    GuardedBlock block(100);
    ASSERT_TRUE(block.ok());
    // A write in front of the block lands in accessible memory and does not fault, unlike one past
    // its end. Only the changed pattern gives it away, which is why HeadIntact exists beside the
    // guard page.
    block.data()[-1] = 0;
    EXPECT_FALSE(block.HeadIntact());
}

// Reproducing a failure from its printed seed depends on this: two fuzzers built with equal
// arguments must give the same text, length and block bytes, case by case.
TEST(MediaTypeFuzzer, SameSeedGivesSameCases) {
    MediaTypeFuzzer a(42, kWidth, kHeight), b(42, kWidth, kHeight), c(43, kWidth, kHeight);
    int differentFromOtherSeed = 0;
    for (int i = 0; i < 200; ++i) {
        auto x = a.Next(), y = b.Next(), z = c.Next();
        ASSERT_EQ(x->text, y->text);
        ASSERT_EQ(x->type.cbFormat, y->type.cbFormat);
        // Some cases carry no block, and for those the text and cbFormat are all that is compared.
        if (x->block && y->block) {
            ASSERT_EQ(0, std::memcmp(x->block->data(), y->block->data(), x->block->size()));
        }
        // Only the text from the first colon on is compared, so a difference in the part before it
        // does not count. Each text must contain a colon, since substr throws when find returns
        // npos.
        if (x->text.substr(x->text.find(':')) != z->text.substr(z->text.find(':')))
            ++differentFromOtherSeed;
    }
    // Two seeds may produce the same case by chance, so up to 49 of the 200 may coincide before
    // the test fails.
    EXPECT_GT(differentFromOtherSeed, 150);
}

// The allocator the tests put behind the capture pin, proven on a base-class source
// first: it serves a stream and its buffers end at an inaccessible page.
TEST(GuardAllocator, ServesABaseClassSourceWithBuffersAgainstAGuardPage) {
    // Declared first so that it is destroyed last, after the interface pointers below have been
    // released.
    ScopedComApartment com;
    ComPtr<IMemAllocator> allocator;
    allocator = MakeComObject<GuardAllocator>();
    // A borrowed pointer for reading the counters. The ComPtr above keeps the object alive.
    auto* guard = static_cast<GuardAllocator*>(allocator.Get());
    SolidSourceConfig sourceConfig;
    sourceConfig.width = 33;  // rows of 100 bytes: the frame ends at an odd place
    sourceConfig.height = 7;
    sourceConfig.subtypes = {MEDIASUBTYPE_RGB24};
    HRESULT hr = S_OK;
    CSolidSource* source = CSolidSource::Create(sourceConfig, &hr);
    ASSERT_NE(source, nullptr) << Hex(hr);
    ComPtr<IBaseFilter> sourceFilter(source->Filter());
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = CreateTestSink(&sink, allocator.Get());

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&graph)));
    ASSERT_EQ(S_OK, graph->AddFilter(sourceFilter.Get(), L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sinkFilter.Get(), L"Sink"));
    // ConnectDirect puts no other filter between the two pins, so the sink's allocator serves the
    // source itself.
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr));
    // A row is (33 * 24 + 31) / 32 * 4 = 100 bytes, 99 of pixels and one of padding, so seven rows
    // ask for 700.
    EXPECT_EQ(100 * 7, guard->LastRequest().cbBuffer);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(S_OK, graph.As(&control));
    // Run may answer S_FALSE while the graph is still changing state, so any success code is
    // accepted here.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    EXPECT_TRUE(sink->Pin()->WaitForSamples(5, 5000)) << "samples: " << sink->Pin()->SampleCount();
    // The counters below are read only after Stop, because a running stream may rightly hold
    // buffers at any moment.
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_GE(guard->BuffersHandedOut(), 5);
    EXPECT_EQ(0, guard->DamagedHeads());
    EXPECT_EQ(0, guard->Outstanding());
    EXPECT_FALSE(guard->BuffersAllocated()) << "a decommitted allocator gives its buffers back";
    graph.Reset();
}

// --- Size arithmetic the pin's offers rest on -----------------------------------

struct BitmapCase {
    // The fields have the types of their BITMAPINFOHEADER counterparts, so a case can hold what a
    // header can: a negative height for a top-down image, or a bit count up to 65535.
    LONG width;
    LONG height;
    WORD bits;
};

// The exact image size in 64 bits; 0 stands for "does not fit in 32 bits".
unsigned long long ExactImageSize(const BitmapCase& c) {
    if (c.width < 0) return 0;
    // Rows are rounded up to whole 32-bit units. For 320 pixels at 24 bits, (7680 + 31) / 32 = 240
    // units, or 960 bytes. The largest input, 65535 * INT_MAX, is about 1.4e14 and fits easily in
    // 64 bits.
    const unsigned long long stride =
        (static_cast<unsigned long long>(c.bits) * c.width + 31) / 32 * 4;
    // The height is widened before it is negated, because INT_MIN has no positive counterpart in
    // 32 bits. Here it becomes 2147483648 rows.
    const unsigned long long rows =
        c.height < 0 ? 0ull - static_cast<long long>(c.height) : c.height;
    // Dividing avoids forming a product that could overflow even 64 bits. For 65536 x 65536 at 32
    // bits the stride is 262144 and the limit 4294967295 / 65536 = 65535, so the answer is 0. In
    // 32-bit arithmetic the product would also wrap, to exactly 0.
    if (rows != 0 && stride > 0xFFFFFFFFull / rows) return 0;
    return stride * rows;
}

TEST(BitmapSize, ExtremeHeadersGiveTheExactSizeOrZero) {
    const BitmapCase cases[] = {
        {320, 240, 24},
        {INT_MAX, 1, 32},
        {INT_MAX, INT_MIN, 32},
        {INT_MAX, 0x40000001, 32},
        {INT_MAX, 0x50000000, 32},
        {0x40000000, INT_MAX, 24},
        {65536, 65536, 32},
        {46341, 46341, 24},
        {46341, -46341, 32},
        {1, INT_MIN, 24},
        {INT_MAX, INT_MAX, 0xFFFF},
        {0x10000, 0x10000, 0xFFFF},
        {0x7FFF, 0x20000, 0xFFFF},
        {0, INT_MAX, 32},
        {1, 1, 0xFFFF},
    };
    // Only two cases have a nonzero answer: 320 x 240 at 24 bits gives 230400, and 1 x 1 at 65535
    // bits gives 2048 units of four bytes, 8192. The zero-width case is 0 because its rows are
    // empty, the others because their size exceeds 32 bits.
    for (const BitmapCase& c : cases) {
        BITMAPINFOHEADER header = {};
        header.biSize = sizeof(header);
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biPlanes = 1;
        header.biBitCount = c.bits;
        header.biCompression = BI_RGB;
        EXPECT_EQ(ExactImageSize(c), GetBitmapSize(&header))
            << c.width << " x " << c.height << " at " << c.bits << " bits";
    }
}

// --- The capture pin ------------------------------------------------------------

// What a pin that accepted a type must have been given: video of one of its two
// subtypes, fixed-size samples and a block holding the pin's current size.
::testing::AssertionResult PlausiblyAccepted(const MediaTypeCase& c, LONG width, LONG height) {
    const AM_MEDIA_TYPE& t = c.type;
    if (t.majortype != MEDIATYPE_Video) return ::testing::AssertionFailure() << "not video";
    if (!t.bFixedSizeSamples) return ::testing::AssertionFailure() << "variable-size samples";
    if (t.subtype != MEDIASUBTYPE_RGB24 && t.subtype != MEDIASUBTYPE_RGB32)
        return ::testing::AssertionFailure() << "subtype " << GuidName(t.subtype);
    // This comes before the size comparison because Width and Height mean something only when the
    // block reaches that far.
    if (!c.HasSize()) return ::testing::AssertionFailure() << "no block holding a size";
    if (c.Width() != width || c.Height() != height)
        return ::testing::AssertionFailure() << c.Width() << " x " << c.Height()
                                             << " against the pin's " << width << " x " << height;
    const VIDEOINFOHEADER* header = c.Header();
    if (!header) return ::testing::AssertionFailure() << "no whole header";
    // Frame times count units of 100 ns, so 100000 is 10 ms and 100000000 is 10 s, both ends
    // allowed. The tests' own 166666 lies inside.
    if (header->AvgTimePerFrame < 100000 || header->AvgTimePerFrame > 100000000)
        return ::testing::AssertionFailure()
               << "frame time " << header->AvgTimePerFrame << " outside 10 ms .. 10 s";
    return ::testing::AssertionSuccess();
}

// What SetStatus must answer for a record on a pin that is not connected: a
// source and an output with an area, the output no larger than the caps.
HRESULT ExpectedSettingsAnswer(const CaptureSettings& s) {
    const RECT& a = s.sourceRect;
    const RECT& b = s.destRect;
    // Edges are compared directly instead of testing a difference, which could wrap for rectangles
    // with extreme coordinates.
    if (a.right <= a.left || a.bottom <= a.top || b.right <= b.left || b.bottom <= b.top)
        return E_INVALIDARG;
    // The subtraction is done in 64 bits. From left = INT_MIN to right = INT_MAX the width is
    // 4294967295, which 32 bits would turn into -1 and let through. An output of exactly 7680 x
    // 5120 is still allowed.
    if (static_cast<long long>(b.right) - b.left > 7680 ||
        static_cast<long long>(b.bottom) - b.top > 5120)
        return E_INVALIDARG;
    return S_OK;
}

// A CMediaType whose format pointer is the case's own (guarded) one, so the pin's
// CheckMediaType reads the guarded block itself rather than a heap copy.
class BorrowedMediaType : public CMediaType {
public:
    // Assigning through the base structure copies the pointer as it is, where CMediaType's own
    // assignment would make a heap copy. pUnk is cleared because the base destructor would release
    // a reference this object never took. The case that owns the block must outlive this object.
    explicit BorrowedMediaType(const AM_MEDIA_TYPE& type) {
        static_cast<AM_MEDIA_TYPE&>(*this) = type;
        pUnk = nullptr;
    }
    // The base destructor runs after this body and frees pbFormat with CoTaskMemFree. The block
    // belongs to the fuzz case, so the pointer is dropped first.
    ~BorrowedMediaType() {
        pbFormat = nullptr;
        cbFormat = 0;
    }
};

// Every test starts with an unconnected pin, held at 320 x 240 RGB24, and a sink whose guarded
// allocator records what the pin asks for. The usual pattern is to feed cases to one entry, check
// each answer, then prove with ExpectStreamsCorrectly that the pin still works.
class CaptureFuzz : public CaptureModuleFixture<> {
protected:
    void SetUp() override {
        CaptureModuleFixture::SetUp();
        // A failure or skip in the base SetUp only returns from that function, so it is asked for
        // here before the capture objects are used.
        if (SetUpStopped()) return;
        ConfigureHeld();
        m_allocator = MakeComObject<GuardAllocator>();
        m_sinkFilter = CreateTestSink(&m_sink, m_allocator.Get());
        // An ordinary run takes 3000 cases, a nightly one 100000.
        m_cases = FuzzCaseCount(3000, 100000);
        m_seed = FuzzSeed(0x5EED0010);
        m_started = std::chrono::steady_clock::now();
    }

    // This also runs after a fatal failure in the middle of a case, when the pins may still be
    // connected. Connected pins hold references to each other, and Disconnect undoes only the end
    // it is called on, so both ends are dropped before the filters are released.
    void TearDown() override {
        if (m_capture.pin) {
            m_capture.pin->Disconnect();
            if (m_sink) m_sink->InputPin()->Disconnect();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        RecordProperty("cases", static_cast<int>(m_cases));
        RecordProperty("seed", std::to_string(m_seed));
        std::printf("[   INFO   ] %zu cases, seed 0x%llX, %.1f s\n", m_cases,
                    static_cast<unsigned long long>(m_seed), seconds);
        m_sinkFilter.Reset();
        m_capture.Reset();
    }

    // The pin's size with hold set: a format change then only stores the type,
    // so thousands of them stay cheap.
    void ConfigureHeld() {
        // The tests also call this between cases, so that the size or format left by one case does
        // not carry over to the next.
        CaptureSettings held = {};
        held.sourceRect = RECT{0, 0, kWidth, kHeight};
        held.destRect = held.sourceRect;
        held.hold = 1;
        ASSERT_EQ(S_OK, m_capture.status->SetStatus(&held, 0, QV_STATUS_CAPTURE_SETTINGS));
        // E_NOTIMPL is tolerated and remembered in m_hasSetFormat, so a pin without SetFormat
        // still runs the tests of the other entries.
        const HRESULT hr = m_capture.SetFormat(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
        ASSERT_TRUE(hr == S_OK || hr == E_NOTIMPL) << Hex(hr);
        m_hasSetFormat = hr == S_OK;
    }

    bool Unconnected() {
        ComPtr<IPin> peer;
        // Both the code and the pointer are checked, so a pin that reports no connection but still
        // hands out a peer fails.
        return m_capture.pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED && !peer;
    }

    // After a connection: the allocator was asked for a whole frame of the connected
    // type, computed without wrapping. Disconnects again.
    void CheckConnectionAndDrop(const std::string& what) {
        // ConnectionMediaType fills this with a copy whose format block the caller must free. A
        // fatal failure before the Disconnect below leaves the pins connected, and TearDown then
        // separates them.
        AM_MEDIA_TYPE connected = {};
        ASSERT_EQ(S_OK, m_capture.pin->ConnectionMediaType(&connected)) << what;
        const bool video = connected.majortype == MEDIATYPE_Video &&
                           connected.formattype == FORMAT_VideoInfo && connected.pbFormat &&
                           connected.cbFormat >= sizeof(VIDEOINFOHEADER);
        EXPECT_TRUE(video) << what << ": connected with " << GuidName(connected.majortype) << "/"
                           << GuidName(connected.formattype) << ", cbFormat " << connected.cbFormat;
        // The casts and size checks need a whole header, so a type that failed the check above is
        // only reported, not read.
        if (video) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
            const LONG w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight;
            // A negative height is legal and means a top-down image. INT_MIN is excluded because
            // its row count does not fit in a LONG.
            EXPECT_GE(w, 1) << what;
            EXPECT_NE(h, 0) << what;
            EXPECT_NE(h, INT_MIN) << what;
            const long long frame = FrameBytes(connected.subtype, w, h);
            const ALLOCATOR_PROPERTIES asked = m_allocator->LastRequest();
            // cbBuffer is a long, so no request could cover a larger frame. The pin has to refuse
            // such a type instead of asking for a wrapped size.
            EXPECT_LE(frame, LONG_MAX)
                << what << ": a frame of " << w << " x " << h << " cannot be one buffer";
            // A larger buffer is fine, a smaller one is not: a 320 x 240 RGB24 frame needs at
            // least 230400 bytes.
            EXPECT_GE(static_cast<long long>(asked.cbBuffer), frame)
                << what << ": buffer of " << asked.cbBuffer << " bytes for a "
                << GuidName(connected.subtype) << " frame of " << w << " x " << h << " (" << frame
                << " bytes)";
        }
        FreeMediaType(connected);
        EXPECT_EQ(S_OK, m_capture.pin->Disconnect()) << what;
        m_sink->InputPin()->Disconnect();
    }

    // The pin, configured properly again, connects through a SampleGrabber and
    // streams whole frames of the configured size.
    void ExpectStreamsCorrectly() {
        ASSERT_TRUE(Unconnected());
        // The window is put up over the captured rectangle before the graph runs, and has to stay
        // until the last frame is compared.
        PatternWindow pattern(RECT{0, 0, kWidth, kHeight}, RGB(0x10, 0x20, 0x30),
                              PatternWindow::Grid(kWidth, kHeight, 4, 3));
        ASSERT_TRUE(pattern.IsShown());
        ASSERT_EQ(S_OK, m_capture.Configure(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime));
        GrabberGraph graph;
        ASSERT_EQ(S_OK, graph.Build(m_capture.filter.Get()));
        // Without a reference clock the renderer does not wait for sample times, so frames pass as
        // soon as they are delivered.
        ASSERT_EQ(S_OK, RemoveClock(graph.Graph()));
        auto type = ProperVideoType(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrameTime);
        ASSERT_EQ(S_OK, graph.Connect(&type->type)) << "the pin no longer connects";
        ASSERT_EQ(S_OK, graph.Run());
        EXPECT_TRUE(graph.Collector().WaitFor(5, 5000)) << "frames: " << graph.Collector().Count();
        // The graph is stopped before the samples are read, so no delivery is adding to them.
        ASSERT_EQ(S_OK, graph.Stop());
        const long long frame = FrameBytes(MEDIASUBTYPE_RGB24, kWidth, kHeight);
        auto samples = graph.Collector().Samples();
        ASSERT_FALSE(samples.empty());
        for (size_t i = 0; i < samples.size(); ++i) {
            EXPECT_EQ(frame, static_cast<long long>(samples[i].data.size())) << "sample " << i;
            // S_OK from a sample's GetTime means that both times are set. A sample with only a
            // start time answers with a different success code.
            EXPECT_EQ(S_OK, samples[i].timeResult) << "sample " << i;
            if (i > 0) {
                // Times must join without gap or overlap, each frame starting exactly when the one
                // before it stops.
                EXPECT_EQ(samples[i - 1].stop, samples[i].start) << "sample " << i;
            }
        }
        EXPECT_EQ("", PatternMismatch(samples.back().data, kWidth, kHeight, pattern))
            << "the last frame";
        // The connection has to go before ConfigureHeld sets the format again. The pin is then
        // left unconnected and held, as SetUp left it.
        graph.Release();
        ConfigureHeld();
    }

    ComPtr<GuardAllocator> m_allocator;
    ComPtr<IBaseFilter> m_sinkFilter;
    // A borrowed pointer that goes with m_sinkFilter, so TearDown uses it before resetting that
    // filter. It stays null when SetUp stops early.
    CTestSink* m_sink = nullptr;
    bool m_hasSetFormat = false;
    size_t m_cases = 0;
    uint64_t m_seed = 0;
    std::chrono::steady_clock::time_point m_started;
};

TEST_F(CaptureFuzz, QueryAcceptAcceptsOnlyWhatThePinProduces) {
    MediaTypeFuzzer fuzzer(m_seed, kWidth, kHeight);
    size_t accepted = 0;
    for (size_t i = 0; i < m_cases; ++i) {
        auto c = fuzzer.Next();
        // The pin is already configured, so an accepted case must match its 320 x 240 exactly, not
        // just be a well-formed type.
        const HRESULT hr = m_capture.pin->QueryAccept(&c->type);
        // IPin::QueryAccept answers S_OK or S_FALSE, nothing else.
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << c->text << ": " << Hex(hr);
        if (hr == S_OK) {
            ++accepted;
            ASSERT_TRUE(PlausiblyAccepted(*c, kWidth, kHeight)) << c->text;
        }
    }
    EXPECT_GT(accepted, 0u)
        << "no case was accepted: the fuzz never reached the checks behind the size";
    ExpectStreamsCorrectly();
}

TEST_F(CaptureFuzz, ProperTypesOfTheCurrentSizeAreAccepted) {
    // Both subtypes must be accepted although the pin is set to RGB24, while a width of 321 is
    // refused for either one.
    for (const GUID* subtype : {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}) {
        auto c = ProperVideoType(*subtype, kWidth, kHeight, kFrameTime);
        EXPECT_EQ(S_OK, m_capture.pin->QueryAccept(&c->type)) << c->text;
        auto other = ProperVideoType(*subtype, kWidth + 1, kHeight, kFrameTime);
        EXPECT_EQ(S_FALSE, m_capture.pin->QueryAccept(&other->type)) << other->text;
    }
}

// The pin object in this process (qvcore), so its CheckMediaType reads the guarded
// block itself and its refusals are the pin's own error codes.
TEST_F(CaptureFuzz, CheckMediaTypeRefusesWithAnErrorAndReadsNoFurtherThanTheBlock) {
    ComPtr<IClassFactory> factory;
    // Calling the entry point directly creates the object from the code linked into this test,
    // without going through COM's registration.
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf())));
    ComPtr<IBaseFilter> local;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter,
                                            reinterpret_cast<void**>(local.GetAddressOf())));
    ComPtr<IPin> localPin;
    ASSERT_EQ(S_OK, local->FindPin(QV_PIN_NAME, &localPin));
    ComPtr<IQVStatus> localStatus;
    ASSERT_EQ(S_OK, localPin->QueryInterface(IID_IQVStatus,
                                             reinterpret_cast<void**>(localStatus.GetAddressOf())));
    CaptureSettings held = {};
    held.sourceRect = RECT{0, 0, kWidth, kHeight};
    held.destRect = held.sourceRect;
    held.hold = 1;
    ASSERT_EQ(S_OK, localStatus->SetStatus(&held, 0, QV_STATUS_CAPTURE_SETTINGS));
    // This cast is valid only because the pin is a real object in this process. An interface
    // pointer to a proxy could not be cast this way.
    auto* basePin = static_cast<CBasePin*>(localPin.Get());

    // Each entry mixes its own constant into the seed, so the tests see different sequences while
    // the one printed seed reproduces them all.
    MediaTypeFuzzer fuzzer(m_seed ^ 0xC4EC, kWidth, kHeight);
    size_t accepted = 0;
    for (size_t i = 0; i < m_cases; ++i) {
        auto c = fuzzer.Next();
        // Declared after the case, so it is destroyed before the block it points to.
        BorrowedMediaType type(c->type);
        const HRESULT hr = basePin->CheckMediaType(&type);
        // S_FALSE is ruled out because it passes a SUCCEEDED test, and a caller checking that way
        // would take a refusal for acceptance.
        ASSERT_TRUE(hr == S_OK || FAILED(hr))
            << c->text << ": " << Hex(hr) << " is neither S_OK nor an error";
        if (hr == S_OK) {
            ++accepted;
            ASSERT_TRUE(PlausiblyAccepted(*c, kWidth, kHeight)) << c->text;
        }
    }
    EXPECT_GT(accepted, 0u);
}

TEST_F(CaptureFuzz, SetFormatStoresOrRefusesAndAStoredAbsurdTypeNeverConnectsWrongly) {
    if (!m_hasSetFormat) GTEST_SKIP() << "IAMStreamConfig::SetFormat is not implemented yet";
    MediaTypeFuzzer fuzzer(m_seed ^ 0x5E7F, kWidth, kHeight);
    size_t stored = 0, connected = 0;
    for (size_t i = 0; i < m_cases; ++i) {
        auto c = fuzzer.Next();
        const HRESULT hr = m_capture.config->SetFormat(&c->type);
        ASSERT_TRUE(hr == S_OK || FAILED(hr)) << c->text << ": " << Hex(hr);
        if (hr != S_OK) continue;
        ++stored;
        // Stored, so it must be a type the pin can keep: a whole video header.
        ASSERT_EQ(FORMAT_VideoInfo, c->type.formattype) << c->text;
        ASSERT_TRUE(c->BlockCovers(sizeof(VIDEOINFOHEADER)))
            << c->text << ": stored a block too short for its header";

        // Everything that reads the stored type: the copy, the offers, a connection.
        ScopedMediaType copy;
        ASSERT_EQ(S_OK, m_capture.config->GetFormat(copy.put())) << c->text;
        ComPtr<IEnumMediaTypes> offers;
        ASSERT_EQ(S_OK, m_capture.pin->EnumMediaTypes(&offers)) << c->text;
        ScopedMediaType offered;
        // Next allows a null count only when a single type is asked for, as here.
        while (offers->Next(1, offered.put(), nullptr) == S_OK) {
            // S_FALSE is allowed, since an offer built on an odd stored type may still be refused.
            // Any other answer is a failure.
            const HRESULT accept = m_capture.pin->QueryAccept(offered.get());
            EXPECT_TRUE(accept == S_OK || accept == S_FALSE) << c->text << ": " << Hex(accept);
        }
        const HRESULT connect = m_capture.pin->Connect(m_sink->InputPin(), nullptr);
        if (connect == S_OK) {
            ++connected;
            CheckConnectionAndDrop(c->text);
            // A fatal assertion inside the helper leaves only the helper, so the test has to look
            // for the failure itself and stop at the first bad case.
            if (HasFatalFailure() || HasFailure()) return;
        } else {
            ASSERT_TRUE(FAILED(connect)) << c->text << ": Connect answered " << Hex(connect);
            ASSERT_TRUE(Unconnected()) << c->text;
        }
        // The stored type has replaced the pin's format, so the 320 x 240 setup is restored before
        // the next case.
        ConfigureHeld();
    }
    std::printf("[   INFO   ] %zu types stored, %zu of them connected\n", stored, connected);
    EXPECT_GT(stored, 0u);
    ExpectStreamsCorrectly();
}

TEST_F(CaptureFuzz, ConnectWithAFuzzedTypeConnectsOnlyWithAWholeFrameBuffer) {
    MediaTypeFuzzer fuzzer(m_seed ^ 0xC022, kWidth, kHeight);
    size_t connected = 0;
    for (size_t i = 0; i < m_cases; ++i) {
        auto c = fuzzer.Next();
        const HRESULT hr = m_capture.pin->Connect(m_sink->InputPin(), &c->type);
        if (hr == S_OK) {
            ++connected;
            CheckConnectionAndDrop(c->text);
            if (HasFailure()) return;
            // Only a connection is followed by a reset. A refused Connect is expected to leave the
            // pin as it was.
            ConfigureHeld();
        } else {
            ASSERT_TRUE(FAILED(hr)) << c->text << ": Connect answered " << Hex(hr);
            ASSERT_TRUE(Unconnected()) << c->text;
        }
    }
    std::printf("[   INFO   ] %zu cases connected\n", connected);
    EXPECT_GT(connected, 0u);
    ExpectStreamsCorrectly();
}

// IQVStatus writes the output rectangle's size into the current format in place:
// wrapped widths and heights from it must be refused at connection too.
TEST_F(CaptureFuzz, FuzzedSettingsNeverLetAConnectionSizeFromAWrappedNumber) {
    const SIZE desktop = DesktopSize();
    SettingsFuzzer fuzzer(m_seed ^ 0x5E77, desktop.cx, desktop.cy);
    size_t connected = 0;
    for (size_t i = 0; i < m_cases; ++i) {
        CaptureSettings s = fuzzer.Next();
        s.hold = 1;  // sizing does not depend on it, and a held pin connects cheaply
        const HRESULT answer = m_capture.status->SetStatus(&s, 0, QV_STATUS_CAPTURE_SETTINGS);
        // Both codes are compared as hex text so that a mismatch prints readable values.
        ASSERT_EQ(Hex(ExpectedSettingsAnswer(s)), Hex(answer)) << SettingsFuzzer::Describe(s);
        // Nothing is reset in this loop, because each accepted record replaces the settings as a
        // whole.
        if (answer != S_OK) continue;
        // With no type given, the pin connects from its own offers, so the size under test comes
        // from the settings record.
        const HRESULT hr = m_capture.pin->Connect(m_sink->InputPin(), nullptr);
        if (hr == S_OK) {
            ++connected;
            CheckConnectionAndDrop(SettingsFuzzer::Describe(s));
            if (HasFailure()) return;
        } else {
            ASSERT_TRUE(FAILED(hr))
                << SettingsFuzzer::Describe(s) << ": Connect answered " << Hex(hr);
            ASSERT_TRUE(Unconnected()) << SettingsFuzzer::Describe(s);
        }
    }
    std::printf("[   INFO   ] %zu records connected\n", connected);
    EXPECT_GT(connected, 0u);
    ExpectStreamsCorrectly();
}

TEST_F(CaptureFuzz, ReceiveConnectionOnTheOutputPinIsAlwaysRefused) {
    MediaTypeFuzzer fuzzer(m_seed ^ 0x2EC5, kWidth, kHeight);
    // A third of the cases is run here, 1001 of 3000, and the added one keeps the loop from being
    // empty for very small counts.
    const size_t cases = m_cases / 3 + 1;
    for (size_t i = 0; i < cases; ++i) {
        auto c = fuzzer.Next();
        // ReceiveConnection is the call an output pin makes on an input pin. Here the roles are
        // reversed, so even a proper type must be refused and leave no peer behind.
        const HRESULT hr = m_capture.pin->ReceiveConnection(m_sink->InputPin(), &c->type);
        ASSERT_TRUE(FAILED(hr)) << c->text << ": " << Hex(hr);
        ASSERT_TRUE(Unconnected()) << c->text;
    }
    ExpectStreamsCorrectly();
}

}  // namespace
