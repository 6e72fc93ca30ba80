// Where a desktop region lands in a frame of fixed size: stretched over the
// whole frame or letterboxed to keep its aspect, the part off the desktop cut
// away (that part of the frame stays black). Pure geometry.
#pragma once

#include <windows.h>

enum class RegionFit { Stretch, Letterbox };

struct FramePlan {
    bool black;   // nothing of the region is on the desktop, or the frame is empty
    RECT source;  // desktop rectangle to read: the region clipped to the desktop
    RECT placed;  // where it goes in the frame, within (0, 0, width, height)
};

// The rectangle of the frame a region of regionWidth x regionHeight fills:
// the whole frame, or the largest centred one of the region's aspect (at
// least one pixel each way).
RECT FitInFrame(LONG regionWidth, LONG regionHeight, LONG frameWidth, LONG frameHeight,
                RegionFit fit);

// A region that is empty or inverted, or a frame without pixels, gives black.
FramePlan PlanFrame(const RECT& region, const RECT& desktop, LONG frameWidth, LONG frameHeight,
                    RegionFit fit);

// rect grown outwards to multiples of xStep and yStep (the chroma pairs of the
// YUV layouts), kept within a frame whose sides are such multiples.
RECT AlignOutwards(const RECT& rect, LONG xStep, LONG yStep, LONG frameWidth, LONG frameHeight);
