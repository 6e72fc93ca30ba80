// The media type the recorder imposes on the capture pin and connects with.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "media_type.h"
#include "options.h"

// Bytes of one frame: rows padded to 4 bytes, as BITMAPINFOHEADER sizes them.
ULONGLONG FrameBytes(LONG width, LONG height, WORD bitCount);

// Fills *type (owned by the caller; free with FreeMediaTypeContents) with an uncompressed
// VIDEOINFOHEADER type of the options' format, size and rate. RGB32 frames arrive
// top row first, so that type carries a negative height; RGB24 frames bottom row
// first, with a positive height. E_INVALIDARG for a size or rate out of range.
HRESULT BuildVideoType(const RecordOptions& options, AM_MEDIA_TYPE* type);
