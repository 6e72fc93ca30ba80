// The saved-state record of the capture device. Little-endian, fixed layout:
//    0  "QVDS"                       4  version (16 bits), 0 (16 bits)
//    8  record size                 12  monitor
//   16  flags: 1 region, 2 cursor, 4 clicks
//   20  region left, top, right, bottom
//   36  width, height (0, 0: the region's size)
//   44  frame rate (IEEE double)    52  pixel format name, 16 bytes, zero-padded
//   68  CRC-32 of bytes 0 to 67
#include "device/device_persist.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr BYTE kMagic[4] = {'Q', 'V', 'D', 'S'};
constexpr size_t kHeaderBytes = 12;
constexpr size_t kFormatOffset = 52;
constexpr size_t kFormatBytes = 16;
constexpr size_t kChecksumOffset = 68;
constexpr DWORD kFlagRegion = 1, kFlagCursor = 2, kFlagClicks = 4;
constexpr DWORD kKnownFlags = kFlagRegion | kFlagCursor | kFlagClicks;
constexpr LONG kMaxMonitor = 64;  // as the registry's Monitor value
static_assert(kChecksumOffset + 4 == kDeviceStateBytes, "record layout");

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

bool InRange(LONG value, LONG low, LONG high) {
    return value >= low && value <= high;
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
    std::vector<BYTE> out(kDeviceStateBytes, 0);
    std::memcpy(out.data(), kMagic, sizeof(kMagic));
    Put32(&out, 4, kDeviceStateVersion);
    Put32(&out, 8, kDeviceStateBytes);
    Put32(&out, 12, static_cast<DWORD>(s.monitor));
    Put32(&out, 16,
          (s.haveRegion ? kFlagRegion : 0) | (s.cursor ? kFlagCursor : 0) |
              (s.clicks ? kFlagClicks : 0));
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
    Put32(&out, kChecksumOffset, Crc32(out.data(), kChecksumOffset));
    return out;
}

HRESULT DecodeDeviceState(const BYTE* data, size_t bytes, DeviceSettings* settings) {
    if (!settings || (!data && bytes)) return E_POINTER;
    if (bytes < kHeaderBytes) return STG_E_DOCFILECORRUPT;
    if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return STG_E_INVALIDHEADER;
    const DWORD version = Get32(data, 4);
    if ((version & 0xFFFF) > kDeviceStateVersion) return STG_E_OLDDLL;
    if (version != kDeviceStateVersion || Get32(data, 8) != kDeviceStateBytes ||
        bytes != kDeviceStateBytes)
        return STG_E_DOCFILECORRUPT;
    if (Get32(data, kChecksumOffset) != Crc32(data, kChecksumOffset)) return STG_E_DOCFILECORRUPT;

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
    if ((flags & ~kKnownFlags) != 0 || !InRange(s.monitor, 0, kMaxMonitor) || !regionOk ||
        !sizeOk || !rateOk || !ParsePixelFormatText(format, &s.pixelFormat))
        return STG_E_DOCFILECORRUPT;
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
    // The header first: a record of a newer version may be longer than ours.
    BYTE record[kDeviceStateBytes] = {};
    ULONG read = 0;
    HRESULT hr = stream->Read(record, kHeaderBytes, &read);
    if (FAILED(hr)) return hr;
    if (read != kHeaderBytes) return STG_E_DOCFILECORRUPT;
    hr = DecodeDeviceState(record, kHeaderBytes, settings);
    if (hr == STG_E_INVALIDHEADER || hr == STG_E_OLDDLL) return hr;
    if (Get32(record, 8) != kDeviceStateBytes) return STG_E_DOCFILECORRUPT;
    hr = stream->Read(record + kHeaderBytes, kDeviceStateBytes - kHeaderBytes, &read);
    if (FAILED(hr)) return hr;
    if (read != kDeviceStateBytes - kHeaderBytes) return STG_E_DOCFILECORRUPT;
    return DecodeDeviceState(record, sizeof(record), settings);
}
