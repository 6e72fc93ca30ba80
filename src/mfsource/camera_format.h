// The camera's formats as plain values: the subtypes it writes, its frame rates as
// the exact ratios Media Foundation types carry, the menu it offers and the layout
// of one frame. Pure functions; nothing here calls Media Foundation.
#pragma once

#include <windows.h>

#include <vector>

enum class CameraSubtype { kNv12, kYuy2, kRgb32 };

// Frames per second as numerator / denominator (MF_MT_FRAME_RATE).
struct FrameRate {
    UINT32 numerator = 30;
    UINT32 denominator = 1;
};

// The ratio of a decimal rate: a whole number over 1, a rate of the NTSC family
// (k x 1000 / 1001, as 29.97 and 59.94 are meant) over 1001, else thousandths in
// lowest terms. A rate outside the device's range takes the nearest end.
FrameRate FrameRateOf(double rate);
// The frame time of a rate in 100 ns units, rounded to the nearest.
LONGLONG FrameTimeOf(const FrameRate& rate);

struct CameraFormat {
    CameraSubtype subtype = CameraSubtype::kNv12;
    LONG width = 0;
    LONG height = 0;
    FrameRate rate;

    LONGLONG FrameTime() const { return FrameTimeOf(rate); }
};
bool SameCameraFormat(const CameraFormat& a, const CameraFormat& b);

// What the camera offers first: the size and rate the user chose (the publisher's
// or the device's settings).
struct CameraPreference {
    LONG width = 1920;
    LONG height = 1080;
    double rate = 30.0;
};

// The offered formats, the first the default: the preferred size, then 1920x1080,
// 1280x720 and 640x360; each at the preferred rate, then 30 and 60 frames per second;
// each in NV12, YUY2 and RGB32; every pair offered once. The preferred size is made
// even and kept within the device's sizes (the YUV layouts need even sides).
std::vector<CameraFormat> CameraMenu(const CameraPreference& preferred);

GUID CameraSubtypeGuid(CameraSubtype subtype);
// False, with *subtype untouched, for any other subtype.
bool CameraSubtypeOf(const GUID& guid, CameraSubtype* subtype);
const wchar_t* CameraSubtypeName(CameraSubtype subtype);

// Bytes from one row to the next of a packed frame (the first plane's for NV12),
// and the bytes of a whole packed frame; 0 for a size outside the device's.
LONG CameraDefaultStride(const CameraFormat& format);
DWORD CameraFrameBytes(const CameraFormat& format);
