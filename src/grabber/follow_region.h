// A region of fixed size that follows the pointer. It moves only when the
// pointer comes within the dead zone of one of its edges, and then just far
// enough to keep the pointer that far inside, so a pointer resting near an
// edge never makes it jump back and forth. Always within the desktop when it
// fits there. Pure geometry.
#pragma once

#include <windows.h>

struct FollowGeometry {
    LONG width;
    LONG height;
    LONG deadZone;  // pixels from each edge; clamped to below half the size
};

// The region for a pointer at `pointer`, moved from `previous`; with no
// previous region (first frame), the one centred on the pointer. Clamped to
// desktop; a region larger than the desktop keeps the desktop's top-left.
RECT FollowPointer(const FollowGeometry& geometry, const RECT* previous, POINT pointer,
                   const RECT& desktop);
