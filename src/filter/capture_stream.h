// The capture pin "Capture": owns the grabber, the frame timer and its event, and
// the stream's period and sample time. Never grabs with a grabber that a format
// change is replacing, and never waits for a tick without a bound.
//
// Locks, always taken in this order (never the reverse):
//   1. the filter state lock (m_pFilter->pStateLock(), also the base pin lock):
//      format negotiation, IQVStatus, IAMStreamConfig;
//   2. m_streamLock: the grabber, the timer and the event while a frame is
//      grabbed and stamped. FillBuffer waits for its tick after letting it go,
//      on its own duplicate of the event, so a change waits for one grab at
//      most and never closes a handle that a wait is using;
//   3. m_formatLock: a leaf lock around every write of m_mt's format block, so
//      that CheckMediaType can read it without waiting for a frame.
// Every writer of m_mt holds all three; FillBuffer never takes lock 1.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <memory>

#include "QVScreenCapture.h"
#include "baseclasses/streams.h"
#include "filter/unique_handle.h"
#include "grabber/screen_grabber.h"

class CCaptureScreen;
struct CaptureStreamProbe;  // test access

// Timing values of the FillBuffer log, shared by all pins of the process.
extern std::atomic<DWORD> g_dwFBTimer;
extern std::atomic<DWORD> g_dwFBLast;

class CCaptureStream : public CSourceStream, public IAMStreamConfig, public IQVStatus {
public:
    CCaptureStream(HRESULT* result, CCaptureScreen* filter, LPCWSTR pinName);
    ~CCaptureStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // Writes a rectangle's size into the current format: both rectangles, the
    // 24-bit header, the image and sample size (rows padded to 4 bytes), 40 ms.
    void SetVideoInfoFromRect(const RECT& rect);

    // Negotiation (src/format/capture_stream_format.cpp).
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

    // IQualityControl (src/filter/capture_quality.cpp).
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    // IAMStreamConfig (src/format/stream_config.cpp).
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** pmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override;

    // IQVStatus (src/format/capture_settings.cpp).
    STDMETHODIMP GetStatus(void* data, INT_PTR param, LONG kind) override;
    STDMETHODIMP SetStatus(const CaptureSettings* settings, INT_PTR reserved, LONG kind) override;
    STDMETHODIMP QueryStatus(void* data) override;

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    // Ends a wait for the tick first, so that a long frame period never holds up
    // a stop.
    HRESULT Inactive() override;

private:
    friend struct CaptureStreamProbe;

    // What a FillBuffer waits on once it let go of m_streamLock.
    struct TickWait {
        UniqueHandle tick;   // duplicate of m_timerEvent, or none
        DWORD timeoutMs = 0;
    };

    HRESULT StartFrameTimer();             // FillBuffer step 1
    UINT StopFrameTimer();                 // under m_streamLock; the killed id or 0
    void RenewTimerEvent();                // under m_streamLock
    TickWait PrepareTickWait();            // under m_streamLock
    void WaitForTick(const TickWait& wait);  // without any lock
    void LogTiming();
    HRESULT ReplaceGrabber(const GUID& subtype);

    std::atomic<LONG> m_repeatTime{40};    // ms; Notify writes it from another thread
    CCritSec m_streamLock;
    std::atomic<REFERENCE_TIME> m_sampleTime{0};
    std::unique_ptr<ScreenGrabber> m_grabber;
    std::atomic<HANDLE> m_timerEvent{nullptr};  // read by the timer callback
    UINT m_timerID = 0;
    UINT m_timerPeriod = 0;                // period the running timer was made with
    CCritSec m_formatLock;
    UniqueHandle m_wakeEvent;              // ends a tick wait early: timer killed, or stopping
};
