// What the frame ring asks of the system: the clock its stamps and beats are on,
// and whether a process that owns a ring still runs. Passed in, so a test can
// move the clock or say which owner lives.
#pragma once

#include <cstdint>

enum class RingProcessState {
    kGone,     // no such process, or it has ended
    kRunning,  // *startMs holds its creation time
    kUnknown,  // it cannot be asked (another user's or a higher integrity level's)
};

struct RingPlatform {
    // QueryPerformanceCounter in 100 ns units: one clock for every process of the
    // machine, the one MFGetSystemTime reads.
    int64_t (*now)();
    uint32_t (*currentProcessId)();
    // The creation time of a process in milliseconds, low 32 bits: with the id it
    // tells a process from a later one that got the same id.
    RingProcessState (*processState)(uint32_t processId, uint32_t* startMs);
};

const RingPlatform& RealRingPlatform();
int64_t RingNow();
