// The camera's formats as Media Foundation media types, and back: a type a client
// proposes is read attribute by attribute and accepted only when it names a
// format of the menu.
#pragma once

#include <vector>

#include "mfsource/camera_format.h"
#include "mfsource/mf_platform.h"

// Video of the format's subtype, size and rate; progressive, square pixels, every
// sample a key frame of fixed size, rows top first; the YUV subtypes BT.601 in
// the 16..235 range, as the conversion writes them.
HRESULT BuildCameraMediaType(const MfPlatform& platform, const CameraFormat& format,
                             IMFMediaType** type);

// The menu's format that type names: E_POINTER for a null type,
// MF_E_INVALIDMEDIATYPE for anything but video of a menu entry's subtype, size and
// rate.
HRESULT MatchCameraMediaType(IMFMediaType* type, const std::vector<CameraFormat>& menu,
                             CameraFormat* format);
