// Pins, enumerators, connection and the streaming thread of the base-class layer,
// driven directly (no filter graph): a solid-colour source against a test sink.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "baseclasses/streams.h"
#include "common/scoped_media_type.h"
#include "graph_helpers.h"
#include "ref_count.h"
#include "solid_source.h"
#include "test_sink.h"

namespace {

// A source and a sink, each with one reference held by the test; both are
// disconnected and released at the end, after which nothing may be left alive.
class PinPair : public ::testing::Test {
protected:
    // Create hands back an object the test does not yet hold, so the AddRef calls take the
    // references that TearDown gives up. A failed ASSERT leaves only this helper, which is why
    // TearDown checks both pointers for null.
    void Make(const SolidSourceConfig& source = {}, const TestSinkConfig& sink = {}) {
        HRESULT hr = E_FAIL;
        m_source = CSolidSource::Create(source, &hr);
        ASSERT_NE(m_source, nullptr) << Hex(hr);
        m_source->Filter()->AddRef();
        m_sink = CTestSink::Create(sink);
        ASSERT_NE(m_sink, nullptr);
        m_sink->Filter()->AddRef();
    }

    // The order matters: a pin refuses to disconnect while its filter is active, so Stop comes
    // first. Disconnect acts on one side only, so both pins are told, and only then can the final
    // Release calls bring the counts to 0.
    void TearDown() override {
        if (m_source) {
            m_source->Filter()->Stop();
            m_source->OutputPin()->Disconnect();
        }
        if (m_sink) m_sink->InputPin()->Disconnect();
        // Tests that destroy the source themselves set m_source to null, which skips this part.
        if (m_source) {
            EXPECT_EQ(m_source->Filter()->Release(), 0u) << "source references left";
        }
        if (m_sink) {
            EXPECT_EQ(m_sink->Filter()->Release(), 0u) << "sink references left";
        }
        // Catches objects that outlive both filters, such as a leaked enumerator, which the two
        // counts above would not necessarily show.
        EXPECT_EQ(DllCanUnloadNow(), S_OK) << "objects alive: " << CUnknown::ObjectCount();
    }

    // Both accessors return borrowed pointers without adding a reference, so callers must not
    // release them.
    IPin* Out() { return m_source->OutputPin(); }
    IPin* In() { return m_sink->InputPin(); }
    // A null type leaves the choice to the pins' own negotiation.
    HRESULT ConnectPins(const AM_MEDIA_TYPE* type = nullptr) { return Out()->Connect(In(), type); }

    // As a member it is set up before Make runs and torn down after TearDown, so COM stays
    // available for the whole life of both filters.
    ScopedComApartment m_com;
    CSolidSource* m_source = nullptr;
    CTestSink* m_sink = nullptr;
};

// Builds a complete video type that a pin can check field by field. The caller must pass a bit
// count that suits the subtype, as nothing here compares them. For example, 32 x 24 at 32 bits
// gives a sample size of 3072.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bits) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    // A new format block has no defined contents, so it is cleared before the few fields below are
    // set.
    ZeroMemory(vih, sizeof(*vih));
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    // GetBitmapSize reads the width, height, bit count and compression, so this has to follow
    // those assignments.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// ---- Identity, interfaces, references --------------------------------------------

TEST_F(PinPair, FilterAndPinAnswerTheirInterfacesOnly) {
    Make();
    struct Case {
        IUnknown* object;
        const IID* iid;
        HRESULT expected;
        const char* what;
    };
    // Filter and pin are asked separately because each answers for its own interfaces, even though
    // the pin shares the filter's reference count.
    IUnknown* filter = m_source->Filter();
    IUnknown* pin = Out();
    const Case cases[] = {
        {filter, &IID_IUnknown, S_OK, "filter IUnknown"},
        {filter, &IID_IBaseFilter, S_OK, "filter IBaseFilter"},
        {filter, &IID_IMediaFilter, S_OK, "filter IMediaFilter"},
        {filter, &IID_IPersist, S_OK, "filter IPersist"},
        {filter, &IID_IAMovieSetup, S_OK, "filter IAMovieSetup"},
        {filter, &IID_IPin, E_NOINTERFACE, "filter IPin"},
        {filter, &IID_IMediaSeeking, E_NOINTERFACE, "filter IMediaSeeking"},
        {pin, &IID_IUnknown, S_OK, "pin IUnknown"},
        {pin, &IID_IPin, S_OK, "pin IPin"},
        {pin, &IID_IQualityControl, S_OK, "pin IQualityControl"},
        {pin, &IID_IMemInputPin, E_NOINTERFACE, "pin IMemInputPin"},
        {pin, &IID_IBaseFilter, E_NOINTERFACE, "pin IBaseFilter"},
    };
    for (const Case& c : cases) {
        // Starting from a non-null dummy shows whether a failing QueryInterface really writes null
        // to the out pointer. The dummy is never dereferenced, because got is used only after
        // success.
        IUnknown* got = reinterpret_cast<IUnknown*>(1);
        HRESULT hr = c.object->QueryInterface(*c.iid, reinterpret_cast<void**>(&got));
        EXPECT_EQ(hr, c.expected) << c.what << ": saw " << Hex(hr);
        if (SUCCEEDED(hr)) {
            ASSERT_NE(got, nullptr) << c.what;
            // A successful query adds a reference, which would otherwise show up as a leak in
            // TearDown.
            got->Release();
        } else {
            EXPECT_EQ(got, nullptr) << c.what << ": out pointer not cleared";
        }
    }
    EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
}

TEST_F(PinPair, PinReferencesAreTheFiltersReferences) {
    Make();
    // Comparing with a baseline keeps the test independent of how many references the fixture
    // holds.
    const ULONG before = RefCount(m_source->Filter());
    // A pin has no count of its own: its AddRef goes to the filter, so whoever holds a pin keeps
    // the whole filter alive.
    Out()->AddRef();
    EXPECT_EQ(RefCount(m_source->Filter()), before + 1);
    Out()->Release();
    EXPECT_EQ(RefCount(m_source->Filter()), before);
}

TEST_F(PinPair, SetupAnswersFalseWithoutSetupData) {
    Make();
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(m_source->Filter()->QueryInterface(IID_PPV_ARGS(&setup)), S_OK);
    // S_FALSE is still a success code, so a caller testing with SUCCEEDED does not take the lack
    // of setup data for an error.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
}

TEST_F(PinPair, FilterInfoFollowsTheGraphItJoins) {
    Make();
    FILTER_INFO info;
    ASSERT_EQ(m_source->Filter()->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_STREQ(info.achName, L"");

    ComPtr<IFilterGraph> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               reinterpret_cast<void**>(graph.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(m_source->Filter(), L"Named source"), S_OK);
    ASSERT_EQ(m_source->Filter()->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Named source");
    EXPECT_EQ(info.pGraph, graph.Get());
    // QueryFilterInfo returns pGraph with a reference that the caller owns.
    if (info.pGraph) info.pGraph->Release();
    // GetFilterGraph's result is only compared and not released, unlike the pointer from
    // QueryFilterInfo above.
    EXPECT_EQ(m_source->GetFilterGraph(), graph.Get());

    // Removal makes the filter leave the graph and gives up the graph's reference on it, which
    // TearDown needs to reach 0.
    ASSERT_EQ(graph->RemoveFilter(m_source->Filter()), S_OK);
    ASSERT_EQ(m_source->Filter()->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(m_source->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL) << "no sink outside a graph";
}

TEST_F(PinPair, LongGraphNamesAreTruncatedNotOverrun) {
    Make();
    ComPtr<IFilterGraph> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               reinterpret_cast<void**>(graph.GetAddressOf())),
              S_OK);
    const std::wstring longName(300, L'n');
    // The filter is joined directly rather than through AddFilter, so the 300-character name
    // reaches the filter's own copying code and the graph cannot alter it first.
    ASSERT_EQ(m_source->Filter()->JoinFilterGraph(graph.Get(), longName.c_str()), S_OK);
    FILTER_INFO info;
    ASSERT_EQ(m_source->Filter()->QueryFilterInfo(&info), S_OK);
    // MAX_FILTER_NAME counts the terminator, so at most one character less than that can remain of
    // the name.
    EXPECT_EQ(std::wstring(info.achName), longName.substr(0, MAX_FILTER_NAME - 1));
    if (info.pGraph) info.pGraph->Release();
    // The graph was never told about the filter, so the test has to detach it by hand.
    ASSERT_EQ(m_source->Filter()->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_source->GetFilterGraph(), nullptr);
}

TEST_F(PinPair, ReferenceClockIsHeldOnceAndReleased) {
    Make();
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, reinterpret_cast<void**>(clock.GetAddressOf())),
              S_OK);
    // The system clock's own count is taken as the baseline, and the checks below look only at the
    // difference.
    const ULONG alone = RefCount(clock.Get());
    ASSERT_EQ(m_source->Filter()->SetSyncSource(clock.Get()), S_OK);
    EXPECT_EQ(RefCount(clock.Get()), alone + 1);
    // Setting the same clock must balance its AddRef with a Release, leaving the count where it
    // was.
    ASSERT_EQ(m_source->Filter()->SetSyncSource(clock.Get()), S_OK);
    EXPECT_EQ(RefCount(clock.Get()), alone + 1) << "setting the same clock again";
    ComPtr<IReferenceClock> got;
    ASSERT_EQ(m_source->Filter()->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got.Get(), clock.Get());
    // GetSyncSource returned a reference of its own, which has to go before the count is compared
    // with the baseline.
    got.Reset();
    ASSERT_EQ(m_source->Filter()->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(RefCount(clock.Get()), alone);
    ASSERT_EQ(m_source->Filter()->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got.Get(), nullptr);
    // The clock is set once more so that the filter is destroyed while holding it, which tests the
    // destructor rather than SetSyncSource.
    ASSERT_EQ(m_source->Filter()->SetSyncSource(clock.Get()), S_OK);
    EXPECT_EQ(m_source->Filter()->Release(), 0u);
    // The filter is gone, so TearDown must not touch it.
    m_source = nullptr;
    EXPECT_EQ(RefCount(clock.Get()), alone) << "the destroyed filter gave its clock back";
}

TEST_F(PinPair, PinIdentity) {
    Make();
    LPWSTR id = nullptr;
    ASSERT_EQ(Out()->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"Out");
    // The id is allocated for the caller, who frees it with the COM task allocator.
    CoTaskMemFree(id);

    PIN_INFO info;
    ASSERT_EQ(Out()->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Out");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(info.pFilter, m_source->Filter());
    // QueryPinInfo returns pFilter with a reference added.
    info.pFilter->Release();

    PIN_DIRECTION dir;
    ASSERT_EQ(Out()->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);

    ComPtr<IPin> found;
    ASSERT_EQ(m_source->Filter()->FindPin(L"Out", &found), S_OK);
    EXPECT_EQ(found.Get(), Out());
    // ReleaseAndGetAddressOf drops the pin found before, and the failing lookup must leave the
    // pointer null.
    EXPECT_EQ(m_source->Filter()->FindPin(L"Capture", found.ReleaseAndGetAddressOf()),
              VFW_E_NOT_FOUND);
    EXPECT_EQ(found.Get(), nullptr);
    EXPECT_EQ(Out()->QueryId(nullptr), E_POINTER);
}

// ---- Enumerators ------------------------------------------------------------------

TEST_F(PinPair, PinEnumeratorContract) {
    Make();
    // The enumerator starts at the first pin, and the source has exactly one until a second is
    // added below.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(m_source->Filter()->EnumPins(&pins), S_OK);

    IPin* got[2] = {};
    ULONG fetched = 99;
    EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER) << "a count above 1 needs the fetched count";
    // S_FALSE means fewer than requested, not nothing: one pin is returned and has to be released.
    // Callers must go by the fetched count.
    ASSERT_EQ(pins->Next(2, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], Out());
    got[0]->Release();
    // At the end the count is written as 0, so no stale number from the last call remains.
    EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(1), S_OK);
    EXPECT_EQ(pins->Skip(1), S_FALSE);
    ASSERT_EQ(pins->Reset(), S_OK);

    ComPtr<IEnumPins> clone;
    ASSERT_EQ(pins->Clone(&clone), S_OK);
    // The clone is taken just after Reset and so begins at the first pin. For a single item the
    // fetched count may be null, since the return value says it all.
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    got[0]->Release();

    // A pin added behind the enumerator's back puts it out of sync until Reset.
    HRESULT hr = S_OK;
    // The constructor adds the pin to m_source by itself, which changes the pin table the
    // enumerator was opened on.
    CSolidStream* second = new CSolidStream(&hr, m_source, SolidSourceConfig{});
    EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pins->Clone(clone.ReleaseAndGetAddressOf()), VFW_E_ENUM_OUT_OF_SYNC);
    // Reset takes up the current table, so the next call sees both pins.
    ASSERT_EQ(pins->Reset(), S_OK);
    ASSERT_EQ(pins->Next(2, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[1], static_cast<IPin*>(second));
    // These references count on the filter, so deleting the pin below would not give them back.
    got[0]->Release();
    got[1]->Release();
    // The destructor takes the pin out of the filter's table again, as the count of 1 shows.
    delete second;
    EXPECT_EQ(m_source->GetPinCount(), 1);
}

TEST_F(PinPair, MediaTypeEnumeratorContract) {
    Make();
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(Out()->EnumMediaTypes(&types), S_OK);

    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    // Three are requested and two exist, so the call returns S_FALSE with two types filled in.
    ASSERT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u) << "the source offers RGB24 and RGB32";
    // Each returned type is an allocation owned by the caller; the wrappers free them even if a
    // later ASSERT leaves the test.
    const ScopedMediaType first(got[0]), second(got[1]);
    EXPECT_TRUE(first->subtype == MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(second->subtype == MEDIASUBTYPE_RGB32);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(second->pbFormat);
    ASSERT_NE(vih, nullptr);
    // Width 32 times height 24 times 4 bytes per pixel, which is 3072.
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 32u * 24 * 4);

    ASSERT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(1), S_OK);
    ComPtr<IEnumMediaTypes> clone;
    ASSERT_EQ(types->Clone(&clone), S_OK);
    ScopedMediaType one;
    // The original had skipped one type before it was cloned, so the clone's first result is the
    // second offer.
    ASSERT_EQ(clone->Next(1, one.put(), nullptr), S_OK) << "a clone continues where it was made";
    EXPECT_TRUE(one->subtype == MEDIASUBTYPE_RGB32);
    // One type is left, so skipping five falls short and leaves the position at the end; the
    // following Next therefore fetches nothing.
    EXPECT_EQ(types->Skip(5), S_FALSE);
    EXPECT_EQ(types->Next(1, one.put(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(types->Next(1, nullptr, &fetched), E_POINTER);

    // New offered types put open enumerators out of sync until Reset.
    m_source->Stream()->SetSize(64, 48);
    EXPECT_EQ(types->Next(1, one.put(), &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Clone(clone.ReleaseAndGetAddressOf()), VFW_E_ENUM_OUT_OF_SYNC);
    // After Reset the types are built anew, and the first one carries the new 64 x 48 size.
    ASSERT_EQ(types->Reset(), S_OK);
    ASSERT_EQ(types->Next(1, one.put(), nullptr), S_OK);
    vih = reinterpret_cast<VIDEOINFOHEADER*>(one->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 64);
    EXPECT_EQ(vih->bmiHeader.biHeight, 48);
}

// ---- Connection ---------------------------------------------------------------------

TEST_F(PinPair, UnconnectedPinReportsNoConnection) {
    Make();
    // The dummy value shows that ConnectedTo clears the out pointer when it fails.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(Out()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(Out()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    // Disconnecting a free pin is harmless and reported by S_FALSE, a success code, so cleanup
    // code may call it without asking first.
    EXPECT_EQ(Out()->Disconnect(), S_FALSE);
}

TEST_F(PinPair, ConnectsWithTheFirstTypeBothSidesAccept) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(Out()->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer.Get(), In());
    // Each pin keeps its own record of the peer, so both directions are checked.
    ASSERT_EQ(In()->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(peer.Get(), Out());

    AM_MEDIA_TYPE mt;
    ASSERT_EQ(Out()->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24) << "our first offer, the sink has no preference";
    EXPECT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    // ConnectionMediaType fills a copy with its own format block. The record is on the stack, so
    // FreeMediaType is right here and DeleteMediaType would be wrong.
    FreeMediaType(mt);
    EXPECT_TRUE(m_sink->Pin()->ConnectionType().subtype == MEDIASUBTYPE_RGB24);

    EXPECT_EQ(ConnectPins(), VFW_E_ALREADY_CONNECTED);
    // Both ends have to be disconnected, since the first call does not free the other pin.
    EXPECT_EQ(Out()->Disconnect(), S_OK);
    EXPECT_EQ(In()->Disconnect(), S_OK);
    EXPECT_FALSE(m_source->Stream()->IsConnected());
    ASSERT_EQ(ConnectPins(), S_OK) << "reconnects after a disconnect";
}

TEST_F(PinPair, ReceivingPinsPreferredTypeComesFirst) {
    TestSinkConfig sink;
    // Without this preference the source's first offer, RGB24, would win. RGB32 shows that the
    // receiving pin's list is tried before the source's own.
    sink.offered = {MEDIASUBTYPE_RGB32};
    Make(SolidSourceConfig{}, sink);
    ASSERT_EQ(ConnectPins(), S_OK);
    EXPECT_TRUE(m_source->Stream()->ConnectedSubtype() == MEDIASUBTYPE_RGB32);
}

TEST_F(PinPair, ReceivingPinsTypesThatWeRefuseAreSkipped) {
    TestSinkConfig sink;
    sink.offered = {MEDIASUBTYPE_RGB32};
    sink.offeredWidth = 640;  // not our size
    Make(SolidSourceConfig{}, sink);
    ASSERT_EQ(ConnectPins(), S_OK);
    // The sink's only offer is 640 wide and the source refuses it. Negotiation then goes on to the
    // source's own list instead of failing, and RGB24 is its first entry.
    EXPECT_TRUE(m_source->Stream()->ConnectedSubtype() == MEDIASUBTYPE_RGB24);
}

TEST_F(PinPair, ConnectHonoursTheGivenType) {
    Make();
    struct Case {
        const char* what;
        CMediaType type;
        HRESULT expected;
    };
    // No format type is set, so this is a filter on the offered types rather than a type to
    // connect with.
    CMediaType partial(&MEDIATYPE_Video);
    partial.SetSubtype(&MEDIASUBTYPE_RGB32);
    CMediaType audio(&MEDIATYPE_Audio);
    const Case cases[] = {
        {"complete RGB32", VideoType(MEDIASUBTYPE_RGB32, 32, 24, 32), S_OK},
        {"partial RGB32", partial, S_OK},
        {"complete, other size", VideoType(MEDIASUBTYPE_RGB24, 33, 24, 24),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"partial audio", audio, VFW_E_NO_ACCEPTABLE_TYPES},
    };
    // A complete type is tried as it stands, and a refusal gives VFW_E_TYPE_NOT_ACCEPTED. A
    // partial one selects among the offered types, and running out of them gives
    // VFW_E_NO_ACCEPTABLE_TYPES. Width 33 fails because the source delivers 32.
    for (const Case& c : cases) {
        HRESULT hr = ConnectPins(&c.type);
        EXPECT_EQ(hr, c.expected) << c.what << ": saw " << Hex(hr);
        EXPECT_EQ(m_source->Stream()->IsConnected(), SUCCEEDED(hr)) << c.what;
        if (SUCCEEDED(hr)) {
            EXPECT_TRUE(m_source->Stream()->ConnectedSubtype() == MEDIASUBTYPE_RGB32) << c.what;
            // The pins are shared by all cases, so a successful one has to free both ends for the
            // next.
            Out()->Disconnect();
            In()->Disconnect();
        }
    }
}

TEST_F(PinPair, PinThatRefusesEveryTypeFailsCleanly) {
    TestSinkConfig sink;
    sink.acceptAll = false;
    // The sink offers both of the source's subtypes and still accepts none, so negotiation goes
    // through both lists before it gives up.
    sink.offered = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
    Make(SolidSourceConfig{}, sink);
    // The baselines are taken before the attempt, because each trial connection may add references
    // that must all be undone.
    const ULONG sourceRefs = RefCount(m_source->Filter());
    const ULONG sinkRefs = RefCount(m_sink->Filter());
    HRESULT hr = ConnectPins();
    EXPECT_TRUE(FAILED(hr)) << Hex(hr);
    EXPECT_FALSE(m_source->Stream()->IsConnected());
    EXPECT_FALSE(m_sink->Pin()->IsConnected());
    // Failure comes before any buffers are agreed on, so no allocator may be left behind.
    EXPECT_EQ(m_source->Stream()->Allocator(), nullptr);
    EXPECT_EQ(RefCount(m_source->Filter()), sourceRefs);
    EXPECT_EQ(RefCount(m_sink->Filter()), sinkRefs) << "no reference on the refusing pin is kept";
}

TEST_F(PinPair, SameDirectionIsRefused) {
    Make();
    HRESULT hr = E_FAIL;
    CSolidSource* other = CSolidSource::Create(SolidSourceConfig{}, &hr);
    ASSERT_NE(other, nullptr);
    other->Filter()->AddRef();
    // Both are output pins.
    EXPECT_EQ(Out()->Connect(other->OutputPin(), nullptr), VFW_E_INVALID_DIRECTION);
    const CMediaType type = VideoType(MEDIASUBTYPE_RGB24, 32, 24, 24);
    // The receiving side makes the same check by itself: an input pin given as the connecting pin
    // is turned away.
    EXPECT_EQ(In()->ReceiveConnection(In(), &type), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(other->Filter()->Release(), 0u);
}

TEST_F(PinPair, QueryAcceptAsksCheckMediaType) {
    Make();
    const CMediaType ok = VideoType(MEDIASUBTYPE_RGB32, 32, 24, 32);
    // The height differs in sign only, so the same dimensions stored top-down count as another
    // format.
    const CMediaType wrongSize = VideoType(MEDIASUBTYPE_RGB32, 32, -24, 32);
    const CMediaType wrongSubtype = VideoType(MEDIASUBTYPE_RGB565, 32, 24, 16);
    EXPECT_EQ(Out()->QueryAccept(&ok), S_OK);
    // A refused type gives S_FALSE, which passes SUCCEEDED; callers have to compare with S_OK.
    EXPECT_EQ(Out()->QueryAccept(&wrongSize), S_FALSE);
    EXPECT_EQ(Out()->QueryAccept(&wrongSubtype), S_FALSE);
    EXPECT_EQ(Out()->QueryAccept(nullptr), E_POINTER);
}

// ---- Allocator ---------------------------------------------------------------------

TEST_F(PinPair, UsesTheInputPinsAllocatorWhenOffered) {
    TestSinkConfig sink;
    sink.ownAllocator = true;
    Make(SolidSourceConfig{}, sink);
    ASSERT_NE(m_sink->Pin()->OwnAllocator(), nullptr);
    ASSERT_EQ(ConnectPins(), S_OK);
    EXPECT_EQ(m_source->Stream()->Allocator(), m_sink->Pin()->OwnAllocator());
    // The sink must be told which allocator was chosen, even when it is the one it supplied.
    EXPECT_EQ(m_sink->Pin()->NotifiedAllocator(), m_sink->Pin()->OwnAllocator());
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(m_sink->Pin()->OwnAllocator()->GetProperties(&props), S_OK);
    // One RGB24 frame is 32 * 24 * 3 = 2304 bytes. Finding that size here shows that the source's
    // request was applied to the sink's allocator.
    EXPECT_EQ(props.cbBuffer, 32 * 24 * 3);
    EXPECT_EQ(props.cBuffers, 2);
}

TEST_F(PinPair, MakesItsOwnAllocatorOtherwiseWithTheRequestedAlignment) {
    TestSinkConfig sink;
    sink.hasRequirements = true;
    sink.cbAlign = 16;
    sink.cbPrefix = 8;
    Make(SolidSourceConfig{}, sink);
    ASSERT_EQ(ConnectPins(), S_OK);
    ASSERT_NE(m_source->Stream()->Allocator(), nullptr);
    // The sink has no allocator to offer in this test, so the notification has to name the one the
    // source made.
    EXPECT_EQ(m_sink->Pin()->NotifiedAllocator(), m_source->Stream()->Allocator());
    // The request is what the source asked for after reading the sink's requirements; the sink's
    // alignment and prefix must still be in it.
    ALLOCATOR_PROPERTIES request = m_source->Stream()->LastRequest();
    EXPECT_EQ(request.cbAlign, 16);
    EXPECT_EQ(request.cbPrefix, 8);
}

TEST_F(PinPair, AlignmentDefaultsToOneWithoutRequirements) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    // An alignment of 0 is not usable by an allocator, so with no requirements from the sink it
    // has to be raised to 1.
    EXPECT_EQ(m_source->Stream()->LastRequest().cbAlign, 1);
}

TEST_F(PinPair, FailedBufferSizingBreaksTheConnection) {
    SolidSourceConfig source;
    // The allocator grants less than a frame needs. This comes to light only after the media type
    // is agreed, when the sink already counts itself connected, so the failure has to be undone on
    // both sides.
    source.grantTooSmall = true;
    Make(source);
    HRESULT hr = ConnectPins();
    EXPECT_EQ(hr, E_FAIL) << Hex(hr);
    EXPECT_FALSE(m_source->Stream()->IsConnected());
    EXPECT_FALSE(m_sink->Pin()->IsConnected()) << "the peer was told to let go";
    // At least one call is required, not exactly one, because the number of attempts is not part
    // of the rule.
    EXPECT_GE(m_sink->Pin()->BreakConnects(), 1);
    EXPECT_EQ(m_source->Stream()->Allocator(), nullptr);
}

// ---- Flow control, quality -------------------------------------------------------------

TEST_F(PinPair, OutputPinRefusesInboundStreamCalls) {
    Make();
    // These calls travel downstream into input pins, so an output pin receiving one has been
    // called from the wrong side.
    EXPECT_EQ(Out()->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(Out()->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(Out()->EndFlush(), E_UNEXPECTED);
}

TEST_F(PinPair, DeliveryCallsReachThePeer) {
    Make();
    // With no peer there is nobody to pass the call to, and the caller gets an error instead of a
    // silent success.
    EXPECT_EQ(m_source->Stream()->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(ConnectPins(), S_OK);
    // Flushing comes as a pair, begin then end, and the sink counts the pair as one flush.
    EXPECT_EQ(m_source->Stream()->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(m_source->Stream()->DeliverEndFlush(), S_OK);
    EXPECT_EQ(m_source->Stream()->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(m_source->Stream()->DeliverNewSegment(0, 100, 1.0), S_OK);
    EXPECT_EQ(m_sink->Pin()->Flushes(), 1);
    EXPECT_EQ(m_sink->Pin()->EndOfStreams(), 1);
}

// Quality sink that remembers how often it was notified and the last message, so a test can tell
// that the message arrived unchanged.
class CountingQuality : public ComObject<IQualityControl> {
public:
    CountingQuality() = default;
    ~CountingQuality() override = default;
    STDMETHODIMP Notify(IBaseFilter*, Quality q) override {
        ++notifies;
        last = q;
        return S_OK;
    }
    STDMETHODIMP SetSink(IQualityControl*) override { return S_OK; }
    int notifies = 0;
    Quality last = {};
};

TEST_F(PinPair, QualityGoesToTheSinkWhenOneIsSet) {
    Make();
    ComPtr<IQualityControl> quality;
    ASSERT_EQ(Out()->QueryInterface(IID_IQualityControl,
                                    reinterpret_cast<void**>(quality.GetAddressOf())),
              S_OK);
    Quality q = {Famine, 800, -10000, 0};
    // With no sink set the source does not handle quality messages itself and says so.
    EXPECT_EQ(quality->Notify(m_sink->Filter(), q), E_NOTIMPL);
    const ComPtr<CountingQuality> sink = MakeComObject<CountingQuality>();
    ASSERT_TRUE(sink);
    ASSERT_EQ(quality->SetSink(sink.Get()), S_OK);
    EXPECT_EQ(RefCount(sink.Get()), 1u) << "the sink is not AddRef'ed";
    EXPECT_EQ(quality->Notify(m_sink->Filter(), q), S_OK);
    EXPECT_EQ(sink->notifies, 1);
    EXPECT_EQ(sink->last.Proportion, 800);
    // The pin keeps a bare pointer and the sink dies at the end of this function, before TearDown
    // releases the source, so the pointer has to be cleared here.
    quality->SetSink(nullptr);
}

// ---- Streaming thread ----------------------------------------------------------------

TEST_F(PinPair, StreamsWhilePausedAndStopsOnStop) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    ASSERT_EQ(m_source->Filter()->Pause(), S_OK);
    // Samples arrive while only paused, so Pause is what starts the thread. The sink's count adds
    // up, so the later wait for 6 means three more after these.
    ASSERT_TRUE(m_sink->Pin()->WaitForSamples(3, 5000)) << "saw " << m_sink->Pin()->SampleCount();
    ASSERT_EQ(m_source->Filter()->Run(0), S_OK);
    ASSERT_TRUE(m_sink->Pin()->WaitForSamples(6, 5000));
    ASSERT_EQ(m_source->Filter()->Stop(), S_OK);
    // The number is read after Stop has returned; if the thread were still running, frames would
    // be added during the sleep.
    const int filled = m_source->Stream()->FramesFilled();
    Sleep(50);
    EXPECT_EQ(m_source->Stream()->FramesFilled(), filled) << "no frame after stop";
    EXPECT_EQ(m_source->Stream()->ThreadCreates(), 1);
    EXPECT_EQ(m_source->Stream()->ThreadDestroys(), 1);
    // The thread's start hook has to run before the first frame is filled, since it may prepare
    // what filling needs.
    EXPECT_EQ(m_source->Stream()->FillsBeforeThreadCreate(), 0);
    auto samples = m_sink->Pin()->Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        // Frames follow each other every 100000 units, or 10 ms, so frame 3 starts at 300000. The
        // change from Pause to Run must neither restart nor skip the numbering.
        EXPECT_EQ(samples[i].start, REFERENCE_TIME(i) * 100000) << "frame " << i;
        EXPECT_EQ(samples[i].length, 32 * 24 * 3) << "frame " << i;
    }
    EXPECT_EQ(Out()->Disconnect(), S_OK);
}

TEST_F(PinPair, UnconnectedSourceStartsNoThread) {
    Make();
    // Pausing succeeds even so: an unconnected pin is left inactive and is no error for the
    // filter.
    ASSERT_EQ(m_source->Filter()->Pause(), S_OK);
    ASSERT_EQ(m_source->Filter()->Stop(), S_OK);
    EXPECT_EQ(m_source->Stream()->ThreadCreates(), 0);
}

TEST_F(PinPair, DisconnectIsRefusedWhileActive) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    ASSERT_EQ(m_source->Filter()->Pause(), S_OK);
    // The streaming thread is using the peer and the allocator, so the connection has to stay
    // until Stop.
    EXPECT_EQ(Out()->Disconnect(), VFW_E_NOT_STOPPED);
    ComPtr<IPin> other;
    EXPECT_EQ(Out()->Connect(In(), nullptr), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(m_source->Filter()->Stop(), S_OK);
}

// The loop's ends: S_FALSE, a failure, a refused delivery, a failing thread start.
struct EndCase {
    const char* name;
    int frameLimit;
    int failAtFrame;
    int receiveLimit;
    size_t expectedSamples;
    int expectedEndOfStreams;
};

// Joins the fixture's source and sink with a parameter, so each case gets a fresh pair.
class StreamEnds : public PinPair, public ::testing::WithParamInterface<EndCase> {};

TEST_P(StreamEnds, LoopEndsAsFillBufferOrDeliveryDecides) {
    const EndCase& c = GetParam();
    SolidSourceConfig source;
    source.frameLimit = c.frameLimit;
    source.failAtFrame = c.failAtFrame;
    // Set for every case, but it only matters where failAtFrame names a frame.
    source.failResult = E_OUTOFMEMORY;
    TestSinkConfig sink;
    sink.receiveLimit = c.receiveLimit;
    Make(source, sink);
    ASSERT_EQ(ConnectPins(), S_OK);
    ASSERT_EQ(m_source->Filter()->Pause(), S_OK);
    if (c.expectedEndOfStreams) {
        EXPECT_TRUE(m_sink->Pin()->WaitForEndOfStream(5000));
    } else {
        // The result is not checked here because the exact count is asserted below. When no end of
        // stream is due, there is nothing else to wait for.
        m_sink->Pin()->WaitForSamples(c.expectedSamples, 5000);
    }
    Sleep(100);  // anything still coming would arrive now
    EXPECT_EQ(m_sink->Pin()->SampleCount(), c.expectedSamples);
    EXPECT_EQ(m_sink->Pin()->EndOfStreams(), c.expectedEndOfStreams);
    ASSERT_EQ(m_source->Filter()->Stop(), S_OK);
    // The thread's end hook runs once even though the loop finished by itself before Stop was
    // called.
    EXPECT_EQ(m_source->Stream()->ThreadDestroys(), 1);
}

// A limit of 4 delivers frames 0 to 3. A failure at frame 3 leaves frames 0 to 2, so 3 samples.
// Both send one end of stream, so the sink is not left waiting. After a refused delivery nothing
// more is sent, as the receiver has already turned the data down.
INSTANTIATE_TEST_SUITE_P(Cases, StreamEnds,
                         ::testing::Values(EndCase{"FalseEndsWithEndOfStream", 4, -1, -1, 4, 1},
                                           EndCase{"FailureEndsWithEndOfStream", -1, 3, -1, 3, 1},
                                           EndCase{"RefusedDeliveryEndsQuietly", -1, -1, 2, 2, 0}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // made of letters and digits.
                             return std::string(info.param.name);
                         });

TEST_F(PinPair, FailedThreadStartFailsThePause) {
    SolidSourceConfig source;
    source.threadCreateResult = E_ACCESSDENIED;
    Make(source);
    ASSERT_EQ(ConnectPins(), S_OK);
    // The hook's own error code comes back from Pause, so the start of the thread has to be waited
    // for before Pause returns.
    EXPECT_EQ(m_source->Filter()->Pause(), E_ACCESSDENIED);
    EXPECT_EQ(m_source->Stream()->FramesFilled(), 0);
    // The end hook runs even after a failed start, so it must cope with a start that got only part
    // of the way.
    EXPECT_EQ(m_source->Stream()->ThreadDestroys(), 1);
    EXPECT_TRUE(m_source->IsStopped());
    // Stopping after the failed Pause is still valid, which lets callers clean up in the usual
    // way.
    EXPECT_EQ(m_source->Filter()->Stop(), S_OK);
}

TEST_F(PinPair, FailedDeliveryBufferIsRetried) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    ASSERT_EQ(m_source->Filter()->Pause(), S_OK);
    ASSERT_TRUE(m_sink->Pin()->WaitForSamples(2, 5000));
    // A borrowed pointer, valid while the connection lasts.
    IMemAllocator* alloc = m_source->Stream()->Allocator();
    ASSERT_EQ(alloc->Decommit(), S_OK);  // every GetBuffer now fails
    // Gives a sample that already had its buffer time to arrive; only then is the count taken that
    // must stay still during the second sleep.
    Sleep(50);
    const size_t during = m_sink->Pin()->SampleCount();
    Sleep(50);
    EXPECT_EQ(m_sink->Pin()->SampleCount(), during) << "nothing is delivered without buffers";
    ASSERT_EQ(alloc->Commit(), S_OK);
    EXPECT_TRUE(m_sink->Pin()->WaitForSamples(during + 3, 5000)) << "the loop kept retrying";
    // Failing to get a buffer is not an end of the stream, unlike a failing fill, so the sink must
    // not be told that the data is over.
    EXPECT_EQ(m_sink->Pin()->EndOfStreams(), 0);
    ASSERT_EQ(m_source->Filter()->Stop(), S_OK);
}

TEST_F(PinPair, ReleasingAnActiveSourceEndsItsThreadFirst) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    ASSERT_EQ(m_source->Filter()->Pause(), S_OK);
    ASSERT_TRUE(m_sink->Pin()->WaitForSamples(2, 5000));
    // The sink is stopped, so it may let go of us while we stream.
    ASSERT_EQ(In()->Disconnect(), S_OK);
    // The sink's reference on the source's pin counted on the filter and is gone, so this is the
    // last one. The thread uses the pin, so it has to finish before the pin is destroyed.
    EXPECT_EQ(m_source->Filter()->Release(), 0u);
    // Keeps TearDown away from the destroyed filter.
    m_source = nullptr;
    const size_t after = m_sink->Pin()->SampleCount();
    Sleep(50);
    EXPECT_EQ(m_sink->Pin()->SampleCount(), after) << "no delivery from a destroyed source";
}

TEST_F(PinPair, PausesAndRunsAgainAfterStop) {
    Make();
    ASSERT_EQ(ConnectPins(), S_OK);
    for (int round = 0; round < 3; ++round) {
        const size_t before = m_sink->Pin()->SampleCount();
        // Run is called on a stopped filter, so it has to go through the paused state and start
        // the thread itself.
        ASSERT_EQ(m_source->Filter()->Run(0), S_OK) << "round " << round;
        // The sink's count carries on across rounds, so each wait is relative to the count at the
        // start of its round.
        ASSERT_TRUE(m_sink->Pin()->WaitForSamples(before + 2, 5000)) << "round " << round;
        ASSERT_EQ(m_source->Filter()->Stop(), S_OK) << "round " << round;
        FILTER_STATE state;
        // A timeout of 0 asks without waiting, so the filter must already be stopped when Stop
        // returns.
        ASSERT_EQ(m_source->Filter()->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
    }
    // Each round gets a new thread and ends it; none is kept for the next.
    EXPECT_EQ(m_source->Stream()->ThreadCreates(), 3);
    EXPECT_EQ(m_source->Stream()->ThreadDestroys(), 3);
}

// ---- Pin table ---------------------------------------------------------------------------

std::vector<int>* g_destroyed = nullptr;

// A stream that writes its number to g_destroyed when it dies, which makes the order of deletion
// visible.
class CNumberedStream : public CSolidStream {
public:
    CNumberedStream(HRESULT* phr, CSolidSource* filter, int number)
        : CSolidStream(phr, filter, SolidSourceConfig{}), m_number(number) {}
    ~CNumberedStream() override {
        // The list is optional, so a pin that dies while none is set records nothing.
        if (g_destroyed) g_destroyed->push_back(m_number);
    }

private:
    int m_number;
};

TEST(SourcePinTable, PinsAreDeletedLastFirst) {
    ScopedComApartment com;
    std::vector<int> destroyed;
    g_destroyed = &destroyed;
    {
        HRESULT hr = S_OK;
        CSolidSource* filter = CSolidSource::Create(SolidSourceConfig{}, &hr);
        ASSERT_NE(filter, nullptr);
        filter->Filter()->AddRef();
        // The bare new is not a leak: each pin adds itself to the filter, which owns it and
        // deletes it in its own destructor.
        for (int n = 1; n <= 3; ++n) new CNumberedStream(&hr, filter, n);
        // The three numbered pins come after the one that Create made, so the valid indexes are 0
        // to 3 and the checks below lie just outside at both ends.
        EXPECT_EQ(filter->GetPinCount(), 4);
        EXPECT_EQ(filter->GetPin(4), nullptr);
        EXPECT_EQ(filter->GetPin(-1), nullptr);
        // Drops the only reference, so the filter and its pins are destroyed here, while destroyed
        // can still record them.
        filter->Filter()->Release();
    }
    // Cleared before the vector goes out of scope, so no later pin can write through the pointer.
    g_destroyed = nullptr;
    // The pin made by Create has no number and leaves no entry.
    EXPECT_EQ(destroyed, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
