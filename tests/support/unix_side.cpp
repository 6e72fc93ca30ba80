/*
 * Reaches the Linux side through Wine's path export in kernel32 and through start.exe.
 * RunOnUnixSide translates the output path first, which also tells whether Wine is there, then
 * launches a shell script and polls for its file.
 */
#include "unix_side.h"

#include <sstream>

#include "common/unique_resource.h"

std::string UnixPathOf(const std::wstring& path) {
    using WineUnixName = char*(CDECL*)(LPCWSTR);
    auto toUnix = reinterpret_cast<WineUnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* unix = toUnix(path.c_str());
    if (!unix) return {};
    std::string result(unix);
    // The string was allocated on the process heap and belongs to the caller, hence the copy
    // before it is freed.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

bool RunOnUnixSide(const std::string& command, const std::wstring& outputPath,
                   std::string* output) {
    const std::string out = UnixPathOf(outputPath);
    if (out.empty()) return false;
    // A file left from an earlier run would be taken for this command's result.
    DeleteFileW(outputPath.c_str());
    // start /unix does not wait for the command, so its output is written under
    // another name and renamed once complete: the file appears only when done.
    const std::string script =
        "{ " + command + "; } > '" + out + ".tmp' 2>&1; mv '" + out + ".tmp' '" + out + "'";
    std::wstring line =
        L"start.exe /unix /bin/sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    const UniqueHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 30000);
    // Up to 600 tries 50 ms apart, about 30 s after start.exe's own wait. The script renames the
    // file even when the command fails, so true means complete output, not success.
    for (int i = 0; i < 600; ++i) {
        const UniqueFile file(CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            char buffer[4096];
            DWORD got = 0;
            output->clear();
            while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got)
                output->append(buffer, got);
            return true;
        }
        Sleep(50);
    }
    return false;
}

std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so "a=b=c" gives a the value "b=c"; a repeated key keeps its
        // last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}
