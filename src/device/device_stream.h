// The capture device's pin "Capture": the format it delivers, the clients'
// interfaces (IAMStreamConfig, IKsPropertySet), and steady, self-paced
// delivery. Never blocks on the filter state lock while streaming, and never
// queues frames for a slow consumer: late slots are skipped.
//
// Locks, in this order: 1. the filter state lock (negotiation, IAMStreamConfig,
// run and stop); 2. m_captureLock (the grabber, the delivered format and the
// clock, as the streaming thread reads them).
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>

#include "baseclasses/streams.h"
#include "common/unique_resource.h"
#include "device/device_format.h"
#include "device/device_settings.h"
#include "filter/frame_schedule.h"
#include "grabber/region_grabber.h"
#include "grabber/screen_grabber.h"

class CCaptureDevice;

class CDeviceStream : public CSourceStream, public IAMStreamConfig, public IKsPropertySet {
public:
    CDeviceStream(HRESULT* result, CCaptureDevice* filter, const GrabberContext& grabbers,
                  const DeviceCapture& capture);
    ~CDeviceStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

    // A live source takes no quality messages: it skips frames by itself.
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    // IKsPropertySet: the pin category, read-only.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data,
                     DWORD dataBytes, DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    HRESULT Run(REFERENCE_TIME start) override;
    // The filter left the running state: deliveries wait for the next Run.
    void Halt();

    // Frames delivered and slots skipped since the stream was last started.
    LONGLONG DeliveredFrames() const { return m_delivered.load(); }
    LONGLONG SkippedFrames() const { return m_skipped.load(); }

protected:
    // Unused: DoBufferProcessingLoop delivers itself.
    HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }
    HRESULT DoBufferProcessingLoop() override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT Inactive() override;

private:
    // One slot: wait for it, grab, stamp, deliver. S_FALSE when nothing was
    // delivered (not running, or woken to look at a command).
    HRESULT DeliverFrame();
    // Under m_captureLock: the stream time of now (the graph's clock if there is
    // one, else time since the stream started).
    REFERENCE_TIME StreamTimeNow();
    // Under the state lock: a new grabber for the format.
    HRESULT Configure(const VideoFormat& format);
    // Under the state lock: the format's type in task memory, as the interfaces return it.
    HRESULT NewFormatType(const VideoFormat& format, AM_MEDIA_TYPE** type);

    const GrabberContext m_grabbers;
    const DeviceCapture m_capture;  // the settings read at creation
    VideoFormat m_format;           // guarded by the state lock (writes also take m_captureLock)
    bool m_formatSet = false;       // guarded by the state lock: SetFormat chose m_format

    CCritSec m_captureLock;
    std::unique_ptr<RegionGrabber> m_grabber;         // guarded by m_captureLock
    LONG m_frameBytes = 0;                            // guarded by m_captureLock
    LONGLONG m_frameTime = 0;                         // guarded by m_captureLock
    Microsoft::WRL::ComPtr<IReferenceClock> m_clock;  // guarded by m_captureLock
    REFERENCE_TIME m_runStart = 0;                    // guarded by m_captureLock
    LONGLONG m_steadyStart = 0;                       // guarded by m_captureLock
    REFERENCE_TIME m_lastStart = -1;                  // streaming thread only
    FrameSchedule m_schedule;                         // streaming thread only
    bool m_discontinuity = true;                      // streaming thread only

    std::atomic<bool> m_running{false};
    std::atomic<LONGLONG> m_delivered{0};
    std::atomic<LONGLONG> m_skipped{0};
    UniqueHandle m_wakeEvent;  // ends a wait early: run, pause or stop
};
