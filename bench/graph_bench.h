// End to end through a real graph: our filter -> SampleGrabber -> NullRenderer.
// Reaches the filter only through its module's DllGetClassObject and the public
// header, exactly as a host would; never links the engine.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <string>
#include <vector>

#include "proc_counters.h"
#include "stats.h"

struct GraphCase {
    int width = 1280;
    int height = 720;
    int fps = 25;
    bool multiMonitor = false;
    bool rgb32 = false;
    bool cursor = false;  // the filter draws the pointer, as gdigrab's -draw_mouse 1 does
    double seconds = 10;  // measured window, after a short warm-up
};

// One sample as it reached the grabber: when (NowMs) and the start stamp it bore.
struct Arrival {
    double ms = 0;
    REFERENCE_TIME start = 0;
    bool stamped = false;
};

struct GraphResult {
    bool ran = false;
    std::string error;  // why it did not run
    std::string note;   // how it ran, when that differs from the usual way
    int periodMs = 0;   // the filter's timer period: frame time / 10000
    double windowMs = 0;
    int frames = 0;             // deliveries inside the window
    double rate = 0;            // frames per second
    double tickShare = 0;       // frames / timer ticks in the window
    Summary interval;           // delivery intervals, ms
    double jitterP95 = 0;       // p95 of |interval - period|, ms
    double frameMs = 0;         // the exact frame time, ms
    double deliveredShare = 0;  // frames / frame slots of the exact frame time in the window
    Summary lateness;           // arrival behind its slot on the grid of the exact frame time, ms
    double cpuMsPerFrame = 0;
    double faultsPerFrame = -1;
    std::string content;  // "live", "static", "BLACK"
    // Every arrival from Run on, and the measured window (NowMs), for measures of
    // their own (tick_lateness.cpp).
    std::vector<Arrival> arrivals;
    double windowStartMs = 0, windowEndMs = 0;
};

std::string GraphCaseName(const GraphCase& c);

// Connects out (of source, a filter in no graph yet) with mt to SampleGrabber ->
// NullRenderer, runs the graph without a clock for a 1 s warm-up plus seconds, and
// measures the arrivals at the grabber against a timer period of periodMs.
GraphResult MeasureSourceInGraph(IBaseFilter* source, IPin* out, const AM_MEDIA_TYPE* mt,
                                 int periodMs, double seconds, const ProcessCounters& counters);

// Loads the module once and creates one filter per case.
class GraphBench {
public:
    explicit GraphBench(std::wstring modulePath) : m_modulePath(std::move(modulePath)) {}
    ~GraphBench();
    // S_OK when the module exposes a filter that can be created; else why not.
    HRESULT Probe(std::string* why);
    GraphResult Run(const GraphCase& c, const ProcessCounters& counters);
    // The capture device of the same module, at the case's size and rate in RGB32
    // (or RGB24), its region the case's rectangle from the desktop's origin (set
    // in its per-user settings for the run, then put back).
    GraphResult RunDevice(const GraphCase& c, const ProcessCounters& counters);

private:
    HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter);

    std::wstring m_modulePath;
    HMODULE m_module = nullptr;
};
