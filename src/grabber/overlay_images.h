// The cursor and click-ring images of the screen-DC route and their keyed
// copies into a 32-bit frame: the same pictures the DirectDraw overlay blits,
// drawn with GDI and copied on the CPU. A copy whose destination leaves the
// frame draws nothing, as a DirectDraw blit without a clipper refuses it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "grabber/cursor_overlay.h"

// A 32-bit B, G, R, X image in memory, top row first.
struct FrameImage {
    BYTE* bits;
    int64_t pitch;
    LONG width;
    LONG height;
};

// The pixel value that is transparent in an overlay image: pure blue.
constexpr uint32_t kOverlayKey = 0x000000FF;

class OverlayImages {
public:
    // Draws the six icons of module (slot order of kIconResource) over the key
    // colour. An icon that cannot be loaded leaves its slot all key. False, with
    // nothing loaded, when GDI cannot give a DIB to draw into.
    bool Load(HMODULE module);
    bool Loaded() const { return m_loaded; }
    // kIconSize x kIconSize pixels of slot (0 the cursor, 1-5 the rings).
    const uint32_t* Pixels(int slot) const { return m_pixels[slot].data(); }

private:
    std::vector<uint32_t> m_pixels[6];
    bool m_loaded = false;
};

// Copies source of image to (x, y) of frame, skipping key pixels. Nothing when
// the destination is not wholly inside the frame or source not inside the
// image.
bool CopyKeyed(const uint32_t* image, const RECT& source, const FrameImage& frame, LONG x, LONG y);
// Stretches source of image into dest of frame by whole-pixel sampling,
// skipping key pixels, with the same refusals.
bool StretchKeyed(const uint32_t* image, const RECT& source, const RECT& dest,
                  const FrameImage& frame);

// Click ring `step` (1 to 5) drawn at a scale rather than stretched: the
// width x height of the ring icons (scripts/make_icons.py draws them the same
// way at scale 1) times scaleX and scaleY, a line round(the smaller scale)
// pixels wide, centred on (centreX, centreY) of the frame.
struct ScaledRing {
    RECT box;                   // in frame pixels
    std::vector<uint8_t> mask;  // box-sized, row by row: 1 where the ring is
};
ScaledRing MakeScaledRing(int step, double scaleX, double scaleY, double centreX, double centreY);
// The ring's pixels in kRingColour; only those inside the frame are written.
void DrawRing(const ScaledRing& ring, const FrameImage& frame);
constexpr uint32_t kRingColour = 0x00FF0000;
