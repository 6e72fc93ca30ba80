// The capture device's per-user settings: raw registry values in, one checked
// settings record out. Pure apart from the two small platform reads at the end;
// a bad value never fails the device, it is replaced and noted once.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// Output sizes the device can deliver: the grabber scales to any of them and
// the largest frame stays far below the 2 GB a buffer size can describe.
constexpr LONG kDeviceMinWidth = 64;
constexpr LONG kDeviceMinHeight = 36;
constexpr LONG kDeviceMaxWidth = 7680;
constexpr LONG kDeviceMaxHeight = 4320;
// Frame rates, in frames per second, and the matching frame times (100 ns
// units).
constexpr double kDeviceMinRate = 1.0;
constexpr double kDeviceMaxRate = 100.0;
constexpr double kDeviceDefaultRate = 30.0;
constexpr LONGLONG kDeviceMinFrameTime = 100000;    // 100 fps
constexpr LONGLONG kDeviceMaxFrameTime = 10000000;  // 1 fps
// A region's corners stay within what GDI and the grabber's arithmetic handle.
constexpr LONG kDeviceMaxCoordinate = 65536;

enum class DevicePixelFormat { kRgb32, kRgb24, kYuy2, kI420, kNv12 };
// How the device reads the screen: Desktop Duplication where it opens, else the
// screen DC (auto); Desktop Duplication, tried again while it does not open
// (duplication); never Desktop Duplication (gdi).
enum class DeviceReadRoute { kAuto, kDuplication, kGdi };

// How a frame is read from the screen: whole (one moment of the screen), or in
// strips, which costs less for large frames under Wine but tears a frame where the
// screen changed between two strips.
enum class DeviceScreenRead { kWhole, kStrips };

// Value names under kDeviceSettingsKey.
namespace device_value {
inline constexpr wchar_t kMonitor[] = L"Monitor";          // REG_DWORD: 0 primary, n: monitor n
inline constexpr wchar_t kRegion[] = L"Region";            // REG_SZ "left,top,right,bottom"
inline constexpr wchar_t kWidth[] = L"Width";              // REG_DWORD, 0: the region's
inline constexpr wchar_t kHeight[] = L"Height";            // REG_DWORD, 0: the region's
inline constexpr wchar_t kFrameRate[] = L"FrameRate";      // REG_SZ decimal, or REG_DWORD
inline constexpr wchar_t kCursor[] = L"Cursor";            // REG_DWORD 0/1
inline constexpr wchar_t kClicks[] = L"Clicks";            // REG_DWORD 0/1
inline constexpr wchar_t kPixelFormat[] = L"PixelFormat";  // REG_SZ, PixelFormatText's names
inline constexpr wchar_t kFollow[] = L"Follow";  // REG_SZ "WxH" or "WxH,D": follow the pointer
inline constexpr wchar_t kWindow[] = L"Window";  // REG_SZ "title:PART" or "handle:0xHEX"
inline constexpr wchar_t kWindowArea[] = L"WindowArea";  // REG_SZ "client" or "window"
inline constexpr wchar_t kScreenRead[] = L"ScreenRead";  // REG_SZ "whole" or "strips"
inline constexpr wchar_t kRoute[] = L"Route";            // REG_SZ "auto", "duplication" or "gdi"
// REG_DWORD 0/1: the window's own picture even where it is covered. A window
// region stored without it reads as 0, as it was captured before there was one.
inline constexpr wchar_t kWindowCovered[] = L"WindowCovered";
}  // namespace device_value

// Output size of a window capture when none is set: windows change size, the
// frame does not.
constexpr LONG kDeviceWindowWidth = 1280;
constexpr LONG kDeviceWindowHeight = 720;  // namespace device_value

// One value as the registry holds it.
struct SettingValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Where the values come from: the registry in the device, a table in the tests.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    // False when the value does not exist.
    virtual bool Read(const wchar_t* name, SettingValue* value) const = 0;
};

struct DeviceMonitor {
    RECT rect;
    bool primary;
};

// Dead zone of a followed region when none is given: the pointer may come this
// close to an edge before the region moves.
constexpr LONG kDeviceDefaultDeadZone = 64;

// Settings as stored, every field in range.
struct DeviceSettings {
    bool haveWindow = false;  // one window; wins over everything else
    std::wstring windowTitle;
    ULONGLONG windowHandle = 0;
    bool windowClient = true;    // the client area, else the whole window
    bool windowCovered = false;  // its own picture, not the screen where it is
    bool follow = false;         // a region of followWidth x followHeight around the pointer
    LONG followWidth = 0;
    LONG followHeight = 0;
    LONG followDeadZone = kDeviceDefaultDeadZone;
    LONG monitor = 0;         // 0: the primary monitor
    bool haveRegion = false;  // the region wins over the monitor
    RECT region = {};
    LONG width = 0;  // 0 (both): the region's size
    LONG height = 0;
    double frameRate = kDeviceDefaultRate;
    bool cursor = true;
    bool clicks = false;
    DevicePixelFormat pixelFormat = DevicePixelFormat::kRgb32;
    DeviceScreenRead screenRead = DeviceScreenRead::kWhole;
    DeviceReadRoute route = DeviceReadRoute::kAuto;
};

enum class DeviceRegionKind { kMonitor, kRegion, kFollow, kWindow };

// What the device captures, resolved against the monitors present now.
struct DeviceCapture {
    DeviceRegionKind kind = DeviceRegionKind::kMonitor;
    LONG monitorIndex = 0;  // kMonitor: 0 the primary, n: monitor n
    LONG followWidth = 0;   // kFollow: the region's size and dead zone
    LONG followHeight = 0;
    LONG followDeadZone = 0;
    std::wstring windowTitle;  // kWindow: the window, by title part or handle
    ULONGLONG windowHandle = 0;
    bool windowClient = true;
    bool windowCovered = false;
    RECT source = {};  // desktop rectangle (kFollow: where it starts)
    LONG width = 0;    // default output size
    LONG height = 0;
    LONGLONG frameTime = 0;  // 100 ns units
    bool cursor = true;
    bool clicks = false;
    bool multiMonitor = false;  // the source does not lie within the primary monitor
    DevicePixelFormat pixelFormat = DevicePixelFormat::kRgb32;
    DeviceScreenRead screenRead = DeviceScreenRead::kWhole;
    DeviceReadRoute route = DeviceReadRoute::kAuto;
};

// Every value checked: a missing one takes its default silently, one of the
// wrong type or out of range is replaced (clamped where a nearest value exists)
// with one line in notes.
DeviceSettings ParseDeviceSettings(const SettingsSource& source, std::vector<std::wstring>* notes);

// A monitor index past the list falls back to the primary, with a note. An
// empty monitor list (no display) gives a 640x480 region at the origin.
DeviceCapture ResolveDeviceCapture(const DeviceSettings& settings,
                                   const std::vector<DeviceMonitor>& monitors,
                                   std::vector<std::wstring>* notes);

// The frame size a pixel format delivers for a configured one: YUY2, I420 and
// NV12 need an even width, I420 and NV12 an even height too, so an odd side is
// delivered one pixel smaller (the picture scaled to it).
SIZE DeliveredFrameSize(LONG width, LONG height, DevicePixelFormat format);

// Text forms, shared by the parser and the tool's arguments. Each is strict:
// false for anything but a complete, in-range value.
bool ParseRegionText(const std::wstring& text, RECT* region);
bool ParseRateText(const std::wstring& text, double* rate);
bool ParseSizeText(const std::wstring& text, LONG* width,
                   LONG* height);  // "WxH" or "0"
bool ParsePixelFormatText(const std::wstring& text, DevicePixelFormat* format);
// "WxH" or "WxH,D": a followed region's size (the device's output sizes) and dead
// zone (0 up to below half the smaller side; kDeviceDefaultDeadZone, or less to
// fit, when not given).
bool ParseFollowText(const std::wstring& text, LONG* width, LONG* height, LONG* deadZone);
std::wstring FollowText(LONG width, LONG height, LONG deadZone);
// "title:PART" (1 to 256 characters) or "handle:N" (hex with 0x, or decimal).
bool ParseWindowText(const std::wstring& text, std::wstring* title, ULONGLONG* handle);
std::wstring WindowText(const std::wstring& title, ULONGLONG handle);
// "rgb32", "rgb24", "yuy2", "i420" or "nv12" (any case when parsed).
const wchar_t* PixelFormatText(DevicePixelFormat format);
// The names PixelFormatText gives, as one phrase: "rgb32, rgb24, yuy2, i420 or nv12".
extern const wchar_t kPixelFormatChoices[];
// "whole" or "strips" (any case when parsed).
bool ParseScreenReadText(const std::wstring& text, DeviceScreenRead* mode);
const wchar_t* ScreenReadText(DeviceScreenRead mode);
// "auto", "duplication" or "gdi" (any case when parsed), and the phrase of them.
bool ParseRouteText(const std::wstring& text, DeviceReadRoute* route);
const wchar_t* RouteText(DeviceReadRoute route);
extern const wchar_t kRouteChoices[];
std::wstring RegionText(const RECT& region);
std::wstring RateText(double rate);
// Frame time of a rate, rounded to the nearest 100 ns, and the rate of a frame
// time (FrameTimeFromRate gives that frame time back).
LONGLONG FrameTimeFromRate(double rate);
double RateFromFrameTime(LONGLONG frameTime);

// The registry under HKEY_CURRENT_USER\key (the first device's by default).
class RegistrySettingsSource : public SettingsSource {
public:
    RegistrySettingsSource();
    explicit RegistrySettingsSource(std::wstring key) : m_key(std::move(key)) {}
    bool Read(const wchar_t* name, SettingValue* value) const override;

private:
    std::wstring m_key;
};
// Writes one value under HKEY_CURRENT_USER\key; an empty text value deletes
// it. Win32 error codes.
LONG WriteDeviceSettingDword(const wchar_t* name, DWORD value, const wchar_t* key = nullptr);
LONG WriteDeviceSettingText(const wchar_t* name, const std::wstring& text,
                            const wchar_t* key = nullptr);
LONG DeleteDeviceSetting(const wchar_t* name, const wchar_t* key = nullptr);
// Deletes the whole key: every value back to its default.
LONG ResetDeviceSettings(const wchar_t* key = nullptr);

// The desktop's monitors in EnumDisplayMonitors order (how tools number them).
std::vector<DeviceMonitor> EnumerateDeviceMonitors();
