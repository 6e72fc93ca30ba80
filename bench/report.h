// The benchmark's markdown report. Never measures anything itself: it only
// formats what the runs gathered, ratios included.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frame_task.h"
#include "graph_bench.h"
#include "peer_bench.h"

struct RunInfo {
    std::string command;
    std::string program;  // the program's own command line when a launcher ran it
    std::string dateUtc;
    unsigned cores = 0;
    std::string cpu;
    std::string wine;  // empty on Windows
    std::string wineSettings;
    std::string label;     // the malloc state the caller pinned, as it named it
    std::string tunables;  // GLIBC_TUNABLES as this process saw it
    std::string display;
    std::string desktopLoad;
    std::string faultSource;
    RunPlan plan;
    bool smoke = false;
};

struct SizeGroup {
    std::string size;  // "1280x720"
    int width = 0, height = 0;
    std::vector<TimedTask*> tasks;
};

struct PeerRow {
    int width = 0, height = 0, fps = 0;
    bool cursor = false;  // drawn on both sides, or on neither
    PeerResult r;
};

struct GraphRow {
    GraphCase c;
    GraphResult r;
};

std::string RenderReport(const RunInfo& info, const std::vector<SizeGroup>& groups,
                         const std::vector<GraphRow>& graphRows, const std::string& graphNote,
                         const std::vector<PeerRow>& peerRows);
