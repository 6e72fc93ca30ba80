/*
 * Turns recording options into an uncompressed DirectShow video type; BuildVideoType takes the
 * frame size from FrameBytes and stores it in both the format block and the media type.
 */
#include "video_type.h"

#include <dvdmedia.h>

ULONGLONG FrameBytes(LONG width, LONG height, WORD bitCount) {
    const ULONGLONG w =
        width < 0 ? 0ull - static_cast<ULONGLONG>(width) : static_cast<ULONGLONG>(width);
    const ULONGLONG h =
        height < 0 ? 0ull - static_cast<ULONGLONG>(height) : static_cast<ULONGLONG>(height);
    // Rounds each row up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, so 3 words or 12
    // bytes.
    return (w * bitCount + 31) / 32 * 4 * h;
}

HRESULT BuildVideoType(const RecordOptions& options, AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    *type = AM_MEDIA_TYPE();
    const LONG w = options.outWidth;
    const LONG h = options.outHeight;
    if (w < 1 || h < 1 || w > kMaxWidth || h > kMaxHeight) return E_INVALIDARG;
    // Written as a negated range so that a NaN rate is refused too.
    if (!(options.fps >= kMinFps && options.fps <= kMaxFps)) return E_INVALIDARG;
    const bool rgb32 = options.format == PixelFormat::Rgb32;
    const WORD bits = rgb32 ? 32 : 24;
    const ULONGLONG bytes = FrameBytes(w, h, bits);
    if (bytes > 0xFFFFFFFFull) return E_INVALIDARG;

    // Allocated after the last range check, so a failed call leaves the type empty, with nothing
    // to free.
    auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    ZeroMemory(vih, sizeof(*vih));
    vih->rcSource = {0, 0, w, h};
    vih->rcTarget = {0, 0, w, h};
    vih->AvgTimePerFrame = FrameTimeOf(options.fps);
    const double bitRate = static_cast<double>(bytes) * 8.0 * options.fps;
    // 1920 by 1080 RGB32 at 100 fps is 6,635,520,000 bits a second, more than a DWORD holds, so it
    // is capped.
    vih->dwBitRate = bitRate > 4294967295.0 ? 0xFFFFFFFFu : static_cast<DWORD>(bitRate);
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = w;
    bmi.biHeight = rgb32 ? -h : h;
    bmi.biPlanes = 1;
    bmi.biBitCount = bits;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = static_cast<DWORD>(bytes);

    type->majortype = MEDIATYPE_Video;
    type->subtype = rgb32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = static_cast<ULONG>(bytes);
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = sizeof(VIDEOINFOHEADER);
    type->pbFormat = reinterpret_cast<BYTE*>(vih);
    return S_OK;
}
