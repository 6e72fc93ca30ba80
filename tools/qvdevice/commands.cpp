// qvdevice's commands. The settings are checked with the same parser the device
// uses, so what the tool accepts is what the device delivers.
#include "commands.h"

#include <windows.h>
#include <dshow.h>
#include <olectl.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <map>
#include <sstream>

#include "QVScreenCapture.h"
#include "capture_exclusion.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "common/unique_resource.h"
#include "device/device_identity.h"
#include "device/device_list.h"
#include "device/device_settings.h"
#include "device/device_store.h"
#include "duplication/duplication_platform.h"
#include "grabber/region_fit.h"
#include "grabber/window_platform.h"
#include "module_file.h"
#include "qv_version.h"
#include "route_check.h"

using Microsoft::WRL::ComPtr;

namespace {

// Goes to the error stream when no command is given and to the output for help. The names listed
// under set are those Set compares against, and its message for an unknown setting lists them once
// more, so a new setting is added in all three places.
const wchar_t kUsage[] =
    L"usage: qvdevice [--device NAME] COMMAND\n"
    L"  --device NAME             the added device NAME instead of the first device\n"
    L"  show                      the settings the device reads and what it captures with them\n"
    L"  set [--file] NAME VALUE [...]  change settings (per user), e.g. set fps 60 size 1280x720\n"
    L"      monitor N             monitor N as 'monitors' numbers them; 0: the primary,\n"
    L"                            whichever number it has\n"
    L"      region L,T,R,B | none this desktop rectangle (negative allowed), or none\n"
    L"      size WxH | 0          output size, 0: the region's own size\n"
    L"      fps RATE              frames per second, 1 to 100\n"
    L"      cursor on|off         draw the mouse pointer\n"
    L"      clicks on|off         mark left-button presses with a ring\n"
    L"      format rgb32|rgb24|yuy2|i420|nv12  the pixel format offered first\n"
    L"      follow WxH[,D] | off  a WxH region that follows the pointer, moving when it comes\n"
    L"                            within D pixels of an edge (default 64)\n"
    L"      window title:PART | handle:0xHEX | none\n"
    L"                            one window, letterboxed into the output size\n"
    L"      window-area client|window  its client area (default) or the whole window\n"
    L"      window-covered on|off  its own picture even where another covers it (on for a\n"
    L"                            new window region), or the screen where it is\n"
    L"      screen-read whole|strips  each frame in one read (default), or in strips:\n"
    L"                            faster under Wine, but frames of a changing screen tear\n"
    L"      route auto|duplication|gdi  how the screen is read (doctor tells each monitor's)\n"
    L"      --file                write %APPDATA%\\QVScreenCapture\\...ini, made from the\n"
    L"                            registry's values when new, which overrides the registry\n"
    L"  reset [--file]            every setting back to its default; --file: remove the file\n"
    L"  monitors                  the desktop's monitors\n"
    L"  doctor                    what is registered, what a client will see, how it reads\n"
    L"  page                      open the device's property page in a window of its own\n"
    L"  list                      the devices, their classes and where their settings are\n"
    L"  add NAME                  register another device \"QVScreenCapture NAME\" with its own\n"
    L"                            settings (elevated, after regsvr32; NAME: up to 32 letters,\n"
    L"                            digits, spaces, '-' or '_')\n"
    L"  remove NAME               unregister an added device and remove its settings\n"
    L"  --version                 print the version\n";

// The mapper's legacy filter category, where the filter itself is registered.
const CLSID kLegacyFilterCategory = {
    0x083863f1, 0x70de, 0x11d0, {0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

// What show and set say about a capture that is not what it may seem.
const wchar_t kFileNotRewritable[] =
    L"it has parts this tool cannot keep (see qvdevice show); mend it, or remove it with "
    L"reset --file";
// These texts are the ends of sentences: DeliveryNotes puts the subject in front, as in "the
// region 5000,0,5100,100 lies wholly off the desktop ...", so they begin with a verb and carry no
// final stop.
const wchar_t kRegionOffDesktop[] = L"lies wholly off the desktop";
const wchar_t kRegionPartlyOff[] = L"the rest of each frame is black";
const wchar_t kWindowGone[] = L"is not open: the frames are black until it appears";
// Told apart from kWindowGone because a title can match a window that opens later, while a handle
// stands for one particular window.
const wchar_t kWindowHandleGone[] =
    L"is not a window now: the frames are black (a handle names one window; set it anew "
    L"when that window is gone)";
const wchar_t kWindowMinimised[] =
    L"is minimised or hidden: the frames are black until it is shown";
const wchar_t kWindowExcluded[] =
    L"asks not to be captured (its display affinity): the frames are black";

// A frame time's rate as people write it: 30, 29.97, 60.
std::wstring RateOf(LONGLONG frameTime) {
    // Guards the division below; a media type may leave its frame time at zero.
    if (frameTime <= 0) return L"?";
    // Frame times count 100 ns units, so 1e7 / frameTime is the rate. The extra factor of 1000 is
    // rounded and divided out again, which keeps three decimals: 333333 gives 30000.03, rounded to
    // 30000, so 30; 333667 gives 29970, so 29.97.
    return RateText(std::round(1e10 / static_cast<double>(frameTime)) / 1000.0);
}

// Clients of this bitness load modules of this bitness only.
const wchar_t* const kOwnBitness = sizeof(void*) == 8 ? L"64-bit" : L"32-bit";
// On 64-bit Windows the 32-bit system programs are in SysWOW64, so the path follows from the
// bitness this tool was built with.
const wchar_t* const kOwnRegsvr32 =
    sizeof(void*) == 8 ? L"%WINDIR%\\System32\\regsvr32" : L"%WINDIR%\\SysWOW64\\regsvr32";

// What --version prints and doctor starts with.
std::wstring VersionLine() {
    // The version macro stands between string literals and is joined with them by the compiler, so
    // it has to be a string literal itself.
    return std::wstring(L"qvdevice " QV_VERSION_TEXT L" (") + kOwnBitness + L")";
}

// The version in a file's version block ("1.0.0"), or why there is none.
std::wstring FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return L"none (no version block)";
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // VerQueryValueW returns a pointer into block, not a copy, so the vector has to outlive each
    // use of fixed. The length is checked before the structure is read.
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof(VS_FIXEDFILEINFO))
        return L"none (unreadable version block)";
    std::wostringstream text;
    text << HIWORD(fixed->dwFileVersionMS) << L"." << LOWORD(fixed->dwFileVersionMS) << L"."
         << HIWORD(fixed->dwFileVersionLS);
    if (LOWORD(fixed->dwFileVersionLS) != 0) text << L"." << LOWORD(fixed->dwFileVersionLS);
    return text.str();
}

// Returns the exit code so that a caller can report and leave in one statement. The message comes
// without the program's name and without a line end; both are added here.
int Usage(std::wostream& err, const std::wstring& message) {
    err << L"qvdevice: " << message << L"\n";
    return kExitUsage;
}

// Works on its own copy, so callers compare the lowered text and still have the argument as typed
// for their messages.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// 38 characters with the braces and the ending null fill the buffer exactly. The braces are
// needed, as the result is used in registry paths under CLSID.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

// Accepts "on", "off", "1" and "0" in either case. For other text *on is left as it was, so the
// result has to be tested first.
bool ParseSwitchText(const std::wstring& text, DWORD* on) {
    const std::wstring t = Lower(text);
    if (t == L"on" || t == L"1") {
        *on = 1;
        return true;
    }
    if (t == L"off" || t == L"0") {
        *on = 0;
        return true;
    }
    return false;
}

// One pending registry write of `set`.
struct Write {
    // The registry or file name of the setting, taken from device_value, not the word typed on the
    // command line: "size" becomes two writes, width and height.
    std::wstring name;
    // Chooses between the two values: textValue when true, dwordValue when false.
    bool text = false;
    std::wstring textValue;
    DWORD dwordValue = 0;
    // Wins over both values, which are then ignored: the setting is deleted and goes back to its
    // default.
    bool remove = false;
};

// Saves the writes to the device's settings file. All of them go to WriteIniSettings in one call,
// after a file that does not exist yet has been filled from the registry key.
int WriteToFile(const DeviceEntry& device, const std::wstring& ini,
                const std::vector<Write>& writes, std::wostream& out, std::wostream& err) {
    std::vector<SettingsFileWrite> values;
    for (const Write& w : writes) {
        // The file holds text, so a number is written in decimal: 1 for cursor on becomes "1".
        const std::wstring text = w.text ? w.textValue : std::to_wstring(w.dwordValue);
        // An empty text counts as a removal too, so no setting is written with nothing after its
        // name.
        values.push_back({w.name, w.remove || (w.text && text.empty()), text});
    }
    // The file overrides the registry, so a new one starts with the values of the key; otherwise
    // settings this command does not name would fall back to their defaults. When the copy fails,
    // the write below is skipped and its error is reported.
    LONG status = FileExists(ini) ? ERROR_SUCCESS : CopyKeyToIni(device.settingsKey, ini);
    if (status == ERROR_SUCCESS) status = WriteIniSettings(ini, values);
    // This status gets a text of its own, as it concerns what the file contains and the user can
    // act on it; others are shown by number.
    if (status == ERROR_INVALID_DATA) {
        err << L"qvdevice: cannot write " << ini << L": " << kFileNotRewritable << L"\n";
        return kExitProblem;
    }
    if (status != ERROR_SUCCESS) {
        err << L"qvdevice: cannot write " << ini << L": error " << status << L"\n";
        return kExitProblem;
    }
    out << L"saved to " << ini
        << L"; it overrides the registry, clients see it when they next open the device\n";
    return kExitOk;
}

// A window region set where there was none is captured covered unless the
// user chose otherwise, now or before.
void NewWindowCovered(const DeviceEntry& device, std::vector<Write>* writes) {
    // The last window entry decides: "window title:A window none" leaves this false. A
    // window-covered entry anywhere in the list is the user's own choice and ends the function at
    // once.
    bool window = false;
    for (const Write& w : *writes) {
        if (w.name == device_value::kWindowCovered) return;
        if (w.name == device_value::kWindow) window = !w.remove;
    }
    if (!window) return;
    std::vector<std::wstring> notes;
    // Changing from one window to another is not a new window region, so what applied to the first
    // goes on applying.
    if (ReadDeviceSettingsOf(device, &notes).haveWindow) return;
    // Where the device reads now: a new file starts as a copy of the key.
    const std::wstring file = DeviceIniPath(device);
    // Only whether the value is there counts, not what it says: an earlier "off" is a choice as
    // well and is kept. The file is asked when it exists, and the registry key otherwise.
    SettingValue stored;
    const bool chosen = !file.empty() && FileExists(file)
                            ? IniSettingsSource(file).Read(device_value::kWindowCovered, &stored)
                            : RegistrySettingsSource(device.settingsKey)
                                  .Read(device_value::kWindowCovered, &stored);
    // Appended to the caller's list, so it is saved with the rest, to the same place and under the
    // same error handling.
    if (!chosen) writes->push_back({device_value::kWindowCovered, false, L"", 1});
}

// Applies the writes one by one in the order typed, so the later of two values for one setting
// stands. The first failure ends the loop with the name of the value; the writes before it remain
// in the registry.
int WriteToRegistry(const DeviceEntry& device, const std::wstring& ini,
                    const std::vector<Write>& writes, std::wostream& out, std::wostream& err) {
    const wchar_t* key = device.settingsKey.c_str();
    for (const Write& w : writes) {
        // A removal is tested first because its value fields are unset; then the text flag picks
        // the registry type.
        const LONG status = w.remove ? DeleteDeviceSetting(w.name.c_str(), key)
                            : w.text ? WriteDeviceSettingText(w.name.c_str(), w.textValue, key)
                                     : WriteDeviceSettingDword(w.name.c_str(), w.dwordValue, key);
        if (status != ERROR_SUCCESS) {
            err << L"qvdevice: cannot write HKCU\\" << device.settingsKey << L"\\" << w.name
                << L": error " << status << L"\n";
            return kExitProblem;
        }
    }
    out << L"saved; clients see the change when they next open the device\n";
    // The write succeeded, so this is a note and not an error, but the device goes on reading the
    // file until it is removed or changed.
    if (FileExists(ini))
        out << L"note: the settings file " << ini
            << L" overrides the registry; change it with set --file\n";
    return kExitOk;
}

// The desktop the device clips to: the union of the monitors.
RECT DesktopOf(const std::vector<DeviceMonitor>& monitors) {
    // UnionRect ignores an empty rectangle, so starting from zeros adds nothing. Monitors at
    // 0,0,1920,1080 and -1280,0,0,1024 give -1280,0,1920,1080, corners no monitor covers included.
    // Without monitors the result stays empty.
    RECT desktop = {};
    for (const DeviceMonitor& m : monitors) UnionRect(&desktop, &desktop, &m.rect);
    return desktop;
}

std::wstring SizeText(LONG width, LONG height) {
    return std::to_wstring(width) + L"x" + std::to_wstring(height);
}

// What a client gets that the settings do not show: black for a region off the
// desktop or a window that is not there, and a YUV layout's even size.
std::vector<std::wstring> DeliveryNotes(const DeviceCapture& c,
                                        const std::vector<DeviceMonitor>& monitors,
                                        const WindowPlatform& windows) {
    // Set and Show both print these notes, so they say the same about a capture. Fixed regions and
    // windows have checks of their own; the even size at the end is checked for all kinds.
    std::vector<std::wstring> notes;
    if (c.kind == DeviceRegionKind::kRegion) {
        const RECT desktop = DesktopOf(monitors);
        // A fixed region is stretched over the frame, as the device plans it.
        const FramePlan plan = PlanFrame(c.source, desktop, c.width, c.height, RegionFit::Stretch);
        // Three outcomes: nothing of the region is on the desktop, a part of it is, or the whole
        // is and no note is needed. For 1800,0,2000,100 on a desktop of 0,0,1920,1080 the part is
        // 1800,0,1920,100, that is 120x100.
        if (plan.black) {
            notes.push_back(L"the region " + RegionText(c.source) + L" " + kRegionOffDesktop +
                            L" " + RegionText(desktop) + L": every frame is black");
        } else if (!EqualRect(&plan.source, &c.source)) {
            const LONG w = plan.source.right - plan.source.left;
            const LONG h = plan.source.bottom - plan.source.top;
            notes.push_back(L"only " + RegionText(plan.source) + L" (" + SizeText(w, h) +
                            L") of the region lies on the desktop " + RegionText(desktop) +
                            L", in " + RegionText(plan.placed) + L" of the frame; " +
                            kRegionPartlyOff);
        }
    }
    if (c.kind == DeviceRegionKind::kWindow) {
        // The setting keeps the handle in 64 bits; going through uintptr_t fits it to the pointer
        // size of this build. Window handles have 32 significant bits, so a 32-bit build loses
        // nothing.
        const HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(c.windowHandle));
        const HWND window = FindTargetWindow(windows, handle, c.windowTitle);
        const std::wstring name = L"the window " + WindowText(c.windowTitle, c.windowHandle);
        RECT area = {};
        // One note at most, in order of weight: a missing window first, as the other questions
        // need one, then exclusion, then minimised. A window both excluded and minimised is
        // reported as excluded, since showing it again would not help. The area is not used here.
        const WindowState state = ReadWindowState(windows, window, c.windowClient, &area);
        if (state == WindowState::kGone)
            notes.push_back(name + L" " + (c.windowHandle ? kWindowHandleGone : kWindowGone));
        else if (ExcludesCapture(windows, window))
            notes.push_back(name + L" " + kWindowExcluded);
        else if (state == WindowState::kMinimised)
            notes.push_back(name + L" " + kWindowMinimised);
    }
    const SIZE delivered = DeliveredFrameSize(c.width, c.height, c.pixelFormat);
    if (delivered.cx != c.width || delivered.cy != c.height) {
        // YUY2 shares colour between two pixels of a row, so just its width has to be even; I420
        // and NV12 share it between two rows as well. 1281x721 is thus delivered as 1280x721 in
        // yuy2 and as 1280x720 in nv12.
        const bool rows = c.pixelFormat != DevicePixelFormat::kYuy2;
        notes.push_back(std::wstring(PixelFormatText(c.pixelFormat)) + L" needs an even width" +
                        (rows ? L" and height" : L"") + L": " + SizeText(c.width, c.height) +
                        L" is delivered as " + SizeText(delivered.cx, delivered.cy) +
                        L", the picture scaled to it");
    }
    return notes;
}

// Checks all pairs and collects their writes before saving anything, so one bad value leaves the
// settings as they were. What is stored is mostly the parsed value turned back into text, not the
// text typed. The arguments come by value because --file is taken out of them.
int Set(const DeviceEntry& device, std::vector<std::wstring> args, std::wostream& out,
        std::wostream& err) {
    // args[0] is the command itself, so --file is recognised directly after it and nowhere else;
    // further on it would be read as a setting's name.
    const bool toFile = args.size() > 1 && Lower(args[1]) == L"--file";
    if (toFile) args.erase(args.begin() + 1);
    // The command plus n pairs make 1 + 2n arguments: "set fps 60" has 3 and passes, "set fps 60
    // size" has 4 and is refused.
    if (args.size() < 3 || (args.size() - 1) % 2 != 0)
        return Usage(err, L"set: expected NAME VALUE pairs (see qvdevice help)");
    const std::wstring ini = DeviceIniPath(device);
    if (toFile && ini.empty()) return Usage(err, L"set --file: %APPDATA% is not set");
    std::vector<Write> writes;
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        const std::wstring name = Lower(args[i]);
        const std::wstring& value = args[i + 1];
        if (name == L"monitor") {
            wchar_t* end = nullptr;
            // wcstol stops at the first character that is no digit, so "2x" leaves end on the x
            // and is refused. An empty text needs its own test, as end is then at the ending null.
            // A negative number is ruled out before the cast to an unsigned type, where it would
            // turn huge.
            const long n = std::wcstol(value.c_str(), &end, 10);
            const size_t count = EnumerateDeviceMonitors().size();
            if (value.empty() || *end != L'\0' || n < 0 || static_cast<size_t>(n) > count)
                return Usage(err, L"set monitor " + value + L": expected 0 to " +
                                      std::to_wstring(count) + L" (see qvdevice monitors)");
            // With two monitors 0, 1 and 2 are accepted. The 0 is stored as such, so the primary
            // is looked up when the device reads the setting rather than fixed now.
            writes.push_back({device_value::kMonitor, false, L"", static_cast<DWORD>(n)});
            // A monitor replaces a region set before.
            writes.push_back({device_value::kRegion, false, L"", 0, true});
        } else if (name == L"region") {
            // Filled by ParseRegionText and read only after it succeeded.
            RECT r;
            if (Lower(value) == L"none") {
                writes.push_back({device_value::kRegion, false, L"", 0, true});
            } else if (ParseRegionText(value, &r)) {
                // Writing the parsed rectangle back as text stores one spelling whatever form was
                // typed.
                writes.push_back({device_value::kRegion, true, RegionText(r)});
            } else {
                return Usage(err, L"set region " + value +
                                      L": expected left,top,right,bottom in desktop pixels with "
                                      L"right > left and bottom > top");
            }
        } else if (name == L"size") {
            LONG w = 0, h = 0;
            // One argument sets two values. They are written together, so the test of the width
            // alone in Show tells whether a size is set; 0 means the region's own.
            if (!ParseSizeText(value, &w, &h)) {
                return Usage(err, L"set size " + value + L": expected WxH from " +
                                      std::to_wstring(kDeviceMinWidth) + L"x" +
                                      std::to_wstring(kDeviceMinHeight) + L" to " +
                                      std::to_wstring(kDeviceMaxWidth) + L"x" +
                                      std::to_wstring(kDeviceMaxHeight) + L", or 0");
            }
            writes.push_back({device_value::kWidth, false, L"", static_cast<DWORD>(w)});
            writes.push_back({device_value::kHeight, false, L"", static_cast<DWORD>(h)});
        } else if (name == L"fps") {
            double rate = 0;
            if (!ParseRateText(value, &rate))
                return Usage(err, L"set fps " + value + L": expected a number from 1 to 100");
            // Stored as text rather than as a number, because a DWORD could not hold a rate such
            // as 29.97.
            writes.push_back({device_value::kFrameRate, true, RateText(rate)});
        } else if (name == L"cursor" || name == L"clicks") {
            DWORD on = 0;
            if (!ParseSwitchText(value, &on))
                return Usage(err, L"set " + name + L" " + value + L": expected on or off");
            // Both switches take the same values and differ only in the name they are stored
            // under.
            writes.push_back({name == L"cursor" ? device_value::kCursor : device_value::kClicks,
                              false, L"", on});
        } else if (name == L"format") {
            DevicePixelFormat format;
            if (!ParsePixelFormatText(value, &format))
                return Usage(err, L"set format " + value + L": expected " + kPixelFormatChoices);
            writes.push_back({device_value::kPixelFormat, true, PixelFormatText(format)});
        } else if (name == L"follow") {
            LONG w = 0, h = 0, zone = 0;
            // Both words are accepted and remove the setting, which hands the choice back to a
            // region or monitor set earlier.
            if (Lower(value) == L"off" || Lower(value) == L"none") {
                writes.push_back({device_value::kFollow, false, L"", 0, true});
            } else if (ParseFollowText(value, &w, &h, &zone)) {
                writes.push_back({device_value::kFollow, true, FollowText(w, h, zone)});
            } else {
                return Usage(err, L"set follow " + value +
                                      L": expected WxH or WxH,D with a size the device delivers "
                                      L"and a dead zone below half of it, or off");
            }
        } else if (name == L"window") {
            std::wstring title;
            ULONGLONG handle = 0;
            if (Lower(value) == L"none") {
                writes.push_back({device_value::kWindow, false, L"", 0, true});
            } else if (ParseWindowText(value, &title, &handle)) {
                // The value goes to the parser as typed, not lowered, so the title is not altered
                // here; only the comparison with "none" ignores case.
                writes.push_back({device_value::kWindow, true, WindowText(title, handle)});
            } else {
                return Usage(
                    err, L"set window " + value + L": expected title:PART, handle:0xHEX or none");
            }
        } else if (name == L"window-covered") {
            DWORD on = 0;
            if (!ParseSwitchText(value, &on))
                return Usage(err, L"set window-covered " + value + L": expected on or off");
            writes.push_back({device_value::kWindowCovered, false, L"", on});
        } else if (name == L"window-area") {
            // The lowered word is what gets stored, so "Client" and "client" leave the same value.
            const std::wstring area = Lower(value);
            if (area != L"client" && area != L"window")
                return Usage(err, L"set window-area " + value + L": expected client or window");
            writes.push_back({device_value::kWindowArea, true, area});
        } else if (name == L"screen-read") {
            DeviceScreenRead mode;
            if (!ParseScreenReadText(value, &mode))
                return Usage(err, L"set screen-read " + value + L": expected whole or strips");
            writes.push_back({device_value::kScreenRead, true, ScreenReadText(mode)});
        } else if (name == L"route") {
            DeviceReadRoute route;
            if (!ParseRouteText(value, &route))
                return Usage(err, L"set route " + value + L": expected " + kRouteChoices);
            writes.push_back({device_value::kRoute, true, RouteText(route)});
        } else {
            // Shows the name as typed instead of the lowered copy, so the user can find it in the
            // command.
            return Usage(err, L"set " + args[i] +
                                  L": unknown setting (monitor, region, size, fps, cursor, clicks, "
                                  L"format, follow, window, window-area, window-covered, "
                                  L"screen-read, route)");
        }
    }
    // Has to wait until all pairs are read: window-covered may be typed after window, and it must
    // be seen before a default is added.
    NewWindowCovered(device, &writes);
    const int saved = toFile ? WriteToFile(device, ini, writes, out, err)
                             : WriteToRegistry(device, ini, writes, out, err);
    if (saved != kExitOk) return saved;
    // What the device now makes of them, as show says it.
    const std::vector<DeviceMonitor> monitors = EnumerateDeviceMonitors();
    // Reads the settings back from where the device reads them instead of using the list of
    // writes. Values set earlier, and a settings file that overrides the registry just written,
    // are therefore taken into account.
    const DeviceCapture c =
        ResolveDeviceCapture(ReadDeviceSettingsOf(device, nullptr), monitors, nullptr);
    for (const std::wstring& note : DeliveryNotes(c, monitors, RealWindowPlatform()))
        out << L"note: " << note << L"\n";
    return kExitOk;
}

// Right and bottom lie just outside the rectangle, so the differences are the size: 0,0,1920,1080
// prints as 1920x1080.
void PrintRect(std::wostream& out, const RECT& r) {
    out << RegionText(r) << L" (" << (r.right - r.left) << L"x" << (r.bottom - r.top) << L")";
}

// Prints the settings as stored and then the capture resolved from them, since the two can differ:
// a size of 0 shows as such above and as real pixels under output. Notes from reading, resolving
// and delivery are gathered in that order and printed last.
int Show(const DeviceEntry& device, std::wostream& out) {
    std::vector<std::wstring> notes;
    std::wstring origin;
    const DeviceSettings s = ReadDeviceSettingsOf(device, &notes, &origin);
    const std::vector<DeviceMonitor> monitors = EnumerateDeviceMonitors();
    const DeviceCapture c = ResolveDeviceCapture(s, monitors, &notes);
    out << L"device \"" << device.friendlyName << L"\"\n";
    out << L"settings (" << origin << L"):\n";
    // One region line is printed, and the order of the tests is the precedence: a window before
    // following, following before a fixed region, a region before the monitor. A setting further
    // down may be stored as well and is then not shown.
    if (s.haveWindow) {
        out << L"  window   " << WindowText(s.windowTitle, s.windowHandle) << L" ("
            << (s.windowClient ? L"client area" : L"whole window")
            << (s.windowCovered ? L", its own picture even where covered"
                                : L", the screen where it is")
            << L")\n";
    } else if (s.follow) {
        out << L"  follow   " << FollowText(s.followWidth, s.followHeight, s.followDeadZone)
            << L" (size, dead zone)\n";
    } else if (s.haveRegion) {
        out << L"  region   ";
        PrintRect(out, s.region);
        out << L"\n";
    } else {
        out << L"  monitor  " << s.monitor << (s.monitor == 0 ? L" (the primary)" : L"") << L"\n";
    }
    out << L"  size     ";
    // Zero stands for no size of its own, so the height is not looked at.
    if (s.width == 0)
        out << L"0 (the region's)\n";
    else
        out << s.width << L"x" << s.height << L"\n";
    out << L"  fps      " << RateText(s.frameRate) << L"\n";
    out << L"  cursor   " << (s.cursor ? L"on" : L"off") << L"\n";
    out << L"  clicks   " << (s.clicks ? L"on" : L"off") << L"\n";
    out << L"  format   " << PixelFormatText(s.pixelFormat) << L"\n";
    out << L"  screen-read " << ScreenReadText(s.screenRead)
        << (s.screenRead == DeviceScreenRead::kStrips ? L" (in strips: frames can tear)"
                                                      : L" (each frame at once)")
        << L"\n";
    out << L"  route    " << RouteText(s.route) << L"\n";
    out << L"captures:\n  source   ";
    // A window can move or be closed between two frames, so its title or handle is shown instead
    // of a rectangle.
    if (c.kind == DeviceRegionKind::kWindow) {
        out << L"the window " << WindowText(c.windowTitle, c.windowHandle) << L", letterboxed";
    } else {
        PrintRect(out, c.source);
        if (c.kind == DeviceRegionKind::kFollow) out << L" at the start, then near the pointer";
    }
    // The size after the even-sides rule, the one a client receives; c.width and c.height may be
    // one pixel larger.
    const SIZE delivered = DeliveredFrameSize(c.width, c.height, c.pixelFormat);
    out << L"\n  output   " << delivered.cx << L"x" << delivered.cy << L" "
        << PixelFormatText(c.pixelFormat) << L" at " << RateOf(c.frameTime) << L" fps\n";
    for (const std::wstring& note : DeliveryNotes(c, monitors, RealWindowPlatform()))
        notes.push_back(note);
    for (const std::wstring& note : notes) out << L"note: " << note << L"\n";
    return kExitOk;
}

int Monitors(std::wostream& out) {
    const std::vector<DeviceMonitor> monitors = EnumerateDeviceMonitors();
    // Counting starts at 1 because 0 is taken by the primary. The list is the one Set counts when
    // it checks monitor N, in the order of the enumeration.
    int n = 1;
    int primary = 0;
    for (const DeviceMonitor& m : monitors) {
        // Keeps the first primary found; zero goes on meaning none, which then drops the line
        // about number 0.
        if (m.primary && !primary) primary = n;
        out << n++ << L": ";
        PrintRect(out, m.rect);
        out << (m.primary ? L" primary" : L"") << L"\n";
    }
    // The numbers of qvrecord --list-monitors, and 0 as set monitor takes it.
    if (primary) out << L"0: the primary, whichever number it has (now " << primary << L")\n";
    if (monitors.empty()) out << L"no monitors\n";
    return kExitOk;
}

// Reads below HKEY_CLASSES_ROOT; a null value name asks for the key's default value. A missing
// key, another type and a text longer than the buffer all give an empty string, which the callers
// take as not registered.
std::wstring ReadString(const std::wstring& key, const wchar_t* value) {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    // RegGetValueW accepts REG_EXPAND_SZ as a type only together with RRF_NOEXPAND, so a variable
    // in the path comes back as written.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, data,
                     &bytes) != ERROR_SUCCESS)
        return L"";
    return data;
}

// What to do about a registered module of the other bitness: register this
// bitness's module, or ask the tool of the module's bitness (beside it, if there).
std::wstring OtherBitnessAdvice(const std::wstring& server, ModuleMachine machine) {
    // Builds one sentence with two ways out: register the module of this tool's bitness, or run
    // the tool of the module's bitness. Callers pass a machine that has a bitness name, x86 or
    // x64.
    const std::wstring bits = ModuleMachineText(machine);
    std::wstring text = L"a " + bits + L" module: " + std::wstring(kOwnBitness) +
                        L" clients cannot load it; register the " + kOwnBitness +
                        L" QVScreenCapture.ax with the " + kOwnBitness + L" regsvr32 (" +
                        kOwnRegsvr32 + L")";
    const std::wstring tool = FolderOf(server) + L"qvdevice.exe";
    // The file beside the module is named with its path just when it exists and has the module's
    // bitness; otherwise the advice stays general and does not send the user to a program that
    // gives the same answer again.
    text += ReadModuleMachine(tool) == machine
                ? L", or check " + bits + L" clients with " + tool
                : L", or check " + bits + L" clients with the " + bits + L" qvdevice.exe";
    return text;
}

// The COM server and category entry of one class; false when a client would not
// find or load it.
bool ReportClass(std::wostream& out, const wchar_t* what, REFCLSID clsid, REFCLSID category,
                 const wchar_t* categoryName) {
    // Checks two separate things: the COM server that loads the class and the category entry that
    // lets clients find it. A failure of the first does not skip the second, so one run shows all
    // there is to mend.
    const std::wstring classKey = L"CLSID\\" + GuidText(clsid);
    const std::wstring server = ReadString(classKey + L"\\InprocServer32", nullptr);
    out << what << L" " << GuidText(clsid) << L"\n";
    bool ok = true;
    if (server.empty()) {
        out << L"  server     not registered (run regsvr32 QVScreenCapture.ax, elevated)\n";
        ok = false;
    } else {
        // Receives the machine number from the file itself, so that the text can show it for a
        // kind that has no name.
        WORD raw = 0;
        const ModuleMachine machine = ReadModuleMachine(server, &raw);
        out << L"  server     " << server << L" (" << ModuleMachineText(machine, raw)
            << L", threading " << ReadString(classKey + L"\\InprocServer32", L"ThreadingModel")
            << L")\n";
        // A module loads only into a process of its own bitness.
        if (machine != OwnModuleMachine()) {
            // Any other machine fails the check, also a file that could not be read. The advice
            // follows only for x86 and x64, where registering or using the other bitness is an
            // answer.
            ok = false;
            if (machine == ModuleMachine::kX86 || machine == ModuleMachine::kX64)
                out << L"  problem    " << OtherBitnessAdvice(server, machine) << L"\n";
        }
        const std::wstring version = FileVersion(server);
        out << L"  version    " << version;
        // A differing version is pointed out but leaves the result alone: the module can still be
        // loaded. The empty wide literal turns the macro into wide text for the comparison.
        if (machine == OwnModuleMachine() && version != L"" QV_VERSION_TEXT)
            out << L" (this qvdevice is " QV_VERSION_TEXT L")";
        out << L"\n";
    }
    // A category lists its members under CLSID\{category}\Instance, here by the class id. An entry
    // without a FriendlyName counts as not registered, since that is the name clients show.
    const std::wstring instance =
        L"CLSID\\" + GuidText(category) + L"\\Instance\\" + GuidText(clsid);
    const std::wstring name = ReadString(instance, L"FriendlyName");
    if (name.empty()) {
        out << L"  category   " << categoryName << L": not registered\n";
        ok = false;
    } else {
        out << L"  category   " << categoryName << L" as \"" << name << L"\"\n";
    }
    return ok;
}

const wchar_t* SubtypeName(REFGUID subtype) {
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) return L"RGB32";
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) return L"RGB24";
    // The YUV subtypes: a FourCC in the common media-subtype pattern.
    const GUID pattern = MEDIASUBTYPE_YUY2;
    // Skips the first 4 bytes of the GUID, which hold the FourCC, and compares the other 12 with
    // those of YUY2. A GUID that merely starts with the letters NV12 is thus not taken for the
    // format.
    const bool fourCC = std::memcmp(&subtype.Data2, &pattern.Data2, sizeof(GUID) - 4) == 0;
    if (fourCC && subtype.Data1 == MAKEFOURCC('Y', 'U', 'Y', '2')) return L"YUY2";
    if (fourCC && subtype.Data1 == MAKEFOURCC('I', '4', '2', '0')) return L"I420";
    if (fourCC && subtype.Data1 == MAKEFOURCC('N', 'V', '1', '2')) return L"NV12";
    return L"other";
}

void PrintType(std::wostream& out, const AM_MEDIA_TYPE& type) {
    out << SubtypeName(type.subtype);
    // The format block is read as a VIDEOINFOHEADER just when it is large enough; otherwise the
    // subtype alone is printed.
    if (type.cbFormat >= sizeof(VIDEOINFOHEADER) && type.pbFormat) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        out << L" " << vih->bmiHeader.biWidth << L"x" << vih->bmiHeader.biHeight << L" at "
            << RateOf(vih->AvgTimePerFrame) << L" fps, " << vih->bmiHeader.biSizeImage << L" bytes";
    }
}

// What a client sees: the names in the video-capture category, and the device's
// pin as ffmpeg reads it.
bool ReportClientView(std::wostream& out) {
    // Goes the way a capture client goes: list the category, create the device, find its pin, ask
    // for its formats. COM has to be initialised by the caller. When the filter or its pin cannot
    // be had it returns at once, as the rest would have nothing to ask.
    bool ok = true;
    out << L"clients list (video capture devices):\n";
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> monikers;
    bool listed = false;
    // An empty category makes CreateClassEnumerator return S_FALSE, a success code, with no
    // enumerator. Comparing with S_OK keeps the loop below from using a null pointer.
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&devices))) &&
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
        ComPtr<IMoniker> moniker;
        // Releases the moniker of the round before, then takes the next; the loop ends when Next
        // no longer delivers the one asked for.
        while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IPropertyBag> bag;
            if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
            VARIANT name;
            VariantInit(&name);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
                out << L"  \"" << name.bstrVal << L"\"\n";
                // The whole name has to match, so an added device, whose name is longer, does not
                // stand in for this one.
                listed = listed || std::wstring(name.bstrVal) == kDeviceFriendlyName;
            }
            // Frees the string the property bag handed out, and runs for a value of another type
            // as well.
            VariantClear(&name);
        }
    }
    if (!listed) {
        out << L"  (the device is not among them)\n";
        ok = false;
    }

    ComPtr<IBaseFilter> filter;
    // Loads the registered module into this process, just as a client would, so a failure here is
    // the one a client of this bitness meets.
    HRESULT hr = CoCreateInstance(CLSID_QVScreenCaptureDevice, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&filter));
    if (FAILED(hr)) {
        // std::hex stays set on the stream, so std::dec has to follow or later numbers would print
        // in hexadecimal.
        out << L"device: cannot be created, error 0x" << std::hex << static_cast<unsigned long>(hr)
            << std::dec
            << (hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
                    ? L" (the registered module is not " + std::wstring(kOwnBitness) + L")"
                    : std::wstring())
            << L"\n";
        return false;
    }
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IKsPropertySet> properties;
    // The tests run from left to right and stop at the first failure, so the pin is not asked for
    // its interfaces unless it was found.
    if (FAILED(filter->FindPin(kDevicePinName, &pin)) || FAILED(pin.As(&config)) ||
        FAILED(pin.As(&properties))) {
        out << L"device: its pin \"" << kDevicePinName << L"\" or its interfaces are missing\n";
        return false;
    }
    GUID category = GUID_NULL;
    DWORD returned = 0;
    // Both must hold: the property can be read and its value is the capture category. A pin
    // without that answer is reported as no capture pin, and doctor's result becomes a problem.
    const bool capture =
        SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                  sizeof(category), &returned)) &&
        IsEqualGUID(category, PIN_CATEGORY_CAPTURE);
    out << L"device pin \"" << kDevicePinName << L"\": "
        << (capture ? L"capture category" : L"NOT a capture pin") << L"\n";
    ok = ok && capture;
    // Stay at zero if the call fails; the line then says 0 records and the loop does not run.
    int count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    out << L"  caps       " << count << L" records of " << size << L" bytes\n";
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* raw = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps = {};
        // S_FALSE means there is no such record, so anything but S_OK skips the entry.
        if (config->GetStreamCaps(i, &raw, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
        ScopedMediaType type(raw);
        // The longest frame time is the slowest rate, which is why the maximum interval is printed
        // first: 10000000 and 100000 read "1 to 100 fps".
        out << L"  " << SubtypeName(type.get()->subtype) << L"      " << caps.MinOutputSize.cx
            << L"x" << caps.MinOutputSize.cy << L" to " << caps.MaxOutputSize.cx << L"x"
            << caps.MaxOutputSize.cy << L", " << RateOf(caps.MaxFrameInterval) << L" to "
            << RateOf(caps.MinFrameInterval) << L" fps\n";
    }
    AM_MEDIA_TYPE* raw = nullptr;
    // The type the pin would deliver to a client that does not choose one. Failing to get it
    // leaves out the line and does not change the result.
    if (SUCCEEDED(config->GetFormat(&raw))) {
        ScopedMediaType type(raw);
        out << L"  default    ";
        PrintType(out, *type.get());
        out << L"\n";
    }
    return ok;
}

// Declared ahead of its definition because ReportRoutes uses it first.
std::wstring HresultText(HRESULT hr);

// Which read each monitor gets under the first device's route, and why.
void ReportRoutes(std::wostream& out) {
    std::vector<std::wstring> notes;
    // The notes about replaced values are collected but not printed here; show prints them.
    const DeviceSettings s = ReadDeviceSettingsOf(FirstDeviceEntry(), &notes);
    out << L"screen read (route " << RouteText(s.route) << L"):\n";
    std::vector<DuplicationOutput> outputs;
    // A failure costs no more than the remark about HDR: the result is tested again where the
    // outputs are used.
    const HRESULT listed = RealDuplicationPlatform().ListOutputs(&outputs);
    int n = 1;
    for (const DeviceMonitor& m : EnumerateDeviceMonitors()) {
        out << L"  monitor " << n++ << L" ";
        PrintRect(out, m.rect);
        out << L": ";
        // This route never tries Desktop Duplication, so there is nothing to check for the
        // monitor.
        if (s.route == DeviceReadRoute::kGdi) {
            out << L"GDI, as the route says\n";
            continue;
        }
        // Tries it out for this monitor instead of judging by the Windows version, so the answer
        // can differ between two monitors of one machine.
        const DuplicationCheck check = CheckDuplication(m.rect);
        if (SUCCEEDED(check.result)) {
            bool hdr = false;
            // An output belongs to the monitor when their desktop rectangles are equal, as the two
            // lists come from different sources and share no number.
            for (const DuplicationOutput& o : outputs)
                hdr = hdr || (SUCCEEDED(listed) && EqualRect(&o.desktop, &m.rect) && o.hdr);
            out << L"Desktop Duplication" << (hdr ? L" (HDR, tone-mapped to SDR)" : L"") << L"\n";
            continue;
        }
        // Shown with the error number and its meaning. The remark about trying again is for the
        // route that insists on duplication, not for auto.
        out << L"GDI, as Desktop Duplication cannot be had (" << HresultText(check.result) << L": "
            << DuplicationRefusalText(check.result) << L")"
            << (s.route == DeviceReadRoute::kDuplication ? L"; tried again every second" : L"")
            << L"\n";
    }
}

// Runs all reports and turns them into one exit code. COM is started first and stays up to the end
// of the function, because the client view creates the device. The routes are information and do
// not count in the result.
int Doctor(std::wostream& out) {
    ScopedComApartment apartment(COINIT_MULTITHREADED);
    out << VersionLine() << L"\n";
    // Each build reads its own registry view, as clients of its bitness do.
    constexpr int kBits = sizeof(void*) * 8;
    // A module registered for 32-bit clients alone is missing from the 64-bit view, so the same
    // machine can give two results, one from each build of this tool.
    out << L"qvdevice is a " << kBits << L"-bit program: it reads the " << kBits
        << L"-bit registry view, as " << kBits << L"-bit clients do\n";
    bool ok = ReportClass(out, L"device", CLSID_QVScreenCaptureDevice,
                          CLSID_VideoInputDeviceCategory, L"video capture");
    for (const DeviceEntry& e : ReadAddedDevices()) {
        const std::wstring what = L"device \"" + e.name + L"\"";
        // The report stands left of &&, so it runs and prints even after an earlier device failed;
        // with ok in front it would be skipped.
        ok = ReportClass(out, what.c_str(), e.clsid, CLSID_VideoInputDeviceCategory,
                         L"video capture") &&
             ok;
    }
    // The filter is for host programs; its state is reported, not required.
    ReportClass(out, L"filter", CLSID_QVScreenCapture, kLegacyFilterCategory,
                L"DirectShow filters");
    // Same order as above: the view is printed whatever the registry checks said.
    ok = ReportClientView(out) && ok;
    ReportRoutes(out);
    out << (ok ? L"ok: clients can open the device\n"
               : L"problem: clients will not see or open the device\n");
    return ok ? kExitOk : kExitProblem;
}

std::wstring HresultText(HRESULT hr) {
    std::wostringstream text;
    // The cast to unsigned keeps a failure code from being treated as negative; E_ACCESSDENIED
    // reads 0x80070005.
    text << L"0x" << std::hex << std::uppercase << static_cast<unsigned long>(hr);
    return text.str();
}

bool ClassRegistered(REFCLSID clsid) {
    // Says that a server path is stored, not that the file exists or loads; ReportClass looks into
    // that.
    return !ReadString(L"CLSID\\" + GuidText(clsid) + L"\\InprocServer32", nullptr).empty();
}

// Checks what can be told without writing first: the name's form, a device of that name, a
// registered module. The first two are the user's input and give the usage exit code; the other
// failures give the code for a problem.
int Add(const std::wstring& name, std::wostream& out, std::wostream& err) {
    const std::wstring problem = DeviceNameProblem(name);
    if (!problem.empty()) return Usage(err, L"add " + name + L": " + problem);
    if (FindAddedDeviceByName(name, nullptr))
        return Usage(err, L"add " + name + L": there is already a device of that name");
    // The added device shares the module of the first one, so without that registration there is
    // no file to point the new class at.
    const std::wstring module = RegisteredModulePath();
    if (module.empty()) {
        err << L"qvdevice: add " << name
            << L": the module is not registered; run regsvr32 QVScreenCapture.ax (elevated) "
               L"first\n";
        return kExitProblem;
    }
    DeviceEntry added;
    const HRESULT hr = AddDevice(name, module, &added);
    if (FAILED(hr)) {
        err << L"qvdevice: add " << name << L": cannot register it, error " << HresultText(hr)
            << (hr == E_ACCESSDENIED ? L" (run it elevated)" : L"") << L"\n";
        return kExitProblem;
    }
    // Prints from the entry AddDevice filled in, so the class id and the name are those
    // registered.
    out << L"added \"" << added.friendlyName << L"\" " << GuidText(added.clsid)
        << L"; its settings: qvdevice --device \"" << added.name << L"\" set ...\n";
    return kExitOk;
}

int Remove(const std::wstring& name, std::wostream& out, std::wostream& err) {
    const std::wstring problem = DeviceNameProblem(name);
    if (!problem.empty()) return Usage(err, L"remove " + name + L": " + problem);
    DeviceEntry entry;
    // The lookup fills entry before anything is removed; the friendly name printed at the end
    // comes from this copy, as the registration is gone by then.
    if (!FindAddedDeviceByName(name, &entry))
        return Usage(err, L"remove " + name + L": no such device (see qvdevice list)");
    // Uses the name as it was found in the registration, which need not be spelled as it was
    // typed.
    const HRESULT hr = RemoveDevice(entry.name);
    if (FAILED(hr)) {
        err << L"qvdevice: remove " << name << L": error " << HresultText(hr)
            << (hr == E_ACCESSDENIED ? L" (run it elevated)" : L"") << L"\n";
        return kExitProblem;
    }
    out << L"removed \"" << entry.friendlyName << L"\"\n";
    return kExitOk;
}

// Started from the Start menu or Explorer, the console is this program's alone:
// it is let go so that only the frame shows, and a message goes into a message
// box instead. Never from a shell's console or with redirected output.
bool ReleaseOwnConsole() {
    // Two places are enough, because the question is just whether this process is alone.
    // GetConsoleProcessList returns the number attached even when there are more than fit; started
    // from a shell it is at least 2, and the console is kept.
    DWORD processes[2] = {};
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so with the error stream redirected the console
    // stays and messages go where the caller expects them.
    if (!GetConsoleWindow() || GetConsoleProcessList(processes, 2) != 1 ||
        !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        return false;
    return FreeConsole() != FALSE;
}

// The device's property page in a frame of its own, as clients with a "Configure
// video" button show it; returns when the frame is closed.
int Page(const DeviceEntry& device, std::wostream& out, std::wostream& err) {
    // Property frames and their pages are apartment-threaded windows.
    ScopedComApartment apartment(COINIT_APARTMENTTHREADED);
    // Declared after the apartment, and therefore released before it: COM objects have to be let
    // go while COM is still running on the thread.
    ComPtr<IBaseFilter> filter;
    HRESULT hr =
        CoCreateInstance(device.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter));
    // Singled out because the user can mend it by registering the module; other failures are shown
    // with their number.
    if (hr == REGDB_E_CLASSNOTREG) {
        err << L"qvdevice: page: \"" << device.friendlyName
            << L"\" is not registered (run the setup, or regsvr32 QVScreenCapture.ax elevated)\n";
        return kExitProblem;
    }
    if (FAILED(hr)) {
        err << L"qvdevice: page: \"" << device.friendlyName << L"\" cannot be created, error "
            << HresultText(hr) << L"\n";
        return kExitProblem;
    }
    ComPtr<ISpecifyPropertyPages> specify;
    // Zeroed so that the CoTaskMemFree below is given null when GetPages was not reached. Once it
    // succeeds, the array of page ids belongs to this function.
    CAUUID pages = {};
    if (FAILED(filter.As(&specify)) || FAILED(specify->GetPages(&pages)) || pages.cElems == 0) {
        CoTaskMemFree(pages.pElems);
        err << L"qvdevice: page: \"" << device.friendlyName << L"\" has no property page\n";
        return kExitProblem;
    }
    // A plain pointer without a reference of its own; filter keeps the object alive through the
    // call.
    IUnknown* objects[] = {filter.Get()};
    // The frame is ours to show, not a capture's: a capture of the desktop leaves it out.
    CaptureExclusion exclusion;
    // Returns when the user closes the frame, which is modal, so the exclusion object above lives
    // as long as the window does. No owner window is given, and the one object is shared by all
    // its pages.
    hr = OleCreatePropertyFrame(nullptr, 0, 0, device.friendlyName.c_str(), 1, objects,
                                pages.cElems, pages.pElems, GetUserDefaultLCID(), 0, nullptr);
    // Freed before the result is tested, so both ways out are covered.
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) {
        err << L"qvdevice: page: the property frame cannot be opened, error " << HresultText(hr)
            << L"\n";
        return kExitProblem;
    }
    out << L"closed the settings of \"" << device.friendlyName << L"\"\n";
    return kExitOk;
}

void ListOne(std::wostream& out, const DeviceEntry& e) {
    // A device can be listed without its class being found, for instance in the registry view of
    // the other bitness, so that is said beside it.
    out << L"\"" << e.friendlyName << L"\" " << GuidText(e.clsid)
        << (ClassRegistered(e.clsid) ? L"" : L" (not registered)") << L"\n";
    out << L"  settings   ";
    // The same test the other commands use to tell which store is in force: an existing file goes
    // before the key.
    const std::wstring ini = DeviceIniPath(e);
    if (FileExists(ini))
        out << ini << L" (a file, over HKCU\\" << e.settingsKey << L")\n";
    else
        out << L"HKCU\\" << e.settingsKey << L"\n";
    // The first device has an empty name, since it is what commands use without --device; it
    // therefore gets no such line.
    if (!e.name.empty()) out << L"  options    --device \"" << e.name << L"\"\n";
}

int List(std::wostream& out) {
    // The first device is printed whether it is registered or not; the added ones follow as they
    // are read.
    ListOne(out, FirstDeviceEntry());
    for (const DeviceEntry& e : ReadAddedDevices()) ListOne(out, e);
    return kExitOk;
}

// Removes the file and leaves the registry key alone, so the values there take effect again rather
// than the defaults. No file to remove counts as success.
int ResetFile(const DeviceEntry& device, std::wostream& out, std::wostream& err) {
    const std::wstring ini = DeviceIniPath(device);
    if (!FileExists(ini)) {
        out << L"there is no settings file; the registry settings apply\n";
        return kExitOk;
    }
    // GetLastError is read in the message below, with no other Windows call of this function in
    // between.
    if (!DeleteFileW(ini.c_str())) {
        err << L"qvdevice: cannot remove " << ini << L": error " << GetLastError() << L"\n";
        return kExitProblem;
    }
    out << L"removed " << ini << L"; the registry settings apply again\n";
    return kExitOk;
}

}  // namespace

int RunQvDevice(const std::vector<std::wstring>& arguments, std::wostream& out,
                std::wostream& err) {
    // A copy, because the --device pair is cut off below and the caller's list is const.
    std::vector<std::wstring> args = arguments;
    // The device all commands work on unless --device replaces it.
    DeviceEntry device = FirstDeviceEntry();
    if (!args.empty() && Lower(args[0]) == L"--device") {
        if (args.size() < 2) return Usage(err, L"--device: expected a device NAME");
        const std::wstring problem = DeviceNameProblem(args[1]);
        if (!problem.empty()) return Usage(err, L"--device " + args[1] + L": " + problem);
        if (!FindAddedDeviceByName(args[1], &device))
            return Usage(err, L"--device " + args[1] + L": no such device (see qvdevice list)");
        // Without these two, args[0] is the command whether or not a device was named, and the
        // code below need not tell the cases apart.
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::wstring command = Lower(args[0]);
    if (command == L"help" || command == L"--help" || command == L"-h" || command == L"/?") {
        out << kUsage;
        return kExitOk;
    }
    // Set gets the whole list because it counts its arguments itself. This and the other commands
    // with arguments have to come before the general check for extra ones further down.
    if (command == L"set") return Set(device, args, out, err);
    if (command == L"add" || command == L"remove") {
        // An unquoted name with a space arrives as two arguments, which is why the message speaks
        // of quoting.
        if (args.size() != 2)
            return Usage(err, command + L": expected one device NAME (quote a name with spaces)");
        return command == L"add" ? Add(args[1], out, err) : Remove(args[1], out, err);
    }
    if (command == L"reset" && args.size() == 2 && Lower(args[1]) == L"--file")
        return ResetFile(device, out, err);
    if (args.size() > 1) return Usage(err, command + L": takes no arguments, got " + args[1]);
    if (command == L"show") return Show(device, out);
    if (command == L"reset") {
        // Clears the registry key alone. An existing file would still hide the defaults from the
        // device, hence the note below.
        const LONG status = ResetDeviceSettings(device.settingsKey.c_str());
        if (status != ERROR_SUCCESS) {
            err << L"qvdevice: cannot remove HKCU\\" << device.settingsKey << L": error " << status
                << L"\n";
            return kExitProblem;
        }
        out << L"every setting is back to its default\n";
        const std::wstring ini = DeviceIniPath(device);
        if (FileExists(ini))
            out << L"note: the settings file " << ini
                << L" still overrides the registry; remove it with reset --file\n";
        return kExitOk;
    }
    if (command == L"--version") {
        out << VersionLine() << L"\n";
        return kExitOk;
    }
    if (command == L"page") {
        // Decided before the page opens, as it settles where messages go: with a console kept they
        // are printed there as usual.
        if (!ReleaseOwnConsole()) return Page(device, out, err);
        std::wostringstream message;
        // One buffer takes both streams, since there is no console left for either. A failure is
        // shown in a message box; after success the text is dropped and the closed frame speaks
        // for itself.
        const int status = Page(device, message, message);
        if (status != kExitOk)
            MessageBoxW(nullptr, message.str().c_str(), L"qvdevice", MB_ICONERROR);
        return status;
    }
    if (command == L"monitors") return Monitors(out);
    if (command == L"doctor") return Doctor(out);
    if (command == L"list") return List(out);
    // Reached for a word no test above knows; it is shown as typed, with the commands there are.
    return Usage(err, args[0] +
                          L": unknown command (show, set, reset, monitors, doctor, page, list, "
                          L"add, remove, help)");
}
