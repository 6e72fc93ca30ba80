// The memory device context and 32-bit top-down DIB section the device-context
// read-back copies a frame into, kept from frame to frame so that a grab allocates
// nothing. Rebuilt only when the frame size changes; released with its owner.
#pragma once

#include <windows.h>

#include "common/unique_resource.h"

class ReadBackDib {
public:
    ReadBackDib() = default;
    ~ReadBackDib() { Reset(); }
    ReadBackDib(const ReadBackDib&) = delete;
    ReadBackDib& operator=(const ReadBackDib&) = delete;

    // Makes the DIB width x height (both > 0), reusing the current one when it has
    // that size. False, with nothing held, when GDI cannot make it.
    bool Prepare(LONG width, LONG height);
    void Reset();

    // Valid after a successful Prepare: the DC with the DIB selected into it, and
    // the DIB's pixels, top row first, rows 4 x width bytes apart.
    HDC Dc() const { return m_dc.get(); }
    const BYTE* Bits() const { return m_bits; }
    LONG Width() const { return m_width; }
    LONG Height() const { return m_height; }

private:
    UniqueDC m_dc;
    UniqueBitmap m_bitmap;
    // The DC's own bitmap, put back before ours is deleted; a member rather than a
    // ScopedSelectObject because the selection outlives Prepare.
    HGDIOBJ m_previous = nullptr;
    BYTE* m_bits = nullptr;  // owned by m_bitmap
    LONG m_width = 0;
    LONG m_height = 0;
};
