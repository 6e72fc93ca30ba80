// The capture device's format policy on the shared format values: its menu (the
// current format first, then common sizes, both pixel formats), the ranges a
// proposed type must lie in, and the frame size it delivers. Pure functions;
// never reads a format block past cbFormat.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

#include "baseclasses/media_type.h"
#include "device/device_settings.h"
#include "format/video_format.h"

// The pixel formats in caps-record order: the configured one first.
std::vector<GUID> DeviceSubtypes(DevicePixelFormat preferred);

// What the device delivers is the same: subtype, size and frame time.
bool SameDelivery(const VideoFormat& a, const VideoFormat& b);

// Bytes of one frame (rows padded to 4 bytes); 0 when the format is outside the caps.
LONG DeviceFrameBytes(const VideoFormat& format);

// The device's menu for its current format: offered types are the current size,
// then 1920x1080, 1280x720 and 640x360 (each once), in the current subtype, then
// the other; the ranges are the caps'.
class DeviceMenu {
public:
    explicit DeviceMenu(const VideoFormat& current);
    const FormatMenu& Get() const { return m_menu; }

private:
    GUID m_subtypes[2];
    SIZE m_sizes[4];
    FormatMenu m_menu;
};

// A FormatMenu with the device's ranges and no sizes, for a caps record of one
// subtype.
FormatMenu DeviceCapsMenu(const GUID* subtype);

// What a proposed type asks for. E_POINTER, or VFW_E_TYPE_NOT_ACCEPTED for
// anything but uncompressed RGB32/RGB24 video in a VIDEOINFOHEADER whose size and
// frame time lie inside the caps. A zero frame time takes defaultFrameTime. The
// type's biSizeImage, sample size and rectangles are not trusted: clients fill them
// in wrongly; the result's imageSize is the device's own.
HRESULT ParseDeviceMediaType(const AM_MEDIA_TYPE* type, REFERENCE_TIME defaultFrameTime,
                             VideoFormat* format);

// The one type of a format, as the device stores and reports it.
HRESULT BuildDeviceMediaType(const VideoFormat& format, CMediaType* type);
