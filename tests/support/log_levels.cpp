#include "log_levels.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QVScreenCapture.h"
#include "log/host_link.h"

RecordingHost& TestHost() {
    static RecordingHost* host = [] {
        auto* h = new RecordingHost;  // lives as long as the process
        h->SetThreshold(1);
        h->SetDeliveryWait([] { g_pHost.Flush(10000); });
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

namespace {
// The module keeps the threshold in a cache and delivers on its log thread: make a
// new threshold apply at once, and wait for an action's messages.
constexpr DWORD kDeliveryTimeoutMs = 10000;

void UseThreshold(RecordingHost& host, DWORD threshold) {
    host.SetThreshold(threshold);
    g_pHost.RefreshThreshold();
    g_pHost.Flush(kDeliveryTimeoutMs);
    host.Clear();
}

std::vector<std::wstring> TextsOf(RecordingHost& host, const std::function<void()>& action) {
    action();
    EXPECT_TRUE(g_pHost.Flush(kDeliveryTimeoutMs)) << "the log was not delivered";
    return host.Texts();
}
}  // namespace

void ClearTestLog() {
    EXPECT_TRUE(g_pHost.Flush(kDeliveryTimeoutMs)) << "the log was not delivered";
    TestHost().Clear();
}

std::vector<std::wstring> LogOf(const std::function<void()>& action) {
    RecordingHost& host = TestHost();
    UseThreshold(host, 1);
    return TextsOf(host, action);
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
        UseThreshold(host, threshold);
        std::vector<std::wstring> seen = keyed(TextsOf(host, action));
        for (LoggedLine& line : lines) {
            auto it = std::find(seen.begin(), seen.end(), line.text);
            if (it == seen.end()) continue;
            line.level = threshold;
            seen.erase(it);
        }
    }
    UseThreshold(host, 1);
    return lines;
}

size_t CountContaining(const std::vector<std::wstring>& lines, const std::wstring& part) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::wstring& l) { return l.find(part) != std::wstring::npos; }));
}
