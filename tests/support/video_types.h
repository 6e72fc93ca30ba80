// Builders for the media types that tests hand to a pin, and a shorthand for the
// host's IQVStatus call.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "QVScreenCapture.h"
#include "baseclasses/media_type.h"

struct VideoTypeDesc {
    GUID subtype = MEDIASUBTYPE_RGB24;
    LONG width = 640;
    LONG height = 480;
    WORD bitCount = 24;
    REFERENCE_TIME frameTime = 400000;
    ULONG formatSize = sizeof(VIDEOINFO);  // 0: no block
    GUID formatType = FORMAT_VideoInfo;
    GUID majorType = MEDIATYPE_Video;
    BOOL fixedSize = TRUE;
    DWORD imageSize = ~0u;  // ~0: rows padded to 4 bytes
    DWORD compression = BI_RGB;
};

// A video type with a zeroed block whose VIDEOINFOHEADER part (as far as the
// block reaches) carries the desc's values.
CMediaType MakeVideoType(const VideoTypeDesc& desc);

CaptureSettings MakeSettings(const RECT& source, const RECT& dest, LONG hold = 0);
// SetStatus with kind 2 through the pin's IQVStatus.
HRESULT ApplySettings(IUnknown* pin, const CaptureSettings& settings);
