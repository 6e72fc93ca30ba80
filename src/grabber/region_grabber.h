// The capture device's grabber: a region chosen anew for every frame (a fixed
// rectangle, a monitor, the pointer's neighbourhood, one window) read into a
// frame whose size never changes. The region is stretched or letterboxed into
// the frame, what lies off the desktop is black, and a display change is taken
// at the next frame. Not thread-safe: its owner serialises every call.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "grabber/region_fit.h"
#include "grabber/screen_grabber.h"
#include "monitor/display_watch.h"

// What a frame shows.
struct RegionView {
    bool visible;  // false: a black frame
    RECT region;   // desktop rectangle, before clipping
    RegionFit fit;
    // The region's own picture (a window's rendering of itself), of the region's
    // size and whole wherever the region stands; null: the screen is read. Valid
    // until the next Next.
    const FrameImage* picture = nullptr;
    std::wstring note = {};  // drawn into the picture's frame when not empty
};

class RegionSource {
public:
    virtual ~RegionSource() = default;
    // Called once per frame with the layout of the moment.
    virtual RegionView Next(const DisplayLayout& layout) = 0;
    // Whether the pointer at a desktop point belongs in a frame made from the
    // last view's picture: it does not where another window covers the region.
    virtual bool ShowsPointerAt(POINT) { return true; }
};

// A fixed desktop rectangle, stretched over the frame.
std::unique_ptr<RegionSource> MakeFixedRegion(const RECT& region);
// Monitor `index` (1-based in layout order; 0: the primary), letterboxed. A
// monitor that is gone gives the primary, with one log line, until it returns.
std::unique_ptr<RegionSource> MakeMonitorRegion(LONG index);

// A region of the geometry's size that follows the pointer (follow_region.h),
// stretched over the frame; the pointer read through input. A pointer that
// cannot be read leaves the region where it was.
struct FollowGeometry;
std::unique_ptr<RegionSource> MakeFollowRegion(const FollowGeometry& geometry,
                                               const OverlayInput& input);

struct RegionGrabberOptions {
    GUID subtype;
    LONG width;  // the frame, fixed for the grabber's life
    LONG height;
    bool bottomUp;
    bool cursor;
    bool clicks;
    ScreenRead screenRead = ScreenRead::Whole;  // how the screen-DC route reads
    ReadRoute route = ReadRoute::Auto;
};

class RegionGrabber {
public:
    RegionGrabber(const GrabberContext& context, const RegionGrabberOptions& options,
                  std::unique_ptr<RegionSource> source);
    ~RegionGrabber();
    RegionGrabber(const RegionGrabber&) = delete;
    RegionGrabber& operator=(const RegionGrabber&) = delete;

    // Writes every byte of buffer, as ScreenGrabber::GrabFrame does.
    void GrabFrame(BYTE* buffer, LONG size);
    // The pointer and click switches, from the next frame.
    void SetOverlay(bool cursor, bool clicks);
    // A new run of the owner's stream (ScreenGrabber::NewRun).
    void NewRun();

    // For diagnostics and tests.
    const FramePlan& LastPlan() const { return m_plan; }
    const ScreenGrabber* Inner() const { return m_inner.get(); }

private:
    DisplayLayout CurrentLayout();
    // A grabber for the plan: made anew when the placed size changes (or, on the
    // DirectDraw route, whether the source needs its own monitor), else moved.
    bool Prepare(const FramePlan& plan);
    // The placed part into a frame black around it: RGB rows copied, or the YUV
    // planes (the part's edges on chroma pairs).
    bool Composite(const FramePlan& plan, const RegionView& view, BYTE* buffer, LONG size);
    // The inner grabber's frame of the view: its picture, or the screen.
    void GrabInner(const RegionView& view, BYTE* buffer, LONG size);
    // A black frame in the subtype's sense (luma 16, chroma 128 for YUV).
    void Black(BYTE* buffer, LONG size) const;

    GrabberContext m_context;  // without the watch: this grabber follows it
    DisplayWatch* const m_watch;
    RegionGrabberOptions m_options;  // only the switches change
    std::unique_ptr<RegionSource> m_source;
    std::unique_ptr<ScreenGrabber> m_inner;
    DisplayLayout m_layout;
    bool m_haveLayout = false;
    LONG m_serial = 0;
    FramePlan m_plan = {true, {}, {}};
    // The run's routes as the inner grabbers left them, for the next one.
    ScreenGrabber::RouteHistory m_routes;
    std::vector<BYTE> m_scratch;  // the placed part, when it is not the whole frame
    DpiPlatform::SetThreadContextFn m_setDpiContext = nullptr;
};
