// The capture device's pin "Capture": the format it delivers, the clients'
// interfaces (IAMStreamConfig, IKsPropertySet), and steady, self-paced
// delivery. Never blocks on the filter state lock while streaming, and never
// queues frames for a slow consumer: late slots are skipped.
//
// Locks, in this order: m_reconnectLock (one SetFormat at a time), the graph's
// own lock, 1. the filter state lock (negotiation, IAMStreamConfig, run and
// stop); 2. m_captureLock (the grabber and the delivered format, as the
// streaming thread reads them); then the pacer's and the stream clock's leaves.
// SetFormat has the graph reconnect the pin holding only m_reconnectLock: the
// graph takes its own lock before the filter's.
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
#include "filter/frame_handoff.h"
#include "filter/frame_pacer.h"
#include "filter/stream_clock.h"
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

    // Under the state lock: settings the device was given after its creation.
    // An unconnected pin takes them at once (its offered types follow unless
    // SetFormat chose one); a connected pin keeps its type, takes the region,
    // cursor and clicks at its next start and offers the new type once it is
    // disconnected.
    void UseCapture(const DeviceCapture& capture);
    // Under the state lock: the next UseCapture's format replaces a SetFormat
    // choice (a loaded state carries a format of its own).
    void DropChosenFormat() { m_formatSet = false; }
    // Under the state lock: the format SetFormat chose, if it chose one.
    bool ChosenFormat(VideoFormat* format) const;
    HRESULT BreakConnect() override;
    // The graph's ConnectDirect of a SetFormat reconnection reaches the pin here
    // (ReconnectTo); every other connection or disconnection goes on as in the
    // base class and settles an owed connection.
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    // Both make an owed connection first, when they can.
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    // Under the state lock: the connection owed by a reconnection that a state
    // change broke off (a graph that does not hold state changes off while the
    // pin reconnects: downstream, paused half-way, refused it back), made again
    // once both filters are stopped. S_OK when none is owed or it was made,
    // VFW_E_NOT_CONNECTED while it cannot be. The filter asks at its start and
    // after it stopped, SetFormat before it looks at the connection, and a look
    // at the connection (as a graph's sort of its filters before a start); leaving
    // the graph drops it (DropOwedConnection).
    HRESULT MakeOwedConnection();
    void DropOwedConnection();

    HRESULT Run(REFERENCE_TIME start) override;
    // The filter left the running state: deliveries wait for the next Run.
    void Halt();

    // Under the state lock: the cursor and click switches, from the next frame.
    void SetOverlay(bool cursor, bool clicks);
    // Under the state lock: the region and switches captured, in the format
    // delivered.
    DeviceCapture ActiveCapture() const;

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
    HRESULT Active() override;

private:
    // Streaming thread: delivers the frame the grab thread handed over. S_FALSE
    // when nothing was delivered (none came, not running, or woken to look at a
    // command).
    HRESULT DeliverFrame();
    // The grab thread: waits for room in the handoff and for the slot, grabs and
    // stamps a frame and hands it over, until m_grabStop.
    static DWORD WINAPI GrabThreadProc(void* self);
    void GrabLoop();
    HRESULT GrabInto(IMediaSample* sample);
    HRESULT StartGrabThread();
    void StopGrabThread();
    // SetFormat on a connected pin, under m_reconnectLock: the pin reconnects to
    // its peer with the format's type inside the graph's ConnectDirect, when the
    // filter is stopped and downstream accepts the type. Whatever came of it, the
    // pin then delivers the type it is connected with.
    HRESULT ReconnectWith(const VideoFormat& format);
    // Under the state lock (and the graph's, where its ConnectDirect holds it):
    // both ends let go and connect again with `wanted`, or with the type before
    // when that fails; when that fails too, the connection is owed.
    HRESULT ReconnectTo(IPin* peer, const AM_MEDIA_TYPE* wanted);
    // Under the state lock: the grabber and format of the type the pin is
    // connected with, or `unconnected` when it is not.
    void FollowConnection(const VideoFormat& unconnected);
    // Under the state lock: m_pendingCapture becomes the capture.
    void TakePendingCapture();
    // Under the state lock: a new grabber for the format.
    HRESULT Configure(const VideoFormat& format);
    // Under the state lock: the format's type in task memory, as the interfaces return it.
    HRESULT NewFormatType(const VideoFormat& format, AM_MEDIA_TYPE** type);

    CCaptureDevice* const m_device;  // the filter, told when SetFormat changes its state
    const GrabberContext m_grabbers;
    DeviceCapture m_capture;  // guarded by the state lock: the settings captured with
    // Guarded by the state lock: settings UseCapture was given while connected,
    // taken at the next start or disconnection.
    DeviceCapture m_pendingCapture;
    bool m_captureChanged = false;
    // m_capture's frame time, for CheckMediaType, which takes no lock.
    std::atomic<LONGLONG> m_defaultFrameTime{0};
    VideoFormat m_format;      // guarded by the state lock (writes also take m_captureLock)
    bool m_formatSet = false;  // guarded by the state lock: SetFormat chose m_format

    CCritSec m_reconnectLock;
    // Guarded by the state lock: the reconnection SetFormat asked the graph's
    // ConnectDirect for, on SetFormat's own thread.
    struct Reconnection {
        IPin* peer = nullptr;  // SetFormat holds the reference
        DWORD thread = 0;
        const CMediaType* previous = nullptr;
        bool reached = false;  // the graph called Connect
    };
    Reconnection m_reconnection;
    // Guarded by the state lock: see MakeOwedConnection.
    Microsoft::WRL::ComPtr<IPin> m_owedPeer;
    CMediaType m_owedType;

    CCritSec m_captureLock;
    std::unique_ptr<RegionGrabber> m_grabber;  // guarded by m_captureLock
    LONG m_frameBytes = 0;                     // guarded by m_captureLock
    bool m_discontinuity = true;               // streaming thread only
    // Slots on the graph's stream time, stamped there; the pacer borrows the clock.
    StreamClock m_streamClock;
    FramePacer m_pacer;

    // Grabs overlap deliveries: the grab thread grabs the next frame while the
    // streaming thread hands the last one downstream.
    FrameHandoff m_handoff;
    UniqueHandle m_grabThread;  // the streaming thread starts and ends it
    std::atomic<bool> m_grabStop{false};
    // Counts runs, so that a frame grabbed before a pause is never delivered after it.
    std::atomic<LONGLONG> m_run{0};

    std::atomic<bool> m_running{false};
    std::atomic<LONGLONG> m_delivered{0};
    std::atomic<LONGLONG> m_skipped{0};
    UniqueHandle m_wakeEvent;  // ends the grab thread's waits early: run, pause or stop
};
