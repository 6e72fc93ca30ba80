// The capture device's saved state, as IPersistStream writes it: every field of
// the settings it runs with in a small versioned record (magic, version, size,
// fields, CRC-32). Records of the first version, which held no followed region
// and no window, and of the second, which held no read route and whose windows
// read the screen, still load. A record of a newer version, or one that is
// damaged or short, is refused whole: the caller's settings stay as they were.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <vector>

#include "device/device_settings.h"

constexpr WORD kDeviceStateVersion = 3;
constexpr ULONG kDeviceStateV1Bytes = 72;
// The fixed part of a current record; a window's title follows as UTF-16.
constexpr ULONG kDeviceStateFixedBytes = 96;
constexpr ULONG kDeviceStateMaxTitle = 256;  // as ParseWindowText takes a title
constexpr ULONG kDeviceStateMaxBytes = kDeviceStateFixedBytes + 2 * kDeviceStateMaxTitle;

// The current version's record; its size is kDeviceStateFixedBytes plus two
// bytes for each character of a window title.
std::vector<BYTE> EncodeDeviceState(const DeviceSettings& settings);
// S_OK and *settings filled; or STG_E_INVALIDHEADER (not a record of ours),
// STG_E_OLDDLL (a newer version), STG_E_DOCFILECORRUPT (damaged, short, or a
// field out of range), and *settings untouched.
HRESULT DecodeDeviceState(const BYTE* data, size_t bytes, DeviceSettings* settings);

// The same through a stream: reads exactly the record, no further, and never
// more than kDeviceStateMaxBytes whatever its size field says.
HRESULT WriteDeviceState(IStream* stream, const DeviceSettings& settings);
HRESULT ReadDeviceState(IStream* stream, DeviceSettings* settings);

// CRC-32 (the zlib/PNG polynomial) of a byte range.
DWORD Crc32(const BYTE* data, size_t bytes);
