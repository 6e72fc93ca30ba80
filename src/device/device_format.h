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

// The subtype of a configured pixel format, and back (false for a subtype the
// device does not write).
GUID DeviceSubtypeOf(DevicePixelFormat format);
bool DevicePixelFormatOf(const GUID& subtype, DevicePixelFormat* format);

// The pixel formats in caps-record order: the configured one first, then RGB32,
// RGB24, YUY2, I420 and NV12.
std::vector<GUID> DeviceSubtypes(DevicePixelFormat preferred);

// A format in another subtype, as near as that subtype allows: for a YUV layout the
// height is made positive (its rows are always top row first) and an odd width (and
// for I420 and NV12 an odd height) one smaller. imageSize is the device's own.
VideoFormat DeviceFormatIn(const VideoFormat& format, const GUID& subtype);

// What the device delivers is the same: subtype, size and frame time.
bool SameDelivery(const VideoFormat& a, const VideoFormat& b);

// Bytes of one frame (RGB rows padded to 4 bytes, YUV planes as laid out); 0 when
// the format is outside the caps, or a size its YUV layout cannot have.
LONG DeviceFrameBytes(const VideoFormat& format);

// The device's menu for its current format: offered types are the current size,
// then 1920x1080, 1280x720 and 640x360 (each once), each in the current subtype,
// then the others of DeviceSubtypes' order; a YUV subtype is left out at a size it
// cannot have. Get() holds the caps' ranges.
class DeviceMenu {
public:
    explicit DeviceMenu(const VideoFormat& current);
    const FormatMenu& Get() const { return m_menu; }
    int Count() const { return m_count; }
    // The offered type at a position: E_INVALIDARG below 0, VFW_S_NO_MORE_ITEMS past
    // the end, else as BuildOfferedType.
    HRESULT Build(int position, CMediaType* type) const;

private:
    static constexpr int kMaxOffers = 4 * 5;
    VideoFormat m_current;
    GUID m_subtypes[kMaxOffers];
    SIZE m_sizes[kMaxOffers];
    int m_count = 0;
    FormatMenu m_menu;
};

// A FormatMenu with the device's ranges and no sizes, for a caps record of one
// subtype.
FormatMenu DeviceCapsMenu(const GUID* subtype);

// What a proposed type asks for. E_POINTER, or VFW_E_TYPE_NOT_ACCEPTED for
// anything but uncompressed RGB32/RGB24 (BI_RGB) or YUY2/I420/NV12 (biCompression
// the FourCC, 16/12/12 bits) video in a VIDEOINFOHEADER whose size and frame time
// lie inside the caps, in even sizes and a positive height for the YUV layouts. A zero frame time
// takes defaultFrameTime. The type's biSizeImage, sample size and rectangles are not trusted:
// clients fill them in wrongly; the result's imageSize is the device's own.
HRESULT ParseDeviceMediaType(const AM_MEDIA_TYPE* type, REFERENCE_TIME defaultFrameTime,
                             VideoFormat* format);

// The one type of a format, as the device stores and reports it.
HRESULT BuildDeviceMediaType(const VideoFormat& format, CMediaType* type);
