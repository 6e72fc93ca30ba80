// One camera frame out of a feed's frame (or the waiting picture): a frame of the
// negotiated size and layout copied plane by plane (I420 into NV12 too), anything
// else decoded into 32-bit rows, scaled into the negotiated size with its aspect
// kept (black bars where it does not fill the frame), converted into the
// negotiated subtype and written into a locked media buffer at the buffer's pitch. Never reads
// outside the frame it is given nor writes outside the buffer's bytes.
#pragma once

#include <windows.h>

#include <vector>

#include "grabber/frame_scaler.h"
#include "grabber/yuv_convert.h"
#include "mfsource/camera_format.h"
#include "mfsource/frame_feed.h"

// A locked buffer as IMF2DBuffer2::Lock2DSize hands it out: the top row at
// scanline0, rows pitch bytes apart (negative for a bottom-up buffer), inside
// bytes bytes from start. NV12's chroma plane follows its luma rows at the same
// pitch.
struct LockedFrame {
    BYTE* scanline0;
    LONG pitch;
    BYTE* start;
    DWORD bytes;
};

class FrameComposer {
public:
    // The negotiated format; the cached pictures of another go.
    void SetFormat(const CameraFormat& format);
    const CameraFormat& Format() const { return m_format; }

    // E_INVALIDARG for a frame whose sizes do not describe its pixels, or for a
    // buffer that cannot hold the format (a YUV buffer must run top-down);
    // nothing is written then.
    HRESULT Compose(const FeedFrame& frame, const LockedFrame& into);
    // The waiting picture at the format's size, drawn on first use.
    HRESULT ComposeWaiting(const LockedFrame& into);

private:
    // B, G, R, X rows of the format's size, top first, sourcePitch bytes apart.
    HRESULT Write(const BYTE* bgrx, LONG sourcePitch, const LockedFrame& into);
    HRESULT WriteYuvInBands(const BgrxRows& source, const LockedFrame& into);
    // A YUV frame of the format's size into a buffer of the same (or, for I420,
    // NV12's) layout; S_FALSE when the layouts do not allow a copy.
    HRESULT CopyYuv(const FeedFrame& frame, const LockedFrame& into);

    CameraFormat m_format;
    FrameScaler m_scaler;
    std::vector<BYTE> m_decoded;  // a frame of another layout as 32-bit rows
    std::vector<BYTE> m_scaled;   // a feed frame of another size, fitted into the format's
    LONG m_scaledFromWidth = 0;   // the feed size m_scaled and m_fitted were laid out for
    LONG m_scaledFromHeight = 0;
    RECT m_fitted = {};           // where that frame lands in the format's
    std::vector<BYTE> m_waiting;  // the waiting picture, empty until drawn
    std::vector<BYTE> m_band;     // YUV rows for a buffer whose pitch is not the packed one
};
