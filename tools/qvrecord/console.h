// Text output of qvrecord: whole lines and one live progress line on standard
// error, plain text on standard output. Thread-safe, since the module's log
// arrives on the filter's threads.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

class Console {
public:
    static Console& Instance();

    // One line on standard error, printed above the progress line.
    void Line(const std::wstring& text);
    // Replaces the progress line; on a console it is redrawn in place, elsewhere
    // it is printed as a line of its own.
    void Progress(const std::wstring& text);
    // Ends the progress line so that later output starts on a line of its own.
    void EndProgress();
    // Text on standard output, as it is.
    void Out(const std::wstring& text);

private:
    Console();
    void Write(HANDLE handle, bool console, const std::wstring& text);
    void ClearProgress();

    std::mutex m_mutex;
    HANDLE m_err;
    HANDLE m_out;
    bool m_errConsole;
    bool m_outConsole;
    std::wstring m_progress;  // the line on screen, empty when none is drawn
};
