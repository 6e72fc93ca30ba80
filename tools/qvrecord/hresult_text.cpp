/*
 * Formats an HRESULT as eight hex digits and, if the system knows the code, its message in
 * parentheses, as in 0x80070005 (Access is denied).
 */
#include "hresult_text.h"

#include <cstdio>

std::wstring HrText(HRESULT hr) {
    wchar_t hex[16];
    swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = hex;
    wchar_t* message = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (n && message) {
        std::wstring m(message, n);
        // System messages end in a period and a line break, which would split the parentheses.
        while (!m.empty() &&
               (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' ' || m.back() == L'.'))
            m.pop_back();
        if (!m.empty()) text += L" (" + m + L")";
    }
    if (message) LocalFree(message);
    return text;
}
