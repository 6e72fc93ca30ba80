// Row decoders of the ring's layouts.
#include "mfsource/feed_decode.h"

#include <algorithm>
#include <cstring>

namespace {
BYTE Clip(int value) {
    return static_cast<BYTE>(std::clamp(value, 0, 255));
}

// BT.601, 16..235 luma and 16..240 chroma, in 8-bit fixed point.
void PutPixel(BYTE* out, int y, int u, int v) {
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128;
    const int e = v - 128;
    out[0] = Clip((c + 516 * d) >> 8);
    out[1] = Clip((c - 100 * d - 208 * e) >> 8);
    out[2] = Clip((c + 409 * e) >> 8);
    out[3] = 0;
}

void DecodeRgb24(const RingFormat& f, const BYTE* pixels, BYTE* out, size_t outPitch) {
    for (int32_t row = 0; row < f.height; ++row) {
        const BYTE* in = pixels + size_t(f.stride) * row;
        BYTE* to = out + outPitch * row;
        for (int32_t x = 0; x < f.width; ++x, in += 3, to += 4) {
            to[0] = in[0];
            to[1] = in[1];
            to[2] = in[2];
            to[3] = 0;
        }
    }
}

void DecodeYuy2(const RingFormat& f, const BYTE* pixels, BYTE* out, size_t outPitch) {
    for (int32_t row = 0; row < f.height; ++row) {
        const BYTE* in = pixels + size_t(f.stride) * row;
        BYTE* to = out + outPitch * row;
        for (int32_t x = 0; x < f.width; x += 2, in += 4, to += 8) {
            PutPixel(to, in[0], in[1], in[3]);
            PutPixel(to + 4, in[2], in[1], in[3]);
        }
    }
}

// NV12 (one interleaved chroma plane) and I420 (U, then V, at half the stride).
void DecodePlanar(const RingFormat& f, const BYTE* pixels, BYTE* out, size_t outPitch) {
    const size_t stride = size_t(f.stride);
    const BYTE* chroma = pixels + stride * size_t(f.height);
    const bool nv12 = f.subtype == kRingNv12;
    const size_t chromaStride = nv12 ? stride : stride / 2;
    const BYTE* vPlane = chroma + chromaStride * size_t(f.height / 2);
    for (int32_t row = 0; row < f.height; ++row) {
        const BYTE* luma = pixels + stride * row;
        const BYTE* uv = chroma + chromaStride * size_t(row / 2);
        const BYTE* v = vPlane + chromaStride * size_t(row / 2);
        BYTE* to = out + outPitch * row;
        for (int32_t x = 0; x < f.width; ++x, to += 4) {
            const int pair = x / 2;
            const int u = nv12 ? uv[pair * 2] : uv[pair];
            const int vv = nv12 ? uv[pair * 2 + 1] : v[pair];
            PutPixel(to, luma[x], u, vv);
        }
    }
}
}  // namespace

bool DecodeToBgrx(const RingFormat& format, const BYTE* pixels, size_t bytes, BYTE* out,
                  size_t outPitch) {
    const uint32_t frameBytes = RingFrameBytes(format);
    if (frameBytes == 0 || !pixels || !out || bytes < frameBytes || format.stride == 0 ||
        outPitch < size_t(format.width) * 4) {
        return false;
    }
    switch (format.subtype) {
        case kRingRgb32:
            for (int32_t row = 0; row < format.height; ++row) {
                std::memcpy(out + outPitch * row, pixels + size_t(format.stride) * row,
                            size_t(format.width) * 4);
            }
            return true;
        case kRingRgb24: DecodeRgb24(format, pixels, out, outPitch); return true;
        case kRingYuy2: DecodeYuy2(format, pixels, out, outPitch); return true;
        case kRingNv12:
        case kRingI420: DecodePlanar(format, pixels, out, outPitch); return true;
    }
    return false;
}
