// What a process holds, for leak checks over long runs: private bytes, kernel
// handles, GDI and USER objects, threads. Each figure says whether the platform
// gave it. Wine 8 answers PrivateUsage, GetProcessHandleCount and GetGuiResources
// with 0, so there private bytes are summed from the committed private regions of
// the address space and handles counted in the system handle list; GDI and USER
// objects stay unavailable.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

struct ProcessUsage {
    uint64_t privateBytes = 0;
    bool hasPrivateBytes = false;
    uint64_t workingSet = 0;  // includes what Wine's Unix side allocates
    DWORD handles = 0;
    bool hasHandles = false;
    DWORD gdiObjects = 0;
    bool hasGdiObjects = false;
    DWORD userObjects = 0;
    bool hasUserObjects = false;
    DWORD threads = 0;
    bool hasThreads = false;

    static ProcessUsage Sample();
    // "private 12.3 MiB, handles 140, GDI 12, USER 3, threads 9" (unavailable ones say so).
    std::string Describe() const;
};

// How much each figure may grow between two samples.
struct UsageSlack {
    uint64_t privateBytes;
    DWORD handles;
    DWORD gdiObjects;
    DWORD userObjects;
    DWORD threads;
};

// Empty when no figure that both samples have grew beyond its slack; otherwise
// "handles 140 -> 180 (slack 16); ..." for the ones that did.
std::string GrowthBeyond(const ProcessUsage& before, const ProcessUsage& after,
                         const UsageSlack& slack);
