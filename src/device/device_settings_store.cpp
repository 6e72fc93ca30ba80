// The settings record checked and written as a whole, for the property page.
#include "device/device_settings_store.h"

#include <cmath>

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
    return s.pixelFormat == DevicePixelFormat::kRgb32 || s.pixelFormat == DevicePixelFormat::kRgb24;
}

LONG WriteDeviceSettings(const DeviceSettings& s) {
    LONG status = WriteDeviceSettingDword(device_value::kMonitor, static_cast<DWORD>(s.monitor));
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingText(device_value::kRegion,
                                        s.haveRegion ? RegionText(s.region) : std::wstring());
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingDword(device_value::kWidth, static_cast<DWORD>(s.width));
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingDword(device_value::kHeight, static_cast<DWORD>(s.height));
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingText(device_value::kFrameRate, RateText(s.frameRate));
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingDword(device_value::kCursor, s.cursor ? 1 : 0);
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingDword(device_value::kClicks, s.clicks ? 1 : 0);
    if (status == ERROR_SUCCESS)
        status = WriteDeviceSettingText(device_value::kPixelFormat, PixelFormatText(s.pixelFormat));
    return status;
}
