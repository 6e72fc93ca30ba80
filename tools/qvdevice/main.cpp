// qvdevice.exe: the capture device's settings and a check of its registration.
#include <windows.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "commands.h"

namespace {

// Text to a standard handle as the user reads it whatever it holds (install paths,
// window titles): UTF-16 to a console, UTF-8 to a pipe or a file. A line at a time,
// so messages show before a long command (page) ends.
class StandardStream : public std::wstreambuf {
public:
    explicit StandardStream(DWORD which) : m_handle(GetStdHandle(which)) {
        DWORD mode = 0;
        m_console = m_handle && m_handle != INVALID_HANDLE_VALUE && GetConsoleMode(m_handle, &mode);
    }
    ~StandardStream() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        m_line.push_back(traits_type::to_char_type(c));
        if (c == L'\n') sync();
        return c;
    }
    int sync() override {
        if (m_line.empty() || !m_handle || m_handle == INVALID_HANDLE_VALUE) return 0;
        DWORD done = 0;
        if (m_console) {
            WriteConsoleW(m_handle, m_line.data(), static_cast<DWORD>(m_line.size()), &done,
                          nullptr);
        } else {
            const int n =
                WideCharToMultiByte(CP_UTF8, 0, m_line.data(), static_cast<int>(m_line.size()),
                                    nullptr, 0, nullptr, nullptr);
            std::vector<char> bytes(n > 0 ? static_cast<size_t>(n) : 0);
            if (n > 0) {
                WideCharToMultiByte(CP_UTF8, 0, m_line.data(), static_cast<int>(m_line.size()),
                                    bytes.data(), n, nullptr, nullptr);
                WriteFile(m_handle, bytes.data(), static_cast<DWORD>(n), &done, nullptr);
            }
        }
        m_line.clear();
        return 0;
    }

private:
    HANDLE m_handle;
    bool m_console = false;
    std::wstring m_line;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    StandardStream outBuffer(STD_OUTPUT_HANDLE), errBuffer(STD_ERROR_HANDLE);
    std::wostream out(&outBuffer), err(&errBuffer);
    return RunQvDevice(args, out, err);
}
