// The camera stream: requests in, one sample a slot out.
#include "mfsource/camera_stream.h"

#include <new>
#include <string>
#include <utility>

#include "QVScreenCapture.h"
#include "log/log.h"
#include "mfsource/camera_media_type.h"
#include "mfsource/mf_declarations.h"

using Microsoft::WRL::ComPtr;

namespace {
HRESULT QueueTimeEvent(IMFMediaEventQueue* queue, MediaEventType type, MFTIME time) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = time;
    return queue->QueueEventParamVar(type, GUID_NULL, S_OK, &value);
}

void LogFailure(const wchar_t* what, HRESULT hr) {
    if (!IsLogLevelEnabled(QV_LOG_FAILURE)) return;
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    Log(std::wstring(L"CCameraStream: ") + what + L" failed, " + code, QV_LOG_FAILURE);
}
}  // namespace

CCameraStream::CCameraStream(const MfPlatform* platform, std::shared_ptr<FrameFeed> feed,
                             const CameraFormat& initial)
    : CUnknown("CCameraStream", nullptr),
      m_platform(platform),
      m_clock(platform),
      m_pacer(&RealTimerApi(), &m_clock),
      m_format(initial),
      m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_endTaken(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_feed(std::move(feed)) {}

CCameraStream::~CCameraStream() {
    // A source that was never shut down: its stream still ends its thread.
    CAutoLock control(&m_controlLock);
    EndDelivery();
}

HRESULT CCameraStream::Create(const MfPlatform* platform, IMFStreamDescriptor* descriptor,
                              IMFAttributes* attributes, std::shared_ptr<FrameFeed> feed,
                              const CameraFormat& initial, ComPtr<CCameraStream>* stream) {
    ComPtr<CCameraStream> made;
    *made.GetAddressOf() = new (std::nothrow) CCameraStream(platform, std::move(feed), initial);
    if (!made) return E_OUTOFMEMORY;
    made->NonDelegatingAddRef();
    if (!made->m_wake || !made->m_endTaken) return E_OUTOFMEMORY;
    const HRESULT hr = platform->createEventQueue(&made->m_queue);
    if (FAILED(hr)) return hr;
    if (!made->m_queue) return E_UNEXPECTED;
    made->m_descriptor = descriptor;
    made->m_attributes = attributes;
    *stream = std::move(made);
    return S_OK;
}

STDMETHODIMP CCameraStream::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (riid == __uuidof(IMFMediaStream2) || riid == __uuidof(IMFMediaStream) ||
        riid == __uuidof(IMFMediaEventGenerator)) {
        return GetInterface(static_cast<IMFMediaStream2*>(this), out);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, out);
}

STDMETHODIMP CCameraStream::GetEvent(DWORD flags, IMFMediaEvent** event) {
    ComPtr<IMFMediaEventQueue> queue;
    {
        CAutoLock lock(&m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
        queue = m_queue;
    }
    // It may wait for an event: never under the lock.
    const bool waits = !(flags & MF_EVENT_FLAG_NO_WAIT);
    if (waits) ++m_listeners;
    const HRESULT hr = queue->GetEvent(flags, event);
    if (waits) --m_listeners;
    if (SUCCEEDED(hr)) NoteTaken(*event);
    // A client that waits on GetEvent has nothing more to do with the end.
    if (m_endSeen.exchange(false)) SetEvent(m_endTaken.get());
    return hr;
}

STDMETHODIMP CCameraStream::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    // A client that took the end and asks for more has handled the end.
    if (m_endSeen.exchange(false)) SetEvent(m_endTaken.get());
    const HRESULT hr = m_queue->BeginGetEvent(callback, state);
    if (SUCCEEDED(hr)) ++m_listeners;
    return hr;
}

STDMETHODIMP CCameraStream::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    ComPtr<IMFMediaEventQueue> queue;
    {
        CAutoLock lock(&m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
        queue = m_queue;
    }
    const HRESULT hr = queue->EndGetEvent(result, event);
    --m_listeners;
    if (SUCCEEDED(hr)) NoteTaken(*event);
    return hr;
}

void CCameraStream::NoteTaken(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    if (event && SUCCEEDED(event->GetType(&type)) && type == MEEndOfStream) {
        m_endSeen = true;
    }
}

STDMETHODIMP CCameraStream::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                       const PROPVARIANT* value) {
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    return m_queue->QueueEventParamVar(type, extendedType, status, value);
}

STDMETHODIMP CCameraStream::GetMediaSource(IMFMediaSource** source) {
    if (!source) return E_POINTER;
    *source = nullptr;
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    return m_source.CopyTo(source);
}

STDMETHODIMP CCameraStream::GetStreamDescriptor(IMFStreamDescriptor** descriptor) {
    if (!descriptor) return E_POINTER;
    *descriptor = nullptr;
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    return m_descriptor.CopyTo(descriptor);
}

STDMETHODIMP CCameraStream::RequestSample(IUnknown* token) {
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    if (m_state != MF_STREAM_STATE_RUNNING) return MF_E_MEDIA_SOURCE_WRONGSTATE;
    m_requests.emplace_back(token);
    SetEvent(m_wake.get());
    return S_OK;
}

STDMETHODIMP CCameraStream::SetStreamState(MF_STREAM_STATE state) {
    CAutoLock control(&m_controlLock);
    CameraFormat format;
    {
        CAutoLock lock(&m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
        if (state == m_state) return S_OK;
        format = m_format;
    }
    switch (state) {
        case MF_STREAM_STATE_RUNNING: return BeginDelivery(format);
        case MF_STREAM_STATE_STOPPED: EndDelivery(); return S_OK;
        default: return MF_E_INVALID_STATE_TRANSITION;
    }
}

STDMETHODIMP CCameraStream::GetStreamState(MF_STREAM_STATE* state) {
    if (!state) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    *state = m_state;
    return S_OK;
}

void CCameraStream::Attach(IMFMediaSource* source) {
    CAutoLock lock(&m_lock);
    if (!m_shutdown) m_source = source;
}

HRESULT CCameraStream::Start(const CameraFormat& format) {
    CAutoLock control(&m_controlLock);
    {
        CAutoLock lock(&m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
    }
    EndDelivery();
    return BeginDelivery(format);
}

HRESULT CCameraStream::Started(MFTIME startTime) {
    CAutoLock lock(&m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    return QueueTimeEvent(m_queue.Get(), MEStreamStarted, startTime);
}

HRESULT CCameraStream::Stop(bool queueStopped) {
    CAutoLock control(&m_controlLock);
    {
        CAutoLock lock(&m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
    }
    EndDelivery();
    if (!queueStopped) return S_OK;
    CAutoLock lock(&m_lock);
    return m_queue->QueueEventParamVar(MEStreamStopped, GUID_NULL, S_OK, nullptr);
}

void CCameraStream::Shutdown() {
    CAutoLock control(&m_controlLock);
    ComPtr<IMFMediaEventQueue> queue;
    bool waiting = false;
    {
        CAutoLock lock(&m_lock);
        if (m_shutdown) return;
        waiting = !m_requests.empty();
        queue = m_queue;
    }
    EndDelivery();
    // Requests left unanswered end with the stream: a client blocked in a read
    // would otherwise wait for ever (Wine's source reader wakes on nothing else,
    // and only if it takes the event before the queue goes). A camera never ends
    // its stream while it runs.
    if (waiting) {
        ResetEvent(m_endTaken.get());
        m_endSeen = false;
        // Only a client waiting for an event now takes the end before the queue goes.
        if (SUCCEEDED(queue->QueueEventParamVar(MEEndOfStream, GUID_NULL, S_OK, nullptr)) &&
            m_listeners.load() > 0) {
            WaitForSingleObject(m_endTaken.get(), kEndGraceMs);
        }
    }
    ComPtr<IMFMediaSource> source;
    {
        CAutoLock lock(&m_lock);
        m_shutdown = true;
        source = std::move(m_source);
        m_descriptor.Reset();
    }
    queue->Shutdown();
    m_feed.reset();
}

LONGLONG CCameraStream::Delivered() const {
    CAutoLock lock(&m_lock);
    return m_delivered;
}

LONGLONG CCameraStream::SkippedEmpty() const {
    CAutoLock lock(&m_lock);
    return m_skippedEmpty;
}

HRESULT CCameraStream::BeginDelivery(const CameraFormat& format) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = BuildCameraMediaType(*m_platform, format, &type);
    if (FAILED(hr)) return hr;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    hr = m_platform->createVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator));
    if (FAILED(hr)) return hr;
    if (!allocator) return E_UNEXPECTED;
    hr = allocator->InitializeSampleAllocatorEx(kInitialSamples, kMaxSamples, nullptr, type.Get());
    if (FAILED(hr)) return hr;
    m_allocator = std::move(allocator);
    m_composer.SetFormat(format);
    m_pacer.Restart(format.FrameTime());
    m_pacer.SetOnStreamGrid(true);
    m_pacer.ClearInterrupt();
    bool made = false;
    UINT id = 0;
    // Without a timer the pacer paces by its waits' time-outs alone.
    if (FAILED(m_pacer.EnsureTimer(&made, &id)) || id == 0) LogFailure(L"timeSetEvent", E_FAIL);
    {
        CAutoLock lock(&m_lock);
        m_format = format;
        m_state = MF_STREAM_STATE_RUNNING;
        m_stopping = false;
        ++m_run;
    }
    m_thread.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
    if (m_thread) return S_OK;
    hr = HRESULT_FROM_WIN32(GetLastError());
    {
        CAutoLock lock(&m_lock);
        m_state = MF_STREAM_STATE_STOPPED;
    }
    m_pacer.StopTimer();
    m_allocator.Reset();
    return FAILED(hr) ? hr : E_FAIL;
}

bool CCameraStream::EndDelivery() {
    std::deque<ComPtr<IUnknown>> dropped;  // released after the lock: tokens are the client's
    {
        CAutoLock lock(&m_lock);
        m_state = MF_STREAM_STATE_STOPPED;
        dropped.swap(m_requests);
        if (!m_thread) return false;
        m_stopping = true;
    }
    SetEvent(m_wake.get());
    m_pacer.Interrupt();
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
    m_pacer.StopTimer();
    m_pacer.ClearInterrupt();
    m_allocator->UninitializeSampleAllocator();
    m_allocator.Reset();
    CAutoLock lock(&m_lock);
    m_stopping = false;
    return true;
}

DWORD WINAPI CCameraStream::ThreadProc(void* self) {
    static_cast<CCameraStream*>(self)->Deliver();
    return 0;
}

void CCameraStream::Deliver() {
    for (;;) {
        LONGLONG run;
        bool pending;
        {
            CAutoLock lock(&m_lock);
            if (m_stopping) return;
            run = m_run;
            pending = !m_requests.empty();
        }
        if (!pending) {
            WaitForSingleObject(m_wake.get(), INFINITE);
            continue;
        }
        if (!m_pacer.WaitForNextSlot()) continue;  // interrupted: the loop looks again
        const FrameSlot slot = m_pacer.BeginFrame();
        // Slots are on the clock's grid: a start soon after a stop falls in the slot
        // the last run ended in, and a stamp never comes twice.
        if (slot.start <= m_lastStamp) {
            m_pacer.FinishFrame();
            continue;
        }
        m_lastStamp = slot.start;
        const HRESULT hr = DeliverFrame(slot, run);
        m_pacer.FinishFrame();
        if (SUCCEEDED(hr)) continue;
        // The client hears of it, and the stream delivers nothing more until it is
        // started again.
        LogFailure(L"a frame", hr);
        CAutoLock lock(&m_lock);
        if (!m_stopping && run == m_run) {
            m_queue->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
        }
        return;
    }
}

HRESULT CCameraStream::DeliverFrame(const FrameSlot& slot, LONGLONG run) {
    ComPtr<IMFSample> sample;
    HRESULT hr = m_allocator->AllocateSample(&sample);
    if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
        CAutoLock lock(&m_lock);
        ++m_skippedEmpty;
        return S_FALSE;
    }
    if (FAILED(hr)) return hr;
    if (!sample) return E_UNEXPECTED;
    // The allocator hands samples back with the attributes of their last use: a
    // request without a token must not carry an earlier one's.
    sample->DeleteItem(MFSampleExtension_Token);
    hr = FillSample(sample.Get());
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(slot.start);
    if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(slot.stop - slot.start);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> token;  // released after the lock
    CAutoLock lock(&m_lock);
    if (m_stopping || run != m_run || m_requests.empty()) return S_OK;
    token = std::move(m_requests.front());
    m_requests.pop_front();
    if (token) hr = sample->SetUnknown(MFSampleExtension_Token, token.Get());
    if (SUCCEEDED(hr))
        hr = m_queue->QueueEventParamUnk(MEMediaSample, GUID_NULL, S_OK, sample.Get());
    if (SUCCEEDED(hr)) ++m_delivered;
    return hr;
}

HRESULT CCameraStream::FillSample(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr)) return hr;
    if (!buffer) return E_UNEXPECTED;
    FeedState state = FeedState::kNoWriter;
    if (m_feed) {
        hr = m_feed->ReadNewest(&m_frame, &state);
        // A feed that cannot be read is no writer: the camera waits for one.
        if (FAILED(hr)) state = FeedState::kNoWriter;
    }
    const CameraFormat& format = m_composer.Format();
    auto compose = [&](const LockedFrame& into) {
        if (state == FeedState::kFrame && SUCCEEDED(m_composer.Compose(m_frame, into))) return S_OK;
        return m_composer.ComposeWaiting(into);
    };
    ComPtr<IMF2DBuffer2> buffer2d;
    if (SUCCEEDED(buffer.As(&buffer2d))) {
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        BYTE* start = nullptr;
        DWORD bytes = 0;
        hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &bytes);
        if (FAILED(hr)) return hr;
        hr = compose({scanline0, pitch, start, bytes});
        buffer2d->Unlock2D();
        DWORD contiguous = 0;
        if (SUCCEEDED(hr)) hr = buffer2d->GetContiguousLength(&contiguous);
        if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(contiguous);
        return hr;
    }
    BYTE* data = nullptr;
    DWORD capacity = 0;
    hr = buffer->Lock(&data, &capacity, nullptr);
    if (FAILED(hr)) return hr;
    hr = compose({data, CameraDefaultStride(format), data, capacity});
    buffer->Unlock();
    if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(CameraFrameBytes(format));
    return hr;
}
