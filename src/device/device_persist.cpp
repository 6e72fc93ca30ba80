// The saved-state record of the capture device. Little-endian, fixed layout:
//    0  "QVDS"                       4  version (16 bits), 0 (16 bits)
//    8  record size                 12  monitor
//   16  flags: 1 region, 2 cursor, 4 clicks, 8 follow the pointer, 16 one window,
//       32 the whole window rather than its client area, 64 the duplication
//       route, 128 the gdi route (neither: auto), 256 the window's own
//       picture even where it is covered (only with 16)
//   20  region left, top, right, bottom
//   36  width, height (0, 0: the region's size)
//   44  frame rate (IEEE double)    52  pixel format name, 16 bytes, zero-padded
//   68  followed width, height, dead zone (0 when not following)
//   80  window handle, 64 bits (0 unless the window is named by its handle)
//   88  title length N in UTF-16 units (0 unless the window is named by title)
//   92  title, N UTF-16 units       92 + 2N  CRC-32 of all bytes before it
// Version 1 ended at byte 68 with its CRC-32 (72 bytes) and knew flags 1 to 4;
// version 2 had this layout and knew flags 1 to 32; its windows read the screen.
#include "device/device_persist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr BYTE kMagic[4] = {'Q', 'V', 'D', 'S'};
constexpr size_t kHeaderBytes = 12;
constexpr size_t kFormatOffset = 52;
constexpr size_t kFormatBytes = 16;
constexpr size_t kFollowOffset = 68;
constexpr size_t kHandleOffset = 80;
constexpr size_t kTitleLengthOffset = 88;
constexpr size_t kTitleOffset = 92;
constexpr DWORD kFlagRegion = 1, kFlagCursor = 2, kFlagClicks = 4;
constexpr DWORD kFlagFollow = 8, kFlagWindow = 16, kFlagWholeWindow = 32;
constexpr DWORD kFlagDuplication = 64, kFlagGdi = 128;
constexpr DWORD kFlagWindowCovered = 256;
constexpr DWORD kV1Flags = kFlagRegion | kFlagCursor | kFlagClicks;
constexpr DWORD kV2Flags = kV1Flags | kFlagFollow | kFlagWindow | kFlagWholeWindow;
constexpr DWORD kKnownFlags = kV2Flags | kFlagDuplication | kFlagGdi | kFlagWindowCovered;
constexpr LONG kMaxMonitor = 64;  // as the registry's Monitor value
static_assert(kFormatOffset + kFormatBytes + 4 == kDeviceStateV1Bytes, "first version's layout");
static_assert(kTitleOffset + 4 == kDeviceStateFixedBytes, "record layout");

void Put32(std::vector<BYTE>* out, size_t at, DWORD value) {
    for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD Get32(const BYTE* data, size_t at) {
    DWORD value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<DWORD>(data[at + i]) << (8 * i);
    return value;
}

LONG GetLong(const BYTE* data, size_t at) {
    return static_cast<LONG>(Get32(data, at));
}

ULONGLONG Get64(const BYTE* data, size_t at) {
    return Get32(data, at) | (static_cast<ULONGLONG>(Get32(data, at + 4)) << 32);
}

bool InRange(LONG value, LONG low, LONG high) {
    return value >= low && value <= high;
}

// The version and the size a record's header promises, checked before anything
// is read past the header: a size field can never ask for more than the largest
// record.
HRESULT CheckHeader(const BYTE* data, size_t bytes, DWORD* version, DWORD* recordBytes) {
    if (bytes < kHeaderBytes) return STG_E_DOCFILECORRUPT;
    if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return STG_E_INVALIDHEADER;
    const DWORD v = Get32(data, 4);
    if ((v & 0xFFFF) > kDeviceStateVersion) return STG_E_OLDDLL;
    const DWORD size = Get32(data, 8);
    if (v == 1) {
        if (size != kDeviceStateV1Bytes) return STG_E_DOCFILECORRUPT;
    } else if (v == 2 || v == kDeviceStateVersion) {
        if (size < kDeviceStateFixedBytes || size > kDeviceStateMaxBytes ||
            (size - kDeviceStateFixedBytes) % 2 != 0)
            return STG_E_DOCFILECORRUPT;
    } else {
        return STG_E_DOCFILECORRUPT;
    }
    *version = v;
    *recordBytes = size;
    return S_OK;
}

// The followed region and the window of a current record, each checked as the
// registry's text forms are; fields of a choice not made must be zero.
bool DecodeTargets(const BYTE* data, size_t bytes, DWORD flags, DeviceSettings* s) {
    const LONG width = GetLong(data, kFollowOffset);
    const LONG height = GetLong(data, kFollowOffset + 4);
    const LONG zone = GetLong(data, kFollowOffset + 8);
    s->follow = (flags & kFlagFollow) != 0;
    if (s->follow) {
        LONG w = 0, h = 0, z = 0;
        if (!ParseFollowText(FollowText(width, height, zone), &w, &h, &z) || w != width ||
            h != height || z != zone)
            return false;
        s->followWidth = width;
        s->followHeight = height;
        s->followDeadZone = zone;
    } else if (width != 0 || height != 0 || zone != 0) {
        return false;
    }

    const ULONGLONG handle = Get64(data, kHandleOffset);
    const DWORD titleChars = Get32(data, kTitleLengthOffset);
    if (titleChars != (bytes - kDeviceStateFixedBytes) / 2) return false;
    std::wstring title;
    for (DWORD i = 0; i < titleChars; ++i) {
        const size_t at = kTitleOffset + 2 * i;
        const wchar_t c = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
        if (c == L'\0') return false;  // the registry's text ends there
        title += c;
    }
    s->haveWindow = (flags & kFlagWindow) != 0;
    s->windowClient = (flags & kFlagWholeWindow) == 0;
    s->windowCovered = (flags & kFlagWindowCovered) != 0;
    if (s->windowCovered && !s->haveWindow) return false;
    if (s->haveWindow) {
        std::wstring t;
        ULONGLONG h = 0;
        if (!ParseWindowText(WindowText(title, handle), &t, &h) || t != title || h != handle)
            return false;
        s->windowTitle = title;
        s->windowHandle = handle;
    } else if (handle != 0 || titleChars != 0) {
        return false;
    }
    return true;
}

}  // namespace

DWORD Crc32(const BYTE* data, size_t bytes) {
    DWORD crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < bytes; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<BYTE> EncodeDeviceState(const DeviceSettings& s) {
    // A window named by handle carries no title, as its registry text does. A
    // title past the bound (never one the settings checks let through) is cut.
    const bool byTitle = s.haveWindow && s.windowHandle == 0;
    const size_t titleChars =
        byTitle ? std::min<size_t>(s.windowTitle.size(), kDeviceStateMaxTitle) : 0;
    const size_t bytes = kDeviceStateFixedBytes + 2 * titleChars;
    std::vector<BYTE> out(bytes, 0);
    std::memcpy(out.data(), kMagic, sizeof(kMagic));
    Put32(&out, 4, kDeviceStateVersion);
    Put32(&out, 8, static_cast<DWORD>(bytes));
    Put32(&out, 12, static_cast<DWORD>(s.monitor));
    Put32(&out, 16,
          (s.haveRegion ? kFlagRegion : 0) | (s.cursor ? kFlagCursor : 0) |
              (s.clicks ? kFlagClicks : 0) | (s.follow ? kFlagFollow : 0) |
              (s.haveWindow ? kFlagWindow : 0) | (s.windowClient ? 0 : kFlagWholeWindow) |
              (s.route == DeviceReadRoute::kDuplication ? kFlagDuplication : 0) |
              (s.route == DeviceReadRoute::kGdi ? kFlagGdi : 0) |
              (s.haveWindow && s.windowCovered ? kFlagWindowCovered : 0));
    Put32(&out, 20, static_cast<DWORD>(s.region.left));
    Put32(&out, 24, static_cast<DWORD>(s.region.top));
    Put32(&out, 28, static_cast<DWORD>(s.region.right));
    Put32(&out, 32, static_cast<DWORD>(s.region.bottom));
    Put32(&out, 36, static_cast<DWORD>(s.width));
    Put32(&out, 40, static_cast<DWORD>(s.height));
    unsigned long long rate = 0;
    static_assert(sizeof(rate) == sizeof(s.frameRate), "an IEEE double");
    std::memcpy(&rate, &s.frameRate, sizeof(rate));
    Put32(&out, 44, static_cast<DWORD>(rate));
    Put32(&out, 48, static_cast<DWORD>(rate >> 32));
    const wchar_t* format = PixelFormatText(s.pixelFormat);
    for (size_t i = 0; format[i] && i < kFormatBytes - 1; ++i)
        out[kFormatOffset + i] = static_cast<BYTE>(format[i]);
    if (s.follow) {
        Put32(&out, kFollowOffset, static_cast<DWORD>(s.followWidth));
        Put32(&out, kFollowOffset + 4, static_cast<DWORD>(s.followHeight));
        Put32(&out, kFollowOffset + 8, static_cast<DWORD>(s.followDeadZone));
    }
    if (s.haveWindow) {
        Put32(&out, kHandleOffset, static_cast<DWORD>(s.windowHandle));
        Put32(&out, kHandleOffset + 4, static_cast<DWORD>(s.windowHandle >> 32));
    }
    Put32(&out, kTitleLengthOffset, static_cast<DWORD>(titleChars));
    for (size_t i = 0; i < titleChars; ++i) {
        const auto c = static_cast<unsigned>(s.windowTitle[i]);
        out[kTitleOffset + 2 * i] = static_cast<BYTE>(c);
        out[kTitleOffset + 2 * i + 1] = static_cast<BYTE>(c >> 8);
    }
    Put32(&out, bytes - 4, Crc32(out.data(), bytes - 4));
    return out;
}

HRESULT DecodeDeviceState(const BYTE* data, size_t bytes, DeviceSettings* settings) {
    if (!settings || (!data && bytes)) return E_POINTER;
    DWORD version = 0, recordBytes = 0;
    const HRESULT header = CheckHeader(data, bytes, &version, &recordBytes);
    if (FAILED(header)) return header;
    if (bytes != recordBytes) return STG_E_DOCFILECORRUPT;
    if (Get32(data, bytes - 4) != Crc32(data, bytes - 4)) return STG_E_DOCFILECORRUPT;

    DeviceSettings s;
    s.monitor = GetLong(data, 12);
    const DWORD flags = Get32(data, 16);
    s.haveRegion = (flags & kFlagRegion) != 0;
    s.cursor = (flags & kFlagCursor) != 0;
    s.clicks = (flags & kFlagClicks) != 0;
    s.region = {GetLong(data, 20), GetLong(data, 24), GetLong(data, 28), GetLong(data, 32)};
    s.width = GetLong(data, 36);
    s.height = GetLong(data, 40);
    const unsigned long long rate =
        Get32(data, 44) | (static_cast<unsigned long long>(Get32(data, 48)) << 32);
    std::memcpy(&s.frameRate, &rate, sizeof(rate));
    std::wstring format;
    for (size_t i = 0; i < kFormatBytes && data[kFormatOffset + i]; ++i)
        format += static_cast<wchar_t>(data[kFormatOffset + i]);

    // Every field as the registry's checks would take it, else the record is damaged.
    RECT region = {};
    const bool regionOk = !s.haveRegion || ParseRegionText(RegionText(s.region), &region);
    const bool sizeOk =
        (s.width == 0 && s.height == 0) || (InRange(s.width, kDeviceMinWidth, kDeviceMaxWidth) &&
                                            InRange(s.height, kDeviceMinHeight, kDeviceMaxHeight));
    const bool rateOk = std::isfinite(s.frameRate) && s.frameRate >= kDeviceMinRate &&
                        s.frameRate <= kDeviceMaxRate;
    const DWORD known = version == 1 ? kV1Flags : version == 2 ? kV2Flags : kKnownFlags;
    const bool routeOk = (flags & (kFlagDuplication | kFlagGdi)) != (kFlagDuplication | kFlagGdi);
    s.route = (flags & kFlagDuplication) ? DeviceReadRoute::kDuplication
              : (flags & kFlagGdi)       ? DeviceReadRoute::kGdi
                                         : DeviceReadRoute::kAuto;
    if ((flags & ~known) != 0 || !routeOk || !InRange(s.monitor, 0, kMaxMonitor) || !regionOk ||
        !sizeOk || !rateOk || !ParsePixelFormatText(format, &s.pixelFormat))
        return STG_E_DOCFILECORRUPT;
    if (version != 1 && !DecodeTargets(data, bytes, flags, &s)) return STG_E_DOCFILECORRUPT;
    if (!s.haveRegion) s.region = RECT{};
    *settings = s;
    return S_OK;
}

HRESULT WriteDeviceState(IStream* stream, const DeviceSettings& settings) {
    if (!stream) return E_POINTER;
    const std::vector<BYTE> record = EncodeDeviceState(settings);
    ULONG written = 0;
    const HRESULT hr = stream->Write(record.data(), static_cast<ULONG>(record.size()), &written);
    if (FAILED(hr)) return hr;
    return written == record.size() ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadDeviceState(IStream* stream, DeviceSettings* settings) {
    if (!stream || !settings) return E_POINTER;
    // The header first: it says how much follows (a newer record may be longer
    // than ours, and is not read).
    BYTE record[kDeviceStateMaxBytes] = {};
    ULONG read = 0;
    HRESULT hr = stream->Read(record, kHeaderBytes, &read);
    if (FAILED(hr)) return hr;
    if (read != kHeaderBytes) return STG_E_DOCFILECORRUPT;
    DWORD version = 0, bytes = 0;
    hr = CheckHeader(record, kHeaderBytes, &version, &bytes);
    if (FAILED(hr)) return hr;
    hr = stream->Read(record + kHeaderBytes, bytes - kHeaderBytes, &read);
    if (FAILED(hr)) return hr;
    if (read != bytes - kHeaderBytes) return STG_E_DOCFILECORRUPT;
    return DecodeDeviceState(record, bytes, settings);
}
