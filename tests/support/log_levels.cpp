#include "log_levels.h"

#include <algorithm>

#include "QVScreenCapture.h"

RecordingHost& TestHost() {
    static RecordingHost* host = [] {
        auto* h = new RecordingHost;  // lives as long as the process
        h->SetThreshold(1);
        QVSetHost(h, 0);
        return h;
    }();
    return *host;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::ostream& operator<<(std::ostream& os, const LoggedLine& line) {
    return os << "{\"" << Narrow(line.text) << "\", level " << line.level << "}";
}

std::vector<std::wstring> LogOf(const std::function<void()>& action) {
    RecordingHost& host = TestHost();
    host.SetThreshold(1);
    host.Clear();
    action();
    return host.Texts();
}

std::vector<LoggedLine> LogLevelsOf(const std::function<void()>& action, const LogKey& key) {
    RecordingHost& host = TestHost();
    auto keyed = [&](std::vector<std::wstring> texts) {
        if (key)
            for (auto& t : texts) t = key(t);
        return texts;
    };
    std::vector<LoggedLine> lines;
    for (const std::wstring& text : keyed(LogOf(action))) lines.push_back({text, 1});
    for (DWORD threshold = 2; threshold <= 6; ++threshold) {
        host.SetThreshold(threshold);
        host.Clear();
        action();
        std::vector<std::wstring> seen = keyed(host.Texts());
        for (LoggedLine& line : lines) {
            auto it = std::find(seen.begin(), seen.end(), line.text);
            if (it == seen.end()) continue;
            line.level = threshold;
            seen.erase(it);
        }
    }
    host.SetThreshold(1);
    host.Clear();
    return lines;
}
