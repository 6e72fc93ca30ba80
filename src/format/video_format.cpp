// The negotiated video format and the pure negotiation functions over it.
#include "format/video_format.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "grabber/yuv_frame.h"

const VIDEOINFOHEADER* VideoHeaderOf(const AM_MEDIA_TYPE& mt) {
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

VIDEOINFOHEADER* MutableVideoHeaderOf(AM_MEDIA_TYPE& mt) {
    return const_cast<VIDEOINFOHEADER*>(VideoHeaderOf(mt));
}

LONG RectWidth(const RECT& r) {
    return static_cast<LONG>(static_cast<uint32_t>(r.right) - static_cast<uint32_t>(r.left));
}

LONG RectHeight(const RECT& r) {
    return static_cast<LONG>(static_cast<uint32_t>(r.bottom) - static_cast<uint32_t>(r.top));
}

LONGLONG ImageBytes(LONGLONG bitCount, LONG width, LONG height) {
    if (width < 1 || height == 0 || bitCount < 1) return 0;
    if (bitCount > 64) bitCount = 64;
    const LONGLONG stride = (bitCount * width + 31) / 32 * 4;
    const LONGLONG rows = height < 0 ? -static_cast<LONGLONG>(height) : height;
    // Saturate rather than form a product that could leave 64 bits.
    if (stride > kMaxImageBytes / rows) return kMaxImageBytes + 1;
    return stride * rows;
}

WORD BitsForSubtype(const GUID& subtype) {
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) return 24;
    YuvFormat yuv;
    return YuvFormatOfSubtype(subtype, &yuv) ? YuvBitCount(yuv) : 32;
}

DWORD CompressionForSubtype(const GUID& subtype) {
    YuvFormat yuv;
    return YuvFormatOfSubtype(subtype, &yuv) ? YuvFourCC(yuv) : BI_RGB;
}

bool IsYuvSubtype(const GUID& subtype) {
    YuvFormat yuv;
    return YuvFormatOfSubtype(subtype, &yuv);
}

bool IsYuv420Subtype(const GUID& subtype) {
    YuvFormat yuv;
    return YuvFormatOfSubtype(subtype, &yuv) && yuv != YuvFormat::Yuy2;
}

LONGLONG SubtypeImageBytes(const GUID& subtype, LONG width, LONG height) {
    YuvFormat yuv;
    if (!YuvFormatOfSubtype(subtype, &yuv))
        return ImageBytes(BitsForSubtype(subtype), width, height);
    DWORD bytes = 0;
    return SUCCEEDED(YuvImageSize(yuv, width, height, &bytes)) ? LONGLONG{bytes} : 0;
}

LONG PeriodFromFrameTime(REFERENCE_TIME frameTime) {
    return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(frameTime / 10000)));
}

HRESULT ReadVideoFormat(const AM_MEDIA_TYPE& mt, VideoFormat* out) {
    const VIDEOINFOHEADER* vih = VideoHeaderOf(mt);
    if (!vih) return E_UNEXPECTED;
    out->subtype = mt.subtype;
    out->width = vih->bmiHeader.biWidth;
    out->height = vih->bmiHeader.biHeight;
    out->frameTime = vih->AvgTimePerFrame;
    out->imageSize = vih->bmiHeader.biSizeImage;
    out->planes = vih->bmiHeader.biPlanes;
    out->clrImportant = vih->bmiHeader.biClrImportant;
    return S_OK;
}

HRESULT ParseStoredType(const AM_MEDIA_TYPE* mt, VideoFormat* out) {
    if (!mt) return E_POINTER;
    if (!IsEqualGUID(mt->formattype, FORMAT_VideoInfo)) return E_UNEXPECTED;
    return ReadVideoFormat(*mt, out);
}

namespace {
bool MenuHasSubtype(const FormatMenu& menu, const GUID& subtype) {
    for (int i = 0; i < menu.subtypeCount; ++i)
        if (IsEqualGUID(menu.subtypes[i], subtype)) return true;
    return false;
}
}  // namespace

HRESULT CheckProposedType(const FormatMenu& menu, const VideoFormat* current,
                          const AM_MEDIA_TYPE* proposed) {
    if (!proposed) return E_POINTER;
    if (!IsEqualGUID(proposed->majortype, MEDIATYPE_Video)) return E_INVALIDARG;
    if (!proposed->bFixedSizeSamples) return E_INVALIDARG;
    if (!MenuHasSubtype(menu, proposed->subtype)) return E_INVALIDARG;

    VideoFormat offered;
    if (FAILED(ReadVideoFormat(*proposed, &offered))) return E_INVALIDARG;
    if (offered.width < 1 || offered.height == 0) return E_INVALIDARG;
    // Neither the image this pin would write nor the size the type states may
    // exceed what a buffer can hold.
    if (!FitsImageLimit(offered.FrameBytes())) return E_INVALIDARG;
    if (offered.imageSize > static_cast<DWORD>(kMaxImageBytes)) return E_INVALIDARG;
    // A period outside the paced range would free-run or stamp backwards.
    if (!PacesFrameTime(menu, offered.frameTime)) return E_INVALIDARG;

    if (!current) return E_INVALIDARG;
    if (offered.width != current->width || offered.height != current->height) return E_INVALIDARG;
    return S_OK;
}

bool OffersSubtype(const FormatMenu& menu, const GUID& subtype) {
    return MenuHasSubtype(menu, subtype);
}

bool PacesFrameTime(const FormatMenu& menu, REFERENCE_TIME frameTime) {
    return frameTime >= menu.minFrameTime && frameTime <= menu.maxFrameTime;
}

int OfferCount(const FormatMenu& menu) {
    return menu.subtypeCount * (menu.sizeCount > 0 ? menu.sizeCount : 1);
}

namespace {
// The subtype at index i of the menu's order, or of that order with the current
// subtype moved to the front.
GUID SubtypeAt(const FormatMenu& menu, const GUID& current, bool currentFirst, int i) {
    int front = -1;
    for (int k = 0; currentFirst && k < menu.subtypeCount; ++k)
        if (IsEqualGUID(menu.subtypes[k], current)) front = k;
    if (front < 0) return menu.subtypes[i];
    if (i == 0) return menu.subtypes[front];
    return menu.subtypes[i <= front ? i - 1 : i];
}
}  // namespace

HRESULT BuildOfferedType(const FormatMenu& menu, const VideoFormat& current, int position,
                         CMediaType* out, bool currentFirst) {
    if (!out) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    if (position >= OfferCount(menu)) return VFW_S_NO_MORE_ITEMS;

    // Values first: out may be the type that current was read from.
    const VideoFormat from = current;
    const GUID subtype = SubtypeAt(menu, from.subtype, currentFirst, position % menu.subtypeCount);
    LONG width = from.width;
    LONG height = from.height;
    if (menu.sizeCount > 0) {
        const SIZE& size = menu.sizes[position / menu.subtypeCount];
        width = size.cx;
        height = size.cy;
    }
    const WORD bitCount = BitsForSubtype(subtype);
    const LONGLONG bytes = SubtypeImageBytes(subtype, width, height);
    // A size the pin cannot deliver is not offered at all.
    if (!FitsImageLimit(bytes)) return E_UNEXPECTED;
    if (bytes == 0 && IsYuvSubtype(subtype)) return E_UNEXPECTED;

    BYTE* block = out->AllocFormatBuffer(kVideoInfoSize);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, kVideoInfoSize);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biCompression = CompressionForSubtype(subtype);
    vih->bmiHeader.biBitCount = bitCount;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = from.planes;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
    vih->bmiHeader.biClrImportant = from.clrImportant;
    vih->AvgTimePerFrame = from.frameTime;
    vih->rcSource = {0, 0, width, height};
    vih->rcTarget = vih->rcSource;

    out->SetType(&MEDIATYPE_Video);
    out->SetFormatType(&FORMAT_VideoInfo);
    out->SetTemporalCompression(FALSE);
    out->SetSubtype(&subtype);
    out->SetSampleSize(static_cast<ULONG>(bytes));
    return S_OK;
}

HRESULT WriteVideoInfoFromRect(const RECT& rect, AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    VIDEOINFOHEADER* vih = MutableVideoHeaderOf(*mt);
    if (!vih) return E_UNEXPECTED;
    const LONG width = RectWidth(rect);
    const LONG height = RectHeight(rect);
    // Rows padded to 4 bytes, the layout the grab writes; a size that cannot be
    // a buffer is recorded as 0 rather than wrapped.
    const LONGLONG bytes = ImageBytes(24, width, height);
    const DWORD imageSize = FitsImageLimit(bytes) ? static_cast<DWORD>(bytes) : 0;
    mt->lSampleSize = imageSize;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = imageSize;
    vih->rcSource = rect;
    vih->rcTarget = rect;
    vih->AvgTimePerFrame = kDefaultFrameTime;
    return S_OK;
}

HRESULT WriteOutputRect(const RECT& dest, AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    VIDEOINFOHEADER* vih = MutableVideoHeaderOf(*mt);
    if (!vih) return E_UNEXPECTED;
    vih->rcSource = dest;
    vih->rcTarget = dest;
    vih->bmiHeader.biWidth = RectWidth(dest);
    vih->bmiHeader.biHeight = RectHeight(dest);
    const LONGLONG bytes =
        ImageBytes(BitsForSubtype(mt->subtype), vih->bmiHeader.biWidth, vih->bmiHeader.biHeight);
    const DWORD imageSize = FitsImageLimit(bytes) ? static_cast<DWORD>(bytes) : 0;
    vih->bmiHeader.biSizeImage = imageSize;
    mt->lSampleSize = imageSize;
    return S_OK;
}

HRESULT BuildInitialType(const RECT& rect, CMediaType* out) {
    BYTE* block = out->AllocFormatBuffer(kVideoInfoSize);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, kVideoInfoSize);
    out->SetType(&MEDIATYPE_Video);
    out->SetSubtype(&MEDIASUBTYPE_RGB24);
    out->SetFormatType(&FORMAT_VideoInfo);
    out->bFixedSizeSamples = TRUE;
    out->SetTemporalCompression(FALSE);
    return WriteVideoInfoFromRect(rect, out);
}

HRESULT BufferBytesFor(const VideoFormat& format, LONG* bytes) {
    if (!bytes) return E_POINTER;
    if (format.imageSize > static_cast<DWORD>(kMaxImageBytes)) return E_INVALIDARG;
    // A smaller stated size (0 from a type imposed through SetFormat, or 1 from a
    // connection type) would deliver cut frames that downstream reads as whole.
    const LONGLONG frameBytes = format.FrameBytes();
    if (!FitsImageLimit(frameBytes)) return E_INVALIDARG;
    const LONGLONG stated = format.imageSize;
    *bytes = static_cast<LONG>(frameBytes > stated ? frameBytes : stated);
    return S_OK;
}

namespace {
// Bits a second of frames of `frameBits` bits every `frameTime`, saturated to
// the record's signed 32-bit field.
LONG BitRate(LONGLONG frameBits, REFERENCE_TIME frameTime) {
    if (frameBits <= 0 || frameTime <= 0) return 0;
    // frameBits < 2^34, so the product stays far inside 64 bits.
    const LONGLONG rate = frameBits * 10000000 / frameTime;
    return rate > LONG_MAX ? LONG_MAX : static_cast<LONG>(rate);
}
}  // namespace

void FillStreamCaps(const FormatMenu& menu, const VideoFormat& current, const GUID& formatType,
                    VIDEO_STREAM_CONFIG_CAPS* caps) {
    std::memset(caps, 0, sizeof(*caps));
    caps->guid = formatType;
    caps->VideoStandard = menu.videoStandard;
    const LONG rows = current.height < 0 ? -current.height : current.height;
    caps->InputSize = {current.width > 0 ? current.width : 0, current.width > 0 ? rows : 0};
    caps->MinCroppingSize = menu.minCroppingSize;
    caps->MaxCroppingSize = menu.maxCroppingSize;
    caps->CropGranularityX = 1;
    caps->CropGranularityY = 1;
    caps->CropAlignX = 1;
    caps->CropAlignY = 1;
    caps->MinOutputSize = menu.minOutputSize;
    caps->MaxOutputSize = menu.maxOutputSize;
    // The YUV layouts subsample chroma in pairs of columns (and rows for 4:2:0).
    caps->OutputGranularityX = IsYuvSubtype(current.subtype) ? 2 : 1;
    caps->OutputGranularityY = IsYuv420Subtype(current.subtype) ? 2 : 1;
    // The blit scales by repeating and dropping pixels, not by filtering.
    caps->StretchTapsX = 1;
    caps->StretchTapsY = 1;
    caps->ShrinkTapsX = 1;
    caps->ShrinkTapsY = 1;
    caps->MinFrameInterval = menu.minFrameTime;
    caps->MaxFrameInterval = menu.maxFrameTime;
    const LONGLONG frameBytes = current.FrameBytes();
    const LONGLONG frameBits = FitsImageLimit(frameBytes) ? frameBytes * 8 : 0;
    caps->MinBitsPerSecond = BitRate(frameBits, menu.maxFrameTime);
    caps->MaxBitsPerSecond = BitRate(frameBits, menu.minFrameTime);
}
