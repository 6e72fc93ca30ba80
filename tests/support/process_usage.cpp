/*
 * Samples what the current process holds and compares two such samples. Sample asks the system for
 * each figure and makes a slower count of its own where private bytes or handles come back as 0.
 * Every figure but the working set carries a flag saying whether it was obtained. GrowthBeyond
 * compares a figure only if both samples have it, so one the platform does not give cannot raise a
 * report.
 */
#include "process_usage.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "common/unique_resource.h"

namespace {
// Committed private memory, region by region: what PrivateUsage reports on Windows.
uint64_t CommittedPrivateBytes() {
    // Walks the address space from 0. Each VirtualQuery describes one run of pages with the same
    // attributes, and the walk ends when the call fails beyond the last user address.
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    const BYTE* address = nullptr;
    while (VirtualQuery(address, &info, sizeof(info)) == sizeof(info)) {
        // Reserved and free regions hold no storage, while mapped files and images are committed
        // but not private.
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const BYTE* next = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize;
        // Stops if the address wraps or does not advance, which would otherwise loop for ever.
        if (next <= address) break;
        address = next;
    }
    return total;
}

// Entries of this process in the system handle list (SystemHandleInformation).
DWORD HandlesFromSystemList() {
    // The buffer is read through this type, so field order and sizes must match what the system
    // writes. In a 64-bit build an entry takes 24 bytes: 8 before the pointer, 8 for it, 4 for
    // access and 4 of padding.
    struct Entry {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return 0;
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<BYTE> buffer(1 << 18);
    LONG status;
    ULONG needed = 0;
    // The size needed is not known beforehand and can change between calls, so the buffer doubles
    // from 256 KiB until the list fits. After eight doublings it is 64 MiB; if that is still too
    // small, the status stays an error and the result is 0.
    while ((status = query(kSystemHandleInformation, buffer.data(),
                           static_cast<ULONG>(buffer.size()), &needed)) == kInfoLengthMismatch &&
           buffer.size() < (64u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return 0;
    const ULONG count = *reinterpret_cast<const ULONG*>(buffer.data());
    // The count is a ULONG, but the entries start at pointer alignment: offset 8 in a 64-bit
    // build, 4 in a 32-bit one.
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
    const DWORD pid = GetCurrentProcessId();
    DWORD mine = 0;
    // The second condition stops at the end of the buffer even if count promises more entries.
    for (ULONG i = 0; i < count && reinterpret_cast<const BYTE*>(entries + i + 1) <=
                                       buffer.data() + buffer.size();
         ++i) {
        if (entries[i].ownerPid == pid) ++mine;
    }
    return mine;
}
}  // namespace

ProcessUsage ProcessUsage::Sample() {
    ProcessUsage u;
    HANDLE self = GetCurrentProcess();
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory))) {
        u.privateBytes = memory.PrivateUsage;
        u.workingSet = memory.WorkingSetSize;
    }
    // A failed call and an answer of 0 look the same here, and both lead to the walk.
    if (u.privateBytes == 0) u.privateBytes = CommittedPrivateBytes();
    u.hasPrivateBytes = u.privateBytes > 0;
    if (!GetProcessHandleCount(self, &u.handles) || u.handles == 0)
        u.handles = HandlesFromSystemList();
    u.hasHandles = u.handles > 0;
    // 0 from GetGuiResources means failure or a stub: every process with a window
    // station holds some objects.
    u.gdiObjects = GetGuiResources(self, GR_GDIOBJECTS);
    u.hasGdiObjects = u.gdiObjects > 0;
    u.userObjects = GetGuiResources(self, GR_USEROBJECTS);
    u.hasUserObjects = u.userObjects > 0;
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot) {
        THREADENTRY32 entry = {};
        // Thread32First fails unless dwSize is set.
        entry.dwSize = sizeof(entry);
        const DWORD pid = GetCurrentProcessId();
        DWORD count = 0;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more;
             more = Thread32Next(snapshot.get(), &entry)) {
            if (entry.th32OwnerProcessID == pid) ++count;
        }
        u.threads = count;
        u.hasThreads = count > 0;
    }
    return u;
}

std::string ProcessUsage::Describe() const {
    char text[200];
    auto part = [](bool has, unsigned long value, char* out, size_t n) {
        if (has)
            std::snprintf(out, n, "%lu", value);
        else
            std::snprintf(out, n, "unavailable");
    };
    // Each figure becomes text first, since it may be a number or a word. 24 bytes hold the ten
    // digits of the largest DWORD as well as "unavailable".
    char handlesText[24], gdiText[24], userText[24], threadsText[24], privateText[32];
    // 12897485 bytes, for example, print as 12.3 MiB.
    if (hasPrivateBytes)
        std::snprintf(privateText, sizeof(privateText), "%.1f MiB",
                      privateBytes / (1024.0 * 1024.0));
    else
        std::snprintf(privateText, sizeof(privateText), "unavailable");
    part(hasHandles, handles, handlesText, sizeof(handlesText));
    part(hasGdiObjects, gdiObjects, gdiText, sizeof(gdiText));
    part(hasUserObjects, userObjects, userText, sizeof(userText));
    part(hasThreads, threads, threadsText, sizeof(threadsText));
    std::snprintf(text, sizeof(text),
                  "private %s, working set %.1f MiB, handles %s, GDI %s, USER %s, threads %s",
                  privateText, workingSet / (1024.0 * 1024.0), handlesText, gdiText, userText,
                  threadsText);
    return text;
}

std::string GrowthBeyond(const ProcessUsage& before, const ProcessUsage& after,
                         const UsageSlack& slack) {
    std::string text;
    auto check = [&](const char* name, bool has, unsigned long long from, unsigned long long to,
                     unsigned long long allowed) {
        // Growth equal to the slack passes: from 140 with slack 16, 156 is accepted and 157
        // reported. Adding to from, rather than subtracting it from to, keeps a figure that fell
        // from wrapping to a huge unsigned growth.
        if (!has || to <= from + allowed) return;
        char line[120];
        std::snprintf(line, sizeof(line), "%s%s %llu -> %llu (slack %llu)",
                      text.empty() ? "" : "; ", name, from, to, allowed);
        text += line;
    };
    check("private bytes", before.hasPrivateBytes && after.hasPrivateBytes, before.privateBytes,
          after.privateBytes, slack.privateBytes);
    check("handles", before.hasHandles && after.hasHandles, before.handles, after.handles,
          slack.handles);
    check("GDI objects", before.hasGdiObjects && after.hasGdiObjects, before.gdiObjects,
          after.gdiObjects, slack.gdiObjects);
    check("USER objects", before.hasUserObjects && after.hasUserObjects, before.userObjects,
          after.userObjects, slack.userObjects);
    check("threads", before.hasThreads && after.hasThreads, before.threads, after.threads,
          slack.threads);
    return text;
}
