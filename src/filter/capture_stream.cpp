// The capture pin's life, frame delivery, pacing and stream start. FillBuffer
// never takes the filter state lock, and never waits for a tick without a bound.
#include "filter/capture_stream.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "filter/capture_screen.h"
#include "filter/capture_texts.h"
#include "filter/frame_timer.h"
#include "format/video_format.h"
#include "module/host_link.h"

std::atomic<DWORD> g_dwFBTimer{0};
std::atomic<DWORD> g_dwFBLast{0};

namespace {

const char kPinObjectName[] = "Screen Capture";
const wchar_t kTimerEventName[] = L"TimerEventHandle";
constexpr REFERENCE_TIME kDefaultFrameTime = 400000;  // 40 ms
constexpr LONG kDefaultPeriod = 40;
// A running timer ticks within its period; the slack covers late ticks under load.
constexpr DWORD kTickSlackMs = 500;
// Without a timer (a period the timer refuses) frames are paced by the wait's
// time-out alone, within these bounds.
constexpr LONG kMinUntimedWaitMs = 1;
constexpr LONG kMaxUntimedWaitMs = 1000;
// The stop flag keeps a late tick from running after timeKillEvent returned,
// since the callback reads a member of this pin.
constexpr UINT kTimerFlags = TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS;

HANDLE CreateTimerEvent() {
    return CreateEventW(nullptr, FALSE, FALSE, kTimerEventName);
}

}  // namespace

CCaptureStream::CCaptureStream(HRESULT* result, CCaptureScreen* filter, LPCWSTR pinName)
    : CSourceStream(kPinObjectName, result, filter, pinName) {
    CAutoLock lock(&m_streamLock);

    m_grabber.reset(new (std::nothrow) ScreenGrabber(0, 0));
    if (!m_grabber) {
        if (result) *result = E_OUTOFMEMORY;
        return;
    }

    {
        CAutoLock format(&m_formatLock);
        m_mt.SetType(&MEDIATYPE_Video);
        m_mt.SetSubtype(&MEDIASUBTYPE_RGB24);
        if (BYTE* block = m_mt.AllocFormatBuffer(kVideoInfoSize)) {
            std::memset(block, 0, kVideoInfoSize);
        }
        m_mt.bFixedSizeSamples = TRUE;
        m_mt.SetTemporalCompression(FALSE);
        m_mt.SetFormatType(&FORMAT_VideoInfo);
    }
    SetVideoInfoFromRect(m_grabber->GetSourceRect());
    m_grabber->SelectDisplay(MEDIASUBTYPE_RGB24);

    m_timerEvent.store(CreateTimerEvent());
    m_wakeEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_timerID = 0;
    g_dwFBTimer = 0;
    g_dwFBLast = 0;
    Log(capture_text::kConstructed, QV_LOG_TRACE);
}

CCaptureStream::~CCaptureStream() {
    Log(capture_text::kDestroyed, QV_LOG_TRACE);
    CAutoLock lock(&m_streamLock);
    m_grabber.reset();
    if (const UINT id = StopFrameTimer()) {
        std::wostringstream text;
        text << capture_text::kTimeKillEvent << id;
        Log(text.str(), QV_LOG_TRACE);
    }
    if (HANDLE event = m_timerEvent.exchange(nullptr)) CloseHandle(event);
}

STDMETHODIMP CCaptureStream::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig*>(this), out);
    if (IsEqualIID(riid, IID_IQVStatus)) return GetInterface(static_cast<IQVStatus*>(this), out);
    return CSourceStream::NonDelegatingQueryInterface(riid, out);
}

void CCaptureStream::SetVideoInfoFromRect(const RECT& rect) {
    CAutoLock format(&m_formatLock);
    const LONG width = RectWidth(rect);
    const LONG height = RectHeight(rect);
    // Rows padded to 4 bytes, the layout the grab writes; a size that cannot be
    // a buffer is recorded as 0 rather than wrapped.
    const LONGLONG bytes = ImageBytes(24, width, height);
    const DWORD imageSize = FitsImageLimit(bytes) ? static_cast<DWORD>(bytes) : 0;
    m_mt.lSampleSize = imageSize;

    VIDEOINFOHEADER* vih = MutableVideoHeaderOf(m_mt);
    if (!vih) return;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biSizeImage = imageSize;
    vih->rcSource = rect;
    vih->rcTarget = rect;
    vih->AvgTimePerFrame = kDefaultFrameTime;
}

HRESULT CCaptureStream::StartFrameTimer() {
    CAutoLock lock(&m_streamLock);
    if (m_timerID != 0) return S_OK;

    TIMECAPS caps = {};
    if (g_timerApi.getDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR) return E_FAIL;
    const UINT resolution = ChooseTimerResolution(caps);
    g_timerApi.beginPeriod(resolution);

    const LONG period = m_repeatTime.load();
    m_timerID = g_timerApi.setEvent(static_cast<UINT>(period), resolution, TimerCallback,
                                    reinterpret_cast<DWORD_PTR>(&m_timerEvent), kTimerFlags);
    m_timerPeriod = m_timerID ? static_cast<UINT>(period) : 0;

    std::wostringstream text;
    text << capture_text::kTimerSetUp << m_timerID << capture_text::kTimerSetUpPeriod << period
         << capture_text::kTimerSetUpEnd;
    Log(text.str(), QV_LOG_TRACE);
    return S_OK;
}

UINT CCaptureStream::StopFrameTimer() {
    const UINT id = m_timerID;
    if (id == 0) return 0;
    g_timerApi.killEvent(id);
    m_timerID = 0;
    m_timerPeriod = 0;
    return id;
}

void CCaptureStream::RenewTimerEvent() {
    if (HANDLE old = m_timerEvent.exchange(nullptr)) CloseHandle(old);
    m_timerEvent.store(CreateTimerEvent());
}

CCaptureStream::TickWait CCaptureStream::PrepareTickWait() {
    TickWait wait;
    HANDLE tick = m_timerEvent.load();
    if (tick) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), tick, GetCurrentProcess(), &copy, SYNCHRONIZE,
                            FALSE, 0))
            wait.tick.reset(copy);
    }
    if (m_timerID != 0 && wait.tick) {
        wait.timeoutMs = m_timerPeriod + kTickSlackMs;
    } else {
        wait.timeoutMs = static_cast<DWORD>(
            std::clamp(m_repeatTime.load(), kMinUntimedWaitMs, kMaxUntimedWaitMs));
    }
    return wait;
}

void CCaptureStream::WaitForTick(const TickWait& wait) {
    HANDLE handles[2];
    DWORD count = 0;
    if (wait.tick) handles[count++] = wait.tick.get();
    if (m_wakeEvent) handles[count++] = m_wakeEvent.get();
    if (count == 0) {
        Sleep(wait.timeoutMs);
        return;
    }
    WaitForMultipleObjects(count, handles, FALSE, wait.timeoutMs);
}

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
    HRESULT hr = StartFrameTimer();
    if (FAILED(hr)) return hr;
    if (!sample) return E_POINTER;

    TickWait wait;
    {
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

        // No clearing pass: the grab writes every byte, black where it has no frame.
        const LONG size = sample->GetSize();
        if (size > 0) m_grabber->GrabFrame(data, size);

        const REFERENCE_TIME duration = MILLISECONDS_TO_100NS_UNITS(m_repeatTime.load());
        REFERENCE_TIME start = m_sampleTime.fetch_add(duration);
        REFERENCE_TIME stop = start + duration;
        sample->SetTime(&start, &stop);
        hr = sample->SetSyncPoint(TRUE);
        wait = PrepareTickWait();
    }

    // Outside the lock: a format change or new settings need not wait a period.
    WaitForTick(wait);
    LogTiming();
    return hr;
}

HRESULT CCaptureStream::Inactive() {
    if (m_wakeEvent) SetEvent(m_wakeEvent.get());
    const HRESULT hr = CSourceStream::Inactive();
    // The streaming thread is gone: the next run starts without a stale wake.
    if (m_wakeEvent) ResetEvent(m_wakeEvent.get());
    return hr;
}

HRESULT CCaptureStream::OnThreadCreate() {
    Log(capture_text::kThreadCreate, QV_LOG_TRACE);
    CAutoLock lock(&m_streamLock);
    m_sampleTime = 0;

    std::wostringstream text;
    if (const VIDEOINFOHEADER* vih = VideoHeaderOf(m_mt)) {
        m_repeatTime = PeriodFromFrameTime(vih->AvgTimePerFrame);
        text << capture_text::kThreadCreateFrameTime << vih->AvgTimePerFrame
             << capture_text::kPeriodFromFrameTime << m_repeatTime.load();
        Log(text.str(), QV_LOG_TRACE);
    } else {
        m_repeatTime = kDefaultPeriod;
        text << capture_text::kThreadCreateNoFormat << m_repeatTime.load();
        Log(text.str(), QV_LOG_FAILURE);
    }
    return S_OK;
}
