// FollowPointer: the least move that puts the pointer outside the dead zone,
// then the clamp, in 64 bits.
#include "grabber/follow_region.h"

#include <algorithm>
#include <cstdint>

namespace {

// The start of a span of `size` that keeps `p` at least `margin` from both
// ends, moved as little as possible from `start`.
int64_t Follow(int64_t start, int64_t size, int64_t margin, int64_t p) {
    if (p < start + margin) return p - margin;
    if (p > start + size - 1 - margin) return p - (size - 1 - margin);
    return start;
}

// Keeps the span [start, start + size) within [low, high); a span longer than
// that starts at low.
int64_t Clamp(int64_t start, int64_t size, int64_t low, int64_t high) {
    if (start + size > high) start = high - size;
    if (start < low) start = low;
    return start;
}

}  // namespace

RECT FollowPointer(const FollowGeometry& geometry, const RECT* previous, POINT pointer,
                   const RECT& desktop) {
    const int64_t w = std::max<LONG>(1, geometry.width);
    const int64_t h = std::max<LONG>(1, geometry.height);
    // A zone of half the size or more would leave no place for the pointer.
    const int64_t mx = std::clamp<int64_t>(geometry.deadZone, 0, (w - 1) / 2);
    const int64_t my = std::clamp<int64_t>(geometry.deadZone, 0, (h - 1) / 2);
    int64_t left, top;
    if (previous) {
        left = Follow(previous->left, w, mx, pointer.x);
        top = Follow(previous->top, h, my, pointer.y);
    } else {
        left = int64_t{pointer.x} - w / 2;
        top = int64_t{pointer.y} - h / 2;
    }
    left = Clamp(left, w, desktop.left, desktop.right);
    top = Clamp(top, h, desktop.top, desktop.bottom);
    return {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + w),
            static_cast<LONG>(top + h)};
}
