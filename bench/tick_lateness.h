// Tick lateness: how late each frame reaches downstream after the due time of its
// slot, in a graph without a reference clock, for the host filter and the capture
// device, and for a plain periodic timeSetEvent whose ticks wake a thread, timed
// in the same process for comparison.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "graph_bench.h"
#include "proc_counters.h"

struct LatenessFigures {
    bool ran = false;
    std::string error;
    double gridMs = 0;   // the slot spacing: the frame time, or the timer's period
    int deliveries = 0;  // inside the window
    LONGLONG slots = 0;  // slots the window's deliveries span
    double rate = 0;     // deliveries per second of the window
    double median = 0, p95 = 0, p99 = 0, max = 0;  // ms after the due time
    // Against the true due times, where they are known (the timer from its
    // setting, the pacer alone from its own origin): no best-frame placement.
    bool hasExact = false;
    double exactMedian = 0, exactP95 = 0, exactP99 = 0, exactMax = 0, exactMin = 0;
};

// Lateness of the window's arrivals, whose start stamps name their slots (k
// frame times apart), against an exact grid of gridMs placed at the most
// punctual of them: the pacers' own origins are not visible from outside.
LatenessFigures LatenessOfArrivals(const std::vector<Arrival>& arrivals, double gridMs,
                                   REFERENCE_TIME frameTime, double windowStartMs,
                                   double windowEndMs);

// A periodic timeSetEvent of periodMs (1 ms resolution, timeBeginPeriod(1)) whose
// callback sets an event that a thread waits on, as a pin's streaming thread
// would; a 1 s warm-up, then seconds measured, on the same kind of grid. Ticks
// merged into one wake count as skipped.
LatenessFigures MeasureTimerBaseline(UINT periodMs, double seconds);

// The frame pacer itself (the filter room's FramePacer on the performance
// counter, with its real 1 ms timer), its slots taken the moment each wait ends,
// with no grab and no graph: what is left of the lateness without either.
LatenessFigures MeasurePacerAlone(REFERENCE_TIME frameTime, double seconds);

struct LatenessRow {
    std::string source;  // "timeSetEvent", "pacer alone", "filter", "device"
    int fps = 0;
    int width = 0, height = 0;
    LatenessFigures f;
};

// Runs the baseline, the pacer alone, the filter and the device at each rate, in
// that order per rate, at the given size.
std::vector<LatenessRow> RunTickLateness(GraphBench& bench, const std::vector<int>& rates,
                                         int width, int height, double seconds,
                                         const ProcessCounters& counters);

std::string RenderTickLateness(const std::vector<LatenessRow>& rows);
