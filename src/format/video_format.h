// The negotiated video format as a plain value, and the pure functions a video
// pin negotiates with: reading and checking proposed types, the offered types,
// buffer sizes and stream capabilities. Never reads a format block past its
// cbFormat, never sizes anything from a wrapped number, and knows no pin.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "baseclasses/media_type.h"

// The size of the block the pin builds: a VIDEOINFO (header, masks, palette).
constexpr ULONG kVideoInfoSize = sizeof(VIDEOINFO);
static_assert(kVideoInfoSize == 1128, "VIDEOINFO is 1128 bytes on every target");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "the record crosses as 128 bytes");

// Largest image the pin can produce: buffer sizes travel as signed 32-bit values
// (ALLOCATOR_PROPERTIES::cbBuffer, IMediaSample::GetSize).
constexpr LONGLONG kMaxImageBytes = 0x7FFFFFFF;

constexpr REFERENCE_TIME kDefaultFrameTime = 400000;  // 40 ms, 25 frames a second

// The type's VIDEOINFOHEADER, or null when the block is missing or too short to
// hold one. The format type is not looked at.
const VIDEOINFOHEADER* VideoHeaderOf(const AM_MEDIA_TYPE& mt);
VIDEOINFOHEADER* MutableVideoHeaderOf(AM_MEDIA_TYPE& mt);

// Width and height of a rectangle, in signed 32-bit arithmetic that wraps
// instead of overflowing.
LONG RectWidth(const RECT& r);
LONG RectHeight(const RECT& r);

// Bytes of a bottom-up or top-down BI_RGB image: rows padded to 4 bytes, times
// the absolute height, in 64 bits. 0 for a width or height below 1; any size
// beyond kMaxImageBytes comes back as kMaxImageBytes + 1.
LONGLONG ImageBytes(LONGLONG bitCount, LONG width, LONG height);
inline bool FitsImageLimit(LONGLONG bytes) {
    return bytes >= 0 && bytes <= kMaxImageBytes;
}

// Bits per pixel of the layout the grab writes for a subtype: 24 for RGB24, 16
// for YUY2, 12 for I420 and NV12, 32 for the rest.
WORD BitsForSubtype(const GUID& subtype);
// The header's biCompression for a subtype: the FourCC of a YUV layout, else BI_RGB.
DWORD CompressionForSubtype(const GUID& subtype);
// YUY2, I420 or NV12: sizes the grab can write are even in width (and, for the two
// 4:2:0 layouts, in height), and rows run top row first for either sign of biHeight.
bool IsYuvSubtype(const GUID& subtype);
// Whether the subtype's layout needs an even height (I420, NV12).
bool IsYuv420Subtype(const GUID& subtype);
// Bytes of one frame in the subtype's layout: ImageBytes for RGB; for a YUV layout
// the planes' bytes, and 0 for a size it cannot have (odd, or a negative height).
LONGLONG SubtypeImageBytes(const GUID& subtype, LONG width, LONG height);

// Frame period in milliseconds from a frame time: truncating 64-bit division,
// low 32 bits kept. What the log lines report.
LONG PeriodFromFrameTime(REFERENCE_TIME frameTime);

// What a video pin has agreed on, read from (or written into) a VIDEOINFOHEADER.
struct VideoFormat {
    GUID subtype = MEDIASUBTYPE_RGB24;
    LONG width = 0;
    LONG height = 0;  // negative: top row first
    REFERENCE_TIME frameTime = kDefaultFrameTime;
    DWORD imageSize = 0;  // biSizeImage as the type states it
    // Header fields that the offered types carry over unchanged.
    WORD planes = 0;
    DWORD clrImportant = 0;

    bool BottomUp() const { return height >= 0; }
    // The bytes of one frame in the subtype's layout (see SubtypeImageBytes).
    LONGLONG FrameBytes() const { return SubtypeImageBytes(subtype, width, height); }
};

// What a pin can produce: the subtypes in the order it offers them, the sizes it
// offers (none: only the current size, any size accepted through SetFormat), and
// the ranges its capability record states.
struct FormatMenu {
    const GUID* subtypes;
    int subtypeCount;
    const SIZE* sizes;
    int sizeCount;
    SIZE minOutputSize, maxOutputSize;
    SIZE minCroppingSize, maxCroppingSize;
    REFERENCE_TIME minFrameTime, maxFrameTime;
    ULONG videoStandard;
};

// The format of a type whose block holds a VIDEOINFOHEADER (format type not
// looked at); E_UNEXPECTED without one.
HRESULT ReadVideoFormat(const AM_MEDIA_TYPE& mt, VideoFormat* out);

// A type the pin may store as its own (SetMediaType, SetFormat): FORMAT_VideoInfo
// with a header block. E_POINTER, or E_UNEXPECTED for anything else.
HRESULT ParseStoredType(const AM_MEDIA_TYPE* mt, VideoFormat* out);

// Whether a pin whose current format is *current (null: it has none) accepts a
// proposed connection type: video, fixed-size samples, a subtype of the menu, a
// header block, a size the image arithmetic and a buffer can hold, a frame time
// the menu paces, and the current size. S_OK, E_POINTER or E_INVALIDARG.
HRESULT CheckProposedType(const FormatMenu& menu, const VideoFormat* current,
                          const AM_MEDIA_TYPE* proposed);

// Whether the menu paces a frame time: minFrameTime to maxFrameTime, inclusive.
bool PacesFrameTime(const FormatMenu& menu, REFERENCE_TIME frameTime);
// Whether the menu lists the subtype: a pin writes no other layout.
bool OffersSubtype(const FormatMenu& menu, const GUID& subtype);

// How many types the menu offers for any current format.
int OfferCount(const FormatMenu& menu);

// The type offered at a position: the menu's sizes (or the current size) times
// its subtypes, subtypes varying fastest, each with a zeroed VIDEOINFO block.
// With currentFirst, the current subtype (when the menu has it) comes before the
// others, which keep their order: what a host imposed is offered first.
// E_INVALIDARG below 0, VFW_S_NO_MORE_ITEMS past the end, E_UNEXPECTED for a size
// no buffer holds, E_OUTOFMEMORY. `out` may be the type `current` was read from.
HRESULT BuildOfferedType(const FormatMenu& menu, const VideoFormat& current, int position,
                         CMediaType* out, bool currentFirst = false);

// Writes a rectangle's size into a type's header: both rectangles, the 24-bit
// header, the image and sample size (rows padded to 4 bytes, 0 when no buffer
// holds it), 40 ms. Leaves every other field. E_UNEXPECTED without a header.
HRESULT WriteVideoInfoFromRect(const RECT& rect, AM_MEDIA_TYPE* mt);

// Writes a host's output rectangle into a stored type: both rectangles as given,
// its size, and the image and sample size recomputed for the type's subtype (0
// when no buffer holds it). E_UNEXPECTED without a header.
HRESULT WriteOutputRect(const RECT& dest, AM_MEDIA_TYPE* mt);

// The type a pin starts with: RGB24 of the rectangle's size, 40 ms, fixed-size.
// E_OUTOFMEMORY when the block cannot be had.
HRESULT BuildInitialType(const RECT& rect, CMediaType* out);

// The bytes one buffer must hold for a stored format: a whole frame in its
// subtype's layout even when the type states less (0 from an imposed type),
// the stated size when larger. E_INVALIDARG when either exceeds a buffer.
HRESULT BufferBytesFor(const VideoFormat& format, LONG* bytes);

// A whole capability record: every field written, from the menu's ranges and the
// current format's bit rates.
void FillStreamCaps(const FormatMenu& menu, const VideoFormat& current, const GUID& formatType,
                    VIDEO_STREAM_CONFIG_CAPS* caps);
