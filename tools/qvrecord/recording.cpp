#include "recording.h"

#include <new>

#include "hresult_text.h"

using Microsoft::WRL::ComPtr;

namespace {

HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, ComPtr<IPin>* pin) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> candidate;
    while (pins->Next(1, candidate.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == wanted) {
            ComPtr<IPin> connected;
            if (candidate->ConnectedTo(&connected) == VFW_E_NOT_CONNECTED) {
                *pin = candidate;
                return S_OK;
            }
        }
    }
    return VFW_E_NOT_FOUND;
}

bool IsVideoChunkId(const BYTE* p) {
    return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] == 'd' && (p[3] == 'b' || p[3] == 'c');
}

}  // namespace

void FrameCounter::OnWrite(ULONGLONG offset, const BYTE* data, ULONG size) {
    if (size < 8 || !IsVideoChunkId(data)) return;
    DWORD length;
    memcpy(&length, data + 4, 4);
    // A sample may be a little longer than a frame when the allocator rounded its
    // buffers up; index entries that start with a chunk id carry flags instead.
    if (length < m_frameBytes || length - m_frameBytes > 4096) return;
    // The mux rewrites headers at the end; a chunk is counted once, in file order.
    if (m_any && offset <= m_lastHeader) return;
    m_any = true;
    m_lastHeader = offset;
    ++m_frames;
}

Recording::~Recording() {
    Stop();
    Close();
    if (m_sink) m_sink->SetWriteObserver(nullptr);
}

HRESULT Recording::Build(IBaseFilter* capture, IPin* capturePin, const AM_MEDIA_TYPE& type,
                         const std::wstring& path, std::wstring* error) {
    std::wstring ignored;
    if (!error) error = &ignored;
    if (!capture || !capturePin) return E_POINTER;
    m_capture = capture;

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(m_graph.GetAddressOf()));
    if (FAILED(hr)) {
        *error = L"cannot create the filter graph: " + HrText(hr);
        return hr;
    }
    m_graph.As(&m_control);
    m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(m_events.GetAddressOf()));
    if (!m_control || !m_events) {
        *error = L"the filter graph offers no IMediaControl or IMediaEvent";
        return E_NOINTERFACE;
    }

    hr = m_graph->AddFilter(capture, L"Quorvel Screen Capture");
    if (FAILED(hr)) {
        *error = L"cannot add the capture filter to the graph: " + HrText(hr);
        return hr;
    }
    hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(m_mux.GetAddressOf()));
    if (FAILED(hr)) {
        *error = L"cannot create AVI Mux: " + HrText(hr);
        return hr;
    }
    hr = m_graph->AddFilter(m_mux.Get(), L"AVI Mux");
    if (FAILED(hr)) {
        *error = L"cannot add AVI Mux to the graph: " + HrText(hr);
        return hr;
    }
    // Other interleaving modes fail to pause under Wine.
    ComPtr<IConfigInterleaving> interleaving;
    hr = m_mux.As(&interleaving);
    if (SUCCEEDED(hr)) hr = interleaving->put_Mode(INTERLEAVE_FULL);
    if (FAILED(hr)) {
        *error = L"cannot set AVI Mux to full interleaving: " + HrText(hr);
        return hr;
    }

    FileSinkFilter* sink = nullptr;
    hr = FileSinkFilter::Create(path, &sink);
    if (FAILED(hr)) {
        *error = L"cannot create the file sink: " + HrText(hr);
        return hr;
    }
    m_sink.Attach(sink);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    m_counter.reset(new (std::nothrow) FrameCounter(vih ? vih->bmiHeader.biSizeImage : 0));
    if (m_counter) m_sink->SetWriteObserver(m_counter.get());
    hr = m_graph->AddFilter(m_sink.Get(), QV_FILE_SINK_NAME);
    if (FAILED(hr)) {
        *error = L"cannot add the file sink to the graph: " + HrText(hr);
        return hr;
    }

    ComPtr<IPin> muxOut, muxIn;
    hr = FindPin(m_mux.Get(), PINDIR_OUTPUT, &muxOut);
    if (FAILED(hr)) {
        *error = L"AVI Mux has no output pin: " + HrText(hr);
        return hr;
    }
    hr = m_graph->ConnectDirect(muxOut.Get(), m_sink->Pin(), nullptr);
    if (FAILED(hr)) {
        *error = L"cannot connect AVI Mux to the file sink: " + HrText(hr);
        return hr;
    }
    hr = FindPin(m_mux.Get(), PINDIR_INPUT, &muxIn);
    if (FAILED(hr)) {
        *error = L"AVI Mux has no free input pin: " + HrText(hr);
        return hr;
    }
    hr = m_graph->ConnectDirect(capturePin, muxIn.Get(), &type);
    if (FAILED(hr)) {
        *error = L"cannot connect the capture pin to AVI Mux: " + HrText(hr);
        return hr;
    }
    return S_OK;
}

HRESULT Recording::Run(std::wstring* error) {
    if (!m_control) return E_UNEXPECTED;
    HRESULT hr = m_control->Run();
    if (hr == S_FALSE) {
        // Still on its way to running; a state change within a few seconds is normal.
        OAFilterState state;
        hr = m_control->GetState(5000, &state);
        if (hr == VFW_S_STATE_INTERMEDIATE || hr == S_OK) hr = S_OK;
    }
    if (FAILED(hr)) {
        if (error) *error = L"the graph does not run: " + HrText(hr);
        m_control->Stop();
        return hr;
    }
    m_running = true;
    return S_OK;
}

HRESULT Recording::Stop() {
    if (!m_running) return S_OK;
    m_running = false;
    // Wine's graph goes from running to stopped through paused, which would start
    // a stopped capture filter streaming again just before the mux stops. Pausing
    // first makes the final Stop a direct one, after the capture filter's.
    HRESULT pause = m_control->Pause();
    if (pause == S_FALSE) {
        OAFilterState state;
        pause = m_control->GetState(2000, &state);
    }
    const HRESULT capture = m_capture ? m_capture->Stop() : S_OK;
    const HRESULT graph = m_control->Stop();
    if (FAILED(capture)) return capture;
    if (FAILED(graph)) return graph;
    return SUCCEEDED(pause) || pause == VFW_S_STATE_INTERMEDIATE ? S_OK : pause;
}

HRESULT Recording::Close() {
    return m_sink ? m_sink->Close() : S_OK;
}

bool Recording::Ended(HRESULT* reason, std::wstring* what) {
    if (!m_events) return false;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        bool ends = false;
        switch (code) {
            case EC_ERRORABORT:
            case EC_ERRORABORTEX:
                ends = true;
                *reason = static_cast<HRESULT>(p1);
                *what = L"the graph stopped on an error: " + HrText(*reason);
                break;
            case EC_USERABORT:
                ends = true;
                *reason = E_ABORT;
                *what = L"the graph was aborted";
                break;
            case EC_STREAM_ERROR_STOPPED:
                ends = true;
                *reason = static_cast<HRESULT>(p1);
                *what = L"a stream stopped on an error: " + HrText(*reason);
                break;
            case EC_COMPLETE:
                ends = true;
                *reason = S_OK;
                *what = L"the capture stream ended";
                break;
            default:
                break;
        }
        m_events->FreeEventParams(code, p1, p2);
        if (ends) return true;
    }
    return false;
}
