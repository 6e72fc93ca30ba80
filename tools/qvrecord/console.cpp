/*
 * Prints messages, a progress line that is rewritten in place, and normal output, from any thread.
 * Line, Progress, EndProgress and Out each hold m_mutex throughout; Write and ClearProgress take
 * no lock and rely on their caller's. m_progress mirrors the text now on the console's last line,
 * so that it can be erased, padded over or redrawn.
 */
#include "console.h"

#include <vector>

namespace {

// GetConsoleMode fails for pipes and files, which is how redirected output is told apart.
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

Console& Console::Instance() {
    static Console console;
    return console;
}

Console::Console()
    : m_err(GetStdHandle(STD_ERROR_HANDLE)),
      m_out(GetStdHandle(STD_OUTPUT_HANDLE)),
      m_errConsole(IsConsole(m_err)),
      m_outConsole(IsConsole(m_out)) {}

void Console::Write(HANDLE handle, bool console, const std::wstring& text) {
    if (!handle || handle == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD done = 0;
    if (console) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
        return;
    }
    // Pipes and files get UTF-8 with plain newlines.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    std::vector<char> bytes(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

void Console::ClearProgress() {
    if (m_progress.empty()) return;
    if (m_errConsole) Write(m_err, true, L"\r" + std::wstring(m_progress.size(), L' ') + L"\r");
    m_progress.clear();
}

void Console::Line(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied first, because ClearProgress empties m_progress and the text is needed to redraw it
    // below the message.
    const std::wstring progress = m_progress;
    ClearProgress();
    Write(m_err, m_errConsole, text + L"\n");
    if (m_errConsole && !progress.empty()) {
        Write(m_err, true, progress);
        m_progress = progress;
    }
}

void Console::Progress(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_errConsole) {
        Write(m_err, false, text + L"\n");
        return;
    }
    std::wstring line = L"\r" + text;
    // Spaces cover what is left of a longer text: "done" after "frame 100" needs 9 - 4 = 5.
    if (text.size() < m_progress.size())
        line += std::wstring(m_progress.size() - text.size(), L' ');
    Write(m_err, true, line);
    m_progress = text;
}

void Console::EndProgress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Leaves the last progress text visible and moves below it.
    if (m_errConsole && !m_progress.empty()) Write(m_err, true, L"\n");
    m_progress.clear();
}

void Console::Out(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Write(m_out, m_outConsole, text);
}
