// A published frame in any of the ring's layouts turned into 32-bit B, G, R, X
// rows (X zero), the form the scaler and the YUV encoders read: RGB24 widened,
// YUY2, NV12 and I420 decoded as BT.601 in the 16..235 range (the inverse of the
// grabber's conversion). Pure; never reads past the frame's bytes.
#pragma once

#include <windows.h>

#include <cstddef>

#include "ring/ring_layout.h"

// out: width x height pixels, rows outPitch (>= 4 x width) bytes apart. False,
// with nothing written, for a format the ring cannot carry or bytes short of its
// frame.
bool DecodeToBgrx(const RingFormat& format, const BYTE* pixels, size_t bytes, BYTE* out,
                  size_t outPitch);
