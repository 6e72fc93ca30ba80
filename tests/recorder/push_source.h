// A minimal video source for graph tests that must not depend on the capture
// filter: one output pin that pushes a fixed number of uncompressed frames,
// frame i filled with the byte value FrameByte(i), stamped i * frame time, then
// ends the stream. A stand-in capture module builds on it: it names the pin, paces the frames in
// real time and adds interfaces to the pin through an extension object.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <wrl/client.h>

#include "common/com_object.h"
#include "common/critsec.h"
#include "common/unique_resource.h"

class PushSource;

// Lives inside its filter and shares its reference count.
class PushSourcePin : public ComObject<IPin> {
public:
    explicit PushSourcePin(PushSource* filter) : m_filter(filter) {}
    ~PushSourcePin() override = default;

    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    friend class PushSource;
    // The extension's interfaces, which share the filter's count too.
    void* QueryOther(REFIID riid) override;

    PushSource* m_filter;                               // the owner
    Microsoft::WRL::ComPtr<IPin> m_connected;           // guarded by the filter's m_lock
    Microsoft::WRL::ComPtr<IMemInputPin> m_input;       // guarded by the filter's m_lock
    Microsoft::WRL::ComPtr<IMemAllocator> m_allocator;  // guarded by the filter's m_lock
};

class PushSource : public ComObject<IBaseFilter> {
public:
    PushSource() : m_pin(this) {}

    // type: a complete VIDEOINFOHEADER type (copied); frames to deliver.
    static HRESULT Create(const AM_MEDIA_TYPE& type, int frames, PushSource** source);

    // Replaces the type while unconnected; connections offer and accept only it.
    HRESULT SetType(const AM_MEDIA_TYPE& type);
    // Pin name ("Out" unless set), real-time pacing, and an object whose
    // QueryInterface the pin asks for interfaces it lacks (borrowed; must outlive
    // the source's use of it, and count its references on the source's).
    void Personalize(const wchar_t* pinName, bool paced, IUnknown* extension);
    // After this many frames the source delivers nothing more, yet never ends
    // its stream: a capture that hangs. Negative (the default): no stall.
    void StallAfter(int frames) { m_stallAfter = frames; }
    static BYTE FrameByte(int i) { return static_cast<BYTE>(16 + (i * 7) % 200); }

    STDMETHODIMP GetClassID(CLSID* clsid) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    IPin* Pin() { return &m_pin; }
    LONG Delivered() const { return m_delivered; }
    // The first failure Receive answered, S_OK if none.
    HRESULT DeliveryResult() const { return m_deliveryResult; }

protected:
    ~PushSource() override;

private:
    friend class PushSourcePin;
    static DWORD WINAPI Stream(void* self);
    void StopStreaming();

    CCritSec m_lock;
    FILTER_STATE m_state = State_Stopped;
    IFilterGraph* m_graph = nullptr;  // borrowed
    AM_MEDIA_TYPE m_mt = {};
    int m_frames = 0;
    const wchar_t* m_pinName = L"Out";
    bool m_paced = false;
    int m_stallAfter = -1;
    IUnknown* m_extension = nullptr;
    UniqueHandle m_thread;
    UniqueHandle m_run;  // set while running: frames flow only then
    volatile LONG m_stop = 0;
    volatile LONG m_delivered = 0;
    volatile HRESULT m_deliveryResult = S_OK;
    PushSourcePin m_pin;
};
