// Process-wide counters sampled around a block of frames: page faults and CPU
// time. Never used inside a timed frame: reading them costs a system call or more.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct CounterSample {
    uint64_t pageFaults = 0;  // minor + major since process start
    uint64_t cpu100ns = 0;    // user + kernel time of the whole process
};

class ProcessCounters {
public:
    ProcessCounters();
    ~ProcessCounters();
    ProcessCounters(const ProcessCounters&) = delete;
    ProcessCounters& operator=(const ProcessCounters&) = delete;

    CounterSample Sample() const;
    // Where the page-fault count comes from ("GetProcessMemoryInfo", "/proc/<pid>/stat"
    // or "unavailable").
    const std::string& FaultSource() const { return m_faultSource; }
    bool HasFaults() const { return m_faultSource != "unavailable"; }
    // Z:\proc\<unix pid>\stat under Wine, else empty.
    const std::string& ProcStatPath() const { return m_procStatPath; }

private:
    uint64_t ReadProcFaults() const;
    bool FindOwnUnixProcess();

    std::string m_faultSource = "unavailable";
    std::string m_procStatPath;  // Z:\proc\<unix pid>\stat when running under Wine
    HANDLE m_tokenFile = INVALID_HANDLE_VALUE;
    HANDLE m_tokenMapping = nullptr;
    void* m_tokenView = nullptr;
    std::wstring m_tokenPath;
};

// Wine's build string ("8.0" etc.) or empty on Windows.
std::string WineVersion();
