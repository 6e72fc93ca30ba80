// Checked arithmetic and checked access for VIDEOINFOHEADER format blocks.
#include "format/video_format.h"


#include <cstdint>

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
    return IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) ? 24 : 32;
}

LONG PeriodFromFrameTime(REFERENCE_TIME frameTime) {
    return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(frameTime / 10000)));
}
