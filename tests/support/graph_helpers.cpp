// The SampleGrabber graph fixture and its sample collector.
#include <initguid.h>

#include "graph_helpers.h"

#include <cstdio>

const CLSID CLSID_SampleGrabberFilter = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID CLSID_NullRendererFilter = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION pinDir;
        if (SUCCEEDED(pin->QueryDirection(&pinDir)) && pinDir == dir) return pin;
    }
    return nullptr;
}

SampleCollector::SampleCollector() : m_arrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

STDMETHODIMP SampleCollector::SampleCB(double /*sampleTime*/, IMediaSample* sample) {
    Sample seen;
    seen.timeResult = sample->GetTime(&seen.start, &seen.stop);
    seen.syncPoint = sample->IsSyncPoint() == S_OK;
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data) {
        long length = sample->GetActualDataLength();
        if (length > 0) seen.data.assign(data, data + length);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(std::move(seen));
    }
    SetEvent(m_arrived.get());
    return S_OK;
}

STDMETHODIMP SampleCollector::BufferCB(double, BYTE*, LONG) {
    return E_NOTIMPL;
}

bool SampleCollector::WaitFor(size_t count, DWORD timeoutMs) {
    const DWORD begin = GetTickCount();
    for (;;) {
        if (Count() >= count) return true;
        DWORD spent = GetTickCount() - begin;
        if (spent >= timeoutMs) return false;
        WaitForSingleObject(m_arrived.get(), timeoutMs - spent);
    }
}

std::vector<SampleCollector::Sample> SampleCollector::Samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

size_t SampleCollector::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples.size();
}

void SampleCollector::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.clear();
}

GrabberGraph::~GrabberGraph() {
    Release();
}

HRESULT GrabberGraph::Build(IBaseFilter* source) {
    if (!source) return E_POINTER;
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_graph));
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_graph.As(&m_control))) return hr;
    // IMediaEvent has no __uuidof in mingw-w64.
    if (FAILED(hr = m_graph->QueryInterface(IID_IMediaEvent,
                                            reinterpret_cast<void**>(m_events.GetAddressOf()))))
        return hr;
    if (FAILED(hr = CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&m_grabberFilter))))
        return hr;
    if (FAILED(hr = m_grabberFilter.As(&m_grabber))) return hr;
    if (FAILED(hr = CoCreateInstance(CLSID_NullRendererFilter, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(&m_renderer))))
        return hr;
    m_source = source;
    if (FAILED(hr = m_graph->AddFilter(m_source.Get(), L"Source"))) return hr;
    if (FAILED(hr = m_graph->AddFilter(m_grabberFilter.Get(), L"Grabber"))) return hr;
    if (FAILED(hr = m_graph->AddFilter(m_renderer.Get(), L"Renderer"))) return hr;
    if (FAILED(hr = m_grabber->SetCallback(&m_collector, 0))) return hr;
    m_sourceOut = FindPin(m_source.Get(), PINDIR_OUTPUT);
    m_grabberIn = FindPin(m_grabberFilter.Get(), PINDIR_INPUT);
    m_grabberOut = FindPin(m_grabberFilter.Get(), PINDIR_OUTPUT);
    m_rendererIn = FindPin(m_renderer.Get(), PINDIR_INPUT);
    if (!m_sourceOut || !m_grabberIn || !m_grabberOut || !m_rendererIn) return E_NOINTERFACE;
    return S_OK;
}

HRESULT GrabberGraph::Connect(const AM_MEDIA_TYPE* type) {
    if (!m_graph) return E_UNEXPECTED;
    HRESULT hr = m_graph->ConnectDirect(m_sourceOut.Get(), m_grabberIn.Get(), type);
    if (FAILED(hr)) return hr;
    return m_graph->ConnectDirect(m_grabberOut.Get(), m_rendererIn.Get(), nullptr);
}

HRESULT GrabberGraph::Disconnect() {
    if (!m_graph) return E_UNEXPECTED;
    HRESULT hr = m_graph->Disconnect(m_grabberOut.Get());
    if (SUCCEEDED(hr)) hr = m_graph->Disconnect(m_rendererIn.Get());
    if (SUCCEEDED(hr)) hr = m_graph->Disconnect(m_sourceOut.Get());
    if (SUCCEEDED(hr)) hr = m_graph->Disconnect(m_grabberIn.Get());
    return hr;
}

namespace {
HRESULT Settle(IMediaControl* control, HRESULT hr) {
    if (hr != S_FALSE) return hr;
    OAFilterState state;
    return control->GetState(5000, &state);
}
}  // namespace

HRESULT GrabberGraph::Run() {
    return Settle(m_control.Get(), m_control->Run());
}

HRESULT GrabberGraph::Pause() {
    return Settle(m_control.Get(), m_control->Pause());
}

HRESULT GrabberGraph::State(OAFilterState* state, DWORD timeoutMs) {
    if (!state) return E_POINTER;
    return m_control->GetState(timeoutMs, state);
}

HRESULT GrabberGraph::WaitForEvent(long code, DWORD timeoutMs, LONG_PTR* param1, LONG_PTR* param2) {
    if (!m_events) return E_UNEXPECTED;
    OAEVENT handle = 0;
    HRESULT hr = m_events->GetEventHandle(&handle);
    if (FAILED(hr)) return hr;
    const DWORD begin = GetTickCount();
    for (;;) {
        long got = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = m_events->GetEvent(&got, &p1, &p2, 0);
        if (SUCCEEDED(hr)) {
            m_seen.push_back(got);
            m_events->FreeEventParams(got, p1, p2);
            if (got != code) continue;
            if (param1) *param1 = p1;
            if (param2) *param2 = p2;
            return S_OK;
        }
        if (hr != E_ABORT) return hr;
        DWORD spent = GetTickCount() - begin;
        if (spent >= timeoutMs) return E_ABORT;
        WaitForSingleObject(reinterpret_cast<HANDLE>(handle), timeoutMs - spent);
    }
}

void GrabberGraph::Release() {
    if (m_control) m_control->Stop();
    if (m_grabber) m_grabber->SetCallback(nullptr, 0);
    m_sourceOut.Reset();
    m_grabberIn.Reset();
    m_grabberOut.Reset();
    m_rendererIn.Reset();
    m_grabber.Reset();
    m_events.Reset();
    m_control.Reset();
    m_renderer.Reset();
    m_grabberFilter.Reset();
    m_graph.Reset();
    m_source.Reset();
}
