// Page faults and CPU time of this process. Wine 8 reports PageFaultCount as 0, so
// under Wine the count is read from the Linux /proc entry of our own Unix process.
// Wine opens files inside wineserver, so /proc/self would be the server: we find
// our own entry by a uniquely named file that we map and that shows in its maps.
#include "proc_counters.h"

#include <psapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Samples this process's CPU time and page-fault count. The constructor chooses the source of the
// fault count once: GetProcessMemoryInfo if it reports more than zero, otherwise, under Wine, a
// stat file found by looking for a token file in the memory maps of the Unix processes. Sample()
// then reads that same source each time, so two samples can be subtracted. The token file stays
// open and mapped until the destructor removes it.
uint64_t ToU64(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Returns an empty string if the file cannot be opened. It reads until no more data comes, because
// /proc files do not report a useful size. The limit is tested before each chunk, so the result
// can run past it: with a limit of 4096 one read may still bring 65536 bytes.
std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::string text;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    std::vector<char> chunk(65536);
    DWORD got = 0;
    while (text.size() < limit &&
           ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
           got > 0) {
        text.append(chunk.data(), got);
    }
    CloseHandle(file);
    return text;
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

using WineGetVersion = const char*(CDECL*)();

}  // namespace

std::string WineVersion() {
    // Wine's ntdll exports wine_get_version and the one of Windows does not, so a failed lookup
    // means no Wine.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<WineGetVersion>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                     : nullptr;
    return get ? get() : "";
}

ProcessCounters::ProcessCounters() {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    // A running process has already faulted, so a count of 0 means that this source does not work.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc)) && pmc.PageFaultCount > 0) {
        m_faultSource = "GetProcessMemoryInfo";
        return;
    }
    if (!WineVersion().empty() && FindOwnUnixProcess()) m_faultSource = "/proc/<pid>/stat (Wine)";
}

ProcessCounters::~ProcessCounters() {
    // The view goes first, then the mapping and the file. The file was opened without sharing, so
    // it can be deleted only after its handle is closed. Each member is tested because the search
    // may have stopped halfway.
    if (m_tokenView) UnmapViewOfFile(m_tokenView);
    if (m_tokenMapping) CloseHandle(m_tokenMapping);
    if (m_tokenFile != INVALID_HANDLE_VALUE) CloseHandle(m_tokenFile);
    if (!m_tokenPath.empty()) DeleteFileW(m_tokenPath.c_str());
}

bool ProcessCounters::FindOwnUnixProcess() {
    wchar_t dir[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, dir)) return false;
    wchar_t name[96];
    // Process id and tick count together keep the name apart from those of other runs.
    swprintf(name, 96, L"qvbench-token-%lu-%llu.map", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()));
    m_tokenPath = std::wstring(dir) + name;
    m_tokenFile = CreateFileW(m_tokenPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (m_tokenFile == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    char page[4096] = {1};
    // An empty file cannot be mapped, so a page is written first.
    WriteFile(m_tokenFile, page, sizeof(page), &written, nullptr);
    m_tokenMapping = CreateFileMappingW(m_tokenFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!m_tokenMapping) return false;
    // The view puts the file's name into this process's maps, so it has to exist before the search
    // below.
    m_tokenView = MapViewOfFile(m_tokenMapping, FILE_MAP_READ, 0, 0, 0);
    if (!m_tokenView) return false;

    char narrow[96];
    snprintf(narrow, sizeof(narrow), "%ls", name);

    char exePath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exePath, MAX_PATH);
    std::string exeName = exePath;
    const size_t slash = exeName.find_last_of("\\/");
    if (slash != std::string::npos) exeName = exeName.substr(slash + 1);

    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const char* pid = entry.cFileName;
        // Process entries in /proc are numbers; the rest is skipped.
        if (pid[0] < '0' || pid[0] > '9') continue;
        const std::string base = std::string("Z:\\proc\\") + pid;
        // Cheap filter first (our program's name on the command line), then the token.
        std::string cmdline = ReadSmallFile(base + "\\cmdline", 4096);
        // Arguments in cmdline are separated by zero bytes, which become spaces here. Both sides
        // of the comparison are in lower case.
        for (char& c : cmdline)
            c = c ? static_cast<char>(tolower(static_cast<unsigned char>(c))) : ' ';
        if (cmdline.find(Lower(exeName)) == std::string::npos) continue;
        std::string maps = ReadSmallFile(base + "\\maps", 8u << 20);
        if (maps.find(narrow) == std::string::npos) continue;
        m_procStatPath = base + "\\stat";
        break;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    // The entry counts only if a trial read gives a number above zero.
    return !m_procStatPath.empty() && ReadProcFaults() > 0;
}

uint64_t ProcessCounters::ReadProcFaults() const {
    const std::string stat = ReadSmallFile(m_procStatPath, 4096);
    // Fields after the parenthesised command: state(3) ppid pgrp session tty tpgid
    // flags minflt(10) cminflt majflt(12).
    const size_t close = stat.rfind(')');
    // The command may itself contain spaces or parentheses, so the fields are counted from the
    // last ')': in "12 (a) b) S 1" the state is S.
    if (close == std::string::npos) return 0;
    unsigned long long minflt = 0, majflt = 0, skip = 0;
    char state = 0;
    // Ten conversions: the state, six skipped fields, minflt, the skipped cminflt of waited-for
    // children, and majflt. Anything less gives 0.
    if (sscanf(stat.c_str() + close + 1, " %c %llu %llu %llu %llu %llu %llu %llu %llu %llu", &state,
               &skip, &skip, &skip, &skip, &skip, &skip, &minflt, &skip, &majflt) != 10) {
        return 0;
    }
    return minflt + majflt;
}

CounterSample ProcessCounters::Sample() const {
    CounterSample s;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        s.cpu100ns = ToU64(kernel) + ToU64(user);
    }
    // Without a source neither branch runs and pageFaults stays 0.
    if (m_faultSource == "GetProcessMemoryInfo") {
        PROCESS_MEMORY_COUNTERS pmc = {};
        pmc.cb = sizeof(pmc);
        if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc)))
            s.pageFaults = pmc.PageFaultCount;
    } else if (!m_procStatPath.empty()) {
        s.pageFaults = ReadProcFaults();
    }
    return s;
}
