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
#include "device/settings_file.h"
#include "log_levels.h"

namespace {

// Registry values from a table.
class TableSource : public SettingsSource {
public:
    // Stores the four bytes of the number as REG_DWORD. Like the other setters it returns the
    // table, so a case can chain several values, and a second value under the same name replaces
    // the first.
    TableSource& Dword(const wchar_t* name, DWORD value) {
        SettingValue v;
        v.type = REG_DWORD;
        v.data.resize(sizeof(value));
        std::memcpy(v.data.data(), &value, sizeof(value));
        m_values[name] = v;
        return *this;
    }
    // Stores a REG_SZ value, whose terminator is optional because registry data need not end with
    // one. For "0,0,64,36" the data is 10 characters (20 bytes) with the terminator and 9
    // characters (18 bytes) without it.
    TableSource& Text(const wchar_t* name, const std::wstring& text, bool terminated = true) {
        SettingValue v;
        v.type = REG_SZ;
        const size_t chars = text.size() + (terminated ? 1 : 0);
        v.data.resize(chars * sizeof(wchar_t));
        std::memcpy(v.data.data(), text.c_str(), chars * sizeof(wchar_t));
        m_values[name] = v;
        return *this;
    }
    // Lets type and data disagree, as a damaged value may: REG_DWORD with a single byte, for
    // example.
    TableSource& Raw(const wchar_t* name, DWORD type, std::vector<BYTE> data) {
        m_values[name] = SettingValue{type, std::move(data)};
        return *this;
    }
    // An absent name returns false and leaves *value alone. The map compares names exactly, case
    // included, so a misspelt name in a case is simply absent and the parser falls back to its
    // default.
    bool Read(const wchar_t* name, SettingValue* value) const override {
        auto it = m_values.find(name);
        if (it == m_values.end()) return false;
        *value = it->second;
        return true;
    }

private:
    std::map<std::wstring, SettingValue> m_values;
};

// Joins the notes, one to a line, for failure messages and for searching them for an expected
// part.
std::string Notes(const std::vector<std::wstring>& notes) {
    std::string all;
    for (const auto& n : notes) all += Narrow(n) + "\n";
    return all;
}

TEST(DeviceSettings, DefaultsWithoutAnyValue) {
    std::vector<std::wstring> notes;
    // An empty source answers false to each read, so what comes back is the defaults alone, and an
    // absent value must not count as a bad one.
    const DeviceSettings s = ParseDeviceSettings(TableSource(), &notes);
    EXPECT_TRUE(notes.empty()) << Notes(notes);
    // 0 stands for the primary monitor; numbers from 1 choose one from the list.
    EXPECT_EQ(s.monitor, 0);
    EXPECT_FALSE(s.haveRegion);
    // A width and height of 0 mean that no size was set: the output then takes its size from the
    // region captured.
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.frameRate, 30.0);
    EXPECT_TRUE(s.cursor);
    EXPECT_FALSE(s.clicks);
    EXPECT_EQ(s.pixelFormat, DevicePixelFormat::kRgb32);
    EXPECT_EQ(s.screenRead, DeviceScreenRead::kWhole);
    EXPECT_EQ(ResolveDeviceCapture(s, {{{0, 0, 640, 480}, true}}, &notes).screenRead,
              DeviceScreenRead::kWhole);
}

// One value at a time: what it becomes, and whether it was noted as bad.
TEST(DeviceSettings, EachValueParsedClampedOrReplaced) {
    // The expected member is a whole settings object, so a case checks the value it sets and also
    // that the other settings compared below kept their defaults.
    struct Case {
        const char* what;
        TableSource source;
        bool noted;
        DeviceSettings expected;
    };
    // Builds the expected settings by starting from the defaults and changing just the fields
    // named, which keeps each row down to what its value affects.
    auto with = [](auto change) {
        DeviceSettings s;
        change(s);
        return s;
    };
    using V = DeviceSettings&;
    // Texts are read without regard to case or outer spaces, and an empty Region or Route counts
    // as not set, without a note. Numbers out of range are clamped with a note, so a rate of 500
    // becomes 100 and 0.01 becomes 1, while what cannot be read at all gives the default. A width
    // without a readable height is dropped along with it.
    const std::vector<Case> cases = {
        {"monitor 2", TableSource().Dword(L"Monitor", 2), false, with([](V s) { s.monitor = 2; })},
        {"monitor as text", TableSource().Text(L"Monitor", L"2"), true, DeviceSettings()},
        {"monitor absurd", TableSource().Dword(L"Monitor", 0xFFFFFFFF), true, DeviceSettings()},
        {"region with negative corner", TableSource().Text(L"Region", L"-1280,-10,0,710"), false,
         with([](V s) {
             // Corners left of or above the primary monitor have negative coordinates and are
             // valid. This one is 1280 by 720: from -1280 to 0 across and from -10 to 710 down.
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
             // The text ends at its last digit with no terminator behind it, so the parser has to
             // take the length from the size of the data. Reading on to a zero would run past the
             // end.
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
             // Odd sizes are kept as they were given. Rounding depends on the pixel format and
             // comes later, in DeliveredFrameSize.
             s.width = 1281;
             s.height = 721;
         })},
        {"size too small", TableSource().Dword(L"Width", 8).Dword(L"Height", 8), true,
         with([](V s) {
             // Both numbers are raised to the minimum, and since width and height count as one
             // setting there is one note, not two.
             s.width = kDeviceMinWidth;
             s.height = kDeviceMinHeight;
         })},
        {"size too large", TableSource().Dword(L"Width", 100000).Dword(L"Height", 0x80000000), true,
         with([](V s) {
             // 0x80000000 is negative when taken as a LONG. It has to be compared as an unsigned
             // number, or it would be clamped to the minimum height and not to the maximum.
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
        {"rate hexadecimal", TableSource().Text(L"FrameRate", L"0x0F"), true, DeviceSettings()},
        {"rate hexadecimal float", TableSource().Text(L"FrameRate", L"0x1p4"), true,
         DeviceSettings()},
        {"rate with an exponent", TableSource().Text(L"FrameRate", L"1.5e1"), false,
         with([](V s) { s.frameRate = 15; })},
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
        {"screen read strips", TableSource().Text(L"ScreenRead", L" Strips "), false,
         with([](V s) { s.screenRead = DeviceScreenRead::kStrips; })},
        {"screen read whole", TableSource().Text(L"ScreenRead", L"whole"), false, DeviceSettings()},
        {"screen read fast", TableSource().Text(L"ScreenRead", L"fast"), true, DeviceSettings()},
        {"screen read as a number", TableSource().Dword(L"ScreenRead", 1), true, DeviceSettings()},
        {"route duplication", TableSource().Text(L"Route", L"Duplication"), false,
         with([](V s) { s.route = DeviceReadRoute::kDuplication; })},
        {"route gdi", TableSource().Text(L"Route", L" gdi "), false,
         with([](V s) { s.route = DeviceReadRoute::kGdi; })},
        {"route auto", TableSource().Text(L"Route", L"auto"), false, DeviceSettings()},
        {"route cleared", TableSource().Text(L"Route", L""), false, DeviceSettings()},
        {"route dxgi", TableSource().Text(L"Route", L"dxgi"), true, DeviceSettings()},
        {"route as a number", TableSource().Dword(L"Route", 1), true, DeviceSettings()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> notes;
        const DeviceSettings s = ParseDeviceSettings(c.source, &notes);
        // The count is exact: a bad value gives one note, and a good one must give none.
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << Notes(notes);
        EXPECT_EQ(s.monitor, c.expected.monitor);
        EXPECT_EQ(s.haveRegion, c.expected.haveRegion);
        // The rectangle means something only with haveRegion set, so it is left uncompared
        // otherwise.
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
        EXPECT_EQ(s.screenRead, c.expected.screenRead);
        EXPECT_EQ(s.route, c.expected.route);
        // The route does not depend on the desktop, so it must come through resolving even with no
        // monitors. The call also shows that null is accepted for the notes.
        EXPECT_EQ(ResolveDeviceCapture(s, {}, nullptr).route, c.expected.route);
    }
}

TEST(DeviceSettings, AllValuesBadGiveOneNoteEachAndTheDefaults) {
    TableSource source;
    // "x" is neither a number, a region, a size nor a rate. PixelFormat is the one setting here
    // that expects text, so it is made bad by its type.
    source.Text(L"Monitor", L"x").Text(L"Region", L"x").Text(L"Width", L"x").Text(L"Height", L"x");
    source.Text(L"FrameRate", L"x")
        .Text(L"Cursor", L"x")
        .Text(L"Clicks", L"x")
        .Dword(L"PixelFormat", 1);
    std::vector<std::wstring> notes;
    const DeviceSettings s = ParseDeviceSettings(source, &notes);
    // Eight bad values give seven notes.
    EXPECT_EQ(notes.size(), 7u) << Notes(notes);  // width and height are one setting
    EXPECT_EQ(s.frameRate, 30.0);
    EXPECT_TRUE(s.cursor);
}

// The capture region and output size against a desktop of monitors.
TEST(DeviceSettings, ResolvesTheRegionAgainstTheMonitors) {
    // The second monitor lies to the left of the primary, so its coordinates are negative, and it
    // has another size, so picking the wrong monitor shows in both the rectangle and the output
    // size.
    const std::vector<DeviceMonitor> two = {{{0, 0, 1920, 1080}, true},
                                            {{-1280, 0, 0, 1024}, false}};
    struct Case {
        const char* what;
        DeviceSettings settings;
        std::vector<DeviceMonitor> monitors;
        // The part of the desktop that is read, in screen coordinates. The width and height after
        // it are those of the output, which may differ from it.
        RECT source;
        LONG width, height;
        // Set as soon as the source reaches beyond the primary monitor, not only when it spans
        // two: monitor 2 alone gives true, and so does a region that crosses the border between
        // them.
        bool multiMonitor;
        bool noted;
    };
    auto with = [](auto change) {
        DeviceSettings s;
        change(s);
        return s;
    };
    using V = DeviceSettings&;
    // A monitor that is not there falls back to the primary with a note. With no monitors at all
    // the source is 640x480 at the origin, and a note comes only if a particular monitor had been
    // asked for.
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
             // Monitor 2 is set as well but plays no part once there is a region. The region lies
             // on the primary, so multiMonitor stays false, and the output takes its size: 650 -
             // 10 = 640 by 380 - 20 = 360.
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
             // The monitors meet at x = 0, so this region takes 100 columns from each and comes
             // out 200 wide.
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
             // A set size changes only the output. The source stays the full 1920x1080 of the
             // monitor.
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
             // The output size is derived from the region here, and 10x10 is below the minimum, so
             // it is raised while the source stays 10x10. No stored value was bad, hence no note.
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
        // The default rate of 30 in units of 100 ns: 10,000,000 / 30 = 333,333.3, rounded to a
        // whole number. None of the cases sets a rate.
        EXPECT_EQ(r.frameTime, 333333);
    }
}

// The region kinds beyond a rectangle: a followed region and one window.
TEST(DeviceSettings, FollowAndWindowValuesParsedOrNoted) {
    // The rows give these members by position. Size and zone are compared only where follow is
    // true; in the other rows their numbers are fillers.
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
    // The dead zone must be less than half the shorter side, or it would leave no room in the
    // middle. A zone given as 90 for 320x180 is therefore refused with a note, since 180 / 2 = 90.
    // The default of 64 is cut quietly: for 64x36 half the height is 18, so it becomes 17.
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
        // A refused or cleared value leaves follow off, and size and zone then have no use.
        if (c.follow) {
            EXPECT_EQ(s.followWidth, c.width);
            EXPECT_EQ(s.followHeight, c.height);
            EXPECT_EQ(s.followDeadZone, c.zone);
        }
        EXPECT_EQ(s.haveWindow, c.window);
        // Title and handle exclude each other: a window given by title has handle 0, and one given
        // by handle has an empty title. A refused value leaves both empty, with haveWindow false.
        EXPECT_EQ(Narrow(s.windowTitle), Narrow(c.title));
        EXPECT_EQ(s.windowHandle, c.handle);
        // True, the client area, is the default, and an unknown area keeps it. Only the area
        // "Window" turns it off.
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
    // Resolving needs a desktop; one monitor is enough, as the switch does not depend on it.
    const std::vector<DeviceMonitor> one = {{{0, 0, 1920, 1080}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> notes;
        const DeviceSettings s = ParseDeviceSettings(c.source, &notes);
        EXPECT_EQ(notes.size(), c.noted ? 1u : 0u) << Notes(notes);
        EXPECT_EQ(c.covered, s.windowCovered);
        // Some cases set no window, so one is added to a copy. That way the switch is followed
        // through resolving a window region in every row, including those where a bad value left
        // it off.
        DeviceSettings window = s;
        window.haveWindow = true;
        window.windowTitle = L"Notepad";
        EXPECT_EQ(c.covered, ResolveDeviceCapture(window, one, nullptr).windowCovered);
    }
}

TEST(DeviceSettings, ResolvesTheRegionKindAndItsDefaultSize) {
    const std::vector<DeviceMonitor> two = {{{0, 0, 1920, 1080}, true},
                                            {{-1280, 0, 0, 1024}, false}};
    // The settings below build on one another by copying, so each later one still holds the weaker
    // choices. That is what tests the precedence: window over follow over region.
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
    // Same window, now with an output size, which has to replace the window's default size.
    DeviceSettings sized = window;
    sized.width = 800;
    sized.height = 600;
    DeviceSettings monitor;
    monitor.monitor = 2;
    // Only two monitors are listed below, so number 5 cannot be found.
    DeviceSettings missing;
    missing.monitor = 5;
    // The monitorIndex member is the number of the chosen monitor as the setting counts it, from
    // 1. It is 0 for the primary taken by default or as a fallback, and for the kinds that do not
    // choose a monitor.
    struct Case {
        const char* what;
        DeviceSettings settings;
        DeviceRegionKind kind;
        LONG width, height, monitorIndex;
    };
    // Follow takes its output size from the followed rectangle, and a monitor from its own bounds:
    // 0 - (-1280) = 1280 by 1024. A window has a fixed default size, so the output size is known
    // before the window has been measured.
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
            // The source is as wide as the followed rectangle, 640, and not the 100 of the region
            // that was set alongside it.
            EXPECT_EQ(r.source.right - r.source.left, 640);
        }
        if (c.kind == DeviceRegionKind::kWindow) {
            EXPECT_EQ(Narrow(r.windowTitle), "Editor");
        }
    }
}

TEST(DeviceSettings, FrameTimesOfRates) {
    // The frame time is 10,000,000 / rate in units of 100 ns, rounded to the nearest and not cut
    // off: 60 gives 166,666.67 and so 166,667, while 30 gives 333,333.33 and so 333,333.
    const std::pair<double, LONGLONG> cases[] = {{30, 333333},  {29.97, 333667}, {60, 166667},
                                                 {100, 100000}, {1, 10000000},   {25, 400000}};
    for (const auto& c : cases) EXPECT_EQ(FrameTimeFromRate(c.first), c.second) << c.first;
}

TEST(DeviceSettings, TextFormsAreStrict) {
    // Each text goes through all three parsers, so a form meant for one value is also shown to be
    // refused by the others.
    struct Case {
        const wchar_t* text;
        bool region, rate, size;
    };
    // These parsers refuse what is out of range where reading the stored settings clamps it: a
    // rate of 101 fails here, yet a stored rate of 500 becomes 100. A size of "0" is accepted, as
    // it stands for no size set, while 10x10 is below the minimum and fails. Text left over after
    // a number fails the whole value, so "30fps" is not 30.
    const Case cases[] = {
        {L"0,0,640,480", true, false, false},
        {L"30", false, true, false},
        {L"1280x720", false, false, true},
        {L"0", false, false, true},
        {L"", false, false, false},
        {L"-5,-5,-1,-1", true, false, false},
        {L"640x", false, false, false},
        {L"x480", false, false, false},
        {L"10x10", false, false, false},
        {L"99.5", false, true, false},
        {L"101", false, false, false},
        {L"0,0,640,480junk", false, false, false},
        {L"30fps", false, false, false},
        {L"1e1", false, true, false},
        // Hexadecimal (and the other forms wcstod reads) is refused in every value.
        {L"0x10", false, false, false},
        {L"0x1E", false, false, false},
        {L"0x1p4", false, false, false},
        {L" 0X1e ", false, false, false},
        {L"inf", false, false, false},
        {L"nan", false, false, false},
        {L"1e", false, false, false},
        {L".", false, false, false},
        {L" 29.97 ", false, true, false},
        {L"0x280x0x168", false, false, false},
        {L"0x40x36", false, false, false},
        {L"0x0,0,640,480", false, false, false},
        {L"0,0,0x280,480", false, false, false},
    };
    for (const Case& c : cases) {
        // These start without values because only the verdicts are compared; what a parser stores
        // is checked by the tests above.
        RECT r;
        double rate;
        LONG w, h;
        EXPECT_EQ(ParseRegionText(c.text, &r), c.region) << Narrow(c.text);
        EXPECT_EQ(ParseRateText(c.text, &rate), c.rate) << Narrow(c.text);
        EXPECT_EQ(ParseSizeText(c.text, &w, &h), c.size) << Narrow(c.text);
    }
}

// The other numbers of the text forms: a followed region's size and dead zone, and a
// window handle (hexadecimal only after 0x: a leading 0 is no octal mark).
TEST(DeviceSettings, FollowAndHandleNumbersAreStrict) {
    // A leading zero is the trap here: "010" must give 10, where a parser that guesses the base
    // would read it as octal 8. A 0x prefix is refused in either half of the size and in the zone.
    const struct {
        const wchar_t* text;
        bool follow;
        LONG zone;
    } follows[] = {{L"640x360,10", true, 10},
                   {L"640x360,0x10", false, 0},
                   {L"0x280x360", false, 0},
                   {L"640x0x168", false, 0},
                   {L"640x360,010", true, 10}};
    for (const auto& c : follows) {
        LONG w = 0, h = 0, zone = 0;
        EXPECT_EQ(ParseFollowText(c.text, &w, &h, &zone), c.follow) << Narrow(c.text);
        // The zone is compared only after a success, as a refused text gives no result to rely on.
        if (c.follow) {
            EXPECT_EQ(zone, c.zone) << Narrow(c.text);
        }
    }
    // Hexadecimal is allowed here, unlike in the other values, and either case of the x and the
    // digits gives the same handle. Zero is refused in both bases because it names no window, and
    // so are signs, exponents and a prefix with no digits after it.
    const struct {
        const wchar_t* text;
        bool parsed;
        ULONGLONG handle;
    } handles[] = {{L"handle:0x1A2B", true, 0x1A2B}, {L"handle:0X1a2b", true, 0x1A2B},
                   {L"handle:4242", true, 4242},     {L"handle:010", true, 10},
                   {L"handle: 0x10 ", true, 0x10},   {L"handle:0x", false, 0},
                   {L"handle:0x-5", false, 0},       {L"handle:+5", false, 0},
                   {L"handle:1e3", false, 0},        {L"handle:0xG", false, 0},
                   {L"handle:12ab", false, 0},       {L"handle:0x0", false, 0}};
    for (const auto& c : handles) {
        std::wstring title = L"kept";
        ULONGLONG handle = 0;
        EXPECT_EQ(ParseWindowText(c.text, &title, &handle), c.parsed) << Narrow(c.text);
        if (c.parsed) {
            EXPECT_EQ(handle, c.handle) << Narrow(c.text);
        }
    }
}

// What a configured size becomes in each pixel format.
TEST(DeviceSettings, DeliveredSizeIsEvenWhereTheLayoutNeedsIt) {
    // YUY2 shares colour between two pixels side by side, so only its width must be even. I420 and
    // NV12 share it between two rows as well, so both must be. An odd number goes down by one,
    // never up: 65x37 becomes 64x36 in NV12, and 1281x721 becomes 1280x721 in YUY2.
    const struct {
        DevicePixelFormat format;
        LONG width, height, deliveredWidth, deliveredHeight;
    } cases[] = {
        {DevicePixelFormat::kRgb32, 1281, 721, 1281, 721},
        {DevicePixelFormat::kRgb24, 1281, 721, 1281, 721},
        {DevicePixelFormat::kYuy2, 1281, 721, 1280, 721},
        {DevicePixelFormat::kI420, 1281, 721, 1280, 720},
        {DevicePixelFormat::kNv12, 1281, 721, 1280, 720},
        {DevicePixelFormat::kNv12, 1280, 720, 1280, 720},
        {DevicePixelFormat::kNv12, 65, 37, 64, 36},
    };
    for (const auto& c : cases) {
        const SIZE d = DeliveredFrameSize(c.width, c.height, c.format);
        EXPECT_EQ(d.cx, c.deliveredWidth) << PixelFormatText(c.format) << " " << c.width;
        EXPECT_EQ(d.cy, c.deliveredHeight) << PixelFormatText(c.format) << " " << c.height;
    }
}

// Settings files as bytes: every encoding a file may come in reads the same
// values, and what cannot be read is noted, never dropped silently.
std::vector<BYTE> Utf16(const std::wstring& text, bool littleEndian, bool mark) {
    std::vector<BYTE> bytes;
    // Splits a character into its two bytes and appends them in the order asked for: "D" (0x0044)
    // becomes 44 00 in little endian and 00 44 in big endian.
    const auto put = [&](wchar_t c) {
        const BYTE low = static_cast<BYTE>(c & 0xFF), high = static_cast<BYTE>(c >> 8);
        bytes.push_back(littleEndian ? low : high);
        bytes.push_back(littleEndian ? high : low);
    };
    // The mark goes through put like the text, so its bytes come out in the matching order: FF FE
    // for little endian and FE FF for big endian.
    if (mark) put(L'\xFEFF');
    for (wchar_t c : text) put(c);
    return bytes;
}

// The same for 8-bit encodings: text converted to the code page, with the UTF-8 mark in front if
// asked. The first conversion only measures and the second fills. The length is passed explicitly,
// so no terminator ends up among the bytes.
std::vector<BYTE> Narrow8(const std::wstring& text, UINT codePage, bool mark) {
    std::vector<BYTE> bytes;
    if (mark) bytes = {0xEF, 0xBB, 0xBF};
    const int n = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                        nullptr, nullptr);
    bytes.insert(bytes.end(), out.begin(), out.end());
    return bytes;
}

// Decodes bytes as if read from a file of fileBytes bytes. Left at 0, the bytes are the whole
// file; a larger number makes them the first part of a bigger one, which is how the tests get a
// cut file without building megabytes.
SettingsFile Decode(const std::vector<BYTE>& bytes, ULONGLONG fileBytes = 0) {
    return DecodeSettingsFile(bytes.data(), bytes.size(), fileBytes ? fileBytes : bytes.size());
}

// Lists what the [Device] sections hold, as "name=value;" in the order of the file. The names come
// back in lower case, so the expected texts are written that way.
std::string Values(const SettingsFile& file) {
    std::string all;
    for (const auto& v : DeviceSectionValues(file)) all += Narrow(v.first + L"=" + v.second) + ";";
    return all;
}

TEST(SettingsFile, EveryEncodingReadsTheSameValues) {
    // A title outside ASCII, line ends of both kinds, a last line without one, a
    // comment, and a section that is not read.
    const std::wstring title = L"Gr\u00FC\u00DFe \u6771\u4EAC";
    // Neither the 99 under [Other] nor the 1 in the comment may turn up in the values, and the
    // spaces around Width and its 640 must be gone.
    const std::wstring text =
        L"[Other]\r\nFrameRate=99\r\n[Device]\r\n; FrameRate=1\r\n"
        L"FrameRate=15\nWindow=title:" +
        title + L"\r\n  Width = 640 \r\nHeight=360";
    // A shorter text for the ANSI case, with only the letters that Western code pages have; the
    // title above also holds East Asian characters, which those would lose.
    const std::wstring ascii = L"[Device]\r\nFrameRate=15\r\nWindow=title:Gr\u00FC\u00DFe\r\n";
    // The system code page differs between machines, and one without these letters changes the
    // title. The expected value is therefore found by a round trip through that code page, and the
    // expected encoding depends on it too: a title that comes back altered is expected to be taken
    // for UTF-8.
    const std::wstring ansiTitle = [] {
        // What the code page makes of the title: the test compares with that.
        const std::vector<BYTE> b = Narrow8(L"Gr\u00FC\u00DFe", CP_ACP, false);
        std::wstring back(b.size(), L'\0');
        // The buffer has one character for each byte, which is enough, and is then cut to the
        // number really converted: in a code page with two-byte characters that is fewer.
        back.resize(static_cast<size_t>(MultiByteToWideChar(
            CP_ACP, 0, reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()),
            &back[0], static_cast<int>(back.size()))));
        return back;
    }();
    const std::string full =
        "framerate=15;window=title:" + Narrow(title) + ";width=640;height=360;";
    // Apart from ANSI and the empty file, the rows are the same text in different bytes, so they
    // share one expected list of values.
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        SettingsFileEncoding encoding;
        std::string values;
    } cases[] = {
        {"UTF-16 LE with its mark", Utf16(text, true, true), SettingsFileEncoding::kUtf16Le, full},
        {"UTF-16 LE without a mark", Utf16(text, true, false), SettingsFileEncoding::kUtf16Le,
         full},
        {"UTF-16 BE with its mark", Utf16(text, false, true), SettingsFileEncoding::kUtf16Be, full},
        {"UTF-16 BE without a mark", Utf16(text, false, false), SettingsFileEncoding::kUtf16Be,
         full},
        {"UTF-8 with its mark", Narrow8(text, CP_UTF8, true), SettingsFileEncoding::kUtf8, full},
        {"UTF-8 without a mark", Narrow8(text, CP_UTF8, false), SettingsFileEncoding::kUtf8, full},
        {"ANSI", Narrow8(ascii, CP_ACP, false),
         ansiTitle == L"Gr\u00FC\u00DFe" ? SettingsFileEncoding::kAnsi
                                         : SettingsFileEncoding::kUtf8,
         "framerate=15;window=title:" + Narrow(ansiTitle) + ";"},
        {"empty", {}, SettingsFileEncoding::kUtf8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsFile file = Decode(c.bytes);
        EXPECT_EQ(static_cast<int>(file.encoding), static_cast<int>(c.encoding));
        EXPECT_EQ(Values(file), c.values);
        // Reading without a mark is nothing to report, and neither is an empty file, although it
        // has no [Device] section.
        const std::vector<std::wstring> notes = SettingsFileNotes(file);
        EXPECT_TRUE(notes.empty()) << Notes(notes);
        // Written back, every line reads the same.
        const SettingsFile again = Decode(EncodeSettingsFile(file));
        // Files are written as UTF-16 LE whatever they were read from, so a title no 8-bit code
        // page could hold is kept.
        EXPECT_EQ(static_cast<int>(again.encoding),
                  static_cast<int>(SettingsFileEncoding::kUtf16Le));
        EXPECT_EQ(Values(again), c.values);
    }
}

TEST(SettingsFile, WhatIsNotReadIsNoted) {
    // "Window=title:" is 13 characters, so with 4096 more the line has the 4109 that the note
    // below reports.
    const std::string longLine = "Window=title:" + std::string(kSettingsLineMaxChars, 'a');
    // The case that uses this drops its last byte, half of the final line feed. The third line
    // then has no complete end, so it counts as cut although its value is all there.
    const std::vector<BYTE> wide = Utf16(L"[Device]\r\nFrameRate=15\r\nWidth=640\r\n", true, true);
    // The limit is on the whole line, not on the value: 4094 characters of name and "=1" make
    // exactly 4096 and are read. A line beyond it is skipped alone, and reading goes on with the
    // next.
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        ULONGLONG fileBytes;  // 0: the bytes are the whole file
        std::string values;
        const char* note;  // a part of the one note, or null for none
    } cases[] = {
        {"a line too long, then a value",
         Narrow8(L"[Device]\r\n" + std::wstring(longLine.begin(), longLine.end()) +
                     L"\r\nFrameRate=15\r\n",
                 CP_UTF8, false),
         0, "framerate=15;", "line 2 (Window) is 4109 characters long, more than 4096: not read"},
        {"a line of exactly the most characters",
         Narrow8(L"[Device]\r\n" + std::wstring(kSettingsLineMaxChars - 2, L'x') + L"=1\r\n",
                 CP_UTF8, false),
         0, std::string(kSettingsLineMaxChars - 2, 'x') + "=1;", nullptr},
        {"cut in a line", Narrow8(L"[Device]\r\nFrameRate=15\r\nWidth=64", CP_UTF8, false),
         kSettingsFileMaxBytes + 100, "framerate=15;",
         "it is 4194404 bytes, more than the 4194304 read: what follows line 2 is not read"},
        {"cut in a UTF-16 character", std::vector<BYTE>(wide.begin(), wide.end() - 1),
         kSettingsFileMaxBytes + 1, "framerate=15;", "what follows line 2 is not read"},
        {"zero bytes on both sides",
         {'[', 0, 0, 'D', 'e', 0, 0, 'v'},
         0,
         "",
         "is not UTF-16 text: not read"},
        {"a stray zero byte in 8-bit text",
         [] {
             // A single zero after the last line end. It must not make the text pass for UTF-16,
             // and the value before it still reads without a note.
             std::vector<BYTE> b = Narrow8(L"[Device]\r\nFrameRate=15\r\n", CP_UTF8, false);
             b.push_back(0);
             return b;
         }(),
         0, "framerate=15;", nullptr},
        {"values without the section",
         Narrow8(L"FrameRate=15\r\n[device2]\r\nWidth=64\r\n", CP_UTF8, false), 0, "",
         "no [Device] section"},
        {"the section's name in any case, spaced",
         Narrow8(L"[ device ]\r\nFrameRate=15\r\n", CP_UTF8, false), 0, "framerate=15;", nullptr},
        {"comments and other lines only",
         Narrow8(L"; FrameRate=15\r\n\r\njunk\r\n", CP_UTF8, false), 0, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In a cut file the last line may have lost its end, so it is dropped and not trusted:
        // "Width=64" could have been the start of 640. The note counts from the size stated for
        // the file: 4194304 + 100 = 4194404.
        const SettingsFile file = Decode(c.bytes, c.fileBytes);
        EXPECT_EQ(Values(file), c.values);
        const std::vector<std::wstring> notes = SettingsFileNotes(file);
        if (c.note) {
            // Just one note, even where several values go unread. A missing section is worth a
            // note only when the file holds values: one with nothing but comments and stray lines
            // gives none.
            ASSERT_EQ(notes.size(), 1u) << Notes(notes);
            EXPECT_NE(Notes(notes).find(c.note), std::string::npos) << Notes(notes);
        } else {
            EXPECT_TRUE(notes.empty()) << Notes(notes);
        }
        // What is not read cannot be written back; a file without the section can.
        const bool lost = c.note && std::string(c.note).find("no [Device]") == std::string::npos;
        // The files that fail this check are the kinds ApplySettingsFileWrites refuses in the last
        // test: a line too long, a cut file and an unreadable one.
        EXPECT_EQ(SettingsFileRewritable(file), !lost);
    }
}

// Shows the file's lines in order, each closed by "|", so an empty line appears as "||". Unlike
// Values it covers all sections and comments and keeps the spelling, which is what a rewrite has
// to preserve.
std::string Lines(const SettingsFile& file) {
    std::string all;
    for (const SettingsFileLine& line : file.lines) all += Narrow(line.text) + "|";
    return all;
}

TEST(SettingsFile, WritesChangeTheirLinesAndKeepTheRest) {
    // Built to catch writes that reach too far: [Device] appears twice, FrameRate appears twice
    // within the first of them in different case, and Width and FrameRate also stand in sections
    // that must stay as they are.
    const std::wstring text =
        L"; made by hand\r\n[Other]\r\nWidth=1\r\n[Device]\r\nframerate=10\r\n"
        L"Width=2\r\nFRAMERATE=11\r\n\r\n[Later]\r\nFrameRate=3\r\n[Device]\r\nWidth=4\r\n";
    // The replacing line takes the spelling of the write, so "framerate=10" becomes
    // "FrameRate=25". Removing Width empties the second [Device] section, but its header stays.
    // New values go in after FRAMERATE=11, before the blank line that closes the section, in the
    // order of the writes.
    const struct {
        const char* what;
        std::vector<SettingsFileWrite> writes;
        const char* lines;
    } cases[] = {
        {"a value replaces the first line of its name, in any case, and drops the others",
         {{L"FrameRate", false, L"25"}},
         "; made by hand|[Other]|Width=1|[Device]|FrameRate=25|Width=2||[Later]|FrameRate=3|"
         "[Device]|Width=4|"},
        {"a removal removes every line of its name in the sections",
         {{L"Width", true, L""}},
         "; made by hand|[Other]|Width=1|[Device]|framerate=10|FRAMERATE=11||[Later]|"
         "FrameRate=3|[Device]|"},
        {"a new value goes after the first section's last line",
         {{L"Cursor", false, L"0"}, {L"Clicks", false, L"1"}},
         "; made by hand|[Other]|Width=1|[Device]|framerate=10|Width=2|FRAMERATE=11|Cursor=0|"
         "Clicks=1||[Later]|FrameRate=3|[Device]|Width=4|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Decoded afresh for each case, because the writes change the file in place.
        SettingsFile file = Decode(Utf16(text, true, true));
        ASSERT_TRUE(ApplySettingsFileWrites(&file, c.writes));
        EXPECT_EQ(Lines(file), c.lines);
    }
    // With no section to write into, the header is added at the end and the value below it. The
    // last line here has no line end, and the header must still start a line of its own.
    SettingsFile none = Decode(Narrow8(L"; nothing yet", CP_UTF8, false));
    ASSERT_TRUE(ApplySettingsFileWrites(&none, {{L"Monitor", false, L"2"}}));
    EXPECT_EQ(Lines(none), "; nothing yet|[Device]|Monitor=2|");
}

TEST(SettingsFile, WritesRefuseWhatTheyCannotKeepAndChangeNothing) {
    const std::string longLine = "Window=title:" + std::string(kSettingsLineMaxChars, 'a');
    // Two kinds of refusal. Files that were not read in full would lose the unread part when
    // written back. Names and texts with a line break, a terminator or an equals sign in the name
    // would read back as something else: "title:a", a break and "FrameRate=99" would add a second
    // setting. The terminator case passes its length, 9, because the literal alone would stop at
    // the 7 characters before the zero.
    const struct {
        const char* what;
        SettingsFile file;
        SettingsFileWrite write;
    } cases[] = {
        {"a line too long",
         Decode(Narrow8(L"[Device]\r\n" + std::wstring(longLine.begin(), longLine.end()) + L"\r\n",
                        CP_UTF8, false)),
         {L"FrameRate", false, L"15"}},
        {"a cut file",
         Decode(Narrow8(L"[Device]\r\nWidth=640\r\n", CP_UTF8, false), 1u << 30),
         {L"FrameRate", false, L"15"}},
        {"an unreadable file", Decode({'[', 0, 0, 'D'}), {L"FrameRate", false, L"15"}},
        {"a line break in the text", Decode({}), {L"Window", false, L"title:a\r\nFrameRate=99"}},
        {"a terminator in the text",
         Decode({}),
         {L"Window", false, std::wstring(L"title:a\0b", 9)}},
        {"a line break in the name", Decode({}), {L"Frame\nRate", false, L"15"}},
        {"an equals sign in the name", Decode({}), {L"Frame=Rate", false, L"15"}},
        {"no name", Decode({}), {L" ", false, L"15"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so that c.file stays as the state to compare with.
        SettingsFile file = c.file;
        // The good write comes first on purpose: had the writes been applied one by one, Cursor=0
        // would already be in the file when the second is refused. All of them must be checked
        // before the first line changes.
        EXPECT_FALSE(ApplySettingsFileWrites(&file, {{L"Cursor", false, L"0"}, c.write}));
        EXPECT_EQ(Lines(file), Lines(c.file));
    }
}

}  // namespace
