// The interleaved runner and the liveness check.
#include "frame_task.h"

#include <cstring>

namespace {

// Times tasks in alternating blocks and notes whether their pictures change. RunInterleaved warms
// each task up, then runs one block per task in each round, adding clock samples and counter
// differences to its TimedTask. Inspect hashes the output after a block, outside the clock, and
// liveness() later judges from those tallies. NowMs keeps the tick length in g_msPerTick, where 0
// means not yet queried.
double g_msPerTick = 0;

uint64_t HashBytes(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, 8);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

bool AnyNonZero(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (data[i]) return true;
    }
    return false;
}

void Inspect(TimedTask& t) {
    const uint8_t* out = t.task->Output();
    const size_t size = t.task->OutputSize();
    if (!out || size == 0) return;
    const uint64_t h = HashBytes(out, size);
    // The first block has no earlier hash to compare with, so a single inspected block ends as
    // Black or Static, not Live.
    if (t.blocksSeen > 0 && h != t.lastHash) ++t.hashChanges;
    t.lastHash = h;
    ++t.blocksSeen;
    if (!t.anyNonZero) t.anyNonZero = AnyNonZero(out, size);
}

}  // namespace

double NowMs() {
    LARGE_INTEGER now;
    if (g_msPerTick == 0) {
        LARGE_INTEGER freq;
        QueryPerformanceFrequency(&freq);
        g_msPerTick = 1000.0 / static_cast<double>(freq.QuadPart);
    }
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * g_msPerTick;
}

const char* LivenessName(Liveness l) {
    switch (l) {
        case Liveness::Black: return "BLACK";
        case Liveness::Static: return "static";
        case Liveness::Live: return "live";
        default: return "-";
    }
}

Liveness TimedTask::liveness() const {
    if (blocksSeen == 0) return Liveness::NotChecked;
    if (!anyNonZero) return Liveness::Black;
    return hashChanges > 0 ? Liveness::Live : Liveness::Static;
}

void RunInterleaved(std::vector<TimedTask*>& tasks, const RunPlan& plan,
                    const ProcessCounters& counters) {
    for (TimedTask* t : tasks) {
        for (int i = 0; i < plan.warmup; ++i) {
            t->task->BeforeFrame();
            t->task->Frame();
        }
        t->ms.reserve(static_cast<size_t>(plan.framesPerTask));
    }
    const int rounds = plan.rounds < 1 ? 1 : plan.rounds;
    for (int r = 0; r < rounds; ++r) {
        // Cumulative bounds spread the remainder without losing a frame: 250 frames in 3 rounds
        // run as 0 to 83, 83 to 166 and 166 to 250.
        const int begin = plan.framesPerTask * r / rounds;
        const int end = plan.framesPerTask * (r + 1) / rounds;
        for (TimedTask* t : tasks) {
            const CounterSample before = counters.Sample();
            for (int i = begin; i < end; ++i) {
                // Outside the clock but between the two counter samples, so its page faults and
                // CPU time do count.
                t->task->BeforeFrame();
                const double t0 = NowMs();
                t->task->Frame();
                t->ms.push_back(NowMs() - t0);
            }
            const CounterSample after = counters.Sample();
            t->faults += after.pageFaults - before.pageFaults;
            t->cpu100ns += after.cpu100ns - before.cpu100ns;
            t->frames += static_cast<uint64_t>(end - begin);
            Inspect(*t);
        }
    }
}
