// Scaling, conversion and the copy into the buffer's rows.
#include "mfsource/frame_composer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "grabber/region_fit.h"
#include "grabber/yuv_convert.h"
#include "mfsource/feed_decode.h"
#include "mfsource/waiting_picture.h"

namespace {
// Rows converted at a time into a buffer of another pitch: even, so NV12's
// chroma rows stay whole, and few enough to stay in cache at wide frames.
constexpr LONG kBandRows = 16;

YuvFormat YuvOf(CameraSubtype subtype) {
    return subtype == CameraSubtype::kNv12 ? YuvFormat::Nv12 : YuvFormat::Yuy2;
}

// Whether rows 0 .. rows - 1 of rowBytes each, pitch apart from scanline0, lie
// inside the buffer.
bool Holds(const LockedFrame& into, int64_t rowBytes, int64_t rows) {
    if (!into.scanline0 || !into.start || rows < 1) return false;
    const int64_t pitch = into.pitch;
    if ((pitch < 0 ? -pitch : pitch) < rowBytes) return false;
    const int64_t first = into.scanline0 - into.start;
    const int64_t last = first + pitch * (rows - 1);
    return std::min(first, last) >= 0 && std::max(first, last) + rowBytes <= into.bytes;
}

bool DescribesPixels(const FeedFrame& frame) {
    const uint32_t bytes = RingFrameBytes(frame.format);
    return bytes != 0 && frame.format.stride != 0 && frame.pixels.size() >= bytes;
}

// Copies rows of rowBytes from one plane to another.
void CopyRows(const BYTE* from, size_t fromPitch, BYTE* to, int64_t toPitch, size_t rowBytes,
              LONG rows) {
    for (LONG y = 0; y < rows; ++y) {
        std::memcpy(to + toPitch * y, from + fromPitch * size_t(y), rowBytes);
    }
}
}  // namespace

void FrameComposer::SetFormat(const CameraFormat& format) {
    if (SameCameraFormat(format, m_format)) return;
    m_format = format;
    m_waiting.clear();
    m_scaled.clear();
    m_scaledFromWidth = 0;
    m_scaledFromHeight = 0;
}

HRESULT FrameComposer::Compose(const FeedFrame& frame, const LockedFrame& into) {
    if (!DescribesPixels(frame)) return E_INVALIDARG;
    const RingFormat& from = frame.format;
    const LONG width = m_format.width;
    const LONG height = m_format.height;
    const bool sameSize = from.width == width && from.height == height;
    if (sameSize && from.subtype != kRingRgb32 && from.subtype != kRingRgb24) {
        const HRESULT hr = CopyYuv(frame, into);
        if (hr != S_FALSE) return hr;
    }
    const BYTE* bgrx = frame.pixels.data();
    LONG pitch = from.stride;
    if (from.subtype != kRingRgb32) {
        m_decoded.resize(size_t(from.width) * 4 * size_t(from.height));
        if (!DecodeToBgrx(from, frame.pixels.data(), frame.pixels.size(), m_decoded.data(),
                          size_t(from.width) * 4)) {
            return E_INVALIDARG;
        }
        bgrx = m_decoded.data();
        pitch = from.width * 4;
    }
    if (sameSize) return Write(bgrx, pitch, into);
    const size_t stride = size_t(width) * 4;
    if (from.width != m_scaledFromWidth || from.height != m_scaledFromHeight) {
        // The bars stay black for as long as frames keep this size.
        m_fitted = FitInFrame(from.width, from.height, width, height, RegionFit::Letterbox);
        if (!m_scaler.Prepare(from.width, from.height, m_fitted.right - m_fitted.left,
                              m_fitted.bottom - m_fitted.top)) {
            return E_INVALIDARG;
        }
        m_scaled.assign(stride * size_t(height), 0);
        m_scaledFromWidth = from.width;
        m_scaledFromHeight = from.height;
    }
    BYTE* placed = m_scaled.data() + size_t(m_fitted.top) * stride + size_t(m_fitted.left) * 4;
    if (!m_scaler.Scale(bgrx, pitch, placed, int64_t(stride))) return E_INVALIDARG;
    return Write(m_scaled.data(), LONG(stride), into);
}

HRESULT FrameComposer::CopyYuv(const FeedFrame& frame, const LockedFrame& into) {
    const RingFormat& from = frame.format;
    const LONG width = m_format.width;
    const LONG height = m_format.height;
    const BYTE* pixels = frame.pixels.data();
    const size_t stride = size_t(from.stride);
    if (m_format.subtype == CameraSubtype::kYuy2 && from.subtype == kRingYuy2) {
        if (into.pitch <= 0 || !Holds(into, int64_t(width) * 2, height)) return E_INVALIDARG;
        CopyRows(pixels, stride, into.scanline0, into.pitch, size_t(width) * 2, height);
        return S_OK;
    }
    if (m_format.subtype != CameraSubtype::kNv12 ||
        (from.subtype != kRingNv12 && from.subtype != kRingI420)) {
        return S_FALSE;
    }
    if (into.pitch <= 0 || !Holds(into, width, int64_t(height) * 3 / 2)) return E_INVALIDARG;
    CopyRows(pixels, stride, into.scanline0, into.pitch, size_t(width), height);
    const BYTE* chroma = pixels + stride * size_t(height);
    BYTE* chromaOut = into.scanline0 + int64_t(into.pitch) * height;
    if (from.subtype == kRingNv12) {
        CopyRows(chroma, stride, chromaOut, into.pitch, size_t(width), height / 2);
        return S_OK;
    }
    // I420's two chroma planes interleaved into NV12's one.
    const size_t half = stride / 2;
    const BYTE* v = chroma + half * size_t(height / 2);
    for (LONG y = 0; y < height / 2; ++y) {
        const BYTE* uRow = chroma + half * size_t(y);
        const BYTE* vRow = v + half * size_t(y);
        BYTE* out = chromaOut + int64_t(into.pitch) * y;
        for (LONG x = 0; x < width / 2; ++x) {
            out[2 * x] = uRow[x];
            out[2 * x + 1] = vRow[x];
        }
    }
    return S_OK;
}

HRESULT FrameComposer::ComposeWaiting(const LockedFrame& into) {
    if (m_waiting.empty()) {
        const HRESULT hr = DrawWaitingPicture(m_format.width, m_format.height, &m_waiting);
        if (FAILED(hr)) {
            m_waiting.clear();
            return hr;
        }
    }
    return Write(m_waiting.data(), m_format.width * 4, into);
}

HRESULT FrameComposer::Write(const BYTE* bgrx, LONG sourcePitch, const LockedFrame& into) {
    const LONG width = m_format.width;
    const LONG height = m_format.height;
    if (m_format.subtype == CameraSubtype::kRgb32) {
        const size_t rowBytes = size_t(width) * 4;
        if (!Holds(into, int64_t(rowBytes), height)) return E_INVALIDARG;
        for (LONG y = 0; y < height; ++y) {
            std::memcpy(into.scanline0 + int64_t(into.pitch) * y, bgrx + size_t(sourcePitch) * y,
                        rowBytes);
        }
        return S_OK;
    }
    const YuvFormat format = YuvOf(m_format.subtype);
    const LONG packed = CameraDefaultStride(m_format);
    const int64_t rows = format == YuvFormat::Nv12 ? int64_t(height) * 3 / 2 : height;
    if (into.pitch <= 0 || !Holds(into, packed, rows)) return E_INVALIDARG;
    const BgrxRows source = {bgrx,
                             size_t(sourcePitch) * size_t(height - 1) + size_t(width) * 4,
                             size_t(sourcePitch),
                             width,
                             height,
                             false};
    if (into.pitch != packed) return WriteYuvInBands(source, into);
    const YuvImage image = {into.scanline0, size_t(packed) * size_t(rows), format, width, height};
    return ConvertBgrxFrameToYuv(source, image);
}

HRESULT FrameComposer::WriteYuvInBands(const BgrxRows& source, const LockedFrame& into) {
    const YuvFormat format = YuvOf(m_format.subtype);
    const LONG width = m_format.width;
    const LONG height = m_format.height;
    const size_t packed = size_t(CameraDefaultStride(m_format));
    const bool nv12 = format == YuvFormat::Nv12;
    m_band.resize(packed * kBandRows * (nv12 ? 3 : 2) / 2);
    BYTE* chroma = into.scanline0 + int64_t(into.pitch) * height;
    for (LONG top = 0; top < height; top += kBandRows) {
        const LONG rows = std::min(kBandRows, height - top);
        const BgrxRows band = {source.bits + source.stride * size_t(top),
                               source.stride * size_t(rows - 1) + size_t(width) * 4,
                               source.stride,
                               width,
                               rows,
                               false};
        const YuvImage image = {m_band.data(), m_band.size(), format, width, rows};
        const HRESULT hr = ConvertBgrxFrameToYuv(band, image);
        if (FAILED(hr)) return hr;
        for (LONG y = 0; y < rows; ++y) {
            std::memcpy(into.scanline0 + int64_t(into.pitch) * (top + y),
                        m_band.data() + packed * size_t(y), packed);
        }
        if (!nv12) continue;
        const BYTE* bandChroma = m_band.data() + packed * size_t(rows);
        for (LONG y = 0; y < rows / 2; ++y) {
            std::memcpy(chroma + int64_t(into.pitch) * (top / 2 + y),
                        bandChroma + packed * size_t(y), packed);
        }
    }
    return S_OK;
}
