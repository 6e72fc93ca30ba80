// The camera source's one stream: its event queue, its state and the requests it
// has not answered yet, and a delivery thread that answers them, one frame per
// slot of the negotiated rate, with samples from a Media Foundation allocator.
// Its methods take the stream's lock, which is never held across a wait, a call
// into the feed or a call out to the client. Lock order: the source's lock, then
// m_controlLock (starts and stops, held while the thread is joined), then m_lock;
// the delivery thread takes only m_lock and the pacer's leaf.
#pragma once

#include <wrl/client.h>

#include <atomic>
#include <climits>
#include <deque>
#include <memory>

#include "baseclasses/unknown.h"
#include "common/critsec.h"
#include "common/unique_resource.h"
#include "filter/frame_pacer.h"
#include "mfsource/camera_format.h"
#include "mfsource/frame_composer.h"
#include "mfsource/frame_feed.h"
#include "mfsource/mf_platform.h"

// The pacer's clock: Media Foundation's system time (the performance counter in
// 100 ns units), on which every sample is stamped.
class MfSystemClock final : public PacerClock {
public:
    explicit MfSystemClock(const MfPlatform* platform) : m_platform(platform) {}
    REFERENCE_TIME Now() override { return m_platform->getSystemTime(); }

private:
    const MfPlatform* m_platform;
};

class CCameraStream : public CUnknown, public IMFMediaStream2 {
public:
    // Samples the allocator keeps: the client may hold all but one, and while it
    // holds them all a slot goes by without a frame.
    static constexpr DWORD kInitialSamples = 2;
    static constexpr DWORD kMaxSamples = 8;
    // How long Shutdown lets a client take the end of its unanswered requests.
    static constexpr DWORD kEndGraceMs = 500;

    // descriptor: the stream's descriptor in the source's presentation
    // descriptor; attributes: what GetStreamAttributes answers. The feed is read
    // by the stream's delivery thread alone.
    static HRESULT Create(const MfPlatform* platform, IMFStreamDescriptor* descriptor,
                          IMFAttributes* attributes, std::shared_ptr<FrameFeed> feed,
                          const CameraFormat& initial,
                          Microsoft::WRL::ComPtr<CCameraStream>* stream);
    ~CCameraStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // IMFMediaEventGenerator
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                            const PROPVARIANT* value) override;
    // IMFMediaStream
    STDMETHODIMP GetMediaSource(IMFMediaSource** source) override;
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** descriptor) override;
    STDMETHODIMP RequestSample(IUnknown* token) override;
    // IMFMediaStream2: running and stopped; a pause is refused.
    STDMETHODIMP SetStreamState(MF_STREAM_STATE state) override;
    STDMETHODIMP GetStreamState(MF_STREAM_STATE* state) override;

    // For the source, under its lock. Attach: the source GetMediaSource answers,
    // held from the first start (when MENewStream hands the stream out) until
    // Shutdown, so that a source made and released without a start holds no cycle.
    // Start runs delivery in format (a running stream is restarted); Started
    // queues MEStreamStarted with the start time; Stop ends delivery, drops the
    // requests and, when queueStopped, queues MEStreamStopped; Shutdown ends
    // everything, the queue included.
    void Attach(IMFMediaSource* source);
    HRESULT Start(const CameraFormat& format);
    HRESULT Started(MFTIME startTime);
    HRESULT Stop(bool queueStopped);
    void Shutdown();
    IMFAttributes* Attributes() const { return m_attributes.Get(); }

    // What the delivery thread did, for tests: samples queued, and slots that went
    // without one because the client held every sample.
    LONGLONG Delivered() const;
    LONGLONG SkippedEmpty() const;

private:
    CCameraStream(const MfPlatform* platform, std::shared_ptr<FrameFeed> feed,
                  const CameraFormat& initial);

    // Under m_controlLock: delivery begins in format, or ends (the thread joined).
    HRESULT BeginDelivery(const CameraFormat& format);
    bool EndDelivery();  // false when none ran
    static DWORD WINAPI ThreadProc(void* self);
    void Deliver();
    // One frame for the slot: S_FALSE when no sample could be had.
    HRESULT DeliverFrame(const FrameSlot& slot, LONGLONG run);
    HRESULT FillSample(IMFSample* sample);
    // Notes that the client took the end of stream; m_endTaken follows once it
    // asks for the next event (its handling of this one done).
    void NoteTaken(IMFMediaEvent* event);

    const MfPlatform* m_platform;
    MfSystemClock m_clock;
    FramePacer m_pacer;

    CCritSec m_controlLock;
    mutable CCritSec m_lock;
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> m_queue;        // guarded by m_lock
    Microsoft::WRL::ComPtr<IMFMediaSource> m_source;           // guarded; null after Shutdown
    Microsoft::WRL::ComPtr<IMFStreamDescriptor> m_descriptor;  // guarded
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;        // set once
    bool m_shutdown = false;                                   // guarded
    MF_STREAM_STATE m_state = MF_STREAM_STATE_STOPPED;         // guarded
    CameraFormat m_format;                                     // guarded; the negotiated one
    std::deque<Microsoft::WRL::ComPtr<IUnknown>> m_requests;   // guarded; null tokens too
    LONGLONG m_run = 0;                                        // guarded; rises at every start
    bool m_stopping = false;                                   // guarded: the thread must end
    UniqueHandle m_thread;                                     // guarded; the delivery thread
    UniqueHandle m_wake;                 // auto-reset: a request came, or the thread must end
    UniqueHandle m_endTaken;             // manual-reset: the client has handled MEEndOfStream
    std::atomic<bool> m_endSeen{false};  // it took the event and has not asked again
    std::atomic<LONG> m_listeners{0};    // BeginGetEvent calls not ended, GetEvent waits
    LONGLONG m_delivered = 0;            // guarded
    // The last slot's stamp, across runs; written by the delivery thread only (one
    // at a time: a run's thread ends before the next one starts).
    REFERENCE_TIME m_lastStamp = LLONG_MIN;
    LONGLONG m_skippedEmpty = 0;  // guarded

    // The delivery thread's own: set before it starts, dropped after it ended.
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocatorEx> m_allocator;
    std::shared_ptr<FrameFeed> m_feed;
    FeedFrame m_frame;
    FrameComposer m_composer;
};
