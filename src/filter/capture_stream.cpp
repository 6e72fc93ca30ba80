// The capture pin as COM glue: its life, negotiation, stream configuration,
// settings, frame delivery and stream start. FillBuffer never takes the filter
// state lock, and never waits for a tick without a bound.
#include "filter/capture_stream.h"

#include <mmsystem.h>

#include <climits>
#include <cstring>
#include <sstream>

#include <wrl/client.h>

#include "filter/capture_screen.h"
#include "filter/capture_texts.h"
#include "format/video_format.h"
#include "log/log.h"

std::atomic<DWORD> g_dwFBTimer{0};
std::atomic<DWORD> g_dwFBLast{0};

namespace {

const char kPinObjectName[] = "Screen Capture";
constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr int kCapabilityCount = 1;  // one record: the current type

// What the pin produces: the current size in either subtype, RGB24 first; the
// frame times it paces.
const GUID kCaptureSubtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
const FormatMenu kCaptureMenu = {
    kCaptureSubtypes,
    2,
    nullptr,
    0,
    {1, 1},  // output sizes: the source is scaled into any size
    {7680, 5120},
    {64, 36},  // cropping sizes, as hosts have always been told
    {7680, 5120},
    FrameSchedule::kMinFrameTime,
    FrameSchedule::kMaxFrameTime,
    0x10,  // AnalogVideo_PAL_B, as hosts have always been told
};

// The frame period in whole milliseconds, as the log lines report it.
LONGLONG RepeatTimeMs(REFERENCE_TIME frameTime) {
    return frameTime / kUnitsPerMs;
}

void LogValue(const wchar_t* text, LONGLONG value, DWORD level) {
    std::wostringstream line;
    line << text << value;
    Log(line.str(), level);
}

// What a pin without a host's settings captures: the primary monitor, whose
// top-left corner is the desktop's origin.
RECT PrimaryMonitorRect() {
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// The frame a format describes, at the origin; empty for a size no frame has.
RECT OutputRectOf(const VideoFormat& format) {
    const LONGLONG rows = format.height < 0 ? -LONGLONG{format.height} : format.height;
    if (format.width < 1 || rows < 1 || rows > LONG_MAX) return {};
    return {0, 0, format.width, static_cast<LONG>(rows)};
}

bool SameOutputSize(const RECT& output, const VideoFormat& format) {
    const RECT current = OutputRectOf(format);
    return EqualRect(&output, &current) != FALSE;
}

}  // namespace

CCaptureStream::CCaptureStream(HRESULT* result, CCaptureScreen* filter, LPCWSTR pinName,
                               const GrabberContext& grabbers)
    : CSourceStream(kPinObjectName, result, filter, pinName), m_grabberContext(grabbers) {
    CAutoLock lock(&m_streamLock);

    m_grabber.reset(new (std::nothrow) ScreenGrabber(m_grabberContext, 0, 0));
    if (!m_grabber) {
        if (result) *result = E_OUTOFMEMORY;
        return;
    }
    {
        CAutoLock format(&m_formatLock);
        // Without a block the pin refuses every type and offers none.
        BuildInitialType(m_grabber->GetSourceRect(), &m_mt);
    }
    m_grabber->SelectDisplay(MEDIASUBTYPE_RGB24);
    g_dwFBTimer = 0;
    g_dwFBLast = 0;
    Log(capture_text::kConstructed, QV_LOG_TRACE);
}

CCaptureStream::~CCaptureStream() {
    Log(capture_text::kDestroyed, QV_LOG_TRACE);
    CAutoLock lock(&m_streamLock);
    m_grabber.reset();
    if (const UINT id = m_pacer.StopTimer())
        LogValue(capture_text::kTimeKillEvent, id, QV_LOG_TRACE);
}

STDMETHODIMP CCaptureStream::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig*>(this), out);
    if (IsEqualIID(riid, IID_IQVStatus)) return GetInterface(static_cast<IQVStatus*>(this), out);
    return CSourceStream::NonDelegatingQueryInterface(riid, out);
}

// ---- Frame delivery ------------------------------------------------------------

void CCaptureStream::LogTiming() {
    const DWORD now = timeGetTime();
    DWORD first = 0;
    g_dwFBTimer.compare_exchange_strong(first, now);
    first = g_dwFBTimer.load();
    const DWORD last = g_dwFBLast.exchange(now);
    // Runs every frame: build no text (a heap allocation) that nobody reads.
    if (!IsLogLevelEnabled(QV_LOG_TRACE)) return;

    std::wostringstream text;
    text << capture_text::kTiming << now << capture_text::kTimingSinceFirst
         << static_cast<DWORD>(now - first) << capture_text::kTimingTrigger
         << static_cast<DWORD>(now - last);
    Log(text.str(), QV_LOG_TRACE);
}

HRESULT CCaptureStream::FillBuffer(IMediaSample* sample) {
    bool made = false;
    UINT id = 0;
    HRESULT hr = m_pacer.EnsureTimer(&made, &id);
    if (FAILED(hr)) return hr;
    if (made) {
        std::wostringstream text;
        text << capture_text::kTimerSetUp << id << capture_text::kTimerSetUpPeriod
             << RepeatTimeMs(m_pacer.FrameTime()) << capture_text::kTimerSetUpEnd;
        Log(text.str(), QV_LOG_TRACE);
    }
    if (!sample) return E_POINTER;

    // Without any lock: a format change or new settings need not wait a period.
    m_pacer.WaitForNextSlot();

    CAutoLock lock(&m_streamLock);
    if (!m_grabber) return E_POINTER;

    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    if (hr == S_OK && !data) hr = E_POINTER;
    if (hr != S_OK) {
        Log(capture_text::kFillBufferFailed, QV_LOG_FAILURE);
        LogTiming();
        return hr;
    }

    // The slot is taken when the grab starts: the picture is of that moment.
    const FrameSlot slot = m_pacer.BeginFrame();
    // No clearing pass: the grab writes every byte, black where it has no frame.
    const LONG size = sample->GetSize();
    if (size > 0) m_grabber->GrabFrame(data, size);

    REFERENCE_TIME start = slot.start;
    REFERENCE_TIME stop = slot.stop;
    sample->SetTime(&start, &stop);
    hr = sample->SetSyncPoint(TRUE);
    m_pacer.FinishFrame();
    LogTiming();
    return hr;
}

HRESULT CCaptureStream::Inactive() {
    m_pacer.Interrupt();
    const HRESULT hr = CSourceStream::Inactive();
    // The streaming thread is gone: the next run starts without a stale wake.
    m_pacer.ClearInterrupt();
    return hr;
}

HRESULT CCaptureStream::Active() {
    // Here, not on the streaming thread: the filter's clock is read under the
    // state lock, which the caller holds while the thread starts.
    Microsoft::WRL::ComPtr<IReferenceClock> clock;
    if (SUCCEEDED(m_pFilter->GetSyncSource(clock.GetAddressOf())))
        m_pacer.SetHeldByClock(clock != nullptr);
    return CSourceStream::Active();
}

HRESULT CCaptureStream::OnThreadCreate() {
    Log(capture_text::kThreadCreate, QV_LOG_TRACE);
    CAutoLock lock(&m_streamLock);

    std::wostringstream text;
    if (const VIDEOINFOHEADER* vih = VideoHeaderOf(m_mt)) {
        m_pacer.Restart(vih->AvgTimePerFrame);
        text << capture_text::kThreadCreateFrameTime << vih->AvgTimePerFrame
             << capture_text::kPeriodFromFrameTime << PeriodFromFrameTime(vih->AvgTimePerFrame);
        Log(text.str(), QV_LOG_TRACE);
    } else {
        m_pacer.Restart(kDefaultFrameTime);
        text << capture_text::kThreadCreateNoFormat << RepeatTimeMs(kDefaultFrameTime);
        Log(text.str(), QV_LOG_FAILURE);
    }
    return S_OK;
}

// ---- Quality control -------------------------------------------------------------

STDMETHODIMP CCaptureStream::Notify(IBaseFilter*, Quality q) {
    // No lock of the pin: a message never waits for a frame.
    const QualityChange change = m_pacer.ApplyQuality(q);
    const LONGLONG ms = RepeatTimeMs(change.frameTime);
    switch (change.bound) {
        case QualityChange::Bound::NoProportion:
            LogValue(capture_text::kNotifyNoProportion, ms, QV_LOG_PERIOD_BOUND);
            break;
        case QualityChange::Bound::TooBig:
            LogValue(capture_text::kNotifyTooBig, ms, QV_LOG_PERIOD_BOUND);
            break;
        case QualityChange::Bound::TooSmall:
            LogValue(capture_text::kNotifyTooSmall, ms, QV_LOG_PERIOD_BOUND);
            break;
        case QualityChange::Bound::None:
            LogValue(capture_text::kNotifyPeriod, ms, QV_LOG_TRACE);
            break;
    }
    if (change.moved) LogValue(capture_text::kNotifyLate, change.nextStamp, QV_LOG_TIME_MOVED);
    return S_OK;
}

// ---- Negotiation ------------------------------------------------------------

HRESULT CCaptureStream::GetMediaType(int position, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (position < 0) return E_INVALIDARG;
    VideoFormat current;
    if (position < OfferCount(kCaptureMenu) && FAILED(ReadVideoFormat(m_mt, &current)))
        return E_UNEXPECTED;
    // The current subtype first: after SetFormat, the type a host imposed.
    return BuildOfferedType(kCaptureMenu, current, position, pmt, true);
}

HRESULT CCaptureStream::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock format(&m_formatLock);
    VideoFormat current;
    const bool hasCurrent = SUCCEEDED(ReadVideoFormat(m_mt, &current));
    return CheckProposedType(kCaptureMenu, hasCurrent ? &current : nullptr, pmt);
}

void CCaptureStream::ApplyGrabberSettings(ScreenGrabber* grabber) const {
    const GrabberSettings& s = m_grabberSettings;
    grabber->SetDrawCursor(s.drawCursor);
    grabber->SetShowClicks(s.showClicks);
    grabber->SetMultiMonitor(s.multiMonitor);
    grabber->SetHold(s.hold);
    grabber->SetSourceRect(s.sourceRect);
    grabber->SetDestRect(s.destRect);
}

HRESULT CCaptureStream::ReplaceGrabber(const GUID& subtype) {
    const RECT source = m_grabberSettings.sourceRect;
    std::unique_ptr<ScreenGrabber> next(
        new (std::nothrow) ScreenGrabber(m_grabberContext, source.right, source.bottom));
    if (!next) return E_OUTOFMEMORY;
    ApplyGrabberSettings(next.get());
    // The click animation goes on where it was.
    next->SetClickStep(m_grabber->GetClickStep());
    // The old grabber gives back its monitors before the new one selects.
    m_grabber = std::move(next);
    m_grabber->SelectDisplay(subtype);
    return S_OK;
}

HRESULT CCaptureStream::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pFilter->pStateLock());
    VideoFormat format;
    HRESULT hr = ParseStoredType(pmt, &format);
    if (FAILED(hr)) return hr;
    // A layout the pin does not write would be delivered under a false label.
    if (!OffersSubtype(kCaptureMenu, format.subtype)) return VFW_E_INVALIDMEDIATYPE;
    // A period the pin cannot pace is refused rather than bounded.
    if (!PacesFrameTime(kCaptureMenu, format.frameTime)) return VFW_E_INVALIDMEDIATYPE;

    // Lock order: state lock (above), then the stream lock, then the format lock.
    CAutoLock stream(&m_streamLock);
    // The type's size is the output size, whatever the settings said: the source
    // is scaled into it. Without settings the source is the primary monitor.
    const GrabberSettings before = m_grabberSettings;
    if (!m_hasSettings) {
        m_grabberSettings.sourceRect = PrimaryMonitorRect();
        m_grabberSettings.multiMonitor = false;
        m_grabberSettings.hold = false;
    }
    m_grabberSettings.destRect = OutputRectOf(format);
    // On hold too: a grabber left with the old subtype would write its layout into
    // buffers of the new one once the hold is released.
    if (m_grabber) {
        hr = ReplaceGrabber(format.subtype);
        if (FAILED(hr)) {
            m_grabberSettings = before;
            return hr;
        }
    }
    if (m_grabber && !m_grabberSettings.hold) {
        m_pacer.SetFrameTime(format.frameTime);
        std::wostringstream text;
        text << capture_text::kSetMediaTypeFrameTime << format.frameTime
             << capture_text::kPeriodFromFrameTime << PeriodFromFrameTime(format.frameTime);
        Log(text.str(), QV_LOG_TRACE);
        // The next frame sets up a timer again.
        m_pacer.StopTimer();
    }
    // Frames come in the row order the type announces, as every consumer reads a
    // VIDEOINFOHEADER: bottom row first unless the height is negative.
    if (m_grabber) m_grabber->SetBottomUp(format.BottomUp());

    CAutoLock formatLock(&m_formatLock);
    return CSourceStream::SetMediaType(pmt);
}

HRESULT CCaptureStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    if (!alloc || !request) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    VideoFormat format;
    if (FAILED(ReadVideoFormat(m_mt, &format))) return E_UNEXPECTED;
    LONG bytes = 0;
    HRESULT hr = BufferBytesFor(format, &bytes);
    if (FAILED(hr)) return hr;

    request->cBuffers = 1;
    request->cbBuffer = bytes;
    ALLOCATOR_PROPERTIES granted = {};
    hr = alloc->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    return granted.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// ---- IAMStreamConfig ----------------------------------------------------------

STDMETHODIMP CCaptureStream::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    const CMediaType type(*pmt);
    if (pmt->pbFormat && pmt->cbFormat && !type.pbFormat) return E_OUTOFMEMORY;
    CAutoLock lock(m_pFilter->pStateLock());
    VideoFormat proposed, current;
    // Downstream has buffers and a type of the connected size and layout: only the
    // frame time may change under it.
    if (IsConnected() && SUCCEEDED(ParseStoredType(&type, &proposed)) &&
        PacesFrameTime(kCaptureMenu, proposed.frameTime)) {
        if (FAILED(ReadVideoFormat(m_mt, &current))) return E_UNEXPECTED;
        if (!IsEqualGUID(proposed.subtype, current.subtype) || proposed.width != current.width ||
            proposed.height != current.height)
            return VFW_E_WRONG_STATE;
    }
    const HRESULT hr = SetMediaType(&type);
    // Open enumerators of the offered types must notice the new size.
    if (SUCCEEDED(hr)) IncrementTypeVersion();
    return hr;
}

STDMETHODIMP CCaptureStream::GetFormat(AM_MEDIA_TYPE** pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    *pmt = CreateMediaType(&m_mt);
    return S_OK;
}

STDMETHODIMP CCaptureStream::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = kCapabilityCount;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CCaptureStream::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
    if (!pmt || !caps) return E_POINTER;
    *pmt = nullptr;
    // Past the count a caller's walk of the records ends; the record stays as it was.
    if (index < 0) return E_INVALIDARG;
    if (index >= kCapabilityCount) return S_FALSE;
    CAutoLock lock(m_pFilter->pStateLock());
    *pmt = CreateMediaType(&m_mt);
    VideoFormat current;
    ReadVideoFormat(m_mt, &current);  // without a block: the record of no size
    VIDEO_STREAM_CONFIG_CAPS record;
    FillStreamCaps(kCaptureMenu, current, m_mt.formattype, &record);
    // The caller's record may be at any byte address.
    std::memcpy(caps, &record, sizeof(record));
    return S_OK;
}

// ---- IQVStatus ------------------------------------------------------------------

STDMETHODIMP CCaptureStream::GetStatus(void*, INT_PTR, LONG) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::QueryStatus(void*) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::SetStatus(const CaptureSettings* settings, INT_PTR, LONG kind) {
    GrabberSettings next;
    const HRESULT hr = ParseCaptureSettings(settings, kind, kCaptureMenu.maxOutputSize, &next);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return S_OK;  // a kind that is accepted and ignored

    // Lock order: state lock, stream lock, format lock.
    CAutoLock state(m_pFilter->pStateLock());
    if (IsConnected()) {
        // Downstream reads frames of the connected size: a pan is fine, a new
        // size is not.
        VideoFormat current;
        if (FAILED(ReadVideoFormat(m_mt, &current))) return E_UNEXPECTED;
        if (!SameOutputSize(next.destRect, current)) return VFW_E_WRONG_STATE;
    }
    CAutoLock stream(&m_streamLock);
    if (!IsConnected()) {
        {
            CAutoLock format(&m_formatLock);
            // The image size follows the new size, so GetFormat reports a whole frame.
            if (FAILED(WriteOutputRect(next.destRect, &m_mt))) return E_UNEXPECTED;
        }
        // Open enumerators of the offered types must notice the new size.
        IncrementTypeVersion();
    }

    if (!m_grabber) return E_POINTER;
    m_grabberSettings = next;
    m_hasSettings = true;
    ApplyGrabberSettings(m_grabber.get());
    return S_OK;
}
