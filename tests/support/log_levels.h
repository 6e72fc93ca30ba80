// The process's recording host for the module's log, and a way to learn the
// level of each line an action logs (the host sees texts, not levels).
#pragma once

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "recording_host.h"

// Attached through QVSetHost on first use, with threshold 1; one per process.
RecordingHost& TestHost();

struct LoggedLine {
    std::wstring text;
    DWORD level;
    bool operator==(const LoggedLine& o) const { return text == o.text && level == o.level; }
};
std::ostream& operator<<(std::ostream& os, const LoggedLine& line);
std::string Narrow(const std::wstring& text);

// Runs action at host thresholds 1 to 6 and answers the lines of the first run in
// order, each with the highest threshold that still admitted it: its level. The
// action must log the same texts on every run; key, when given, maps each text to
// what is compared and answered (to hide numbers that change between runs).
// Leaves the threshold at 1.
using LogKey = std::function<std::wstring(const std::wstring&)>;
std::vector<LoggedLine> LogLevelsOf(const std::function<void()>& action,
                                    const LogKey& key = nullptr);
// The lines an action logs at threshold 1.
std::vector<std::wstring> LogOf(const std::function<void()>& action);
// How many lines hold part.
size_t CountContaining(const std::vector<std::wstring>& lines, const std::wstring& part);
// Forgets what the test host has seen, after what is still on its way is delivered.
void ClearTestLog();
