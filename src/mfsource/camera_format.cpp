// The camera's menu and frame layouts.
#include "mfsource/camera_format.h"

#include <mfapi.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "device/device_settings.h"

namespace {
constexpr LONGLONG kUnitsPerSecond = 10000000;

struct MenuSize {
    LONG width;
    LONG height;
};
constexpr MenuSize kCommonSizes[] = {{1920, 1080}, {1280, 720}, {640, 360}};
constexpr double kCommonRates[] = {30.0, 60.0};
constexpr CameraSubtype kSubtypes[] = {CameraSubtype::kNv12, CameraSubtype::kYuy2,
                                       CameraSubtype::kRgb32};

bool SameRate(const FrameRate& a, const FrameRate& b) {
    return UInt32x32To64(a.numerator, b.denominator) == UInt32x32To64(b.numerator, a.denominator);
}

bool InDeviceRange(LONG width, LONG height) {
    return width >= kDeviceMinWidth && width <= kDeviceMaxWidth && height >= kDeviceMinHeight &&
           height <= kDeviceMaxHeight;
}

LONG EvenWithin(LONG value, LONG low, LONG high) {
    return std::clamp(value, low, high) & ~1L;
}
}  // namespace

FrameRate FrameRateOf(double rate) {
    if (!(rate >= kDeviceMinRate)) rate = kDeviceMinRate;  // NaN too
    if (rate > kDeviceMaxRate) rate = kDeviceMaxRate;
    const double whole = std::round(rate);
    if (std::fabs(rate - whole) < 1e-6) return {static_cast<UINT32>(whole), 1};
    const double ntsc = rate * 1001.0 / 1000.0;
    if (std::fabs(ntsc - std::round(ntsc)) < 1e-3) {
        return {static_cast<UINT32>(std::round(ntsc)) * 1000, 1001};
    }
    const UINT32 thousandths = static_cast<UINT32>(std::round(rate * 1000.0));
    const UINT32 divisor = std::gcd(thousandths, 1000u);
    return {thousandths / divisor, 1000 / divisor};
}

LONGLONG FrameTimeOf(const FrameRate& rate) {
    if (rate.numerator == 0) return 0;
    const LONGLONG scaled = kUnitsPerSecond * static_cast<LONGLONG>(rate.denominator);
    return (scaled + rate.numerator / 2) / rate.numerator;
}

bool SameCameraFormat(const CameraFormat& a, const CameraFormat& b) {
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height &&
           SameRate(a.rate, b.rate);
}

std::vector<CameraFormat> CameraMenu(const CameraPreference& preferred) {
    std::vector<MenuSize> sizes;
    const MenuSize first = {EvenWithin(preferred.width, kDeviceMinWidth, kDeviceMaxWidth),
                            EvenWithin(preferred.height, kDeviceMinHeight, kDeviceMaxHeight)};
    sizes.push_back(first);
    for (const MenuSize& size : kCommonSizes) {
        if (size.width != first.width || size.height != first.height) sizes.push_back(size);
    }
    std::vector<FrameRate> rates = {FrameRateOf(preferred.rate)};
    for (double common : kCommonRates) {
        const FrameRate rate = FrameRateOf(common);
        if (!SameRate(rate, rates.front())) rates.push_back(rate);
    }
    std::vector<CameraFormat> menu;
    for (const MenuSize& size : sizes) {
        if (!InDeviceRange(size.width, size.height)) continue;
        for (const FrameRate& rate : rates) {
            for (CameraSubtype subtype : kSubtypes) {
                menu.push_back({subtype, size.width, size.height, rate});
            }
        }
    }
    return menu;
}

GUID CameraSubtypeGuid(CameraSubtype subtype) {
    switch (subtype) {
        case CameraSubtype::kNv12: return MFVideoFormat_NV12;
        case CameraSubtype::kYuy2: return MFVideoFormat_YUY2;
        case CameraSubtype::kRgb32: return MFVideoFormat_RGB32;
    }
    return GUID_NULL;
}

bool CameraSubtypeOf(const GUID& guid, CameraSubtype* subtype) {
    for (CameraSubtype candidate : kSubtypes) {
        if (IsEqualGUID(guid, CameraSubtypeGuid(candidate))) {
            *subtype = candidate;
            return true;
        }
    }
    return false;
}

const wchar_t* CameraSubtypeName(CameraSubtype subtype) {
    switch (subtype) {
        case CameraSubtype::kNv12: return L"NV12";
        case CameraSubtype::kYuy2: return L"YUY2";
        case CameraSubtype::kRgb32: return L"RGB32";
    }
    return L"?";
}

LONG CameraDefaultStride(const CameraFormat& format) {
    if (!InDeviceRange(format.width, format.height)) return 0;
    switch (format.subtype) {
        case CameraSubtype::kNv12: return format.width;
        case CameraSubtype::kYuy2: return format.width * 2;
        case CameraSubtype::kRgb32: return format.width * 4;
    }
    return 0;
}

DWORD CameraFrameBytes(const CameraFormat& format) {
    const DWORD stride = static_cast<DWORD>(CameraDefaultStride(format));
    const DWORD height = static_cast<DWORD>(format.height);
    // At most 7680 x 4 x 4320 bytes: far inside a DWORD.
    return format.subtype == CameraSubtype::kNv12 ? stride * height * 3 / 2 : stride * height;
}
