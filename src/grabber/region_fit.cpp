// PlanFrame: the fit, then the clip mapped through the same scale, in 64 bits.
#include "grabber/region_fit.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// round(value * num / den) for den > 0, num >= 0.
int64_t Scale(int64_t value, int64_t num, int64_t den) {
    const int64_t product = value * num;
    // Integer division drops the fraction towards zero, so half of den is added to the magnitude
    // and the sign is put back afterwards. Halves go away from zero: 3 * 1 / 2 gives 2 and -3 * 1
    // / 2 gives -2.
    return product >= 0 ? (product + den / 2) / den : -((-product + den / 2) / den);
}

// value rounded down (up) to a multiple of step > 0.
int64_t Down(int64_t value, int64_t step) {
    // The remainder takes the sign of value, so a negative one needs a whole step more: Down(-3,
    // 2) has r = -1 and gives -3 + 1 - 2 = -4.
    const int64_t r = value % step;
    return r < 0 ? value - r - step : value - r;
}
int64_t Up(int64_t value, int64_t step) {
    return -Down(-value, step);
}

}  // namespace

RECT FitInFrame(LONG regionWidth, LONG regionHeight, LONG frameWidth, LONG frameHeight,
                RegionFit fit) {
    if (fit == RegionFit::Stretch || regionWidth <= 0 || regionHeight <= 0)
        return {0, 0, frameWidth, frameHeight};
    // The side that limits: compare the aspects by cross-multiplication.
    int64_t w = frameWidth, h = frameHeight;
    // A 1920x1080 region in a 640x640 frame compares 1228800 with 691200, so the width limits: h
    // becomes 360 and top 140, giving {0, 140, 640, 500}.
    if (int64_t{regionWidth} * frameHeight > int64_t{frameWidth} * regionHeight) {
        h = std::max<int64_t>(1, Scale(frameWidth, regionHeight, regionWidth));
    } else {
        w = std::max<int64_t>(1, Scale(frameHeight, regionWidth, regionHeight));
    }
    const int64_t left = (frameWidth - w) / 2, top = (frameHeight - h) / 2;
    return {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + w),
            static_cast<LONG>(top + h)};
}

FramePlan PlanFrame(const RECT& region, const RECT& desktop, LONG frameWidth, LONG frameHeight,
                    RegionFit fit) {
    FramePlan plan = {true, {}, {}};
    const int64_t rw = int64_t{region.right} - region.left;
    const int64_t rh = int64_t{region.bottom} - region.top;
    if (rw <= 0 || rh <= 0 || frameWidth <= 0 || frameHeight <= 0) return plan;
    // FitInFrame takes LONG sides, and edges at both ends of the LONG range lie further apart than
    // a LONG can hold.
    if (rw > LONG_MAX || rh > LONG_MAX) return plan;
    const RECT target =
        FitInFrame(static_cast<LONG>(rw), static_cast<LONG>(rh), frameWidth, frameHeight, fit);
    const int64_t left = std::max<int64_t>(region.left, desktop.left);
    const int64_t top = std::max<int64_t>(region.top, desktop.top);
    const int64_t right = std::min<int64_t>(region.right, desktop.right);
    const int64_t bottom = std::min<int64_t>(region.bottom, desktop.bottom);
    if (left >= right || top >= bottom) return plan;
    const int64_t tw = int64_t{target.right} - target.left;
    const int64_t th = int64_t{target.bottom} - target.top;
    // Both edges are measured from the region's own corner, not the clipped one, so the part lands
    // where it would in the uncut picture. Region {-100, 0, 300, 200} on a desktop starting at 0,
    // stretched to 200 columns, gives pl = 50, and columns 0 to 49 stay black.
    const int64_t pl = target.left + Scale(left - region.left, tw, rw);
    const int64_t pt = target.top + Scale(top - region.top, th, rh);
    const int64_t pr = target.left + Scale(right - region.left, tw, rw);
    const int64_t pb = target.top + Scale(bottom - region.top, th, rh);
    // A sliver can round away: the first column of 1000 in a 100-column frame maps to 0..0.
    if (pl >= pr || pt >= pb) return plan;
    plan.black = false;
    plan.source = {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                   static_cast<LONG>(bottom)};
    plan.placed = {static_cast<LONG>(pl), static_cast<LONG>(pt), static_cast<LONG>(pr),
                   static_cast<LONG>(pb)};
    return plan;
}

RECT AlignOutwards(const RECT& rect, LONG xStep, LONG yStep, LONG frameWidth, LONG frameHeight) {
    // Down divides by the step, so it must not be zero.
    const int64_t xs = std::max<LONG>(1, xStep), ys = std::max<LONG>(1, yStep);
    const int64_t left = std::max<int64_t>(0, Down(rect.left, xs));
    const int64_t top = std::max<int64_t>(0, Down(rect.top, ys));
    const int64_t right = std::min<int64_t>(frameWidth, Up(rect.right, xs));
    const int64_t bottom = std::min<int64_t>(frameHeight, Up(rect.bottom, ys));
    return {static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
            static_cast<LONG>(bottom)};
}
