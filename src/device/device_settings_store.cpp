// The settings record checked and written as a whole, for the property page.
#include "device/device_settings_store.h"

#include <cmath>
#include <string>

#include "device/device_store.h"

namespace {
bool InRange(LONG value, LONG low, LONG high) {
    return value >= low && value <= high;
}
}  // namespace

bool DeviceSettingsInRange(const DeviceSettings& s) {
    if (s.monitor < 0 || s.monitor > 64) return false;
    if (s.haveRegion) {
        const RECT& r = s.region;
        const LONG m = kDeviceMaxCoordinate;
        if (!InRange(r.left, -m, m) || !InRange(r.top, -m, m) || !InRange(r.right, -m, m) ||
            !InRange(r.bottom, -m, m) || r.right <= r.left || r.bottom <= r.top)
            return false;
    }
    const bool regionSize = s.width == 0 && s.height == 0;
    if (!regionSize && (!InRange(s.width, kDeviceMinWidth, kDeviceMaxWidth) ||
                        !InRange(s.height, kDeviceMinHeight, kDeviceMaxHeight)))
        return false;
    if (!std::isfinite(s.frameRate) || s.frameRate < kDeviceMinRate || s.frameRate > kDeviceMaxRate)
        return false;
    switch (s.pixelFormat) {
        case DevicePixelFormat::kRgb32:
        case DevicePixelFormat::kRgb24:
        case DevicePixelFormat::kYuy2:
        case DevicePixelFormat::kI420:
        case DevicePixelFormat::kNv12: return true;
    }
    return false;
}

LONG WriteDeviceSettingsOf(const DeviceEntry& entry, const DeviceSettings& s) {
    struct Value {
        const wchar_t* name;
        std::wstring text;  // empty: removed
        bool number;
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
    };
    const std::wstring ini = DeviceIniPath(entry);
    const bool toFile = !ini.empty() && FileExists(ini);
    LONG status = ERROR_SUCCESS;
    for (const Value& v : values) {
        if (toFile) {
            status = WriteIniSetting(ini, v.name, v.text.empty() ? nullptr : v.text.c_str());
        } else if (v.number) {
            status = WriteDeviceSettingDword(v.name, static_cast<DWORD>(std::stoul(v.text)),
                                             entry.settingsKey.c_str());
        } else {
            status = WriteDeviceSettingText(v.name, v.text, entry.settingsKey.c_str());
        }
        if (status != ERROR_SUCCESS) break;
    }
    return status;
}
