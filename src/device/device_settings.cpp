// The capture device's settings: parse, check and resolve. Never fails on a bad
// value and never reads a registry value past the bytes it has.
#include "device/device_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <sstream>

#include "common/unique_resource.h"
#include "device/device_identity.h"

namespace {

// Stands in as the primary monitor when the monitor list is empty, so a followed region, the frame
// size and multiMonitor are still worked out from a non-empty rectangle.
constexpr RECT kNoDisplayRegion = {0, 0, 640, 480};

// A null notes pointer is allowed: the value is still replaced, just without a report. The parsers
// and ResolveDeviceCapture report through here, so none of them has to test the pointer.
void Note(std::vector<std::wstring>* notes, const std::wstring& text) {
    if (notes) notes->push_back(text);
}

std::wstring Describe(const wchar_t* name) {
    return std::wstring(L"device setting ") + name + L": ";
}

// Type and size must both match, so a REG_DWORD stored with 2 or 8 bytes is refused rather than
// partly read. On false, out keeps what the caller put there.
bool ReadDword(const SettingValue& value, DWORD* out) {
    if (value.type != REG_DWORD || value.data.size() != sizeof(DWORD)) return false;
    std::memcpy(out, value.data.data(), sizeof(DWORD));
    return true;
}

// REG_SZ text up to its first terminator; the data need not be terminated.
bool ReadText(const SettingValue& value, std::wstring* out) {
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return false;
    // Division drops an odd trailing byte: 7 bytes give 3 characters, and the copy below takes 6
    // bytes, within the data.
    const size_t chars = value.data.size() / sizeof(wchar_t);
    std::wstring text(chars, L'\0');
    // With no characters there is nothing to copy, and the source pointer of an empty vector may
    // be null.
    if (chars) std::memcpy(&text[0], value.data.data(), chars * sizeof(wchar_t));
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    *out = text;
    return true;
}

// The two loops stop at each other, so text of nothing but spaces comes out empty; the callers use
// that to recognise a cleared value.
std::wstring Trim(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::iswspace(text[begin])) ++begin;
    while (end > begin && std::iswspace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A whole decimal integer within [low, high].
bool ParseLong(const std::wstring& text, long long low, long long high, long long* out) {
    const std::wstring t = Trim(text);
    // Twelve characters are ample for the ranges passed in, the widest being -65536 to 65536, and
    // keep the conversion far from overflow.
    if (t.empty() || t.size() > 12) return false;
    wchar_t* end = nullptr;
    // wcstoll reports overflow through errno but does not clear it on success, so an error left by
    // an earlier call would otherwise reject a good number.
    errno = 0;
    const long long value = std::wcstoll(t.c_str(), &end, 10);
    // The end pointer must have reached the terminator: for "12px" it stops at the p and the text
    // is refused instead of being read as 12.
    if (errno || !end || *end != L'\0') return false;
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

// Decimal digits with an optional fraction and exponent ("29.97", "1e1"): what
// wcstod reads beyond that (hexadecimal "0x1E", "inf", "nan") is not a rate.
bool IsDecimalNumber(const std::wstring& t) {
    size_t i = 0, digits = 0;
    // Moves i past a run of digits and returns how many there were, so each part of the number can
    // insist on having some.
    const auto run = [&]() {
        size_t n = 0;
        while (i < t.size() && t[i] >= L'0' && t[i] <= L'9') ++i, ++n;
        return n;
    };
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) ++i;
    digits = run();
    if (i < t.size() && t[i] == L'.') {
        ++i;
        digits += run();
    }
    // Digits before and after the point are counted together: "5." and ".5" pass, while "." and
    // "+" do not.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == L'e' || t[i] == L'E')) {
        ++i;
        if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) ++i;
        // An exponent mark needs digits of its own, so "1e" and "1e+" are refused.
        if (run() == 0) return false;
    }
    // Anything left over fails the whole text: in "0x1E" the first run takes the 0 and i stays at
    // 1, short of the length 4.
    return i == t.size();
}

// A decimal number as IsDecimalNumber takes it, finite.
bool ParseDecimal(const std::wstring& text, double* out) {
    const std::wstring t = Trim(text);
    if (t.empty() || t.size() > 32 || !IsDecimalNumber(t)) return false;
    wchar_t* end = nullptr;
    const double value = std::wcstod(t.c_str(), &end);
    // The form check cannot see magnitude: "1e999" is well formed but converts to infinity, which
    // is refused here.
    if (!end || *end != L'\0' || !std::isfinite(value)) return false;
    *out = value;
    return true;
}

// The field arrives holding its default and is written only for a valid 0 or 1, which is why the
// note can name the value in use by reading the field.
void ParseSwitch(const SettingsSource& source, const wchar_t* name, bool* field,
                 std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(name, &value)) return;
    DWORD number = 0;
    if (!ReadDword(value, &number) || number > 1) {
        Note(notes, Describe(name) + L"expected a DWORD 0 or 1; using " + (*field ? L"1" : L"0"));
        return;
    }
    *field = number == 1;
}

// Only the plausible range is checked here, since the monitors present are not known while
// parsing. ResolveDeviceCapture compares the number with the actual list and falls back to the
// primary.
void ParseMonitor(const SettingsSource& source, DeviceSettings* s,
                  std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kMonitor, &value)) return;
    DWORD number = 0;
    if (!ReadDword(value, &number) || number > 64) {
        Note(notes, Describe(device_value::kMonitor) +
                        L"expected a DWORD monitor number; using the primary monitor");
        return;
    }
    s->monitor = static_cast<LONG>(number);
}

// Blank text counts as no region and gives no note; a wrong type or malformed text gives one. In
// both cases haveRegion stays false, so the monitor setting decides.
void ParseRegion(const SettingsSource& source, DeviceSettings* s,
                 std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kRegion, &value)) return;
    std::wstring text;
    // ReadText must succeed before the blank test counts, so a value of another type falls through
    // to the note below instead of passing for a cleared one.
    if (ReadText(value, &text) && Trim(text).empty()) return;  // cleared
    RECT region = {};
    if (!ReadText(value, &text) || !ParseRegionText(text, &region)) {
        Note(notes, Describe(device_value::kRegion) +
                        L"expected text left,top,right,bottom with right > left "
                        L"and bottom > top; "
                        L"using the monitor");
        return;
    }
    s->haveRegion = true;
    s->region = region;
}

// Assumes low <= high. Used both for configured sizes and for sizes taken from a region.
LONG ClampLong(LONG value, LONG low, LONG high) {
    return value < low ? low : value > high ? high : value;
}

// Width and height are accepted or dropped as a pair: on return both are set or both are still 0,
// the form ResolveDeviceCapture reads as "use the region's size".
void ParseSize(const SettingsSource& source, DeviceSettings* s, std::vector<std::wstring>* notes) {
    SettingValue widthValue, heightValue;
    const bool haveWidth = source.Read(device_value::kWidth, &widthValue);
    const bool haveHeight = source.Read(device_value::kHeight, &heightValue);
    if (!haveWidth && !haveHeight) return;
    // A value that does not exist stays 0 here, so Width alone is handled like Width with Height 0
    // and gets the same note.
    DWORD width = 0, height = 0;
    if ((haveWidth && !ReadDword(widthValue, &width)) ||
        (haveHeight && !ReadDword(heightValue, &height))) {
        Note(notes, Describe(L"Width/Height") + L"expected DWORD values; using the region's size");
        return;
    }
    if (width == 0 || height == 0) {
        // Both 0 is the valid way to ask for the region's size and stays silent; a single 0 is
        // noted.
        if (width != height)
            Note(notes,
                 Describe(L"Width/Height") + L"only one of them is 0; using the region's size");
        return;
    }
    // The cap comes before the cast because a DWORD above 0x7FFFFFFF would turn negative as a
    // LONG. 0xFFFFFFFF thus clamps to the maximum width 7680, not to the minimum 64.
    const LONG w = ClampLong(static_cast<LONG>(width > 0x7FFFFFFF ? 0x7FFFFFFF : width),
                             kDeviceMinWidth, kDeviceMaxWidth);
    const LONG h = ClampLong(static_cast<LONG>(height > 0x7FFFFFFF ? 0x7FFFFFFF : height),
                             kDeviceMinHeight, kDeviceMaxHeight);
    // A difference after clamping means the stored size was out of range. 10000 x 20, for example,
    // becomes 7680 x 36, and one note covers both sides.
    if (static_cast<DWORD>(w) != width || static_cast<DWORD>(h) != height) {
        std::wostringstream text;
        text << Describe(L"Width/Height") << width << L'x' << height << L" is outside "
             << kDeviceMinWidth << L'x' << kDeviceMinHeight << L" to " << kDeviceMaxWidth << L'x'
             << kDeviceMaxHeight << L"; using " << w << L'x' << h;
        Note(notes, text.str());
    }
    s->width = w;
    s->height = h;
}

// Takes a DWORD such as 25 or text such as "29.97". Unlike ParseRateText, which refuses a rate out
// of range, a stored one is moved to the nearest limit, so "0.5" runs at 1 frame per second.
void ParseRate(const SettingsSource& source, DeviceSettings* s, std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kFrameRate, &value)) return;
    double rate = 0;
    DWORD number = 0;
    std::wstring text;
    bool read = false;
    if (ReadDword(value, &number)) {
        rate = number;
        read = true;
    } else if (ReadText(value, &text)) {
        read = ParseDecimal(text, &rate);
    }
    if (!read) {
        Note(notes, Describe(device_value::kFrameRate) +
                        L"expected a number of frames per second; using " +
                        RateText(kDeviceDefaultRate));
        return;
    }
    const double clamped = rate < kDeviceMinRate   ? kDeviceMinRate
                           : rate > kDeviceMaxRate ? kDeviceMaxRate
                                                   : rate;
    if (clamped != rate) {
        Note(notes, Describe(device_value::kFrameRate) + RateText(rate) +
                        L" is outside 1 to 100; using " + RateText(clamped));
    }
    s->frameRate = clamped;
}

// An unknown name leaves the default format in place, and the note takes its name from the field.
// Matching is left to ParsePixelFormatText, so the registry and other callers of it accept the
// same names.
void ParseFormat(const SettingsSource& source, DeviceSettings* s,
                 std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kPixelFormat, &value)) return;
    std::wstring text;
    DevicePixelFormat format;
    if (!ReadText(value, &text) || !ParsePixelFormatText(text, &format)) {
        Note(notes, Describe(device_value::kPixelFormat) + L"expected " + kPixelFormatChoices +
                        L"; using " + PixelFormatText(s->pixelFormat));
        return;
    }
    s->pixelFormat = format;
}

void ParseScreenRead(const SettingsSource& source, DeviceSettings* s,
                     std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kScreenRead, &value)) return;
    std::wstring text;
    DeviceScreenRead mode;
    if (!ReadText(value, &text) || !ParseScreenReadText(text, &mode)) {
        Note(notes, Describe(device_value::kScreenRead) + L"expected whole or strips; using " +
                        ScreenReadText(s->screenRead));
        return;
    }
    s->screenRead = mode;
}

// The four follow fields are set together after the whole text has parsed, so a bad dead zone also
// discards the size in front of it.
void ParseFollow(const SettingsSource& source, DeviceSettings* s,
                 std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kFollow, &value)) return;
    std::wstring text;
    if (ReadText(value, &text) && Trim(text).empty()) return;  // cleared
    LONG w = 0, h = 0, zone = 0;
    if (!ReadText(value, &text) || !ParseFollowText(text, &w, &h, &zone)) {
        Note(notes, Describe(device_value::kFollow) +
                        L"expected text WxH or WxH,D (a dead zone below half the size); "
                        L"not following the pointer");
        return;
    }
    s->follow = true;
    s->followWidth = w;
    s->followHeight = h;
    s->followDeadZone = zone;
}

// Blank text leaves the default route without a note, as with Region, Follow and Window.
// PixelFormat and ScreenRead have no such case and note a blank value.
void ParseRoute(const SettingsSource& source, DeviceSettings* s, std::vector<std::wstring>* notes) {
    SettingValue value;
    if (!source.Read(device_value::kRoute, &value)) return;
    std::wstring text;
    if (ReadText(value, &text) && Trim(text).empty()) return;  // cleared
    DeviceReadRoute route;
    if (!ReadText(value, &text) || !ParseRouteText(text, &route)) {
        Note(notes, Describe(device_value::kRoute) + L"expected " + kRouteChoices + L"; using " +
                        RouteText(s->route));
        return;
    }
    s->route = route;
}

// WindowArea is handled first because the function returns early when there is no Window value.
// The area is recorded either way but has an effect only once haveWindow is set.
void ParseWindow(const SettingsSource& source, DeviceSettings* s,
                 std::vector<std::wstring>* notes) {
    SettingValue value;
    std::wstring text;
    if (source.Read(device_value::kWindowArea, &value)) {
        const bool read = ReadText(value, &text);
        std::wstring t = Trim(text);
        for (wchar_t& c : t) c = static_cast<wchar_t>(std::towlower(c));
        if (read && (t == L"client" || t == L"window")) {
            s->windowClient = t == L"client";
        } else if (!read || !t.empty()) {
            Note(notes,
                 Describe(device_value::kWindowArea) + L"expected client or window; using client");
        }
    }
    if (!source.Read(device_value::kWindow, &value)) return;
    if (ReadText(value, &text) && Trim(text).empty()) return;  // cleared
    std::wstring title;
    ULONGLONG handle = 0;
    if (!ReadText(value, &text) || !ParseWindowText(text, &title, &handle)) {
        Note(notes, Describe(device_value::kWindow) +
                        L"expected text title:PART or handle:0xHEX; not capturing a window");
        return;
    }
    // The parser fills either a title or a non-zero handle and clears the other, so a zero
    // windowHandle means the window is named by its title.
    s->haveWindow = true;
    s->windowTitle = title;
    s->windowHandle = handle;
}

// Shared edges count as inside, so a region exactly as large as the monitor is contained in it.
bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Collects one monitor per call into the vector passed through the context parameter. Returning
// TRUE on failure too keeps the enumeration going: a monitor whose data cannot be read is left
// out, and those after it take a number one lower.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto* monitors = reinterpret_cast<std::vector<DeviceMonitor>*>(context);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    monitors->push_back({info.rcMonitor, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

}  // namespace

// Four coordinates separated by exactly three commas, spaces around each allowed. "0, 0, 1280,
// 720" parses, and a negative left or top is valid for monitors left of or above the primary. The
// output is written only on success.
bool ParseRegionText(const std::wstring& text, RECT* region) {
    long long v[4] = {};
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(L',', begin);
        // The first three parts must end in a comma and the fourth must not, which refuses both
        // "0,0,640" and "0,0,640,480,1".
        if ((i < 3) != (comma != std::wstring::npos)) return false;
        const std::wstring part = text.substr(begin, i < 3 ? comma - begin : std::wstring::npos);
        if (!ParseLong(part, -kDeviceMaxCoordinate, kDeviceMaxCoordinate, &v[i])) return false;
        begin = comma + 1;
    }
    // Right and bottom are exclusive, so equal sides would mean an empty region; later steps can
    // rely on a positive width and height.
    if (v[2] <= v[0] || v[3] <= v[1]) return false;
    *region = {static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]),
               static_cast<LONG>(v[3])};
    return true;
}

bool ParseRateText(const std::wstring& text, double* rate) {
    double value = 0;
    if (!ParseDecimal(text, &value)) return false;
    if (value < kDeviceMinRate || value > kDeviceMaxRate) return false;
    *rate = value;
    return true;
}

// "0" alone asks for the region's size and gives 0 for both sides. "0x0" is refused, because each
// side after the split must lie within the device's limits.
bool ParseSizeText(const std::wstring& text, LONG* width, LONG* height) {
    const std::wstring t = Trim(text);
    if (t == L"0") {
        *width = *height = 0;
        return true;
    }
    const size_t x = t.find_first_of(L"xX");
    if (x == std::wstring::npos) return false;
    long long w = 0, h = 0;
    if (!ParseLong(t.substr(0, x), kDeviceMinWidth, kDeviceMaxWidth, &w)) return false;
    if (!ParseLong(t.substr(x + 1), kDeviceMinHeight, kDeviceMaxHeight, &h)) return false;
    *width = static_cast<LONG>(w);
    *height = static_cast<LONG>(h);
    return true;
}

namespace {
// ParsePixelFormatText searches this list, so a format has to be here, in PixelFormatText and in
// kPixelFormatChoices to be parsed, printed and offered in notes.
const DevicePixelFormat kPixelFormats[] = {DevicePixelFormat::kRgb32, DevicePixelFormat::kRgb24,
                                           DevicePixelFormat::kYuy2, DevicePixelFormat::kI420,
                                           DevicePixelFormat::kNv12};
}  // namespace

const wchar_t kPixelFormatChoices[] = L"rgb32, rgb24, yuy2, i420 or nv12";
const wchar_t kRouteChoices[] = L"auto, duplication or gdi";

// Compares the trimmed, lower-cased text with RouteText's own names, so parsing and printing
// cannot drift apart. Those names must stay lower case to match.
bool ParseRouteText(const std::wstring& text, DeviceReadRoute* route) {
    std::wstring t = Trim(text);
    for (wchar_t& c : t) c = static_cast<wchar_t>(std::towlower(c));
    for (DeviceReadRoute r :
         {DeviceReadRoute::kAuto, DeviceReadRoute::kDuplication, DeviceReadRoute::kGdi}) {
        if (t == RouteText(r)) {
            *route = r;
            return true;
        }
    }
    return false;
}

const wchar_t* RouteText(DeviceReadRoute route) {
    switch (route) {
        case DeviceReadRoute::kDuplication: return L"duplication";
        case DeviceReadRoute::kGdi: return L"gdi";
        default: return L"auto";
    }
}

bool ParsePixelFormatText(const std::wstring& text, DevicePixelFormat* format) {
    std::wstring t = Trim(text);
    for (wchar_t& c : t) c = static_cast<wchar_t>(std::towlower(c));
    for (DevicePixelFormat f : kPixelFormats) {
        if (t == PixelFormatText(f)) {
            *format = f;
            return true;
        }
    }
    return false;
}

// Same scheme as ParseRouteText: the accepted words are the ones ScreenReadText returns, and mode
// is left alone when none matches.
bool ParseScreenReadText(const std::wstring& text, DeviceScreenRead* mode) {
    std::wstring t = Trim(text);
    for (wchar_t& c : t) c = static_cast<wchar_t>(std::towlower(c));
    for (DeviceScreenRead m : {DeviceScreenRead::kWhole, DeviceScreenRead::kStrips}) {
        if (t == ScreenReadText(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

const wchar_t* ScreenReadText(DeviceScreenRead mode) {
    return mode == DeviceScreenRead::kStrips ? L"strips" : L"whole";
}

bool ParseFollowText(const std::wstring& text, LONG* width, LONG* height, LONG* deadZone) {
    const std::wstring t = Trim(text);
    const size_t comma = t.find(L',');
    LONG w = 0, h = 0;
    // With no comma, substr takes the whole text. ParseSizeText also accepts "0", which has no
    // meaning for a followed region, hence the test for a zero width.
    if (!ParseSizeText(t.substr(0, comma), &w, &h) || w == 0) return false;
    // Largest margin that still leaves room between opposite edges: for 320x240 it is (240 - 1) /
    // 2 = 119, and two margins of 119 leave 2 of the 240 rows.
    const long long limit = (std::min(w, h) - 1) / 2;
    // A small region shrinks the default: 64x36 has a limit of 17, so the dead zone becomes 17
    // instead of 64. A zone given in the text is not shrunk; beyond the limit it is refused.
    long long zone = std::min<long long>(kDeviceDefaultDeadZone, limit);
    if (comma != std::wstring::npos && !ParseLong(t.substr(comma + 1), 0, limit, &zone))
        return false;
    *width = w;
    *height = h;
    *deadZone = static_cast<LONG>(zone);
    return true;
}

bool ParseWindowText(const std::wstring& text, std::wstring* title, ULONGLONG* handle) {
    const std::wstring t = Trim(text);
    // The first colon splits the text, so a title part may contain colons itself: "title:a:b"
    // looks for "a:b".
    const size_t colon = t.find(L':');
    if (colon == std::wstring::npos) return false;
    std::wstring kind = t.substr(0, colon);
    for (wchar_t& c : kind) c = static_cast<wchar_t>(std::towlower(c));
    const std::wstring rest = t.substr(colon + 1);
    if (kind == L"title") {
        // The title part is taken as written; a space right after the colon belongs to it, since
        // only the ends of the whole text were trimmed.
        if (rest.empty() || rest.size() > 256) return false;
        *title = rest;
        *handle = 0;
        return true;
    }
    if (kind != L"handle") return false;
    // Hexadecimal after 0x, else decimal: a leading 0 is no octal mark.
    const std::wstring number = Trim(rest);
    // Something must follow the prefix: a bare "0x" is not taken as hexadecimal and then fails on
    // its x in the digit check.
    const bool hex = number.size() > 2 && number[0] == L'0' && std::towlower(number[1]) == L'x';
    const std::wstring digits = hex ? number.substr(2) : number;
    // Twenty digits are enough for the largest 64-bit value in decimal; a longer text is refused
    // before conversion.
    if (digits.empty() || digits.size() > 20) return false;
    for (wchar_t c : digits) {
        const bool decimal = c >= L'0' && c <= L'9';
        const bool letter = (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        // wcstoull would also take a sign, leading spaces or a second 0x, so each character is
        // checked first. "handle:-1" stops here instead of wrapping to a huge handle.
        if (!decimal && !(hex && letter)) return false;
    }
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long value = std::wcstoull(digits.c_str(), &end, hex ? 16 : 10);
    // Overflow shows in errno. Zero is refused because WindowText and the settings use a zero
    // handle to mean "by title". As an example, "handle:0x1A2B" gives 6699.
    if (errno || !end || *end != L'\0' || value == 0) return false;
    title->clear();
    *handle = value;
    return true;
}

// Writes a form ParseWindowText reads back: a zero handle selects the title form, otherwise the
// handle is written in hexadecimal.
std::wstring WindowText(const std::wstring& title, ULONGLONG handle) {
    if (handle == 0) return L"title:" + title;
    std::wostringstream text;
    text << L"handle:0x" << std::hex << handle;
    return text.str();
}

// Spells out the dead zone even when it is the default, so the stored text keeps its meaning if
// that default changes.
std::wstring FollowText(LONG width, LONG height, LONG deadZone) {
    std::wostringstream text;
    text << width << L'x' << height << L',' << deadZone;
    return text.str();
}

const wchar_t* PixelFormatText(DevicePixelFormat format) {
    switch (format) {
        case DevicePixelFormat::kRgb32: return L"rgb32";
        case DevicePixelFormat::kRgb24: return L"rgb24";
        case DevicePixelFormat::kYuy2: return L"yuy2";
        case DevicePixelFormat::kI420: return L"i420";
        case DevicePixelFormat::kNv12: return L"nv12";
    }
    return L"rgb32";
}

std::wstring RegionText(const RECT& r) {
    std::wostringstream text;
    text << r.left << L',' << r.top << L',' << r.right << L',' << r.bottom;
    return text.str();
}

// The stream's default precision keeps six significant digits: 30000/1001, about 29.97003, prints
// as 29.97.
std::wstring RateText(double rate) {
    std::wostringstream text;
    text << rate;
    return text.str();
}

// Rounds down, so the result never exceeds the configured size. 1367x769 becomes 1366x769 for
// YUY2, 1366x768 for NV12, and stays as it is for the RGB formats.
SIZE DeliveredFrameSize(LONG width, LONG height, DevicePixelFormat format) {
    const bool yuv = format == DevicePixelFormat::kYuy2 || format == DevicePixelFormat::kI420 ||
                     format == DevicePixelFormat::kNv12;
    const bool pairsOfRows =
        format == DevicePixelFormat::kI420 || format == DevicePixelFormat::kNv12;
    return {yuv ? width - width % 2 : width, pairsOfRows ? height - height % 2 : height};
}

LONGLONG FrameTimeFromRate(double rate) {
    // Written as a negated comparison so that a NaN, for which every comparison is false, also
    // ends up at the minimum rate instead of reaching the division.
    if (!(rate >= kDeviceMinRate)) rate = kDeviceMinRate;
    if (rate > kDeviceMaxRate) rate = kDeviceMaxRate;
    // 10000000 is one second in 100 ns units: 30 fps gives 333333 and 60 fps gives 166667. The
    // clamps above keep the result between 100000 and 10000000.
    return static_cast<LONGLONG>(std::llround(10000000.0 / rate));
}

// A zero or negative frame time has no rate, so the default is returned and the division is
// avoided.
double RateFromFrameTime(LONGLONG frameTime) {
    return frameTime > 0 ? 10000000.0 / static_cast<double>(frameTime) : kDeviceDefaultRate;
}

// Starts from the defaults in DeviceSettings and lets each parser overwrite its own fields. The
// parsers do not depend on one another; their order sets the order of the notes.
DeviceSettings ParseDeviceSettings(const SettingsSource& source, std::vector<std::wstring>* notes) {
    DeviceSettings s;
    ParseMonitor(source, &s, notes);
    ParseRegion(source, &s, notes);
    ParseSize(source, &s, notes);
    ParseRate(source, &s, notes);
    ParseSwitch(source, device_value::kCursor, &s.cursor, notes);
    ParseSwitch(source, device_value::kClicks, &s.clicks, notes);
    ParseFormat(source, &s, notes);
    ParseFollow(source, &s, notes);
    ParseWindow(source, &s, notes);
    ParseScreenRead(source, &s, notes);
    ParseRoute(source, &s, notes);
    ParseSwitch(source, device_value::kWindowCovered, &s.windowCovered, notes);
    return s;
}

// Picks one source in a fixed order: window, followed region, fixed region, numbered monitor,
// primary. Settings that lose are ignored without a note. It works from the list it is given and
// does not query the desktop, so the caller decides how fresh that list is.
DeviceCapture ResolveDeviceCapture(const DeviceSettings& settings,
                                   const std::vector<DeviceMonitor>& monitors,
                                   std::vector<std::wstring>* notes) {
    DeviceCapture c;
    RECT primary = kNoDisplayRegion;
    bool havePrimary = false;
    for (const DeviceMonitor& m : monitors) {
        if (m.primary && !havePrimary) {
            primary = m.rect;
            havePrimary = true;
        }
    }
    if (!havePrimary && !monitors.empty()) primary = monitors.front().rect;

    // Default for the branches below: a window capture keeps it, as its real place is not known
    // here, and so does a monitor number that is not present.
    c.source = primary;
    if (settings.haveWindow) {
        c.kind = DeviceRegionKind::kWindow;
        c.windowTitle = settings.windowTitle;
        c.windowHandle = settings.windowHandle;
        c.windowClient = settings.windowClient;
        c.windowCovered = settings.windowCovered;
    } else if (settings.follow) {
        // Where it starts: the primary's top-left; the first frame moves it to
        // the pointer.
        c.kind = DeviceRegionKind::kFollow;
        c.followWidth = settings.followWidth;
        c.followHeight = settings.followHeight;
        c.followDeadZone = settings.followDeadZone;
        // The followed size is not cut to the monitor: 2560x1440 on a 1920x1080 primary reaches
        // past it, and multiMonitor then becomes true.
        c.source = {primary.left, primary.top, primary.left + settings.followWidth,
                    primary.top + settings.followHeight};
    } else if (settings.haveRegion) {
        c.kind = DeviceRegionKind::kRegion;
        c.source = settings.region;
    } else if (settings.monitor > 0) {
        // Stored numbers count from 1 and the vector from 0, so monitor 2 is element 1. When the
        // number is too high, monitorIndex stays 0 and the source stays the primary.
        if (static_cast<size_t>(settings.monitor) <= monitors.size()) {
            c.monitorIndex = settings.monitor;
            c.source = monitors[static_cast<size_t>(settings.monitor - 1)].rect;
        } else {
            std::wostringstream text;
            text << Describe(device_value::kMonitor) << L"there is no monitor " << settings.monitor
                 << L" (" << monitors.size() << L" present); using the primary monitor";
            Note(notes, text.str());
        }
    }
    // Has to follow the branches, since it judges the source they chose. Monitor 2 beside the
    // primary gives true, a region inside the primary false.
    c.multiMonitor = !Contains(primary, c.source);

    c.width = settings.width;
    c.height = settings.height;
    // Windows are handled before the general case because source still holds the primary's
    // rectangle here, and the frame would otherwise get the monitor's size.
    if ((c.width == 0 || c.height == 0) && c.kind == DeviceRegionKind::kWindow) {
        c.width = kDeviceWindowWidth;
        c.height = kDeviceWindowHeight;
    } else if (c.width == 0 || c.height == 0) {
        // The region's own size, kept inside what the device can deliver.
        c.width = ClampLong(c.source.right - c.source.left, kDeviceMinWidth, kDeviceMaxWidth);
        c.height = ClampLong(c.source.bottom - c.source.top, kDeviceMinHeight, kDeviceMaxHeight);
    }
    c.frameTime = FrameTimeFromRate(settings.frameRate);
    c.cursor = settings.cursor;
    c.clicks = settings.clicks;
    c.pixelFormat = settings.pixelFormat;
    c.screenRead = settings.screenRead;
    c.route = settings.route;
    return c;
}

RegistrySettingsSource::RegistrySettingsSource() : m_key(kDeviceSettingsKey) {}

// Opens the key anew for each value and keeps no handle between calls, so a later read sees
// settings changed or a key created in the meantime. A missing key looks the same as a missing
// value.
bool RegistrySettingsSource::Read(const wchar_t* name, SettingValue* value) const {
    UniqueRegKey key;
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS)
        return false;
    key.reset(raw);
    DWORD type = 0, size = 0;
    // First call asks for the type and size alone, so the buffer can be sized before the data is
    // fetched.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // Settings are short; a huge value is treated as a bad one, not read.
    if (size > 4096) {
        value->type = type;
        value->data.clear();
        return true;
    }
    value->data.resize(size);
    // The value may change between the two calls. If it has grown past the buffer the call fails
    // and the value is reported as absent.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, size ? value->data.data() : nullptr,
                         &size) != ERROR_SUCCESS)
        return false;
    // A value that has shrunk since the first call leaves size smaller than the buffer; the trim
    // drops the unused bytes, which matters to ReadDword's exact size check.
    value->data.resize(size);
    value->type = type;
    return true;
}

namespace {
// Null names the first device's key.
const wchar_t* KeyOrFirst(const wchar_t* key) {
    return key ? key : kDeviceSettingsKey;
}

// Creates the key when it does not exist, so the first setting written needs no preparation. The
// key is handed over only on success, and the caller's UniqueRegKey then closes it.
LONG OpenForWrite(const wchar_t* name, UniqueRegKey* key) {
    HKEY raw = nullptr;
    const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, KeyOrFirst(name), 0, nullptr, 0,
                                        KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (status == ERROR_SUCCESS) key->reset(raw);
    return status;
}
}  // namespace

LONG WriteDeviceSettingDword(const wchar_t* name, DWORD value, const wchar_t* keyName) {
    UniqueRegKey key;
    const LONG status = OpenForWrite(keyName, &key);
    if (status != ERROR_SUCCESS) return status;
    return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

// Empty text goes to DeleteDeviceSetting before any key is opened, so clearing a setting does not
// create the key. The stored size counts the terminator: "gdi" takes (3 + 1) * 2 = 8 bytes.
LONG WriteDeviceSettingText(const wchar_t* name, const std::wstring& text, const wchar_t* keyName) {
    if (text.empty()) return DeleteDeviceSetting(name, keyName);
    UniqueRegKey key;
    const LONG status = OpenForWrite(keyName, &key);
    if (status != ERROR_SUCCESS) return status;
    return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Opens the key instead of creating it, and treats a missing key or value as success, so deleting
// twice is harmless. Other errors are returned as they are.
LONG DeleteDeviceSetting(const wchar_t* name, const wchar_t* keyName) {
    UniqueRegKey key;
    HKEY raw = nullptr;
    LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, KeyOrFirst(keyName), 0, KEY_SET_VALUE, &raw);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    key.reset(raw);
    status = RegDeleteValueW(key.get(), name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Works by name without holding a handle. A key that is already gone, before either step, counts
// as success, so a reset can be repeated.
LONG ResetDeviceSettings(const wchar_t* keyName) {
    const LONG status = RegDeleteTreeW(HKEY_CURRENT_USER, KeyOrFirst(keyName));
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    // The tree call empties the key; the key itself goes separately.
    const LONG removed = RegDeleteKeyW(HKEY_CURRENT_USER, KeyOrFirst(keyName));
    return removed == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : removed;
}

std::vector<DeviceMonitor> EnumerateDeviceMonitors() {
    std::vector<DeviceMonitor> monitors;
    // AddMonitor runs during this call, not after it, so passing the address of the local vector
    // is valid. If nothing is enumerated the list is empty, which ResolveDeviceCapture accepts.
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}
