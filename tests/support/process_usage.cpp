#include "process_usage.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

ProcessUsage ProcessUsage::Sample() {
    ProcessUsage u;
    HANDLE self = GetCurrentProcess();
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory)) &&
        memory.PrivateUsage > 0) {
        u.privateBytes = memory.PrivateUsage;
        u.hasPrivateBytes = true;
    }
    if (GetProcessHandleCount(self, &u.handles) && u.handles > 0) u.hasHandles = true;
    // 0 from GetGuiResources means failure or a stub: every process with a window
    // station holds some objects.
    u.gdiObjects = GetGuiResources(self, GR_GDIOBJECTS);
    u.hasGdiObjects = u.gdiObjects > 0;
    u.userObjects = GetGuiResources(self, GR_USEROBJECTS);
    u.hasUserObjects = u.userObjects > 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry = {};
        entry.dwSize = sizeof(entry);
        const DWORD pid = GetCurrentProcessId();
        DWORD count = 0;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == pid) ++count;
        }
        CloseHandle(snapshot);
        u.threads = count;
        u.hasThreads = count > 0;
    }
    return u;
}

std::string ProcessUsage::Describe() const {
    char text[200];
    auto part = [](bool has, unsigned long value, char* out, size_t n) {
        if (has) std::snprintf(out, n, "%lu", value);
        else std::snprintf(out, n, "unavailable");
    };
    char handlesText[24], gdiText[24], userText[24], threadsText[24], privateText[32];
    if (hasPrivateBytes)
        std::snprintf(privateText, sizeof(privateText), "%.1f MiB", privateBytes / (1024.0 * 1024.0));
    else
        std::snprintf(privateText, sizeof(privateText), "unavailable");
    part(hasHandles, handles, handlesText, sizeof(handlesText));
    part(hasGdiObjects, gdiObjects, gdiText, sizeof(gdiText));
    part(hasUserObjects, userObjects, userText, sizeof(userText));
    part(hasThreads, threads, threadsText, sizeof(threadsText));
    std::snprintf(text, sizeof(text), "private %s, handles %s, GDI %s, USER %s, threads %s", privateText,
                  handlesText, gdiText, userText, threadsText);
    return text;
}

std::string GrowthBeyond(const ProcessUsage& before, const ProcessUsage& after, const UsageSlack& slack) {
    std::string text;
    auto check = [&](const char* name, bool has, unsigned long long from, unsigned long long to,
                     unsigned long long allowed) {
        if (!has || to <= from + allowed) return;
        char line[120];
        std::snprintf(line, sizeof(line), "%s%s %llu -> %llu (slack %llu)", text.empty() ? "" : "; ", name, from, to,
                      allowed);
        text += line;
    };
    check("private bytes", before.hasPrivateBytes && after.hasPrivateBytes, before.privateBytes, after.privateBytes,
          slack.privateBytes);
    check("handles", before.hasHandles && after.hasHandles, before.handles, after.handles, slack.handles);
    check("GDI objects", before.hasGdiObjects && after.hasGdiObjects, before.gdiObjects, after.gdiObjects,
          slack.gdiObjects);
    check("USER objects", before.hasUserObjects && after.hasUserObjects, before.userObjects, after.userObjects,
          slack.userObjects);
    check("threads", before.hasThreads && after.hasThreads, before.threads, after.threads, slack.threads);
    return text;
}
