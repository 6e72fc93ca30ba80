// The capture device's pin: negotiation over the device's format values, the
// clients' interfaces, and delivery paced by the filter room's FramePacer on the
// graph's stream time. A grab thread of the pin's own grabs and stamps each frame
// while the streaming thread delivers the one before (a client's copy of a 1080p
// frame takes as long as a third of a 60 fps slot). Neither takes the filter state
// lock: the grab thread takes m_captureLock and the pacer's leaves, the streaming
// thread only the handoff's.
#include "device/device_stream.h"

#include <cstring>
#include <new>
#include <utility>

#include "device/capture_device.h"
#include "device/device_identity.h"
#include "device/device_region.h"
#include "filter/frame_pacer.h"

namespace {

const char kPinObjectName[] = "QVScreenCapture Desktop pin";
// Buffers in flight: enough that a consumer holding one or two frames does not
// stall the grab, few enough that nothing queues up.
constexpr long kBufferCount = 3;
// While the filter is paused the thread looks again this often.
constexpr DWORD kPausedPollMs = 20;
constexpr int kCapabilityCount = 5;  // one record per pixel format
// DeliverFrame's answer when downstream took no more samples (refused, flushing
// or stopping): the loop ends, as downstream chose.
constexpr HRESULT kDownstreamStopped = VFW_S_NO_MORE_ITEMS;
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "ffmpeg walks 128-byte records");

VideoFormat InitialFormat(const DeviceCapture& capture) {
    VideoFormat f;
    f.width = capture.width;
    f.height = capture.height;
    f.frameTime = capture.frameTime;
    f.planes = 1;
    // An odd size in a YUV layout is delivered one pixel smaller (scaled).
    return DeviceFormatIn(f, DeviceSubtypeOf(capture.pixelFormat));
}

}  // namespace

CDeviceStream::CDeviceStream(HRESULT* result, CCaptureDevice* filter,
                             const GrabberContext& grabbers, const DeviceCapture& capture)
    : CSourceStream(kPinObjectName, result, filter, kDevicePinName),
      m_device(filter),
      m_grabbers(grabbers),
      m_capture(capture),
      m_defaultFrameTime(capture.frameTime),
      m_format(InitialFormat(capture)),
      m_pacer(&RealTimerApi(), &m_streamClock) {
    // A live source: each frame is stamped with its slot on the stream, k frame
    // times from stream time 0.
    m_pacer.SetOnStreamGrid(true);
    m_wakeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_wakeEvent) {
        if (result) *result = E_OUTOFMEMORY;
        return;
    }
    const HRESULT hr = Configure(m_format);
    if (FAILED(hr) && result) *result = hr;
}

CDeviceStream::~CDeviceStream() {
    CAutoLock lock(&m_captureLock);
    m_grabber.reset();
}

STDMETHODIMP CDeviceStream::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig*>(this), out);
    if (IsEqualIID(riid, IID_IKsPropertySet))
        return GetInterface(static_cast<IKsPropertySet*>(this), out);
    return CSourceStream::NonDelegatingQueryInterface(riid, out);
}

HRESULT CDeviceStream::Configure(const VideoFormat& format) {
    const LONG bytes = DeviceFrameBytes(format);
    if (bytes == 0) return VFW_E_TYPE_NOT_ACCEPTED;
    const LONG rows = format.height < 0 ? -format.height : format.height;

    // The region is chosen anew each frame: a monitor follows its resolution, a
    // followed region the pointer; the frame keeps the negotiated size.
    std::unique_ptr<RegionSource> source = MakeDeviceRegion(m_capture, m_grabbers.input);
    if (!source) return E_OUTOFMEMORY;
    const RegionGrabberOptions options =
        DeviceGrabberOptions(m_capture, format.subtype, format.width, rows, format.BottomUp());
    std::unique_ptr<RegionGrabber> grabber(
        new (std::nothrow) RegionGrabber(m_grabbers, options, std::move(source)));
    if (!grabber) return E_OUTOFMEMORY;

    CAutoLock lock(&m_captureLock);
    // The old grabber gives back its monitors before the new one selects.
    m_grabber.reset();
    m_grabber = std::move(grabber);
    m_frameBytes = bytes;
    m_format = format;
    return S_OK;
}

void CDeviceStream::SetOverlay(bool cursor, bool clicks) {
    m_capture.cursor = cursor;
    m_capture.clicks = clicks;
    m_pendingCapture.cursor = cursor;
    m_pendingCapture.clicks = clicks;
    CAutoLock lock(&m_captureLock);
    if (!m_grabber) return;
    m_grabber->SetOverlay(cursor, clicks);
}

DeviceCapture CDeviceStream::ActiveCapture() const {
    DeviceCapture active = m_capture;
    active.width = m_format.width;
    active.height = m_format.height < 0 ? -m_format.height : m_format.height;
    active.frameTime = m_format.frameTime;
    DevicePixelFormatOf(m_format.subtype, &active.pixelFormat);
    return active;
}

bool CDeviceStream::ChosenFormat(VideoFormat* format) const {
    if (!m_formatSet) return false;
    *format = m_format;
    return true;
}

// Negotiation
// ------------------------------------------------------------------

HRESULT CDeviceStream::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (position < 0) return E_INVALIDARG;
    return DeviceMenu(m_format).Build(position, type);
}

HRESULT CDeviceStream::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    VideoFormat format;
    // No lock: the default frame time only fills in a type that names none.
    return ParseDeviceMediaType(type, m_defaultFrameTime.load(), &format);
}

HRESULT CDeviceStream::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    VideoFormat format;
    HRESULT hr = ParseDeviceMediaType(type, m_format.frameTime, &format);
    if (FAILED(hr)) return hr;
    hr = Configure(format);
    if (FAILED(hr)) return hr;
    // The connection's type as the device describes it, with its own sizes.
    CMediaType own;
    hr = BuildDeviceMediaType(format, &own);
    if (FAILED(hr)) return hr;
    return CSourceStream::SetMediaType(&own);
}

HRESULT CDeviceStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    if (!alloc || !request) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    LONG bytes = 0;
    const HRESULT sized = BufferBytesFor(m_format, &bytes);
    if (FAILED(sized)) return sized;
    request->cBuffers = request->cBuffers > kBufferCount ? request->cBuffers : kBufferCount;
    request->cbBuffer = bytes;
    if (request->cbAlign < 1) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES granted = {};
    const HRESULT hr = alloc->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    return granted.cbBuffer < bytes || granted.cBuffers < 1 ? E_FAIL : S_OK;
}

// IAMStreamConfig
// ----------------------------------------------------------------

STDMETHODIMP CDeviceStream::SetFormat(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // One call at a time: each sees the format the one before left.
    CAutoLock serial(&m_reconnectLock);
    VideoFormat format;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        HRESULT hr = ParseDeviceMediaType(type, m_format.frameTime, &format);
        if (FAILED(hr)) return hr;
        // An owed connection first: the new format is for it, not for a pin the
        // client left unconnected.
        if (FAILED(MakeOwedConnection())) return VFW_E_WRONG_STATE;
        if (IsConnected()) {
            if (SameDelivery(format, m_format)) return S_OK;
        } else {
            hr = Configure(format);
            if (FAILED(hr)) return hr;
            m_formatSet = true;
            m_device->MarkDirty();
            // Open enumerators of the offered types must notice the new first type.
            IncrementTypeVersion();
            return S_OK;
        }
    }
    return ReconnectWith(format);
}

HRESULT CDeviceStream::ReconnectWith(const VideoFormat& format) {
    Microsoft::WRL::ComPtr<IPin> peer;
    Microsoft::WRL::ComPtr<IFilterGraph> graph;
    CMediaType wanted, previousType;
    VideoFormat previous;
    bool previousSet = false;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        // A paused or running graph keeps its connections.
        if (!IsStopped()) return VFW_E_WRONG_STATE;
        if (!IsConnected()) return VFW_E_NOT_CONNECTED;
        graph = m_pFilter->GetFilterGraph();
        if (!graph) return VFW_E_NOT_IN_GRAPH;
        HRESULT hr = BuildDeviceMediaType(format, &wanted);
        if (SUCCEEDED(hr)) hr = BuildDeviceMediaType(m_format, &previousType);
        if (FAILED(hr)) return hr;
        peer = GetConnected();
        previous = m_format;
        previousSet = m_formatSet;
    }
    // No lock of ours from here: downstream calls back into the pin, and the
    // graph takes its own lock before the filter's.
    if (peer->QueryAccept(&wanted) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        m_reconnection = Reconnection();
        m_reconnection.peer = peer.Get();
        m_reconnection.thread = GetCurrentThreadId();
        m_reconnection.previous = &previousType;
    }
    // Not the graph's ReconnectEx: it disconnects and connects the pins in steps
    // of its own, between which the graph may pause downstream, which then
    // refuses the connection and leaves this pin unconnected. A graph whose
    // ConnectDirect holds its lock (as Windows' does) keeps every filter where it
    // is while the pin reconnects inside it; one that does not reach the pin, the
    // pin reconnects by itself.
    HRESULT hr = graph->ConnectDirect(static_cast<IPin*>(this), peer.Get(), &wanted);

    CAutoLock lock(m_pFilter->pStateLock());
    if (!m_reconnection.reached) hr = ReconnectTo(peer.Get(), &wanted);
    m_reconnection = Reconnection();
    // Whatever came of it, frames are of the type the pin is connected with.
    FollowConnection(previous);
    if (SUCCEEDED(hr)) {
        m_formatSet = true;
        m_device->MarkDirty();
    } else {
        m_formatSet = previousSet;
    }
    // Open enumerators of the offered types must notice the new first type.
    IncrementTypeVersion();
    return hr;
}

STDMETHODIMP CDeviceStream::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    CAutoLock lock(m_pFilter->pStateLock());
    if (receivePin && receivePin == m_reconnection.peer &&
        m_reconnection.thread == GetCurrentThreadId() && !m_reconnection.reached) {
        m_reconnection.reached = true;
        return ReconnectTo(receivePin, type);
    }
    const HRESULT hr = CSourceStream::Connect(receivePin, type);
    if (SUCCEEDED(hr)) DropOwedConnection();
    return hr;
}

STDMETHODIMP CDeviceStream::Disconnect() {
    CAutoLock lock(m_pFilter->pStateLock());
    const HRESULT hr = CSourceStream::Disconnect();
    if (SUCCEEDED(hr)) DropOwedConnection();
    return hr;
}

namespace {
// Downstream not stopped: the graph is leaving the stopped state.
HRESULT StateError(HRESULT hr) {
    return hr == VFW_E_NOT_STOPPED ? VFW_E_WRONG_STATE : hr;
}
}  // namespace

HRESULT CDeviceStream::ReconnectTo(IPin* peer, const AM_MEDIA_TYPE* wanted) {
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    if (GetConnected() != peer) return VFW_E_NOT_CONNECTED;
    // Downstream's end first: when it does not let go, nothing has changed.
    const HRESULT released = peer->Disconnect();
    if (FAILED(released)) return StateError(released);
    HRESULT hr = CSourceStream::Disconnect();
    if (SUCCEEDED(hr)) hr = CSourceStream::Connect(peer, wanted);
    if (SUCCEEDED(hr)) return hr;
    // Back to the connection before, or why it cannot be had is the answer.
    CSourceStream::Disconnect();
    const HRESULT back = CSourceStream::Connect(peer, m_reconnection.previous);
    if (SUCCEEDED(back)) return StateError(hr);
    m_owedPeer = peer;
    if (FAILED(m_owedType.Set(*m_reconnection.previous))) m_owedPeer.Reset();
    return StateError(back);
}

namespace {
// Whether the filter of a pin says it is stopped; it is asked without a time-out.
bool FilterOfPinStopped(IPin* pin) {
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter) return false;
    Microsoft::WRL::ComPtr<IBaseFilter> filter;
    filter.Attach(info.pFilter);
    FILTER_STATE state = State_Running;
    const HRESULT hr = filter->GetState(0, &state);
    return SUCCEEDED(hr) && state == State_Stopped;
}
}  // namespace

HRESULT CDeviceStream::MakeOwedConnection() {
    if (!m_owedPeer) return S_OK;
    if (IsConnected()) {
        DropOwedConnection();
        return S_OK;
    }
    // Asked first: a connection downstream refuses would build a grabber for nothing.
    const Microsoft::WRL::ComPtr<IPin> peer = m_owedPeer;
    if (!IsStopped() || !FilterOfPinStopped(peer.Get())) return VFW_E_NOT_CONNECTED;
    // Copied: downstream may look at the connection while it connects, which
    // settles what is owed.
    CMediaType type;
    if (FAILED(type.Set(m_owedType))) return E_OUTOFMEMORY;
    if (FAILED(CSourceStream::Connect(peer.Get(), &type))) return VFW_E_NOT_CONNECTED;
    DropOwedConnection();
    IncrementTypeVersion();
    return S_OK;
}

STDMETHODIMP CDeviceStream::ConnectedTo(IPin** pin) {
    {
        CAutoLock lock(m_pFilter->pStateLock());
        MakeOwedConnection();
    }
    return CSourceStream::ConnectedTo(pin);
}

STDMETHODIMP CDeviceStream::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    {
        CAutoLock lock(m_pFilter->pStateLock());
        MakeOwedConnection();
    }
    return CSourceStream::ConnectionMediaType(type);
}

void CDeviceStream::DropOwedConnection() {
    m_owedPeer.Reset();
    m_owedType.ResetFormatBuffer();
}

void CDeviceStream::FollowConnection(const VideoFormat& unconnected) {
    VideoFormat connected = unconnected;
    if (IsConnected() && FAILED(ParseDeviceMediaType(&m_mt, m_format.frameTime, &connected)))
        return;
    if (!SameDelivery(connected, m_format)) Configure(connected);
}

STDMETHODIMP CDeviceStream::GetFormat(AM_MEDIA_TYPE** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    CAutoLock lock(m_pFilter->pStateLock());
    return NewFormatType(m_format, type);
}

HRESULT CDeviceStream::NewFormatType(const VideoFormat& format, AM_MEDIA_TYPE** type) {
    CMediaType built;
    HRESULT hr = BuildDeviceMediaType(format, &built);
    if (FAILED(hr)) return hr;
    *type = CreateMediaType(&built);
    return *type ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CDeviceStream::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = kCapabilityCount;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CDeviceStream::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
    if (!type || !caps) return E_POINTER;
    *type = nullptr;
    if (index < 0) return E_INVALIDARG;
    if (index >= kCapabilityCount) return S_FALSE;
    CAutoLock lock(m_pFilter->pStateLock());
    // The record's type: the current format in the record's pixel format.
    const VideoFormat format =
        DeviceFormatIn(m_format, DeviceSubtypes(m_capture.pixelFormat)[static_cast<size_t>(index)]);
    AM_MEDIA_TYPE* out = nullptr;
    const HRESULT hr = NewFormatType(format, &out);
    if (FAILED(hr)) return hr;
    // The caller's record may be any byte address.
    VIDEO_STREAM_CONFIG_CAPS record;
    FillStreamCaps(DeviceCapsMenu(&format.subtype), format, FORMAT_VideoInfo, &record);
    std::memcpy(caps, &record, sizeof(record));
    *type = out;
    return S_OK;
}

// IKsPropertySet
// -----------------------------------------------------------------

STDMETHODIMP CDeviceStream::Set(REFGUID set, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    return E_NOTIMPL;
}

STDMETHODIMP CDeviceStream::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataBytes,
                                DWORD* returned) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned) return E_POINTER;
    if (returned) *returned = sizeof(GUID);
    if (!data) return S_OK;  // a size query
    if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

STDMETHODIMP CDeviceStream::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// Settings given after creation
// ----------------------------------------------------------

void CDeviceStream::UseCapture(const DeviceCapture& capture) {
    if (IsConnected()) {
        // The pin keeps capturing with what it has until its next start.
        m_pendingCapture = capture;
        m_captureChanged = true;
        return;
    }
    m_capture = capture;
    m_defaultFrameTime = capture.frameTime;
    Configure(m_formatSet ? m_format : InitialFormat(capture));
    IncrementTypeVersion();
}

void CDeviceStream::TakePendingCapture() {
    m_captureChanged = false;
    m_capture = m_pendingCapture;
    m_defaultFrameTime = m_capture.frameTime;
}

HRESULT CDeviceStream::BreakConnect() {
    // Called under the state lock by Disconnect.
    const HRESULT hr = CSourceStream::BreakConnect();
    if (m_captureChanged) {
        TakePendingCapture();
        Configure(m_formatSet ? m_format : InitialFormat(m_capture));
        IncrementTypeVersion();
    }
    return hr;
}

HRESULT CDeviceStream::Active() {
    // Called by the filter under the state lock, while the pin is still stopped.
    if (m_captureChanged) {
        TakePendingCapture();
        const HRESULT hr = Configure(m_format);
        if (FAILED(hr)) return hr;
    }
    // A new stream: its slots from stream time 0. A run after a pause goes on on
    // the same grid, after the slots already given.
    m_pacer.Restart(m_format.frameTime);
    return CSourceStream::Active();
}

// Streaming
// ----------------------------------------------------------------------

HRESULT CDeviceStream::Run(REFERENCE_TIME start) {
    // Called by the filter under the state lock.
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    m_pFilter->GetSyncSource(clock.GetAddressOf());
    // After a pause the graph's start keeps stream time going on from where it
    // stopped, so the slots go on too.
    m_streamClock.Start(clock.Get(), start);
    m_pacer.ClearInterrupt();
    ++m_run;
    m_running = true;
    if (m_wakeEvent) SetEvent(m_wakeEvent.get());
    return CSourceStream::Run(start);
}

void CDeviceStream::Halt() {
    m_running = false;
    m_pacer.Interrupt();
    if (m_wakeEvent) SetEvent(m_wakeEvent.get());
    // The frame waiting would only be dropped: its buffer goes back now.
    m_handoff.Clear();
}

HRESULT CDeviceStream::Inactive() {
    Halt();
    const HRESULT hr = CSourceStream::Inactive();
    m_streamClock.Stop();
    return hr;
}

HRESULT CDeviceStream::OnThreadCreate() {
    // Without a timer the pacer still keeps the slots, by its waits' time-outs.
    bool made = false;
    UINT id = 0;
    m_pacer.EnsureTimer(&made, &id);
    m_discontinuity = true;
    m_delivered = 0;
    m_skipped = 0;
    // The handoff is empty here: Halt and the last run's StopGrabThread cleared it.
    const HRESULT hr = StartGrabThread();
    if (FAILED(hr)) m_pacer.StopTimer();
    return hr;
}

HRESULT CDeviceStream::OnThreadDestroy() {
    StopGrabThread();
    m_pacer.StopTimer();
    return S_OK;
}

HRESULT CDeviceStream::StartGrabThread() {
    if (!m_handoff.Valid() || !m_wakeEvent) return E_OUTOFMEMORY;
    m_grabStop = false;
    m_grabThread.reset(CreateThread(nullptr, 0, GrabThreadProc, this, 0, nullptr));
    return m_grabThread ? S_OK : E_OUTOFMEMORY;
}

void CDeviceStream::StopGrabThread() {
    if (!m_grabThread) return;
    // Every wait of the grab thread is bounded and ends on these: the pacer's
    // interrupt, the wake event, and GetBuffer on the allocator, which the pin
    // decommits before its streaming thread ends.
    m_grabStop = true;
    m_pacer.Interrupt();
    SetEvent(m_wakeEvent.get());
    WaitForSingleObject(m_grabThread.get(), INFINITE);
    m_grabThread.reset();
    m_handoff.Clear();
}

DWORD WINAPI CDeviceStream::GrabThreadProc(void* self) {
    static_cast<CDeviceStream*>(self)->GrabLoop();
    return 0;
}

void CDeviceStream::GrabLoop() {
    LONGLONG failedRun = -1;  // the run whose grab failed: no more grabs in it
    while (!m_grabStop) {
        if (!m_running || m_run == failedRun) {
            // Paused or stopped: nothing is grabbed, and the next run starts a new schedule.
            WaitForSingleObject(m_wakeEvent.get(), kPausedPollMs);
            continue;
        }
        // Room first: while the consumer still holds the handoff's frame no slot
        // is taken, so its wait skips slots rather than queuing frames.
        if (!m_handoff.WaitForRoom(m_wakeEvent.get(), kPausedPollMs)) continue;
        // A pause or stop ends the wait.
        if (!m_pacer.WaitForNextSlot() || !m_running || m_grabStop) continue;
        const LONGLONG run = m_run;

        // mingw-w64's ComPtr::Attach adds a reference: the sample is received in
        // place.
        Microsoft::WRL::ComPtr<IMediaSample> sample;
        const HRESULT got = GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
        if (FAILED(got) || !sample) {
            // Decommitted: the stop is on its way.
            WaitForSingleObject(m_wakeEvent.get(), kPausedPollMs);
            continue;
        }
        FrameHandoff::Frame frame;
        frame.run = run;
        frame.result = GrabInto(sample.Get());
        if (FAILED(frame.result)) {
            failedRun = run;
        } else {
            frame.sample = std::move(sample);
        }
        m_handoff.Put(std::move(frame));
    }
}

HRESULT CDeviceStream::GrabInto(IMediaSample* sample) {
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr) || !data) return FAILED(hr) ? hr : E_POINTER;
    FrameSlot slot;
    LONG bytes = 0;
    {
        CAutoLock lock(&m_captureLock);
        if (!m_grabber) return E_UNEXPECTED;
        bytes = m_frameBytes;
        if (sample->GetSize() < bytes) return E_UNEXPECTED;
        // The slot is taken when the grab starts: slots that a slow consumer or a
        // slow grab let pass are skipped, never caught up in a burst.
        slot = m_pacer.BeginFrame();
        m_grabber->GrabFrame(data, bytes);
    }
    m_pacer.FinishFrame();
    m_skipped += slot.skipped;

    // The slot's time on the stream, as it is: slots never repeat within a
    // stream, so neither do stamps.
    REFERENCE_TIME start = slot.start;
    REFERENCE_TIME stop = slot.stop;
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetActualDataLength(bytes);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

HRESULT CDeviceStream::DoBufferProcessingLoop() {
    Command com = CMD_PAUSE;
    do {
        while (!CheckRequest(&com)) {
            const HRESULT hr = DeliverFrame();
            if (hr == S_OK || hr == S_FALSE) continue;
            if (hr == kDownstreamStopped) return S_OK;
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    } while (AnswerLoopCommand(com));
    return S_FALSE;
}

HRESULT CDeviceStream::DeliverFrame() {
    // A command ends the wait and goes back to the loop to look at it.
    HANDLE handles[2] = {m_handoff.FilledEvent(), RequestEvent()};
    if (WaitForMultipleObjects(2, handles, FALSE, kPausedPollMs) != WAIT_OBJECT_0) return S_FALSE;
    FrameHandoff::Frame frame;
    if (!m_handoff.Take(&frame)) return S_FALSE;
    // Grabbed before a pause: its slot belongs to a schedule that has ended.
    if (!m_running || frame.run != m_run) return S_FALSE;
    if (FAILED(frame.result)) return frame.result;

    frame.sample->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;
    const HRESULT hr = Deliver(frame.sample.Get());
    frame.sample.Reset();
    if (hr != S_OK) return kDownstreamStopped;
    ++m_delivered;
    return S_OK;
}
