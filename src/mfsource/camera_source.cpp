// The camera's media source: descriptors, the state machine and its events.
#include "mfsource/camera_source.h"

#include <new>
#include <utility>

#include "mfsource/camera_media_type.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr DWORD kStreamId = 0;
constexpr double kUnitsPerSecond = 10000000.0;

HRESULT SetDeviceStreamAttributes(IMFAttributes* attributes) {
    HRESULT hr =
        attributes->SetGUID(mfdecl::MF_DEVICESTREAM_STREAM_CATEGORY, mfdecl::PINNAME_VIDEO_CAPTURE);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(mfdecl::MF_DEVICESTREAM_STREAM_ID, kStreamId);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(mfdecl::MF_DEVICESTREAM_FRAMESERVER_SHARED, 1);
    if (SUCCEEDED(hr)) {
        hr = attributes->SetUINT32(mfdecl::MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES,
                                   mfdecl::MFFrameSourceTypes_Color);
    }
    return hr;
}

// A writer publishing at creation leads the menu with its own size and rate.
CameraPreference PreferenceOf(FrameFeed* feed, const CameraPreference& fallback) {
    if (!feed) return fallback;
    FeedFrame frame;
    FeedState state = FeedState::kNoWriter;
    if (FAILED(feed->ReadNewest(&frame, &state)) || state != FeedState::kFrame) return fallback;
    CameraPreference preference = fallback;
    preference.width = frame.format.width;
    preference.height = frame.format.height;
    if (frame.format.frameTime > 0) {
        preference.rate = kUnitsPerSecond / double(frame.format.frameTime);
    }
    return preference;
}
}  // namespace

CCameraSource::CCameraSource(const MfPlatform* platform)
    : CUnknown("CCameraSource", nullptr), m_platform(platform) {}

CCameraSource::~CCameraSource() {
    // A client that never called Shutdown: the stream's thread ends all the same.
    if (m_stream) m_stream->Shutdown();
    if (m_queue) m_queue->Shutdown();
    if (m_mfStarted) m_platform->shutdown();
}

CUnknown* CCameraSource::CreateInstance(IUnknown* outer, HRESULT* result, CameraSourceSetup setup) {
    if (outer) {
        *result = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    if (!setup.platform) {
        *result = E_POINTER;
        return nullptr;
    }
    CCameraSource* source = new (std::nothrow) CCameraSource(setup.platform);
    if (!source) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    // Held while it is built, so that a failure destroys it.
    source->NonDelegatingAddRef();
    *result = source->Initialize(std::move(setup));
    if (FAILED(*result)) {
        source->NonDelegatingRelease();
        return nullptr;
    }
    // Handed back with no reference taken, as the factory expects.
    source->m_cRef.fetch_sub(1);
    return source;
}

HRESULT CCameraSource::Initialize(CameraSourceSetup setup) {
    HRESULT hr = m_platform->startup(MF_VERSION, MFSTARTUP_LITE);
    if (FAILED(hr)) return hr;
    m_mfStarted = true;
    m_menu = CameraMenu(PreferenceOf(setup.feed.get(), setup.preference));
    if (m_menu.empty()) return E_UNEXPECTED;
    hr = m_platform->createEventQueue(&m_queue);
    if (SUCCEEDED(hr) && !m_queue) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = m_platform->createAttributes(&m_attributes, 4);
    if (SUCCEEDED(hr) && !m_attributes) hr = E_UNEXPECTED;
    ComPtr<IMFAttributes> streamAttributes;
    if (SUCCEEDED(hr)) hr = m_platform->createAttributes(&streamAttributes, 4);
    if (SUCCEEDED(hr) && !streamAttributes) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = SetDeviceStreamAttributes(streamAttributes.Get());
    if (SUCCEEDED(hr)) hr = BuildDescriptor(streamAttributes.Get());
    if (FAILED(hr)) return hr;
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> streamDescriptor;
    hr = m_descriptor->GetStreamDescriptorByIndex(0, &selected, &streamDescriptor);
    if (FAILED(hr)) return hr;
    m_feed = std::move(setup.feed);
    return CCameraStream::Create(m_platform, streamDescriptor.Get(), streamAttributes.Get(), m_feed,
                                 m_menu.front(), &m_stream);
}

HRESULT CCameraSource::BuildDescriptor(IMFAttributes* streamAttributes) {
    m_types.resize(m_menu.size());
    std::vector<IMFMediaType*> types(m_menu.size());
    for (size_t i = 0; i < m_menu.size(); ++i) {
        const HRESULT hr = BuildCameraMediaType(*m_platform, m_menu[i], &m_types[i]);
        if (FAILED(hr)) return hr;
        types[i] = m_types[i].Get();
    }
    ComPtr<IMFStreamDescriptor> stream;
    HRESULT hr =
        m_platform->createStreamDescriptor(kStreamId, DWORD(types.size()), types.data(), &stream);
    if (FAILED(hr)) return hr;
    if (!stream) return E_UNEXPECTED;
    ComPtr<IMFMediaTypeHandler> handler;
    hr = stream->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(types.front());
    if (SUCCEEDED(hr)) hr = streamAttributes->CopyAllItems(stream.Get());
    if (FAILED(hr)) return hr;
    IMFStreamDescriptor* streams[] = {stream.Get()};
    hr = m_platform->createPresentationDescriptor(1, streams, &m_descriptor);
    if (SUCCEEDED(hr) && !m_descriptor) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = m_descriptor->SelectStream(0);
    return hr;
}

STDMETHODIMP CCameraSource::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == __uuidof(IMFMediaSourceEx) || riid == __uuidof(IMFMediaSource) ||
        riid == __uuidof(IMFMediaEventGenerator)) {
        return GetInterface(static_cast<IMFMediaSourceEx*>(this), out);
    }
    if (riid == __uuidof(IMFGetService))
        return GetInterface(static_cast<IMFGetService*>(this), out);
    if (riid == __uuidof(IKsControl)) return GetInterface(static_cast<IKsControl*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

STDMETHODIMP CCameraSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
    {
        CAutoLock lock(&m_lock);
        if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    }
    // It may wait for an event: never under the lock. The queue is set once.
    return m_queue->GetEvent(flags, event);
}

STDMETHODIMP CCameraSource::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return m_queue->BeginGetEvent(callback, state);
}

STDMETHODIMP CCameraSource::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return m_queue->EndGetEvent(result, event);
}

STDMETHODIMP CCameraSource::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                       const PROPVARIANT* value) {
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return m_queue->QueueEventParamVar(type, extendedType, status, value);
}

STDMETHODIMP CCameraSource::GetCharacteristics(DWORD* characteristics) {
    if (!characteristics) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    *characteristics = MFMEDIASOURCE_IS_LIVE;
    return S_OK;
}

STDMETHODIMP CCameraSource::CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    *descriptor = nullptr;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return m_descriptor->Clone(descriptor);
}

HRESULT CCameraSource::ReadSelection(IMFPresentationDescriptor* descriptor, bool* selected,
                                     CameraFormat* format, DWORD* typeIndex) const {
    DWORD count = 0;
    HRESULT hr = descriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr)) return hr;
    if (count != 1) return MF_E_INVALIDREQUEST;
    BOOL isSelected = FALSE;
    ComPtr<IMFStreamDescriptor> stream;
    hr = descriptor->GetStreamDescriptorByIndex(0, &isSelected, &stream);
    if (FAILED(hr)) return hr;
    if (!stream) return E_POINTER;
    DWORD id = 0;
    hr = stream->GetStreamIdentifier(&id);
    if (FAILED(hr)) return hr;
    if (id != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    ComPtr<IMFMediaTypeHandler> handler;
    hr = stream->GetMediaTypeHandler(&handler);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaType> type;
    hr = handler->GetCurrentMediaType(&type);
    if (FAILED(hr)) return MF_E_INVALIDMEDIATYPE;
    hr = MatchCameraMediaType(type.Get(), m_menu, format);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < m_menu.size(); ++i) {
        if (SameCameraFormat(m_menu[i], *format)) *typeIndex = i;
    }
    *selected = isSelected != FALSE;
    return S_OK;
}

STDMETHODIMP CCameraSource::Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                  const PROPVARIANT* startPosition) {
    if (!descriptor || !startPosition) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    if (timeFormat && !IsEqualGUID(*timeFormat, GUID_NULL)) return MF_E_UNSUPPORTED_TIME_FORMAT;
    // A live source starts now: a position is accepted and has no meaning.
    if (startPosition->vt != VT_EMPTY && startPosition->vt != VT_I8) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    // The Frame Server's sources neither seek nor restart: stop first.
    if (m_state == State::kStarted) return MF_E_INVALID_STATE_TRANSITION;
    bool selected = false;
    CameraFormat format;
    DWORD typeIndex = 0;
    HRESULT hr = ReadSelection(descriptor, &selected, &format, &typeIndex);
    if (FAILED(hr)) return hr;

    ComPtr<IMFStreamDescriptor> ours;
    BOOL wasSelected = FALSE;
    ComPtr<IMFMediaTypeHandler> handler;
    hr = m_descriptor->GetStreamDescriptorByIndex(0, &wasSelected, &ours);
    if (SUCCEEDED(hr)) hr = ours->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->SetCurrentMediaType(m_types[typeIndex].Get());
    if (SUCCEEDED(hr))
        hr = selected ? m_descriptor->SelectStream(0) : m_descriptor->DeselectStream(0);
    if (FAILED(hr)) return hr;
    if (selected) {
        hr = m_stream->Start(format);
        if (FAILED(hr)) return hr;
    } else {
        m_stream->Stop(false);
    }

    // The order the Frame Server's custom sources follow: the source's start, then
    // the stream handed out (new, or again), then the stream's own start.
    const MFTIME now = m_platform->getSystemTime();
    PROPVARIANT time;
    PropVariantInit(&time);
    time.vt = VT_I8;
    time.hVal.QuadPart = now;
    m_state = State::kStarted;
    m_streamActive = selected;
    hr = m_queue->QueueEventParamVar(MESourceStarted, GUID_NULL, S_OK, &time);
    if (FAILED(hr) || !selected) return hr;
    m_stream->Attach(this);
    const MediaEventType handedOut = m_streamAnnounced ? MEUpdatedStream : MENewStream;
    ComPtr<IUnknown> stream;
    hr = m_stream->NonDelegatingQueryInterface(IID_IUnknown, &stream);
    if (SUCCEEDED(hr)) hr = m_queue->QueueEventParamUnk(handedOut, GUID_NULL, S_OK, stream.Get());
    if (FAILED(hr)) return hr;
    m_streamAnnounced = true;
    return m_stream->Started(now);
}

STDMETHODIMP CCameraSource::Stop() {
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    const bool streamWasActive = m_streamActive;
    HRESULT hr = m_stream->Stop(false);
    if (FAILED(hr)) return hr;
    m_state = State::kStopped;
    m_streamActive = false;
    hr = m_queue->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    if (FAILED(hr) || !streamWasActive) return hr;
    return m_stream->QueueEvent(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

STDMETHODIMP CCameraSource::Pause() {
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return MF_E_INVALID_STATE_TRANSITION;
}

STDMETHODIMP CCameraSource::Shutdown() {
    ComPtr<CCameraStream> stream;
    ComPtr<IUnknown> manager;
    std::shared_ptr<FrameFeed> feed;
    {
        CAutoLock lock(&m_lock);
        if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
        m_state = State::kShutdown;
        m_streamActive = false;
        stream = std::move(m_stream);
        manager = std::move(m_d3dManager);
        feed = std::move(m_feed);
        stream->Shutdown();
        m_queue->Shutdown();
    }
    // Released after the lock: the stream's last reference may go with it.
    return S_OK;
}

STDMETHODIMP CCameraSource::GetSourceAttributes(IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return m_attributes.CopyTo(attributes);
}

STDMETHODIMP CCameraSource::GetStreamAttributes(DWORD streamId, IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    if (streamId != kStreamId) return MF_E_INVALIDSTREAMNUMBER;
    IMFAttributes* stream = m_stream->Attributes();
    stream->AddRef();
    *attributes = stream;
    return S_OK;
}

STDMETHODIMP CCameraSource::SetD3DManager(IUnknown* manager) {
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    // Kept for the pipeline's sake; frames are composed on the CPU into system
    // memory, which the pipeline uploads where it needs textures.
    m_d3dManager = manager;
    return S_OK;
}

STDMETHODIMP CCameraSource::GetService(REFGUID, REFIID, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return MF_E_UNSUPPORTED_SERVICE;
}

STDMETHODIMP CCameraSource::KsProperty(PKSPROPERTY property, ULONG propertyLength, void* data,
                                       ULONG dataLength, ULONG* returned) {
    if (returned) *returned = 0;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (!m_feed) return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    return m_feed->SetProperty(*property, data, data ? dataLength : 0);
}

STDMETHODIMP CCameraSource::KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG* returned) {
    if (returned) *returned = 0;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

STDMETHODIMP CCameraSource::KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG* returned) {
    if (returned) *returned = 0;
    CAutoLock lock(&m_lock);
    if (m_state == State::kShutdown) return MF_E_SHUTDOWN;
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

ComPtr<CCameraStream> CCameraSource::Stream() const {
    CAutoLock lock(&m_lock);
    return m_stream;
}
