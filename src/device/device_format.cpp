// The capture device's format policy. Sizes are computed in 64 bits and checked
// against the caps before anything is sized from them.
#include "device/device_format.h"

#include <climits>

namespace {

constexpr SIZE kCommonSizes[] = {{1920, 1080}, {1280, 720}, {640, 360}};

bool InsideCaps(LONG width, LONG height, LONGLONG frameTime) {
    // A height of LONG_MIN has no positive counterpart.
    if (height == LONG_MIN) return false;
    const LONG rows = height < 0 ? -height : height;
    return width >= kDeviceMinWidth && width <= kDeviceMaxWidth && rows >= kDeviceMinHeight &&
           rows <= kDeviceMaxHeight && frameTime >= kDeviceMinFrameTime &&
           frameTime <= kDeviceMaxFrameTime;
}

const GUID& OtherSubtype(const GUID& subtype) {
    return IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
}

FormatMenu DeviceRanges() {
    FormatMenu menu = {};
    menu.minOutputSize = {kDeviceMinWidth, kDeviceMinHeight};
    menu.maxOutputSize = {kDeviceMaxWidth, kDeviceMaxHeight};
    menu.minCroppingSize = menu.minOutputSize;
    menu.maxCroppingSize = menu.maxOutputSize;
    menu.minFrameTime = kDeviceMinFrameTime;
    menu.maxFrameTime = kDeviceMaxFrameTime;
    menu.videoStandard = 0;  // AnalogVideo_None: not an analogue source
    return menu;
}

}  // namespace

std::vector<GUID> DeviceSubtypes(DevicePixelFormat preferred) {
    if (preferred == DevicePixelFormat::kRgb24) return {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
    return {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24};
}

bool SameDelivery(const VideoFormat& a, const VideoFormat& b) {
    return IsEqualGUID(a.subtype, b.subtype) && a.width == b.width && a.height == b.height &&
           a.frameTime == b.frameTime;
}

LONG DeviceFrameBytes(const VideoFormat& f) {
    if (!InsideCaps(f.width, f.height, f.frameTime)) return 0;
    const LONGLONG bytes = f.FrameBytes();
    return FitsImageLimit(bytes) ? static_cast<LONG>(bytes) : 0;
}

DeviceMenu::DeviceMenu(const VideoFormat& current) : m_menu(DeviceRanges()) {
    // The current subtype first: the first type is the one delivered without SetFormat.
    m_subtypes[0] = current.subtype;
    m_subtypes[1] = OtherSubtype(current.subtype);
    int count = 0;
    m_sizes[count++] = {current.width, current.height};
    for (const SIZE& size : kCommonSizes) {
        if (size.cx != current.width || size.cy != current.height) m_sizes[count++] = size;
        if (count == 4) break;
    }
    m_menu.subtypes = m_subtypes;
    m_menu.subtypeCount = 2;
    m_menu.sizes = m_sizes;
    m_menu.sizeCount = count;
}

FormatMenu DeviceCapsMenu(const GUID* subtype) {
    FormatMenu menu = DeviceRanges();
    menu.subtypes = subtype;
    menu.subtypeCount = 1;
    return menu;
}

HRESULT ParseDeviceMediaType(const AM_MEDIA_TYPE* type, REFERENCE_TIME defaultFrameTime,
                             VideoFormat* format) {
    if (!type || !format) return E_POINTER;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo)) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool rgb32 = IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB32);
    if (!rgb32 && !IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB24)) return VFW_E_TYPE_NOT_ACCEPTED;
    VideoFormat f;
    if (FAILED(ReadVideoFormat(*type, &f))) return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = VideoHeaderOf(*type);
    if (vih->bmiHeader.biCompression != BI_RGB || vih->bmiHeader.biBitCount != (rgb32 ? 32 : 24))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (f.frameTime == 0) f.frameTime = defaultFrameTime;
    if (!InsideCaps(f.width, f.height, f.frameTime)) return VFW_E_TYPE_NOT_ACCEPTED;
    f.imageSize = static_cast<DWORD>(DeviceFrameBytes(f));
    f.planes = 1;
    f.clrImportant = 0;
    *format = f;
    return S_OK;
}

HRESULT BuildDeviceMediaType(const VideoFormat& format, CMediaType* type) {
    if (!type) return E_POINTER;
    if (DeviceFrameBytes(format) == 0) return E_INVALIDARG;
    VideoFormat own = format;
    own.planes = 1;
    const FormatMenu menu = DeviceCapsMenu(&own.subtype);
    // Position 0 of a menu without sizes: the format's own size and subtype.
    return BuildOfferedType(menu, own, 0, type);
}
