/*
 * Runs a DirectShow graph in which a capture pin feeds a file sink directly. Build creates and
 * connects the graph, Run starts it, and the caller then polls Ended for events that finish the
 * recording. Stop halts the streaming before Close closes the sink. m_running is set only by a
 * successful Run and decides whether Stop has anything to do.
 */
#include "recording.h"

#include <new>

#include "hresult_text.h"

using Microsoft::WRL::ComPtr;

// Stops first, so that the graph is no longer streaming when the sink is closed. Both results are
// dropped here; a caller that wants the first write failure calls Close itself.
Recording::~Recording() {
    Stop();
    Close();
}

HRESULT Recording::Build(IBaseFilter* capture, IPin* capturePin, const AM_MEDIA_TYPE& type,
                         const std::wstring& path, std::wstring* error, const FileOps& ops,
                         const AviLimits& limits) {
    std::wstring ignored;
    if (!error) error = &ignored;
    if (!capture || !capturePin) return E_POINTER;
    m_capture = capture;

    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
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
    hr = FileSinkFilter::Create(path, &m_sink, ops, limits);
    if (FAILED(hr)) {
        *error = L"cannot create the file sink: " + HrText(hr);
        return hr;
    }
    hr = m_graph->AddFilter(m_sink.Get(), QV_FILE_SINK_NAME);
    if (FAILED(hr)) {
        *error = L"cannot add the file sink to the graph: " + HrText(hr);
        return hr;
    }
    // ConnectDirect inserts no converter between the pins, so both must accept exactly this type
    // or Build fails.
    hr = m_graph->ConnectDirect(capturePin, m_sink->Pin(), &type);
    if (FAILED(hr)) {
        *error = L"cannot connect the capture pin to the file sink: " + HrText(hr);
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
        // Waits up to 5000 ms; a graph still in transition after that counts as running, while a
        // failure code goes on to the check below.
        hr = m_control->GetState(5000, &state);
        if (hr == VFW_S_STATE_INTERMEDIATE || hr == S_OK) hr = S_OK;
    }
    if (FAILED(hr)) {
        if (error) *error = L"the graph does not run: " + HrText(hr);
        // Some filters may have started before the failure, and m_running is still false, so a
        // later Stop would not reach them.
        m_control->Stop();
        return hr;
    }
    m_running = true;
    return S_OK;
}

HRESULT Recording::Stop() {
    if (!m_running) return S_OK;
    // Cleared before the work, so a second call, such as the destructor's, returns S_OK even if
    // this one fails.
    m_running = false;
    // Wine's graph goes from running to stopped through paused, which would start
    // a stopped capture filter streaming again just before the sink stops. Pausing
    // first makes the final Stop a direct one, after the capture filter's.
    HRESULT pause = m_control->Pause();
    // S_FALSE means the pause is still under way, so this waits up to 2000 ms for it to settle.
    if (pause == S_FALSE) {
        OAFilterState state;
        pause = m_control->GetState(2000, &state);
    }
    const HRESULT capture = m_capture ? m_capture->Stop() : S_OK;
    const HRESULT graph = m_control->Stop();
    // Both stops have been tried by now; the capture filter's failure is reported ahead of the
    // graph's.
    if (FAILED(capture)) return capture;
    if (FAILED(graph)) return graph;
    return SUCCEEDED(pause) || pause == VFW_S_STATE_INTERMEDIATE ? S_OK : pause;
}

WriteFailure Recording::Failure() const {
    WriteFailure failure;
    if (!m_sink) return failure;
    failure.error = m_sink->FirstError();
    failure.frames = m_sink->Frames();
    failure.bytes = m_sink->FrameBytesEnd();
    return failure;
}

HRESULT Recording::Close() {
    return m_sink ? m_sink->Close() : S_OK;
}

bool Recording::Ended(HRESULT* reason, std::wstring* what) {
    if (!m_events) return false;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The zero timeout makes GetEvent return at once when the queue is empty, so polling does not
    // block.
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
                // The normal end also returns true; only the S_OK in reason tells it from an
                // error.
                ends = true;
                *reason = S_OK;
                *what = L"the capture stream ended";
                break;
            default: break;
        }
        // Each event fetched must have its parameters freed, so the cases set a flag instead of
        // returning.
        m_events->FreeEventParams(code, p1, p2);
        if (ends) return true;
    }
    return false;
}
