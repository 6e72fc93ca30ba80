// Whole frames in the YUV sample layouts, on top of the band conversion: the
// subtypes that name them, black, and the conversion of any image the RGB layouts
// read. YUV samples always run top row first, whatever the sign of biHeight, so
// no row order is taken here.
#pragma once

#include <windows.h>

#include <vector>

#include "grabber/frame_layout.h"
#include "grabber/yuv_convert.h"

// A layout's media subtype: its FourCC in the common subtype pattern (the SDK
// headers name YUY2 and NV12, not I420).
GUID YuvSubtype(YuvFormat format);
// False, with *format untouched, for a subtype that is not one of the three.
bool YuvFormatOfSubtype(const GUID& subtype, YuvFormat* format);

// Black (luma 16, chroma 128) over the image of a width x height frame, zero over
// the rest of the buffer; all zero when the format cannot have that size or the
// buffer cannot hold the image.
void FillYuvBlack(YuvFormat format, LONG width, LONG height, BYTE* buffer, LONG size);

// Zeroes what follows the image in the buffer.
void ZeroAfterYuvImage(const YuvLayout& layout, BYTE* buffer, LONG size);

// WriteFrame for the YUV layouts: image into a width x height frame, frame pixels
// the image does not cover black, the bytes after the image zero. A 32-bit image
// of the frame's size is converted in place; any other readable image goes
// through a 32-bit band in *scratch first. An unreadable image gives black. False,
// with nothing written, when the format cannot have the size or the buffer is
// smaller than the image.
bool WriteYuvFrame(const SourceImage& image, YuvFormat format, LONG width, LONG height,
                   BYTE* buffer, LONG size, std::vector<BYTE>* scratch);

// Copies the whole image part into frame with its top-left pixel at left, top;
// every frame pixel outside it black and the bytes after the frame's image zero.
// left and the part's width must be even (chroma pairs), for I420 and NV12 top
// and the height too. False, with nothing written, when the formats differ, a
// size or offset is not one the layout can have, the part does not fit in the
// frame or a buffer is smaller than its image.
bool PlaceYuvImage(const YuvImage& part, LONG left, LONG top, const YuvImage& frame);
