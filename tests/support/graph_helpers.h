// Graph fixtures for tests: Wine's (or Windows') FilterGraph with a SampleGrabber
// and a NullRenderer behind a source, and a callback that collects every sample.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <wrl/client.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/com_apartment.h"
#include "common/com_object.h"
#include "common/unique_resource.h"

using Microsoft::WRL::ComPtr;

// Not in the mingw-w64 import libraries.
extern const CLSID CLSID_SampleGrabberFilter;  // {C1F400A0-3F08-11D3-9F0B-006008039E37}
extern const CLSID CLSID_NullRendererFilter;   // {C1F400A4-3F08-11D3-9F0B-006008039E37}

// "0x80004005" for failing test messages.
std::string Hex(HRESULT hr);

// The first pin of a filter in the given direction, or null.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION dir);

// Collects the samples a SampleGrabber sees. Lives on the stack or in a fixture; the
// grabber's reference does not own it, so release the graph before it goes.
class SampleCollector : public ComObject<ISampleGrabberCB> {
public:
    struct Sample {
        HRESULT timeResult = E_FAIL;  // of IMediaSample::GetTime
        REFERENCE_TIME start = 0, stop = 0;
        bool syncPoint = false;
        std::vector<BYTE> data;  // the sample's actual bytes
    };

    SampleCollector();
    ~SampleCollector() override = default;

    STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG length) override;

    // True once at least count samples arrived within timeoutMs.
    bool WaitFor(size_t count, DWORD timeoutMs);
    std::vector<Sample> Samples() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Sample> m_samples;
    UniqueHandle m_arrived;  // auto-reset, set on every sample
};

// source -> SampleGrabber -> NullRenderer in a FilterGraph.
class GrabberGraph {
public:
    GrabberGraph() = default;
    ~GrabberGraph();  // stops the graph and releases everything

    // Creates the graph and adds the three filters. source is AddRef'ed.
    HRESULT Build(IBaseFilter* source);
    // Connects source -> grabber directly with the given type (or by negotiation
    // when null), then grabber -> renderer.
    HRESULT Connect(const AM_MEDIA_TYPE* type = nullptr);
    HRESULT Disconnect();  // both connections

    // The transition, waited for up to 5 s: S_OK once the graph is in the state,
    // the failure otherwise (VFW_S_STATE_INTERMEDIATE when it did not get there).
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop() { return m_control->Stop(); }
    // The graph state after waiting up to timeoutMs for a transition to end.
    HRESULT State(OAFilterState* state, DWORD timeoutMs = 5000);

    // Waits for an event of this code; S_OK with its parameters, E_ABORT on timeout.
    // Other events on the way are recorded in SeenEvents.
    HRESULT WaitForEvent(long code, DWORD timeoutMs, LONG_PTR* param1 = nullptr,
                         LONG_PTR* param2 = nullptr);
    const std::vector<long>& SeenEvents() const { return m_seen; }

    // Every reference is released; the source sees no more calls.
    void Release();

    SampleCollector& Collector() { return m_collector; }
    IGraphBuilder* Graph() { return m_graph.Get(); }
    IMediaControl* Control() { return m_control.Get(); }
    ISampleGrabber* Grabber() { return m_grabber.Get(); }
    IPin* SourcePin() { return m_sourceOut.Get(); }
    IPin* GrabberIn() { return m_grabberIn.Get(); }

private:
    SampleCollector m_collector;  // outlives the graph that calls it
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    ComPtr<IMediaEvent> m_events;
    ComPtr<IBaseFilter> m_source, m_grabberFilter, m_renderer;
    ComPtr<ISampleGrabber> m_grabber;
    ComPtr<IPin> m_sourceOut, m_grabberIn, m_grabberOut, m_rendererIn;
    std::vector<long> m_seen;
};
