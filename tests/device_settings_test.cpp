// The capture device's per-user settings: every value parsed, checked and, when
// bad, replaced with one note; the region resolved against the monitors
// present.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/device_settings.h"
#include "log_levels.h"

namespace {

// Registry values from a table.
class TableSource : public SettingsSource {
public:
    TableSource& Dword(const wchar_t* name, DWORD value) {
        SettingValue v;
        v.type = REG_DWORD;
        v.data.resize(sizeof(value));
        std::memcpy(v.data.data(), &value, sizeof(value));
        m_values[name] = v;
        return *this;
    }
    TableSource& Text(const wchar_t* name, const std::wstring& text, bool terminated = true) {
        SettingValue v;
        v.type = REG_SZ;
        const size_t chars = text.size() + (terminated ? 1 : 0);
        v.data.resize(chars * sizeof(wchar_t));
        std::memcpy(v.data.data(), text.c_str(), chars * sizeof(wchar_t));
        m_values[name] = v;
        return *this;
    }
    TableSource& Raw(const wchar_t* name, DWORD type, std::vector<BYTE> data) {
        m_values[name] = SettingValue{type, std::move(data)};
        return *this;
    }
    bool Read(const wchar_t* name, SettingValue* value) const override {
        auto it = m_values.find(name);
        if (it == m_values.end()) return false;
        *value = it->second;
        return true;
    }

private:
    std::map<std::wstring, SettingValue> m_values;
};

std::string Notes(const std::vector<std::wstring>& notes) {
    std::string all;
    for (const auto& n : notes) all += Narrow(n) + "\n";
    return all;
}

TEST(DeviceSettings, DefaultsWithoutAnyValue) {
    std::vector<std::wstring> notes;
    const DeviceSettings s = ParseDeviceSettings(TableSource(), &notes);
    EXPECT_TRUE(notes.empty()) << Notes(notes);
    EXPECT_EQ(s.monitor, 0);
    EXPECT_FALSE(s.haveRegion);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.frameRate, 30.0);
    EXPECT_TRUE(s.cursor);
    EXPECT_FALSE(s.clicks);
    EXPECT_EQ(s.pixelFormat, DevicePixelFormat::kRgb32);
}

// One value at a time: what it becomes, and whether it was noted as bad.
TEST(DeviceSettings, EachValueParsedClampedOrReplaced) {
    struct Case {
        const char* what;
        TableSource source;
        bool noted;
        DeviceSettings expected;
    };
    auto with = [](auto change) {
        DeviceSettings s;
        change(s);
        return s;
    };
    using V = DeviceSettings&;
    const std::vector<Case> cases = {
        {"monitor 2", TableSource().Dword(L"Monitor", 2), false, with([](V s) { s.monitor = 2; })},
        {"monitor as text", TableSource().Text(L"Monitor", L"2"), true, DeviceSettings()},
        {"monitor absurd", TableSource().Dword(L"Monitor", 0xFFFFFFFF), true, DeviceSettings()},
        {"region with negative corner", TableSource().Text(L"Region", L"-1280,-10,0,710"), false,
         with([](V s) {
             s.haveRegion = true;
             s.region = {-1280, -10, 0, 710};
         })},
        {"region with spaces", TableSource().Text(L"Region", L" 0, 0 ,640, 480 "), false,
         with([](V s) {
             s.haveRegion = true;
             s.region = {0, 0, 640, 480};
         })},
        {"region unterminated", TableSource().Text(L"Region", L"0,0,64,36", false), false,
         with([](V s) {
             s.haveRegion = true;
             s.region = {0, 0, 64, 36};
         })},
        {"region empty", TableSource().Text(L"Region", L""), false, DeviceSettings()},
        {"region inverted", TableSource().Text(L"Region", L"100,0,50,40"), true, DeviceSettings()},
        {"region three numbers", TableSource().Text(L"Region", L"0,0,640"), true, DeviceSettings()},
        {"region five numbers", TableSource().Text(L"Region", L"0,0,640,480,1"), true,
         DeviceSettings()},
        {"region huge", TableSource().Text(L"Region", L"0,0,99999999999,10"), true,
         DeviceSettings()},
        {"region as DWORD", TableSource().Dword(L"Region", 7), true, DeviceSettings()},
        {"size", TableSource().Dword(L"Width", 1280).Dword(L"Height", 720), false, with([](V s) {
             s.width = 1280;
             s.height = 720;
         })},
        {"size odd", TableSource().Dword(L"Width", 1281).Dword(L"Height", 721), false,
         with([](V s) {
             s.width = 1281;
             s.height = 721;
         })},
        {"size too small", TableSource().Dword(L"Width", 8).Dword(L"Height", 8), true,
         with([](V s) {
             s.width = kDeviceMinWidth;
             s.height = kDeviceMinHeight;
         })},
        {"size too large", TableSource().Dword(L"Width", 100000).Dword(L"Height", 0x80000000), true,
         with([](V s) {
             s.width = kDeviceMaxWidth;
             s.height = kDeviceMaxHeight;
         })},
        {"size half given", TableSource().Dword(L"Width", 640), true, DeviceSettings()},
        {"size zero", TableSource().Dword(L"Width", 0).Dword(L"Height", 0), false,
         DeviceSettings()},
        {"size as text", TableSource().Text(L"Width", L"640").Dword(L"Height", 360), true,
         DeviceSettings()},
        {"rate decimal", TableSource().Text(L"FrameRate", L"29.97"), false,
         with([](V s) { s.frameRate = 29.97; })},
        {"rate DWORD", TableSource().Dword(L"FrameRate", 60), false,
         with([](V s) { s.frameRate = 60; })},
        {"rate too high", TableSource().Dword(L"FrameRate", 500), true,
         with([](V s) { s.frameRate = 100; })},
        {"rate too low", TableSource().Text(L"FrameRate", L"0.01"), true,
         with([](V s) { s.frameRate = 1; })},
        {"rate not a number", TableSource().Text(L"FrameRate", L"fast"), true, DeviceSettings()},
        {"rate infinite", TableSource().Text(L"FrameRate", L"inf"), true, DeviceSettings()},
        {"rate binary", TableSource().Raw(L"FrameRate", REG_BINARY, {1, 2, 3}), true,
         DeviceSettings()},
        {"cursor off", TableSource().Dword(L"Cursor", 0), false,
         with([](V s) { s.cursor = false; })},
        {"cursor 2", TableSource().Dword(L"Cursor", 2), true, DeviceSettings()},
        {"clicks on", TableSource().Dword(L"Clicks", 1), false, with([](V s) { s.clicks = true; })},
        {"clicks short DWORD", TableSource().Raw(L"Clicks", REG_DWORD, {1}), true,
         DeviceSettings()},
        {"format rgb24", TableSource().Text(L"PixelFormat", L"RGB24"), false,
         with([](V s) { s.pixelFormat = DevicePixelFormat::kRgb24; })},
        {"format yuy2", TableSource().Text(L"PixelFormat", L"yuy2"), false,
         with([](V s) { s.pixelFormat = DevicePixelFormat::kYuy2; })},
        {"format I420", TableSource().Text(L"PixelFormat", L" I420 "), false,
         with([](V s) { s.pixelFormat = DevicePixelFormat::kI420; })},
        {"format nv12", TableSource().Text(L"PixelFormat", L"nv12"), false,
         with([](V s) { s.pixelFormat = DevicePixelFormat::kNv12; })},
        {"format uyvy", TableSource().Text(L"PixelFormat", L"uyvy"), true, DeviceSettings()},
        {"format iyuv", TableSource().Text(L"PixelFormat", L"iyuv"), true, DeviceSettings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> notes;
        const DeviceSettings s = ParseDeviceSettings(c.source, &notes);
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << Notes(notes);
        EXPECT_EQ(s.monitor, c.expected.monitor);
        EXPECT_EQ(s.haveRegion, c.expected.haveRegion);
        if (c.expected.haveRegion) {
            EXPECT_EQ(s.region.left, c.expected.region.left);
            EXPECT_EQ(s.region.top, c.expected.region.top);
            EXPECT_EQ(s.region.right, c.expected.region.right);
            EXPECT_EQ(s.region.bottom, c.expected.region.bottom);
        }
        EXPECT_EQ(s.width, c.expected.width);
        EXPECT_EQ(s.height, c.expected.height);
        EXPECT_DOUBLE_EQ(s.frameRate, c.expected.frameRate);
        EXPECT_EQ(s.cursor, c.expected.cursor);
        EXPECT_EQ(s.clicks, c.expected.clicks);
        EXPECT_EQ(s.pixelFormat, c.expected.pixelFormat);
    }
}

TEST(DeviceSettings, AllValuesBadGiveOneNoteEachAndTheDefaults) {
    TableSource source;
    source.Text(L"Monitor", L"x").Text(L"Region", L"x").Text(L"Width", L"x").Text(L"Height", L"x");
    source.Text(L"FrameRate", L"x")
        .Text(L"Cursor", L"x")
        .Text(L"Clicks", L"x")
        .Dword(L"PixelFormat", 1);
    std::vector<std::wstring> notes;
    const DeviceSettings s = ParseDeviceSettings(source, &notes);
    EXPECT_EQ(notes.size(), 7u) << Notes(notes);  // width and height are one setting
    EXPECT_EQ(s.frameRate, 30.0);
    EXPECT_TRUE(s.cursor);
}

// The capture region and output size against a desktop of monitors.
TEST(DeviceSettings, ResolvesTheRegionAgainstTheMonitors) {
    const std::vector<DeviceMonitor> two = {{{0, 0, 1920, 1080}, true},
                                            {{-1280, 0, 0, 1024}, false}};
    struct Case {
        const char* what;
        DeviceSettings settings;
        std::vector<DeviceMonitor> monitors;
        RECT source;
        LONG width, height;
        bool multiMonitor;
        bool noted;
    };
    auto with = [](auto change) {
        DeviceSettings s;
        change(s);
        return s;
    };
    using V = DeviceSettings&;
    const std::vector<Case> cases = {
        {"defaults: the primary",
         DeviceSettings(),
         two,
         {0, 0, 1920, 1080},
         1920,
         1080,
         false,
         false},
        {"primary listed second",
         DeviceSettings(),
         {{{-1280, 0, 0, 1024}, false}, {{0, 0, 800, 600}, true}},
         {0, 0, 800, 600},
         800,
         600,
         false,
         false},
        {"monitor 2",
         with([](V s) { s.monitor = 2; }),
         two,
         {-1280, 0, 0, 1024},
         1280,
         1024,
         true,
         false},
        {"monitor 3 missing",
         with([](V s) { s.monitor = 3; }),
         two,
         {0, 0, 1920, 1080},
         1920,
         1080,
         false,
         true},
        {"region wins",
         with([](V s) {
             s.monitor = 2;
             s.haveRegion = true;
             s.region = {10, 20, 650, 380};
         }),
         two,
         {10, 20, 650, 380},
         640,
         360,
         false,
         false},
        {"region across both",
         with([](V s) {
             s.haveRegion = true;
             s.region = {-100, 0, 100, 100};
         }),
         two,
         {-100, 0, 100, 100},
         200,
         100,
         true,
         false},
        {"output size",
         with([](V s) {
             s.width = 1280;
             s.height = 720;
         }),
         two,
         {0, 0, 1920, 1080},
         1280,
         720,
         false,
         false},
        {"tiny region, clamped size",
         with([](V s) {
             s.haveRegion = true;
             s.region = {0, 0, 10, 10};
         }),
         two,
         {0, 0, 10, 10},
         kDeviceMinWidth,
         kDeviceMinHeight,
         false,
         false},
        {"no monitors at all", DeviceSettings(), {}, {0, 0, 640, 480}, 640, 480, false, false},
        {"monitor 1 without monitors",
         with([](V s) { s.monitor = 1; }),
         {},
         {0, 0, 640, 480},
         640,
         480,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> notes;
        const DeviceCapture r = ResolveDeviceCapture(c.settings, c.monitors, &notes);
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << Notes(notes);
        EXPECT_EQ(r.source.left, c.source.left);
        EXPECT_EQ(r.source.top, c.source.top);
        EXPECT_EQ(r.source.right, c.source.right);
        EXPECT_EQ(r.source.bottom, c.source.bottom);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.multiMonitor, c.multiMonitor);
        EXPECT_EQ(r.frameTime, 333333);
    }
}

// The region kinds beyond a rectangle: a followed region and one window.
TEST(DeviceSettings, FollowAndWindowValuesParsedOrNoted) {
    struct Case {
        const char* what;
        TableSource source;
        bool noted;
        bool follow;
        LONG width, height, zone;
        bool window;
        const wchar_t* title;
        ULONGLONG handle;
        bool client;
    };
    const std::vector<Case> cases = {
        {"follow with the default zone", TableSource().Text(L"Follow", L"640x360"), false, true,
         640, 360, 64, false, L"", 0, true},
        {"follow with its zone", TableSource().Text(L"Follow", L" 320x180,40 "), false, true, 320,
         180, 40, false, L"", 0, true},
        {"small follow: the default zone cut to fit", TableSource().Text(L"Follow", L"64x36"),
         false, true, 64, 36, 17, false, L"", 0, true},
        {"follow zone of half the size", TableSource().Text(L"Follow", L"320x180,90"), true, false,
         0, 0, 64, false, L"", 0, true},
        {"follow too small", TableSource().Text(L"Follow", L"10x10"), true, false, 0, 0, 64, false,
         L"", 0, true},
        {"follow as a DWORD", TableSource().Dword(L"Follow", 1), true, false, 0, 0, 64, false, L"",
         0, true},
        {"follow cleared", TableSource().Text(L"Follow", L""), false, false, 0, 0, 64, false, L"",
         0, true},
        {"window by title", TableSource().Text(L"Window", L"title:Untitled - Notepad"), false,
         false, 0, 0, 64, true, L"Untitled - Notepad", 0, true},
        {"window by hex handle, whole",
         TableSource().Text(L"Window", L"handle:0x1A2B").Text(L"WindowArea", L"Window"), false,
         false, 0, 0, 64, true, L"", 0x1A2B, false},
        {"window by decimal handle", TableSource().Text(L"Window", L"handle:4242"), false, false, 0,
         0, 64, true, L"", 4242, true},
        {"window handle 0", TableSource().Text(L"Window", L"handle:0"), true, false, 0, 0, 64,
         false, L"", 0, true},
        {"window handle negative", TableSource().Text(L"Window", L"handle:-5"), true, false, 0, 0,
         64, false, L"", 0, true},
        {"window without a kind", TableSource().Text(L"Window", L"Notepad"), true, false, 0, 0, 64,
         false, L"", 0, true},
        {"window title empty", TableSource().Text(L"Window", L"title:"), true, false, 0, 0, 64,
         false, L"", 0, true},
        {"window title too long",
         TableSource().Text(L"Window", L"title:" + std::wstring(300, L'x')), true, false, 0, 0, 64,
         false, L"", 0, true},
        {"window area unknown", TableSource().Text(L"WindowArea", L"frame"), true, false, 0, 0, 64,
         false, L"", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> notes;
        const DeviceSettings s = ParseDeviceSettings(c.source, &notes);
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << Notes(notes);
        EXPECT_EQ(s.follow, c.follow);
        if (c.follow) {
            EXPECT_EQ(s.followWidth, c.width);
            EXPECT_EQ(s.followHeight, c.height);
            EXPECT_EQ(s.followDeadZone, c.zone);
        }
        EXPECT_EQ(s.haveWindow, c.window);
        EXPECT_EQ(Narrow(s.windowTitle), Narrow(c.title));
        EXPECT_EQ(s.windowHandle, c.handle);
        EXPECT_EQ(s.windowClient, c.client);
    }
}

// A window region stored before the value existed reads as it was captured
// then: from the screen. The value itself is a switch like the cursor's, and
// reaches what the device captures.
TEST(DeviceSettings, WindowCoveredReadsOffUnlessStoredOn) {
    struct Case {
        const char* what;
        TableSource source;
        bool noted;
        bool covered;
    };
    const std::vector<Case> cases = {
        {"a window stored without it", TableSource().Text(L"Window", L"title:Notepad"), false,
         false},
        {"on", TableSource().Text(L"Window", L"title:Notepad").Dword(L"WindowCovered", 1), false,
         true},
        {"off", TableSource().Text(L"Window", L"title:Notepad").Dword(L"WindowCovered", 0), false,
         false},
        {"out of range", TableSource().Dword(L"WindowCovered", 2), true, false},
        {"not a switch", TableSource().Text(L"WindowCovered", L"yes"), true, false},
    };
    const std::vector<DeviceMonitor> one = {{{0, 0, 1920, 1080}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> notes;
        const DeviceSettings s = ParseDeviceSettings(c.source, &notes);
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << Notes(notes);
        EXPECT_EQ(c.covered, s.windowCovered);
        DeviceSettings window = s;
        window.haveWindow = true;
        window.windowTitle = L"Notepad";
        EXPECT_EQ(c.covered, ResolveDeviceCapture(window, one, nullptr).windowCovered);
    }
}

TEST(DeviceSettings, ResolvesTheRegionKindAndItsDefaultSize) {
    const std::vector<DeviceMonitor> two = {{{0, 0, 1920, 1080}, true},
                                            {{-1280, 0, 0, 1024}, false}};
    DeviceSettings follow;
    follow.follow = true;
    follow.followWidth = 640;
    follow.followHeight = 360;
    follow.followDeadZone = 50;
    follow.haveRegion = true;  // the followed region wins
    follow.region = {0, 0, 100, 100};
    DeviceSettings window = follow;
    window.haveWindow = true;  // a window wins over both
    window.windowTitle = L"Editor";
    DeviceSettings sized = window;
    sized.width = 800;
    sized.height = 600;
    DeviceSettings monitor;
    monitor.monitor = 2;
    DeviceSettings missing;
    missing.monitor = 5;
    struct Case {
        const char* what;
        DeviceSettings settings;
        DeviceRegionKind kind;
        LONG width, height, monitorIndex;
    };
    const Case cases[] = {
        {"follow", follow, DeviceRegionKind::kFollow, 640, 360, 0},
        {"window", window, DeviceRegionKind::kWindow, kDeviceWindowWidth, kDeviceWindowHeight, 0},
        {"window at a set size", sized, DeviceRegionKind::kWindow, 800, 600, 0},
        {"monitor 2", monitor, DeviceRegionKind::kMonitor, 1280, 1024, 2},
        {"a missing monitor: the primary", missing, DeviceRegionKind::kMonitor, 1920, 1080, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceCapture r = ResolveDeviceCapture(c.settings, two, nullptr);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.monitorIndex, c.monitorIndex);
        if (c.kind == DeviceRegionKind::kFollow) {
            EXPECT_EQ(r.followDeadZone, 50);
            EXPECT_EQ(r.source.right - r.source.left, 640);
        }
        if (c.kind == DeviceRegionKind::kWindow) {
            EXPECT_EQ(Narrow(r.windowTitle), "Editor");
        }
    }
}

TEST(DeviceSettings, FrameTimesOfRates) {
    const std::pair<double, LONGLONG> cases[] = {{30, 333333},  {29.97, 333667}, {60, 166667},
                                                 {100, 100000}, {1, 10000000},   {25, 400000}};
    for (const auto& c : cases) EXPECT_EQ(FrameTimeFromRate(c.first), c.second) << c.first;
}

TEST(DeviceSettings, TextFormsAreStrict) {
    struct Case {
        const wchar_t* text;
        bool region, rate, size;
    };
    const Case cases[] = {
        {L"0,0,640,480", true, false, false}, {L"30", false, true, false},
        {L"1280x720", false, false, true},    {L"0", false, false, true},
        {L"", false, false, false},           {L"-5,-5,-1,-1", true, false, false},
        {L"640x", false, false, false},       {L"x480", false, false, false},
        {L"10x10", false, false, false},      {L"99.5", false, true, false},
        {L"101", false, false, false},        {L"0,0,640,480junk", false, false, false},
        {L"30fps", false, false, false},      {L"1e1", false, true, false},
    };
    for (const Case& c : cases) {
        RECT r;
        double rate;
        LONG w, h;
        EXPECT_EQ(ParseRegionText(c.text, &r), c.region) << Narrow(c.text);
        EXPECT_EQ(ParseRateText(c.text, &rate), c.rate) << Narrow(c.text);
        EXPECT_EQ(ParseSizeText(c.text, &w, &h), c.size) << Narrow(c.text);
    }
}

}  // namespace
