// The real clock and process queries behind the ring's seam.
#include "ring/ring_platform.h"

#include <windows.h>

#include "common/unique_resource.h"

namespace {

uint32_t CurrentProcess() {
    return GetCurrentProcessId();
}

RingProcessState ProcessState(uint32_t processId, uint32_t* startMs) {
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (!process) {
        const DWORD error = GetLastError();
        // An id no process has is refused as a bad parameter.
        return error == ERROR_INVALID_PARAMETER ? RingProcessState::kGone
                                                : RingProcessState::kUnknown;
    }
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return RingProcessState::kGone;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
        return RingProcessState::kUnknown;
    const uint64_t ticks = (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    if (startMs) *startMs = static_cast<uint32_t>(ticks / 10000);
    return RingProcessState::kRunning;
}

}  // namespace

int64_t RingNow() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Split, so that a counter of days at 10 MHz does not overflow.
    const int64_t whole = count.QuadPart / frequency;
    const int64_t part = count.QuadPart % frequency;
    return whole * 10000000 + part * 10000000 / frequency;
}

const RingPlatform& RealRingPlatform() {
    static const RingPlatform platform = {RingNow, CurrentProcess, ProcessState};
    return platform;
}
