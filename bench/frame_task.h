// One thing the benchmark times per frame, and the runner that times several of
// them interleaved. Never times set-up: only Frame() is inside the clock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proc_counters.h"

class FrameTask {
public:
    virtual ~FrameTask() = default;
    // Untimed work before each timed frame.
    virtual void BeforeFrame() {}
    virtual void Frame() = 0;
    // The bytes the last frame produced, for the liveness check; empty when the
    // task has no picture to look at.
    virtual const uint8_t* Output() const { return nullptr; }
    virtual size_t OutputSize() const { return 0; }
    // Anything the report should say about this task after the run.
    virtual std::string Note() const { return ""; }
};

// What a frame's output looked like over the run: all black (nothing was grabbed),
// the same picture every time (a stale surface), or changing with the animation.
enum class Liveness { NotChecked, Black, Static, Live };
const char* LivenessName(Liveness l);

struct TimedTask {
    std::string size;  // "1280x720": the source rectangle, groups rows in the table
    std::string name;  // the row's label
    std::string kind;  // "grab", "baseline", "floor", "reference"
    uint64_t outputBytes = 0;
    std::unique_ptr<FrameTask> task;  // released after a phase whose objects must not outlive it
    std::string note;                 // the task's Note(), kept when the task is released

    std::vector<double> ms;  // one wall-clock sample per timed frame
    uint64_t faults = 0;     // page faults over the timed blocks
    uint64_t cpu100ns = 0;   // process CPU time over the timed blocks
    uint64_t frames = 0;

    uint64_t lastHash = 0;
    int blocksSeen = 0;
    int hashChanges = 0;
    bool anyNonZero = false;
    Liveness liveness() const;
};

struct RunPlan {
    int framesPerTask = 250;
    int rounds = 5;   // the frames are split in this many blocks, tasks alternating
    int warmup = 10;  // untimed frames per task before its first block
};

// Times every task for plan.framesPerTask frames, in plan.rounds blocks, running
// the tasks in turn within each round so that drift (malloc state, the animation,
// other load) hits all of them alike.
void RunInterleaved(std::vector<TimedTask*>& tasks, const RunPlan& plan,
                    const ProcessCounters& counters);

double NowMs();
