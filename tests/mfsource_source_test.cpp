// The camera's media source through its own calls, as the Frame Server makes them:
// descriptors and attributes, start and stop with their events in the documented
// order, requests answered with tokens and paced stamps, the refusals (pause, a
// type not offered, a second start), shutdown while a request waits, and every
// method after shutdown. A table feed stands in for the ring.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "camera_test_support.h"
#include "mfsource/camera_source.h"
#include "mfsource/camera_texts.h"
#include "mfsource/waiting_picture.h"
#include "ring/camera_link.h"
#include "test_paths.h"

namespace {

// A token whose release the test can see.
class Token final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    LONG Refs() const { return m_refs.load(); }

private:
    std::atomic<LONG> m_refs{1};
};

class CameraSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_HR(S_OK, m_mf.Result()); }
    void TearDown() override {
        if (m_source) m_source->Shutdown();
    }

    // A source over the table feed (or a platform of the test's own).
    HRESULT Make(CameraPreference preference = {640, 360, 30.0},
                 const MfPlatform* platform = nullptr) {
        CameraSourceSetup setup;
        setup.platform = platform ? platform : &m_mf.Platform();
        setup.feed = m_feed;
        setup.preference = preference;
        HRESULT hr = S_OK;
        CUnknown* made = CCameraSource::CreateInstance(nullptr, &hr, std::move(setup));
        if (!made) return hr;
        m_object = static_cast<CCameraSource*>(made);
        made->NonDelegatingAddRef();
        hr = made->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_source));
        made->NonDelegatingRelease();
        return hr;
    }
    // A presentation descriptor with the menu's type `index` current.
    ComPtr<IMFPresentationDescriptor> Descriptor(DWORD index) {
        ComPtr<IMFPresentationDescriptor> pd;
        EXPECT_HR(S_OK, m_source->CreatePresentationDescriptor(&pd));
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> sd;
        ComPtr<IMFMediaTypeHandler> handler;
        ComPtr<IMFMediaType> type;
        pd->GetStreamDescriptorByIndex(0, &selected, &sd);
        sd->GetMediaTypeHandler(&handler);
        handler->GetMediaTypeByIndex(index, &type);
        EXPECT_HR(S_OK, handler->SetCurrentMediaType(type.Get()));
        return pd;
    }
    HRESULT Start(DWORD index) {
        PROPVARIANT position;
        PropVariantInit(&position);
        return m_source->Start(Descriptor(index).Get(), nullptr, &position);
    }
    // The stream handed out by the start just made (MENewStream or MEUpdatedStream).
    ComPtr<IMFMediaStream> ExpectStartEvents(MediaEventType handedOut = MENewStream) {
        ComPtr<IMFMediaStream> stream;
        const std::vector<MediaEventType> types = {MESourceStarted, handedOut};
        for (MediaEventType want : types) {
            ComPtr<IMFMediaEvent> event = NextEvent(m_source.Get());
            EXPECT_TRUE(event) << "no event " << want;
            if (!event) return stream;
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            EXPECT_EQ(type, want);
            if (type != handedOut) continue;
            PROPVARIANT value;
            PropVariantInit(&value);
            event->GetValue(&value);
            EXPECT_EQ(value.vt, VT_UNKNOWN);
            if (value.vt == VT_UNKNOWN) value.punkVal->QueryInterface(IID_PPV_ARGS(&stream));
            PropVariantClear(&value);
        }
        if (stream) {
            EXPECT_EQ(QueuedEventTypes(stream.Get()), std::vector<MediaEventType>{MEStreamStarted});
        }
        return stream;
    }
    // The next sample of a stream, after one request.
    ComPtr<IMFSample> RequestOne(IMFMediaStream* stream, IUnknown* token = nullptr) {
        EXPECT_HR(S_OK, stream->RequestSample(token));
        ComPtr<IMFMediaEvent> event = NextEvent(stream, 5000);
        EXPECT_TRUE(event);
        if (!event) return nullptr;
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        EXPECT_EQ(type, MEMediaSample);
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        ComPtr<IMFSample> sample;
        if (value.vt == VT_UNKNOWN) value.punkVal->QueryInterface(IID_PPV_ARGS(&sample));
        PropVariantClear(&value);
        return sample;
    }

    MfSession m_mf;
    std::shared_ptr<TableFeed> m_feed = std::make_shared<TableFeed>();
    CCameraSource* m_object = nullptr;  // borrowed from m_source
    ComPtr<IMFMediaSourceEx> m_source;
};

TEST_F(CameraSourceTest, DescribesOneLiveColourCaptureStreamWithTheMenu) {
    ASSERT_HR(S_OK, Make({1366, 768, 25.0}));
    DWORD characteristics = 0;
    ASSERT_HR(S_OK, m_source->GetCharacteristics(&characteristics));
    EXPECT_EQ(characteristics, DWORD(MFMEDIASOURCE_IS_LIVE));

    ComPtr<IMFPresentationDescriptor> pd;
    ASSERT_HR(S_OK, m_source->CreatePresentationDescriptor(&pd));
    DWORD count = 0;
    pd->GetStreamDescriptorCount(&count);
    ASSERT_EQ(count, 1u);
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    ASSERT_HR(S_OK, pd->GetStreamDescriptorByIndex(0, &selected, &sd));
    EXPECT_TRUE(selected);
    DWORD id = 99;
    sd->GetStreamIdentifier(&id);
    EXPECT_EQ(id, 0u);

    ComPtr<IMFAttributes> streamAttributes;
    ASSERT_HR(S_OK, m_source->GetStreamAttributes(0, &streamAttributes));
    for (IMFAttributes* attributes :
         {static_cast<IMFAttributes*>(sd.Get()), streamAttributes.Get()}) {
        GUID category = GUID_NULL;
        EXPECT_HR(S_OK, attributes->GetGUID(mfdecl::MF_DEVICESTREAM_STREAM_CATEGORY, &category));
        EXPECT_TRUE(IsEqualGUID(category, mfdecl::PINNAME_VIDEO_CAPTURE));
        EXPECT_EQ(MFGetAttributeUINT32(attributes, mfdecl::MF_DEVICESTREAM_STREAM_ID, 99), 0u);
        EXPECT_EQ(MFGetAttributeUINT32(attributes, mfdecl::MF_DEVICESTREAM_FRAMESERVER_SHARED, 0),
                  1u);
        EXPECT_EQ(MFGetAttributeUINT32(attributes,
                                       mfdecl::MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0),
                  mfdecl::MFFrameSourceTypes_Color);
    }
    ComPtr<IMFAttributes> other;
    EXPECT_HR(MF_E_INVALIDSTREAMNUMBER, m_source->GetStreamAttributes(1, &other));
    ComPtr<IMFAttributes> sourceAttributes;
    EXPECT_HR(S_OK, m_source->GetSourceAttributes(&sourceAttributes));
    EXPECT_TRUE(sourceAttributes);

    ComPtr<IMFMediaTypeHandler> handler;
    sd->GetMediaTypeHandler(&handler);
    DWORD types = 0;
    handler->GetMediaTypeCount(&types);
    ASSERT_EQ(types, m_object->Menu().size());
    ComPtr<IMFMediaType> current;
    ASSERT_HR(S_OK, handler->GetCurrentMediaType(&current));
    UINT32 width = 0, height = 0;
    MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &width, &height);
    EXPECT_EQ(width, 1366u);
    EXPECT_EQ(height, 768u);
    GUID subtype = GUID_NULL;
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_NV12)) << "NV12 first, as cameras offer it";
}

TEST_F(CameraSourceTest, AWriterPublishingAtCreationLeadsTheMenuWithItsFormat) {
    FeedFrame frame = TestFrame(kRingRgb32, 800, 450, 1);
    frame.format.frameTime = 166667;
    m_feed->Publish(frame);
    ASSERT_HR(S_OK, Make({1366, 768, 25.0}));
    const CameraFormat& first = m_object->Menu().front();
    EXPECT_EQ(first.width, 800);
    EXPECT_EQ(first.height, 450);
    EXPECT_EQ(first.rate.numerator, 60u);
    EXPECT_EQ(first.rate.denominator, 1u);
}

TEST_F(CameraSourceTest, StartStopAndStartAgainRaiseTheFrameServersEventsInOrder) {
    ASSERT_HR(S_OK, Make());
    m_feed->Publish(TestFrame(kRingRgb32, 640, 360, 1));
    ASSERT_HR(S_OK, Start(0));
    ComPtr<IMFMediaStream> stream = ExpectStartEvents(MENewStream);
    ASSERT_TRUE(stream);
    ComPtr<IMFMediaSource> owner;
    ASSERT_HR(S_OK, stream->GetMediaSource(&owner));
    EXPECT_EQ(owner.Get(), static_cast<IMFMediaSource*>(m_source.Get()));
    ComPtr<IMFSample> first = RequestOne(stream.Get());
    ASSERT_TRUE(first);
    LONGLONG firstTime = 0;
    first->GetSampleTime(&firstTime);

    ASSERT_HR(S_OK, m_source->Stop());
    EXPECT_EQ(QueuedEventTypes(m_source.Get()), std::vector<MediaEventType>{MESourceStopped});
    EXPECT_EQ(QueuedEventTypes(stream.Get()), std::vector<MediaEventType>{MEStreamStopped});
    EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, stream->RequestSample(nullptr));

    ASSERT_HR(S_OK, Start(2));
    ComPtr<IMFMediaStream> again = ExpectStartEvents(MEUpdatedStream);
    EXPECT_EQ(again.Get(), stream.Get()) << "the same stream, handed out again";
    ComPtr<IMFSample> second = RequestOne(stream.Get());
    ASSERT_TRUE(second);
    LONGLONG secondTime = 0;
    second->GetSampleTime(&secondTime);
    EXPECT_GT(secondTime, firstTime);
    const std::vector<BYTE> bytes = SampleBytes(second.Get());
    EXPECT_EQ(bytes.size(), CameraFrameBytes(m_object->Menu()[2])) << "the second start's RGB32";
}

TEST_F(CameraSourceTest, RefusesPauseASecondStartAndWhatItDoesNotOffer) {
    ASSERT_HR(S_OK, Make());
    EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, m_source->Pause());

    ComPtr<IMFPresentationDescriptor> pd = Descriptor(0);
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    ComPtr<IMFMediaTypeHandler> handler;
    pd->GetStreamDescriptorByIndex(0, &selected, &sd);
    sd->GetMediaTypeHandler(&handler);
    ComPtr<IMFMediaType> foreign;
    MFCreateMediaType(&foreign);
    foreign->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    foreign->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24);
    MFSetAttributeSize(foreign.Get(), MF_MT_FRAME_SIZE, 640, 360);
    MFSetAttributeRatio(foreign.Get(), MF_MT_FRAME_RATE, 30, 1);
    handler->SetCurrentMediaType(foreign.Get());
    PROPVARIANT position;
    PropVariantInit(&position);
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, m_source->Start(pd.Get(), nullptr, &position));
    const GUID otherFormat = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT,
              m_source->Start(Descriptor(0).Get(), &otherFormat, &position));
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT, m_source->Start(Descriptor(0).Get(), nullptr, &text));
    EXPECT_HR(E_INVALIDARG, m_source->Start(nullptr, nullptr, &position));
    EXPECT_TRUE(QueuedEventTypes(m_source.Get()).empty()) << "a refused start raises nothing";

    ASSERT_HR(S_OK, Start(0));
    ComPtr<IMFMediaStream> stream = ExpectStartEvents();
    EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, Start(0));
    EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, m_source->Pause());
    ComPtr<IMFMediaStream2> stream2;
    ASSERT_HR(S_OK, stream.As(&stream2));
    EXPECT_HR(MF_E_INVALID_STATE_TRANSITION, stream2->SetStreamState(MF_STREAM_STATE_PAUSED));
    MF_STREAM_STATE state = MF_STREAM_STATE_STOPPED;
    EXPECT_HR(S_OK, stream2->GetStreamState(&state));
    EXPECT_EQ(state, MF_STREAM_STATE_RUNNING);
}

TEST_F(CameraSourceTest, SamplesCarryTheirTokenAndStampsOneFrameTimeApart) {
    ASSERT_HR(S_OK, Make({640, 360, 60.0}));
    m_feed->Publish(TestFrame(kRingRgb32, 640, 360, 1));
    ASSERT_HR(S_OK, Start(0));
    ComPtr<IMFMediaStream> stream = ExpectStartEvents();
    ASSERT_TRUE(stream);
    Token token;
    std::vector<LONGLONG> times;
    for (int i = 0; i < 12; ++i) {
        ComPtr<IMFSample> sample = RequestOne(stream.Get(), &token);
        ASSERT_TRUE(sample);
        ComPtr<IUnknown> carried;
        ASSERT_HR(S_OK, sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&carried)));
        EXPECT_EQ(carried.Get(), static_cast<IUnknown*>(&token));
        LONGLONG time = 0, duration = 0;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        EXPECT_EQ(duration, 166667);
        times.push_back(time);
    }
    const MFTIME now = MFGetSystemTime();
    EXPECT_LE(times.back(), now) << "stamped on MFGetSystemTime";
    EXPECT_GT(times.back(), now - 10000000);
    // Slots lie on the grid of the clock, k frame times from its time 0, from the
    // first frame on.
    for (LONGLONG time : times) EXPECT_EQ(time % 166667, 0) << "a stamp off the grid: " << time;
    int exact = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const LONGLONG step = times[i] - times[i - 1];
        ASSERT_GT(step, 0);
        // A slot a loaded machine let pass is a gap of whole frame times.
        const LONGLONG slots = (step + 83333) / 166667;
        EXPECT_LE(std::llabs(step - slots * 166667), 1) << "step " << step;
        if (slots == 1) ++exact;
    }
    EXPECT_GE(exact, 5) << "most requests answered at the next slot";
    // Samples back in the allocator keep no token; those still queued or held do.
    ASSERT_HR(S_OK, m_source->Stop());
    QueuedEventTypes(stream.Get());
    EXPECT_EQ(token.Refs(), 1) << "every sample released its token";
}

TEST_F(CameraSourceTest, WithoutAWriterTheWaitingPictureComesAtTheRate) {
    ASSERT_HR(S_OK, Make({640, 360, 30.0}));
    ASSERT_HR(S_OK, Start(2));  // RGB32
    ComPtr<IMFMediaStream> stream = ExpectStartEvents();
    ASSERT_TRUE(stream);
    ComPtr<IMFSample> sample = RequestOne(stream.Get());
    ASSERT_TRUE(sample);
    std::vector<BYTE> expected;
    ASSERT_HR(S_OK, DrawWaitingPicture(640, 360, &expected));
    EXPECT_TRUE(SampleBytes(sample.Get()) == expected) << "the waiting picture";

    // The writer comes: the next frames are its.
    m_feed->Publish(TestFrame(kRingRgb32, 640, 360, 7));
    ComPtr<IMFSample> screen = RequestOne(stream.Get());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(SampleBytes(screen.Get()) == TestPicture(640, 360));
    // And goes again.
    m_feed->EndWriter();
    ComPtr<IMFSample> waiting = RequestOne(stream.Get());
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(SampleBytes(waiting.Get()) == expected);
}

TEST_F(CameraSourceTest, ShutdownWhileARequestWaitsEndsAtOnceAndReleasesTheToken) {
    ASSERT_HR(S_OK, Make({640, 360, 1.0}));
    ASSERT_HR(S_OK, Start(0));
    ComPtr<IMFMediaStream> stream = ExpectStartEvents();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(RequestOne(stream.Get()));  // the first slot comes at once; the next in 1 s
    Token token;
    ASSERT_HR(S_OK, stream->RequestSample(&token));
    EXPECT_EQ(token.Refs(), 2) << "the waiting request holds its token";
    const DWORD before = GetTickCount();
    ASSERT_HR(S_OK, m_source->Shutdown());
    EXPECT_LT(GetTickCount() - before, 500u) << "shutdown does not wait for the slot";
    EXPECT_EQ(token.Refs(), 1);
    ComPtr<IMFMediaEvent> event;
    EXPECT_HR(MF_E_SHUTDOWN, stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event));
    EXPECT_HR(MF_E_SHUTDOWN, stream->RequestSample(nullptr));
    m_source.Reset();
}

TEST_F(CameraSourceTest, EveryMethodAfterShutdownAnswersShutdown) {
    ASSERT_HR(S_OK, Make());
    ASSERT_HR(S_OK, Start(0));
    ComPtr<IMFMediaStream> stream = ExpectStartEvents();
    ASSERT_TRUE(stream);
    ComPtr<IMFMediaStream2> stream2;
    ASSERT_HR(S_OK, stream.As(&stream2));
    ComPtr<IMFGetService> service;
    ComPtr<IKsControl> control;
    ASSERT_HR(S_OK, m_source.As(&service));
    ASSERT_HR(S_OK, m_source.As(&control));
    ComPtr<IMFPresentationDescriptor> startable = Descriptor(0);
    ASSERT_HR(S_OK, m_source->Shutdown());

    IMFMediaSourceEx* source = m_source.Get();
    ComPtr<IMFMediaEvent> event;
    ComPtr<IMFPresentationDescriptor> pd;
    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaSource> owner;
    ComPtr<IMFStreamDescriptor> sd;
    DWORD characteristics = 0;
    PROPVARIANT position;
    PropVariantInit(&position);
    KSPROPERTY property = {};
    ULONG returned = 0;
    MF_STREAM_STATE state;
    void* object = nullptr;
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"Shutdown", [&] { return source->Shutdown(); }},
        {"GetEvent", [&] { return source->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event); }},
        {"QueueEvent", [&] { return source->QueueEvent(MEError, GUID_NULL, S_OK, nullptr); }},
        {"GetCharacteristics", [&] { return source->GetCharacteristics(&characteristics); }},
        {"CreatePresentationDescriptor", [&] { return source->CreatePresentationDescriptor(&pd); }},
        {"Start", [&] { return source->Start(startable.Get(), nullptr, &position); }},
        {"Stop", [&] { return source->Stop(); }},
        {"Pause", [&] { return source->Pause(); }},
        {"GetSourceAttributes", [&] { return source->GetSourceAttributes(&attributes); }},
        {"GetStreamAttributes", [&] { return source->GetStreamAttributes(0, &attributes); }},
        {"SetD3DManager", [&] { return source->SetD3DManager(nullptr); }},
        {"GetService", [&] { return service->GetService(GUID_NULL, IID_IUnknown, &object); }},
        {"KsProperty",
         [&] { return control->KsProperty(&property, sizeof(property), nullptr, 0, &returned); }},
        {"KsMethod",
         [&] { return control->KsMethod(&property, sizeof(property), nullptr, 0, &returned); }},
        {"KsEvent",
         [&] { return control->KsEvent(&property, sizeof(property), nullptr, 0, &returned); }},
        {"stream GetEvent", [&] { return stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event); }},
        {"stream QueueEvent",
         [&] { return stream->QueueEvent(MEError, GUID_NULL, S_OK, nullptr); }},
        {"stream GetMediaSource", [&] { return stream->GetMediaSource(&owner); }},
        {"stream GetStreamDescriptor", [&] { return stream->GetStreamDescriptor(&sd); }},
        {"stream RequestSample", [&] { return stream->RequestSample(nullptr); }},
        {"stream SetStreamState", [&] { return stream2->SetStreamState(MF_STREAM_STATE_RUNNING); }},
        {"stream GetStreamState", [&] { return stream2->GetStreamState(&state); }},
    };
    for (const auto& call : calls) EXPECT_HR(MF_E_SHUTDOWN, call.second()) << call.first;
}

TEST_F(CameraSourceTest, HasNoControlsOrServicesButPassesThePublishersPropertyToTheFeed) {
    ASSERT_HR(S_OK, Make());
    ComPtr<IKsControl> control;
    ComPtr<IMFGetService> service;
    ASSERT_HR(S_OK, m_source.As(&control));
    ASSERT_HR(S_OK, m_source.As(&service));
    // PROPSETID_VIDCAP_VIDEOPROCAMP, brightness: a control a camera app asks for.
    const GUID procAmp = {
        0xc6e13360, 0x30ac, 0x11d0, {0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56}};
    KSPROPERTY property = {};
    property.Set = procAmp;
    property.Flags = KSPROPERTY_TYPE_GET;
    LONG value = 0;
    ULONG returned = 7;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND),
              control->KsProperty(&property, sizeof(property), &value, sizeof(value), &returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(m_feed->Properties(), 1) << "the feed was asked";
    EXPECT_HR(E_INVALIDARG, control->KsProperty(nullptr, 0, nullptr, 0, &returned));
    EXPECT_HR(E_INVALIDARG,
              control->KsProperty(&property, sizeof(property) - 1, nullptr, 0, &returned));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND),
              control->KsMethod(&property, sizeof(property), nullptr, 0, &returned));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND),
              control->KsEvent(&property, sizeof(property), nullptr, 0, &returned));
    void* object = &value;
    EXPECT_HR(MF_E_UNSUPPORTED_SERVICE, service->GetService(GUID_NULL, IID_IUnknown, &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_HR(S_OK, m_source->SetD3DManager(nullptr));
}

TEST_F(CameraSourceTest, AClientHoldingEverySampleCostsSlotsNotACrash) {
    ASSERT_HR(S_OK, Make({640, 360, 100.0}));
    m_feed->Publish(TestFrame(kRingRgb32, 640, 360, 1));
    ASSERT_HR(S_OK, Start(0));
    ComPtr<IMFMediaStream> stream = ExpectStartEvents();
    ASSERT_TRUE(stream);
    std::vector<ComPtr<IMFSample>> held;
    for (DWORD i = 0; i < CCameraStream::kMaxSamples; ++i) {
        held.push_back(RequestOne(stream.Get()));
        ASSERT_TRUE(held.back());
    }
    ASSERT_HR(S_OK, stream->RequestSample(nullptr));
    Sleep(100);
    ComPtr<CCameraStream> counted = m_object->Stream();
    EXPECT_GT(counted->SkippedEmpty(), 0) << "no sample to be had: slots went by";
    EXPECT_TRUE(QueuedEventTypes(stream.Get()).empty());
    held.pop_back();  // one sample back to the allocator: the request is answered
    ComPtr<IMFMediaEvent> event = NextEvent(stream.Get(), 2000);
    ASSERT_TRUE(event);
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    EXPECT_EQ(type, MEMediaSample);
}

// Media Foundation's calls with one made to fail.
MfPlatform g_failing;
HRESULT WINAPI FailAllocator(REFIID, void** out) {
    *out = nullptr;
    return E_OUTOFMEMORY;
}

TEST_F(CameraSourceTest, AStartTheAllocatorRefusesFailsWithoutEvents) {
    g_failing = m_mf.Platform();
    g_failing.createVideoSampleAllocatorEx = FailAllocator;
    ASSERT_HR(S_OK, Make({640, 360, 30.0}, &g_failing));
    EXPECT_HR(E_OUTOFMEMORY, Start(0));
    EXPECT_TRUE(QueuedEventTypes(m_source.Get()).empty());
    DWORD characteristics = 0;
    EXPECT_HR(S_OK, m_source->GetCharacteristics(&characteristics))
        << "still a source to shut down";
}

TEST_F(CameraSourceTest, RefusesAggregation) {
    CameraSourceSetup setup;
    setup.platform = &m_mf.Platform();
    HRESULT hr = S_OK;
    Token outer;
    EXPECT_EQ(CCameraSource::CreateInstance(&outer, &hr, std::move(setup)), nullptr);
    EXPECT_HR(CLASS_E_NOAGGREGATION, hr);
}

TEST_F(CameraSourceTest, TheModuleMakesTheSourceForItsClassAndUnloadsAfterIt) {
    UniqueModule module(LoadLibraryW(ModulePath().c_str()));
    ASSERT_TRUE(module);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(module.get(), "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_HR(S_OK, getClassObject(CLSID_QVCameraSource, IID_PPV_ARGS(&factory)));
        ComPtr<IMFMediaSourceEx> source;
        ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_PPV_ARGS(&source)));
        DWORD characteristics = 0;
        EXPECT_HR(S_OK, source->GetCharacteristics(&characteristics));
        EXPECT_EQ(characteristics, DWORD(MFMEDIASOURCE_IS_LIVE));
        ComPtr<IKsControl> control;
        EXPECT_HR(S_OK, source.As(&control));
        EXPECT_HR(S_FALSE, canUnloadNow()) << "a source lives";
        EXPECT_HR(S_OK, source->Shutdown());
    }
    EXPECT_HR(S_OK, canUnloadNow());
}

}  // namespace
