// The capture device's format policy. Sizes are computed in 64 bits and checked
// against the caps before anything is sized from them.
#include "device/device_format.h"

#include <climits>

#include "grabber/yuv_frame.h"

namespace {

// At most three of these join the current size, which fills the four-entry sizes array in
// DeviceMenu's constructor and the 4 * 5 of kMaxOffers. A longer list needs both enlarged.
constexpr SIZE kCommonSizes[] = {{1920, 1080}, {1280, 720}, {640, 360}};

bool InsideCaps(LONG width, LONG height, LONGLONG frameTime) {
    // A height of LONG_MIN has no positive counterpart.
    if (height == LONG_MIN) return false;
    // Height carries the row order in its sign, so the range test uses its magnitude: -1080 is
    // tested as 1080.
    const LONG rows = height < 0 ? -height : height;
    return width >= kDeviceMinWidth && width <= kDeviceMaxWidth && rows >= kDeviceMinHeight &&
           rows <= kDeviceMaxHeight && frameTime >= kDeviceMinFrameTime &&
           frameTime <= kDeviceMaxFrameTime;
}

// Every pixel format the device writes, in the order it lists them after the
// preferred one.
const DevicePixelFormat kAllFormats[] = {DevicePixelFormat::kRgb32, DevicePixelFormat::kRgb24,
                                         DevicePixelFormat::kYuy2, DevicePixelFormat::kI420,
                                         DevicePixelFormat::kNv12};
constexpr int kFormatCount = sizeof(kAllFormats) / sizeof(kAllFormats[0]);

// The size a YUV layout needs: even width, even height for 4:2:0, top row first.
bool FitsLayout(const GUID& subtype, LONG width, LONG height) {
    // RGB passes at odd sizes and with either height sign; the caps are InsideCaps' business.
    if (!IsYuvSubtype(subtype)) return true;
    if (height < 0 || width % 2 != 0) return false;
    // 1280x721 passes as YUY2 but not as I420 or NV12, whose chroma rows each cover two picture
    // rows.
    return !IsYuv420Subtype(subtype) || height % 2 == 0;
}

// The subtype and size lists stay empty here; the callers fill in what they offer.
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

GUID DeviceSubtypeOf(DevicePixelFormat format) {
    switch (format) {
        case DevicePixelFormat::kRgb32: return MEDIASUBTYPE_RGB32;
        case DevicePixelFormat::kRgb24: return MEDIASUBTYPE_RGB24;
        case DevicePixelFormat::kYuy2: return YuvSubtype(YuvFormat::Yuy2);
        case DevicePixelFormat::kI420: return YuvSubtype(YuvFormat::I420);
        case DevicePixelFormat::kNv12: return YuvSubtype(YuvFormat::Nv12);
    }
    // Reached when the value is none of the enumerators, as a cast integer can be.
    return MEDIASUBTYPE_RGB32;
}

bool DevicePixelFormatOf(const GUID& subtype, DevicePixelFormat* format) {
    // Searches through DeviceSubtypeOf, so the two directions cannot disagree. On false, *format
    // is untouched: CCaptureDevice::Settings ignores the result and so keeps the stored pixel
    // format.
    for (DevicePixelFormat f : kAllFormats) {
        if (IsEqualGUID(subtype, DeviceSubtypeOf(f))) {
            *format = f;
            return true;
        }
    }
    return false;
}

// With kNv12 preferred the result is NV12, RGB32, RGB24, YUY2, I420.
std::vector<GUID> DeviceSubtypes(DevicePixelFormat preferred) {
    std::vector<GUID> subtypes = {DeviceSubtypeOf(preferred)};
    for (DevicePixelFormat f : kAllFormats)
        if (f != preferred) subtypes.push_back(DeviceSubtypeOf(f));
    return subtypes;
}

VideoFormat DeviceFormatIn(const VideoFormat& format, const GUID& subtype) {
    VideoFormat f = format;
    f.subtype = subtype;
    DevicePixelFormat pixels;
    // An RGB target keeps size and row order. For YUV, 1367x-769 becomes 1366x768 in I420 but
    // 1366x769 in YUY2.
    if (IsYuvSubtype(subtype) && DevicePixelFormatOf(subtype, &pixels)) {
        if (f.height < 0 && f.height != LONG_MIN) f.height = -f.height;
        const SIZE delivered = DeliveredFrameSize(f.width, f.height, pixels);
        f.width = delivered.cx;
        f.height = delivered.cy;
    }
    // Computed after the size is settled. It is 0 when the size or the frame time lies outside the
    // caps.
    f.imageSize = static_cast<DWORD>(DeviceFrameBytes(f));
    return f;
}

// Heights compare with their sign, so 1080 and -1080 are different deliveries; imageSize is
// ignored.
bool SameDelivery(const VideoFormat& a, const VideoFormat& b) {
    return IsEqualGUID(a.subtype, b.subtype) && a.width == b.width && a.height == b.height &&
           a.frameTime == b.frameTime;
}

LONG DeviceFrameBytes(const VideoFormat& f) {
    // The caps come first, so the byte count is worked out for bounded sizes and narrowed to LONG
    // once FitsImageLimit has accepted it.
    if (!InsideCaps(f.width, f.height, f.frameTime)) return 0;
    if (!FitsLayout(f.subtype, f.width, f.height)) return 0;
    const LONGLONG bytes = f.FrameBytes();
    return FitsImageLimit(bytes) ? static_cast<LONG>(bytes) : 0;
}

// Flattens sizes times subtypes into two parallel arrays, one entry per offer. A current 1280x720
// gives three sizes and 15 offers; 1366x768 gives four and 20. A top-down 1920x-1080 differs from
// 1920x1080, so both are listed, the former in RGB alone: 17 offers.
DeviceMenu::DeviceMenu(const VideoFormat& current) : m_current(current), m_menu(DeviceRanges()) {
    SIZE sizes[4];
    int sizeCount = 0;
    sizes[sizeCount++] = {current.width, current.height};
    for (const SIZE& size : kCommonSizes) {
        if (size.cx != current.width || size.cy != current.height) sizes[sizeCount++] = size;
        if (sizeCount == 4) break;
    }
    // The current subtype first: the first type is the one delivered without SetFormat.
    GUID subtypes[kFormatCount];
    int subtypeCount = 0;
    subtypes[subtypeCount++] = current.subtype;
    for (DevicePixelFormat f : kAllFormats) {
        const GUID subtype = DeviceSubtypeOf(f);
        // The count test matters when the current subtype is not in kAllFormats: five others would
        // then follow it into an array of five, and the last is dropped.
        if (!IsEqualGUID(subtype, current.subtype) && subtypeCount < kFormatCount)
            subtypes[subtypeCount++] = subtype;
    }
    for (int i = 0; i < sizeCount; ++i) {
        for (int j = 0; j < subtypeCount; ++j) {
            if (!FitsLayout(subtypes[j], sizes[i].cx, sizes[i].cy)) continue;
            m_subtypes[m_count] = subtypes[j];
            m_sizes[m_count] = sizes[i];
            ++m_count;
        }
    }
    // Points into this object, so a menu taken from Get() must not outlive it. The array repeats
    // subtypes, one per offer, hence a count of 1 rather than m_count.
    m_menu.subtypes = m_subtypes;
    m_menu.subtypeCount = m_count > 0 ? 1 : 0;
}

HRESULT DeviceMenu::Build(int position, CMediaType* type) const {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    // This is a success code: callers must compare with S_OK, as SUCCEEDED would accept it with no
    // type built.
    if (position >= m_count) return VFW_S_NO_MORE_ITEMS;
    // One offer as a menu of one subtype and one size.
    FormatMenu one = m_menu;
    // The copy borrows single elements of the parallel arrays, which keeps each subtype with the
    // size it was checked against.
    one.subtypes = &m_subtypes[position];
    one.subtypeCount = 1;
    one.sizes = &m_sizes[position];
    one.sizeCount = 1;
    return BuildOfferedType(one, m_current, 0, type);
}

// The menu keeps the pointer, so *subtype must live as long as the menu is used.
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
    bool known = false;
    for (DevicePixelFormat pixelFormat : kAllFormats)
        known = known || IsEqualGUID(type->subtype, DeviceSubtypeOf(pixelFormat));
    if (!known) return VFW_E_TYPE_NOT_ACCEPTED;
    VideoFormat f;
    // Must precede VideoHeaderOf, whose result is dereferenced without a null test.
    if (FAILED(ReadVideoFormat(*type, &f))) return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* vih = VideoHeaderOf(*type);
    // The header has to agree with the subtype GUID: an I420 type with 16 bits is refused.
    if (vih->bmiHeader.biCompression != CompressionForSubtype(f.subtype) ||
        vih->bmiHeader.biBitCount != BitsForSubtype(f.subtype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Filled in before the range check, so the default has to lie inside the caps too.
    if (f.frameTime == 0) f.frameTime = defaultFrameTime;
    if (!InsideCaps(f.width, f.height, f.frameTime)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!FitsLayout(f.subtype, f.width, f.height)) return VFW_E_TYPE_NOT_ACCEPTED;
    f.imageSize = static_cast<DWORD>(DeviceFrameBytes(f));
    f.planes = 1;
    f.clrImportant = 0;
    *format = f;
    return S_OK;
}

HRESULT BuildDeviceMediaType(const VideoFormat& format, CMediaType* type) {
    if (!type) return E_POINTER;
    // Zero covers a size or frame time outside the caps, a size the layout cannot have and a frame
    // over the image limit.
    if (DeviceFrameBytes(format) == 0) return E_INVALIDARG;
    VideoFormat own = format;
    own.planes = 1;
    // The menu points at own.subtype, so own has to stay alive until the type is built.
    const FormatMenu menu = DeviceCapsMenu(&own.subtype);
    // Position 0 of a menu without sizes: the format's own size and subtype.
    return BuildOfferedType(menu, own, 0, type);
}
