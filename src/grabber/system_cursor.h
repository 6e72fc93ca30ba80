// The system's own cursor at the size the system draws it for a DPI: the
// cursor shown (the standard arrow while none is), loaded anew from
// its resource at that size where it has one, so its edges stay sharp, and
// drawn as DrawIconEx draws it. Kept until the cursor or the size changes.
#pragma once

#include <windows.h>

#include "grabber/overlay_images.h"
#include "grabber/readback_dib.h"

// The side the system gives its cursor at dpi (GetSystemMetricsForDpi where
// the system has it, else the 96-DPI metric scaled).
LONG SystemCursorSize(UINT dpi);

class SystemCursor {
public:
    SystemCursor() = default;
    ~SystemCursor() { Reset(); }
    SystemCursor(const SystemCursor&) = delete;
    SystemCursor& operator=(const SystemCursor&) = delete;

    // The image of the cursor shown (null: none, the arrow is drawn), for a
    // pointer on a monitor of this DPI; false when none can be had.
    bool Prepare(HCURSOR shown, UINT dpi);
    LONG Size() const { return m_size; }  // its side, in desktop pixels
    POINT HotSpot() const { return m_hotSpot; }

    // The prepared image w x h with its top-left at (x, y) of frame, over what
    // the frame holds there; only its part inside the frame is written.
    bool DrawInto(const FrameImage& frame, LONG x, LONG y, LONG w, LONG h);
    // The same on a DC (a DirectDraw surface's).
    bool DrawOn(HDC dc, LONG x, LONG y, LONG w, LONG h) const;

private:
    void Reset();

    HCURSOR m_from = nullptr;   // the cursor it was made from; the system's, not ours
    HCURSOR m_image = nullptr;  // owned
    LONG m_size = 0;
    POINT m_hotSpot = {};
    ReadBackDib m_scratch;  // the frame's pixels under it, while it is drawn
};
