// The capture pin "Capture": COM glue over the negotiated format's values, the
// grabber and the frame pacer. Never grabs with a grabber that a format change is
// replacing, and never waits for a frame slot while holding a lock.
//
// Locks, always taken in this order (never the reverse):
//   1. the filter state lock (m_pFilter->pStateLock(), also the base pin lock):
//      format negotiation, IQVStatus, IAMStreamConfig;
//   2. m_streamLock: the grabber and its settings while a frame is grabbed and
//      stamped. FillBuffer waits for its slot before it takes the lock, so a
//      change waits for one grab at most;
//   3. m_formatLock: a leaf lock around every write of m_mt's format block, so
//      that CheckMediaType can read it without waiting for a frame.
// Every writer of m_mt holds all three; FillBuffer never takes lock 1. The
// pacer's own lock is a leaf below all three: it is taken for a few lines, never
// while it waits, and nothing is called under it.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <atomic>
#include <memory>

#include "QVScreenCapture.h"
#include "baseclasses/streams.h"
#include "filter/frame_pacer.h"
#include "format/grabber_settings.h"
#include "grabber/screen_grabber.h"

class CCaptureScreen;
struct CaptureStreamProbe;  // test access

// Timing values of the FillBuffer log, shared by all pins of the process.
extern std::atomic<DWORD> g_dwFBTimer;
extern std::atomic<DWORD> g_dwFBLast;

class CCaptureStream : public CSourceStream, public IAMStreamConfig, public IQVStatus {
public:
    // grabbers: what every grabber of this pin borrows from the module.
    CCaptureStream(HRESULT* result, CCaptureScreen* filter, LPCWSTR pinName,
                   const GrabberContext& grabbers);
    ~CCaptureStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // Negotiation: the values come from format/video_format.h.
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

    // IQualityControl.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    // IAMStreamConfig.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** pmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) override;

    // IQVStatus.
    STDMETHODIMP GetStatus(void* data, INT_PTR param, LONG kind) override;
    STDMETHODIMP SetStatus(const CaptureSettings* settings, INT_PTR reserved, LONG kind) override;
    STDMETHODIMP QueryStatus(void* data) override;

protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    // Tells the pacer whether downstream presents by the graph's clock.
    HRESULT Active() override;
    // Ends a wait for the next slot first, so that a long frame period never
    // holds up a stop.
    HRESULT Inactive() override;

private:
    friend struct CaptureStreamProbe;

    void LogTiming();
    HRESULT ReplaceGrabber(const GUID& subtype);              // under m_streamLock
    void ApplyGrabberSettings(ScreenGrabber* grabber) const;  // under m_streamLock

    const GrabberContext m_grabberContext;
    FramePacer m_pacer;  // the schedule, timer and tick event
    CCritSec m_streamLock;
    std::unique_ptr<ScreenGrabber> m_grabber;  // guarded by m_streamLock
    GrabberSettings m_grabberSettings;         // guarded by m_streamLock
    bool m_hasSettings = false;                // a host's settings arrived; state lock
    CCritSec m_formatLock;
};
