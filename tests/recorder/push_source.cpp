/*
 * Streams generated video samples from a DirectShow source filter with one output pin. The format
 * is set first, then Connect agrees on an allocator with the receiving pin, Pause commits it and
 * starts a worker thread, and Run sets the event that lets the thread deliver. Stopping raises a
 * flag, wakes the thread and waits for its end. The pin has no state of its own beyond the
 * connection: it uses the filter's lock, format, name and reference count. The worker reads the
 * format and the connection without the lock, so neither may change while it runs.
 */
#include "push_source.h"

#include <dvdmedia.h>

#include <new>

#include "media_type.h"

// {5C8F6C0E-1E6B-4C63-9A7E-2A3E7C1D9B40}
static const CLSID CLSID_TestPushSource = {
    0x5c8f6c0e, 0x1e6b, 0x4c63, {0x9a, 0x7e, 0x2a, 0x3e, 0x7c, 0x1d, 0x9b, 0x40}};

// Returns a pointer that carries no reference of its own, so a caller that hands it out has to add
// one. Null means there is no extension or it does not know the interface.
void* PushSourcePin::QueryOther(REFIID riid) {
    IUnknown* extension = m_filter->m_extension;
    void* out = nullptr;
    if (!extension || FAILED(extension->QueryInterface(riid, &out)) || !out) return nullptr;
    // QueryInterface adds the reference again, on the same (the filter's) count.
    static_cast<IUnknown*>(out)->Release();
    return out;
}
// The pin is a part of the filter and shares its count, so a reference to the pin keeps the whole
// filter alive.
STDMETHODIMP_(ULONG) PushSourcePin::AddRef() {
    return m_filter->AddRef();
}
STDMETHODIMP_(ULONG) PushSourcePin::Release() {
    return m_filter->Release();
}

// Checks the proposed type, offers the current one to the receiver and then settles the allocator.
// The members are stored only at the end, so a failure on the way leaves this pin unconnected.
STDMETHODIMP PushSourcePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    CAutoLock lock(&m_filter->m_lock);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    const AM_MEDIA_TYPE& type = m_filter->m_mt;
    // A null type or a GUID_NULL major type means the caller has no preference, and the current
    // type is used.
    if (mt && mt->majortype != GUID_NULL && mt->majortype != type.majortype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Like the capture pin: a proposed frame size must be the current one.
    if (mt && mt->formattype == FORMAT_VideoInfo && mt->pbFormat &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER) && type.pbFormat) {
        const auto* want = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        const auto* have = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        // Heights are compared with their sign, so 480 and -480, the same size with the rows in
        // opposite order, do not match.
        if (want->bmiHeader.biWidth != have->bmiHeader.biWidth ||
            want->bmiHeader.biHeight != have->bmiHeader.biHeight)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT hr = receivePin->ReceiveConnection(this, &type);
    if (FAILED(hr)) return hr;
    Microsoft::WRL::ComPtr<IMemInputPin> input;
    Microsoft::WRL::ComPtr<IMemAllocator> allocator;
    hr = receivePin->QueryInterface(IID_PPV_ARGS(&input));
    // Prefers the receiver's allocator and creates the standard one only if it offers none.
    if (SUCCEEDED(hr) && FAILED(input->GetAllocator(&allocator)))
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&allocator));
    // Two buffers of one whole sample each, with alignment 1 and no prefix. The worker fills
    // lSampleSize bytes, so a smaller buffer would be overrun.
    ALLOCATOR_PROPERTIES want = {2, static_cast<long>(type.lSampleSize), 1, 0}, got = {};
    if (SUCCEEDED(hr)) hr = allocator->SetProperties(&want, &got);
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) {
        // The receiver has already accepted the connection by now, so it must be told to drop it
        // again.
        receivePin->Disconnect();
        return hr;
    }
    m_connected = receivePin;
    m_input = input;
    m_allocator = allocator;
    return S_OK;
}

STDMETHODIMP PushSourcePin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}

// Clears this side only; the receiver gets its own call. The worker uses these pointers without
// the lock, so streaming has to be stopped first, as the destructor does.
STDMETHODIMP PushSourcePin::Disconnect() {
    CAutoLock lock(&m_filter->m_lock);
    if (!m_connected) return S_FALSE;
    m_allocator.Reset();
    m_input.Reset();
    m_connected.Reset();
    return S_OK;
}

STDMETHODIMP PushSourcePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_filter->m_lock);
    *pin = m_connected.Get();
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    m_connected->AddRef();
    return S_OK;
}

STDMETHODIMP PushSourcePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_filter->m_lock);
    if (!m_connected) return VFW_E_NOT_CONNECTED;
    return CopyMediaTypeInto(mt, m_filter->m_mt);
}

STDMETHODIMP PushSourcePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = PINDIR_OUTPUT;
    lstrcpynW(info->achName, m_filter->m_pinName, MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP PushSourcePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = PINDIR_OUTPUT;
    return S_OK;
}

STDMETHODIMP PushSourcePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    // One more character for the terminating zero: "Capture" takes (7 + 1) * 2 = 16 bytes. The
    // caller frees the copy with CoTaskMemFree, and FindPin accepts the same text.
    const size_t bytes = (wcslen(m_filter->m_pinName) + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id) return E_OUTOFMEMORY;
    memcpy(*id, m_filter->m_pinName, bytes);
    return S_OK;
}

// Compares the subtype alone; a different frame size passes here and is refused in Connect.
STDMETHODIMP PushSourcePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return mt->subtype == m_filter->m_mt.subtype ? S_OK : S_FALSE;
}

STDMETHODIMP PushSourcePin::EnumMediaTypes(IEnumMediaTypes** types) {
    return CreateMediaTypeEnumerator({m_filter->m_mt}, types);
}

STDMETHODIMP PushSourcePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}
STDMETHODIMP PushSourcePin::EndOfStream() {
    return E_UNEXPECTED;
}
STDMETHODIMP PushSourcePin::BeginFlush() {
    return E_UNEXPECTED;
}
STDMETHODIMP PushSourcePin::EndFlush() {
    return E_UNEXPECTED;
}
STDMETHODIMP PushSourcePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

// The smart pointer frees a half-built source on each early return. Detach then gives the caller
// its one reference.
HRESULT PushSource::Create(const AM_MEDIA_TYPE& type, int frames, PushSource** source) {
    if (!source) return E_POINTER;
    *source = nullptr;
    Microsoft::WRL::ComPtr<PushSource> s = MakeComObject<PushSource>();
    if (!s) return E_OUTOFMEMORY;
    HRESULT hr = CopyMediaTypeInto(&s->m_mt, type);
    if (FAILED(hr)) return hr;
    s->m_frames = frames;
    s->m_run.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s->m_run) return HRESULT_FROM_WIN32(GetLastError());
    *source = s.Detach();
    return S_OK;
}

HRESULT PushSource::SetType(const AM_MEDIA_TYPE& type) {
    // The worker reads the frame time from this block without a check of its own, so anything but
    // a complete VIDEOINFOHEADER is turned away here.
    if (type.formattype != FORMAT_VideoInfo || !type.pbFormat ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return E_UNEXPECTED;
    CAutoLock lock(&m_lock);
    // The receiver agreed to the old type when it connected, so the type is fixed until
    // Disconnect.
    if (m_pin.m_connected) return VFW_E_ALREADY_CONNECTED;
    AM_MEDIA_TYPE copy = {};
    // Copies before it frees the old type, so a failed copy leaves the source with a valid format.
    HRESULT hr = CopyMediaTypeInto(&copy, type);
    if (FAILED(hr)) return hr;
    FreeMediaTypeContents(m_mt);
    m_mt = copy;
    return S_OK;
}

// Takes no lock, so call it before the filter is handed out or connected.
void PushSource::Personalize(const wchar_t* pinName, bool paced, IUnknown* extension) {
    m_pinName = pinName;
    m_paced = paced;
    m_extension = extension;
}

PushSource::~PushSource() {
    // Must come first: the worker still uses the connection and the format that are released next.
    StopStreaming();
    m_pin.Disconnect();
    FreeMediaTypeContents(m_mt);
}

STDMETHODIMP PushSource::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_TestPushSource;
    return S_OK;
}

DWORD WINAPI PushSource::Stream(void* context) {
    auto* self = static_cast<PushSource*>(context);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(self->m_mt.pbFormat);
    const REFERENCE_TIME frameTime = vih->AvgTimePerFrame;
    // Waits here while the filter is only paused. StopStreaming sets the same event after raising
    // the flag, so a filter stopped without ever running delivers nothing.
    WaitForSingleObject(self->m_run.get(), INFINITE);
    for (int i = 0; i < self->m_frames && !self->m_stop; ++i) {
        // With a value of 3, frames 0, 1 and 2 go out, then the worker hangs without an end of
        // stream until it is stopped.
        if (i == self->m_stallAfter) {
            while (!self->m_stop) Sleep(10);
            break;
        }
        IMediaSample* sample = nullptr;
        // Blocks while the receiver holds both buffers. Decommitting the allocator makes the call
        // fail, which is how a stop gets the worker out of it.
        if (FAILED(self->m_pin.m_allocator->GetBuffer(&sample, nullptr, nullptr, 0))) break;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        memset(data, FrameByte(i), self->m_mt.lSampleSize);
        sample->SetActualDataLength(static_cast<long>(self->m_mt.lSampleSize));
        // Frame 3 at a frame time of 400000 runs from 1200000 to 1600000, so each sample starts
        // where the one before it ended.
        REFERENCE_TIME start = i * frameTime, stop = start + frameTime;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        const HRESULT hr = self->m_pin.m_input->Receive(sample);
        sample->Release();
        // S_FALSE is the receiver's way to say it wants no more samples, so it ends the loop
        // without being recorded as an error.
        if (hr != S_OK) {
            if (FAILED(hr)) self->m_deliveryResult = hr;
            break;
        }
        InterlockedIncrement(&self->m_delivered);
        // Converts 100 ns units to milliseconds: 400000 / 10000 = 40. The sleep comes on top of
        // the time the delivery took, so the real rate is a little lower.
        Sleep(self->m_paced ? static_cast<DWORD>(frameTime / 10000) : 2);
    }
    // Sent when the frames ran out or the loop broke off by itself, but not after a stop, when the
    // receiver expects no further calls.
    if (!self->m_stop) self->m_pin.m_connected->EndOfStream();
    return 0;
}

// The order matters: the flag is raised before the event, so the woken worker sees it, and the
// allocator is decommitted before the wait, which could otherwise last forever. Without a thread
// it does nothing, so repeated calls do no harm.
void PushSource::StopStreaming() {
    if (!m_thread) return;
    InterlockedExchange(&m_stop, 1);
    SetEvent(m_run.get());
    if (m_pin.m_allocator) m_pin.m_allocator->Decommit();
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
    ResetEvent(m_run.get());
}

STDMETHODIMP PushSource::Stop() {
    // Runs before the lock is taken: the worker may be inside the receiver, and a call back from
    // there into a locking method would deadlock with this wait.
    StopStreaming();
    CAutoLock lock(&m_lock);
    m_state = State_Stopped;
    return S_OK;
}

STDMETHODIMP PushSource::Pause() {
    CAutoLock lock(&m_lock);
    // Only the step from stopped to paused starts a worker. Pausing a running filter changes the
    // state alone, and the stream goes on. Without a connection there is nothing to stream, but
    // the state still changes.
    if (m_state == State_Stopped && m_pin.m_connected) {
        HRESULT hr = m_pin.m_allocator->Commit();
        if (FAILED(hr)) return hr;
        // Cleared before the thread exists; a flag left over from the last stop would end the new
        // worker at once.
        m_stop = 0;
        ResetEvent(m_run.get());
        m_thread.reset(CreateThread(nullptr, 0, Stream, this, 0, nullptr));
        if (!m_thread) return E_FAIL;
    }
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP PushSource::Run(REFERENCE_TIME) {
    CAutoLock lock(&m_lock);
    if (m_state == State_Stopped) {
        // Pause takes the same lock again on this thread, so the lock has to allow nested entry.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    m_state = State_Running;
    SetEvent(m_run.get());
    return S_OK;
}

STDMETHODIMP PushSource::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    CAutoLock lock(&m_lock);
    *state = m_state;
    return S_OK;
}

// Accepts a clock and ignores it, since the pace comes from Sleep; GetSyncSource accordingly
// reports none.
STDMETHODIMP PushSource::SetSyncSource(IReferenceClock*) {
    return S_OK;
}
STDMETHODIMP PushSource::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = nullptr;
    return S_OK;
}
STDMETHODIMP PushSource::EnumPins(IEnumPins** pins) {
    return CreatePinEnumerator(&m_pin, pins);
}
STDMETHODIMP PushSource::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin || !id) return E_POINTER;
    *pin = nullptr;
    if (wcscmp(id, m_pinName) != 0) return VFW_E_NOT_FOUND;
    *pin = &m_pin;
    m_pin.AddRef();
    return S_OK;
}
STDMETHODIMP PushSource::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    lstrcpynW(info->achName, L"Push Source", MAX_FILTER_NAME);
    info->pGraph = m_graph;
    if (m_graph) m_graph->AddRef();
    return S_OK;
}
// Adds no reference, as DirectShow expects: the graph holds its filters, and a reference back
// would keep both alive. A null graph means the filter is leaving.
STDMETHODIMP PushSource::JoinFilterGraph(IFilterGraph* graph, LPCWSTR) {
    m_graph = graph;
    return S_OK;
}
STDMETHODIMP PushSource::QueryVendorInfo(LPWSTR* info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
