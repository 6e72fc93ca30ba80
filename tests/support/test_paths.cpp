/*
 * Derives paths from the running executable rather than the current directory; the cut falls one
 * past the last slash, so the slash stays.
 */
#include "test_paths.h"

#include <windows.h>

std::wstring PathBesideTest(const std::wstring& fileName) {
    wchar_t self[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    size_t slash = path.find_last_of(L"\\/");
    return path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + fileName;
}

std::wstring ModulePath() {
    return PathBesideTest(L"QVScreenCapture.ax");
}
