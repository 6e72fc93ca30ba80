// The settings record checked and written as a whole, for the property page.
#include "device/device_settings_store.h"

#include <cmath>
#include <string>
#include <vector>

#include "device/device_store.h"

namespace {
bool InRange(LONG value, LONG low, LONG high) {
    return value >= low && value <= high;
}

// What the store writes must read back the same: each region kind is checked
// by the text parser its value goes through. A title holding a terminator or a
// line break cannot be stored whole in a registry string or a settings file.
bool FollowInRange(const DeviceSettings& s) {
    // The parsed numbers are compared with the record as well, so a text the parser accepts but
    // reads as other numbers is refused too.
    LONG w = 0, h = 0, zone = 0;
    return ParseFollowText(FollowText(s.followWidth, s.followHeight, s.followDeadZone), &w, &h,
                           &zone) &&
           w == s.followWidth && h == s.followHeight && zone == s.followDeadZone;
}

bool WindowInRange(const DeviceSettings& s) {
    // The title counts only while the handle is 0. The loop walks the whole string by its length,
    // so a zero character in the middle is found as well.
    if (s.windowHandle == 0) {
        for (wchar_t c : s.windowTitle)
            if (c == L'\0' || c == L'\r' || c == L'\n') return false;
    }
    std::wstring title;
    ULONGLONG handle = 0;
    // With a handle set, the parser must give back an empty title. A title left in such a record
    // is ignored rather than refused.
    return ParseWindowText(WindowText(s.windowTitle, s.windowHandle), &title, &handle) &&
           title == (s.windowHandle ? std::wstring() : s.windowTitle) && handle == s.windowHandle;
}
}  // namespace

bool DeviceSettingsInRange(const DeviceSettings& s) {
    if (s.monitor < 0 || s.monitor > 64) return false;
    // A rectangle in a record without haveRegion is not looked at. Otherwise empty and inverted
    // ones fail: left 100 with right 100 is refused.
    if (s.haveRegion) {
        const RECT& r = s.region;
        const LONG m = kDeviceMaxCoordinate;
        if (!InRange(r.left, -m, m) || !InRange(r.top, -m, m) || !InRange(r.right, -m, m) ||
            !InRange(r.bottom, -m, m) || r.right <= r.left || r.bottom <= r.top)
            return false;
    }
    // This is checked even when haveWindow is set, although WriteDeviceSettingsOf then leaves the
    // followed region out.
    if (s.follow && !FollowInRange(s)) return false;
    if (s.haveWindow && !WindowInRange(s)) return false;
    // Zero for both sizes passes without a range check. A single zero, such as 0 by 720, goes
    // through the range checks like any other size.
    const bool regionSize = s.width == 0 && s.height == 0;
    if (!regionSize && (!InRange(s.width, kDeviceMinWidth, kDeviceMaxWidth) ||
                        !InRange(s.height, kDeviceMinHeight, kDeviceMaxHeight)))
        return false;
    // The finite test is needed for NaN: both comparisons with it are false, so it would pass as
    // in range.
    if (!std::isfinite(s.frameRate) || s.frameRate < kDeviceMinRate || s.frameRate > kDeviceMaxRate)
        return false;
    // An enum can hold a number that none of its names has, for instance after a cast, so unknown
    // formats are refused by name, as are unknown routes below.
    switch (s.pixelFormat) {
        case DevicePixelFormat::kRgb32:
        case DevicePixelFormat::kRgb24:
        case DevicePixelFormat::kYuy2:
        case DevicePixelFormat::kI420:
        case DevicePixelFormat::kNv12: break;
        default: return false;
    }
    return s.route == DeviceReadRoute::kAuto || s.route == DeviceReadRoute::kDuplication ||
           s.route == DeviceReadRoute::kGdi;
}

// Builds one table of names and texts, then sends it to a single store. Callers check the record
// with DeviceSettingsInRange first.
LONG WriteDeviceSettingsOf(const DeviceEntry& entry, const DeviceSettings& s) {
    struct Value {
        const wchar_t* name;
        std::wstring text;  // empty: removed
        bool number;        // a DWORD in the registry
    };
    const Value values[] = {
        {device_value::kMonitor, std::to_wstring(s.monitor), true},
        {device_value::kRegion, s.haveRegion ? RegionText(s.region) : std::wstring(), false},
        {device_value::kWidth, std::to_wstring(s.width), true},
        {device_value::kHeight, std::to_wstring(s.height), true},
        {device_value::kFrameRate, RateText(s.frameRate), false},
        {device_value::kCursor, s.cursor ? L"1" : L"0", true},
        {device_value::kClicks, s.clicks ? L"1" : L"0", true},
        {device_value::kPixelFormat, PixelFormatText(s.pixelFormat), false},
        {device_value::kRoute, RouteText(s.route), false},
        // At most one of the kinds that win over the monitor and the region.
        {device_value::kFollow,
         s.follow && !s.haveWindow ? FollowText(s.followWidth, s.followHeight, s.followDeadZone)
                                   : std::wstring(),
         false},
        {device_value::kWindow, s.haveWindow ? WindowText(s.windowTitle, s.windowHandle) : L"",
         false},
        {device_value::kWindowArea,
         s.haveWindow ? std::wstring(s.windowClient ? L"client" : L"window") : std::wstring(),
         false},
        {device_value::kWindowCovered,
         s.haveWindow ? std::wstring(s.windowCovered ? L"1" : L"0") : std::wstring(), true},
    };
    const std::wstring ini = DeviceIniPath(entry);
    // Only a file that already exists is written. Without one the values go to the registry, and
    // no file is created here.
    if (!ini.empty() && FileExists(ini)) {
        std::vector<SettingsFileWrite> writes;
        // An empty text becomes the removal flag. The whole list goes out in one call, so the file
        // is replaced once for all values.
        for (const Value& v : values) writes.push_back({v.name, v.text.empty(), v.text});
        return WriteIniSettings(ini, writes);
    }
    LONG status = ERROR_SUCCESS;
    for (const Value& v : values) {
        // This must come before the conversion below, because std::stoul throws on an empty
        // string. Of the number values only kWindowCovered can be empty, when the record has no
        // window.
        if (v.number && v.text.empty()) {
            status = DeleteDeviceSetting(v.name, entry.settingsKey.c_str());
        } else if (v.number) {
            // A negative number would wrap here: "-1" becomes 4294967295.
            status = WriteDeviceSettingDword(v.name, static_cast<DWORD>(std::stoul(v.text)),
                                             entry.settingsKey.c_str());
        } else {
            status = WriteDeviceSettingText(v.name, v.text, entry.settingsKey.c_str());
        }
        // Registry values are written one by one, so after a failure the earlier rows of the table
        // are already stored and the later ones keep their old state.
        if (status != ERROR_SUCCESS) break;
    }
    return status;
}
