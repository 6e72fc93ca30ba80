// The capture device's pin: negotiation over the device's format values, the
// clients' interfaces, and delivery paced by its own frame slots. The streaming
// thread takes only m_captureLock, never the filter state lock.
#include "device/device_stream.h"

#include <mmsystem.h>

#include <cstring>
#include <new>

#include "device/capture_device.h"
#include "device/device_identity.h"
#include "filter/frame_pacer.h"
#include "grabber/follow_region.h"
#include "grabber/window_region.h"

namespace {

const char kPinObjectName[] = "QVScreenCapture Desktop pin";
// Buffers in flight: enough that a consumer holding one or two frames does not
// stall the grab, few enough that nothing queues up.
constexpr long kBufferCount = 3;
// While the filter is paused the thread looks again this often.
constexpr DWORD kPausedPollMs = 20;
constexpr int kCapabilityCount = 2;
// DeliverFrame's answer when downstream took no more samples (refused, flushing
// or stopping): the loop ends, as downstream chose.
constexpr HRESULT kDownstreamStopped = VFW_S_NO_MORE_ITEMS;
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "ffmpeg walks 128-byte records");

VideoFormat InitialFormat(const DeviceCapture& capture) {
    VideoFormat f;
    f.subtype =
        capture.pixelFormat == DevicePixelFormat::kRgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
    f.width = capture.width;
    f.height = capture.height;
    f.frameTime = capture.frameTime;
    f.planes = 1;
    f.imageSize = static_cast<DWORD>(DeviceFrameBytes(f));
    return f;
}

DWORD WaitMs(LONGLONG hundredNs) {
    // Round up: waking early would only spin a second wait.
    const LONGLONG ms = (hundredNs + 9999) / 10000;
    return ms > 0xFFFF ? 0xFFFF : static_cast<DWORD>(ms);
}

// 100 ns units until the schedule's next slot; 0 when it is due.
LONGLONG RemainingUntilDue(const FrameSchedule& schedule) {
    const REFERENCE_TIME now = PerformanceCounterNow();
    const REFERENCE_TIME left = schedule.NextDue(now) - now;
    return left > 0 ? left : 0;
}

}  // namespace

CDeviceStream::CDeviceStream(HRESULT* result, CCaptureDevice* filter,
                             const GrabberContext& grabbers, const DeviceCapture& capture)
    : CSourceStream(kPinObjectName, result, filter, kDevicePinName),
      m_grabbers(grabbers),
      m_capture(capture),
      m_format(InitialFormat(capture)) {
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
    std::unique_ptr<RegionSource> source;
    switch (m_capture.kind) {
        case DeviceRegionKind::kMonitor: source = MakeMonitorRegion(m_capture.monitorIndex); break;
        case DeviceRegionKind::kRegion: source = MakeFixedRegion(m_capture.source); break;
        case DeviceRegionKind::kFollow:
            source = MakeFollowRegion(
                {m_capture.followWidth, m_capture.followHeight, m_capture.followDeadZone},
                m_grabbers.input);
            break;
        case DeviceRegionKind::kWindow: {
            WindowTarget target;
            target.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(m_capture.windowHandle));
            target.title = m_capture.windowTitle;
            target.clientArea = m_capture.windowClient;
            source = MakeWindowRegion(target, RealWindowPlatform());
            break;
        }
    }
    if (!source) return E_OUTOFMEMORY;
    const RegionGrabberOptions options = {format.subtype,    format.width,     rows,
                                          format.BottomUp(), m_capture.cursor, m_capture.clicks};
    std::unique_ptr<RegionGrabber> grabber(
        new (std::nothrow) RegionGrabber(m_grabbers, options, std::move(source)));
    if (!grabber) return E_OUTOFMEMORY;

    CAutoLock lock(&m_captureLock);
    // The old grabber gives back its monitors before the new one selects.
    m_grabber.reset();
    m_grabber = std::move(grabber);
    m_frameBytes = bytes;
    m_frameTime = format.frameTime;
    m_format = format;
    return S_OK;
}

// Negotiation
// ------------------------------------------------------------------

HRESULT CDeviceStream::GetMediaType(int position, CMediaType* type) {
    if (!type) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (position < 0) return E_INVALIDARG;
    const DeviceMenu menu(m_format);
    return BuildOfferedType(menu.Get(), m_format, position, type);
}

HRESULT CDeviceStream::CheckMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    VideoFormat format;
    // No lock: the default frame time only fills in a type that names none.
    return ParseDeviceMediaType(type, m_capture.frameTime, &format);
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
    CAutoLock lock(m_pFilter->pStateLock());
    VideoFormat format;
    HRESULT hr = ParseDeviceMediaType(type, m_format.frameTime, &format);
    if (FAILED(hr)) return hr;
    if (IsConnected()) {
        // A connected pin keeps its type: changing it needs a reconnection.
        return SameDelivery(format, m_format) ? S_OK : VFW_E_ALREADY_CONNECTED;
    }
    hr = Configure(format);
    if (FAILED(hr)) return hr;
    m_formatSet = true;
    // Open enumerators of the offered types must notice the new first type.
    IncrementTypeVersion();
    return S_OK;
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
    VideoFormat format = m_format;
    format.subtype = DeviceSubtypes(m_capture.pixelFormat)[static_cast<size_t>(index)];
    format.imageSize = static_cast<DWORD>(DeviceFrameBytes(format));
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

// Streaming
// ----------------------------------------------------------------------

HRESULT CDeviceStream::Run(REFERENCE_TIME start) {
    // Called by the filter under the state lock.
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    m_pFilter->GetSyncSource(clock.GetAddressOf());
    {
        CAutoLock lock(&m_captureLock);
        m_clock = clock;
        m_runStart = start;
        // Without a clock, stream time runs from the first run after a stop, so a
        // resume after a pause goes on from where the stamps were.
        if (m_steadyStart == 0) m_steadyStart = PerformanceCounterNow();
    }
    m_running = true;
    if (m_wakeEvent) SetEvent(m_wakeEvent.get());
    return CSourceStream::Run(start);
}

void CDeviceStream::Halt() {
    m_running = false;
    if (m_wakeEvent) SetEvent(m_wakeEvent.get());
}

HRESULT CDeviceStream::Inactive() {
    Halt();
    const HRESULT hr = CSourceStream::Inactive();
    CAutoLock lock(&m_captureLock);
    m_clock.Reset();
    m_steadyStart = 0;
    return hr;
}

HRESULT CDeviceStream::OnThreadCreate() {
    // Waits of 1 ms resolution keep each frame within a millisecond of its slot.
    timeBeginPeriod(1);
    m_schedule = FrameSchedule();
    m_lastStart = -1;
    m_discontinuity = true;
    m_delivered = 0;
    m_skipped = 0;
    return S_OK;
}

HRESULT CDeviceStream::OnThreadDestroy() {
    timeEndPeriod(1);
    return S_OK;
}

REFERENCE_TIME CDeviceStream::StreamTimeNow() {
    if (m_clock) {
        REFERENCE_TIME now = 0;
        if (SUCCEEDED(m_clock->GetTime(&now))) return now - m_runStart;
    }
    return PerformanceCounterNow() - m_steadyStart;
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
        // Pause and run both mean "keep going"; stop ends the loop.
        if (com == CMD_RUN || com == CMD_PAUSE) {
            Reply(NOERROR);
        } else if (com != CMD_STOP) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (com != CMD_STOP);
    return S_FALSE;
}

HRESULT CDeviceStream::DeliverFrame() {
    if (!m_running) {
        // Paused: nothing is delivered, and the next run starts a new schedule.
        m_schedule = FrameSchedule();
        WaitForSingleObject(m_wakeEvent.get(), kPausedPollMs);
        return S_FALSE;
    }
    LONGLONG frameTime = 0;
    {
        CAutoLock lock(&m_captureLock);
        frameTime = m_frameTime;
    }
    // Until the first frame of a run is taken, the schedule follows the format.
    if (!m_schedule.Started()) m_schedule.Restart(frameTime);
    const LONGLONG remaining = RemainingUntilDue(m_schedule);
    if (remaining > 0) {
        // A wake (run, pause, stop) goes back to the loop to look at commands.
        if (WaitForSingleObject(m_wakeEvent.get(), WaitMs(remaining)) == WAIT_OBJECT_0)
            return S_FALSE;
        if (RemainingUntilDue(m_schedule) > 0) return S_FALSE;
    }

    // mingw-w64's ComPtr::Attach adds a reference: the sample is received in
    // place.
    Microsoft::WRL::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr) || !sample) {
        // Decommitted: the stop is on its way.
        WaitForSingleObject(m_wakeEvent.get(), kPausedPollMs);
        return S_FALSE;
    }

    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (FAILED(hr) || !data) return FAILED(hr) ? hr : E_POINTER;
    REFERENCE_TIME start = 0;
    LONG bytes = 0;
    {
        CAutoLock lock(&m_captureLock);
        if (!m_grabber) return E_UNEXPECTED;
        bytes = m_frameBytes;
        if (sample->GetSize() < bytes) return E_UNEXPECTED;
        // The slot is taken when the grab starts: slots that a slow consumer or a
        // slow grab let pass are skipped, never caught up in a burst.
        m_skipped += m_schedule.Begin(PerformanceCounterNow()).skipped;
        start = StreamTimeNow();
        m_grabber->GrabFrame(data, bytes);
        frameTime = m_frameTime;
    }
    m_schedule.Finish(PerformanceCounterNow());

    // Stamps never run backwards, whatever the clock does between two reads.
    if (start <= m_lastStart) start = m_lastStart + 1;
    m_lastStart = start;
    REFERENCE_TIME stop = start + frameTime;
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetActualDataLength(bytes);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
    m_discontinuity = false;

    hr = Deliver(sample.Get());
    if (hr != S_OK) return kDownstreamStopped;
    ++m_delivered;
    return S_OK;
}
