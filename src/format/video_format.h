// Checked arithmetic and checked access for VIDEOINFOHEADER format blocks. Never
// reads a block past its cbFormat and never sizes anything from a wrapped number.
#pragma once

#include <windows.h>
#include <dshow.h>

// The size of the block the pin builds: a VIDEOINFO (header, masks, palette).
constexpr ULONG kVideoInfoSize = sizeof(VIDEOINFO);
static_assert(kVideoInfoSize == 1128, "VIDEOINFO is 1128 bytes on every target");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");

// Largest image the pin can produce: buffer sizes travel as signed 32-bit values
// (ALLOCATOR_PROPERTIES::cbBuffer, IMediaSample::GetSize).
constexpr LONGLONG kMaxImageBytes = 0x7FFFFFFF;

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
inline bool FitsImageLimit(LONGLONG bytes) { return bytes >= 0 && bytes <= kMaxImageBytes; }

// Bits per pixel of the layout the grab writes for a subtype.
WORD BitsForSubtype(const GUID& subtype);

// Frame period in milliseconds from a frame time: truncating 64-bit division,
// low 32 bits kept.
LONG PeriodFromFrameTime(REFERENCE_TIME frameTime);
