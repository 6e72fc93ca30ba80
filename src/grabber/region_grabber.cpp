// RegionGrabber: per frame the source's view, the plan, an inner ScreenGrabber
// for the plan's rectangles and, for a placed part smaller than the frame, a
// copy of its rows into the black frame.
#include "grabber/region_grabber.h"

#include <dshow.h>

#include <climits>
#include <cstring>
#include <new>

#include "QVScreenCapture.h"
#include "grabber/dpi_awareness.h"
#include "grabber/follow_region.h"
#include "grabber/frame_layout.h"
#include "grabber/yuv_frame.h"
#include "log/log.h"
#include "monitor/monitor_table.h"

namespace {

LONG WidthOf(const RECT& r) {
    return r.right - r.left;
}
LONG HeightOf(const RECT& r) {
    return r.bottom - r.top;
}

// Bytes a pixel of the packed layouts the copy handles; 0 for any other.
int PixelBytes(const GUID& subtype) {
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) return 3;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) || IsEqualGUID(subtype, MEDIASUBTYPE_ARGB32))
        return 4;
    // GrabFrame takes 0 as a layout whose rows cannot be placed and stretches the region over the
    // whole frame, so the row copy in Composite sees only 3 or 4.
    return 0;
}

bool Inside(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

class FixedRegion : public RegionSource {
public:
    explicit FixedRegion(const RECT& region) : m_region(region) {}
    RegionView Next(const DisplayLayout&) override { return {true, m_region, RegionFit::Stretch}; }

private:
    const RECT m_region;
};

class MonitorRegion : public RegionSource {
public:
    explicit MonitorRegion(LONG index) : m_index(index) {}
    RegionView Next(const DisplayLayout& layout) override {
        if (m_index <= 0) return {true, layout.PrimaryRect(), RegionFit::Letterbox};
        const bool present = static_cast<size_t>(m_index) <= layout.monitors.size();
        // Logged on a change only. m_present starts true, so a monitor missing at the first frame
        // is reported as gone, while one that is there says nothing.
        if (present != m_present) {
            m_present = present;
            Log(present ? L"Monitor " + std::to_wstring(m_index) + L" is back: capturing it"
                        : L"Monitor " + std::to_wstring(m_index) +
                              L" is gone: capturing the primary monitor",
                QV_LOG_FAILURE);
        }
        if (!present) return {true, layout.PrimaryRect(), RegionFit::Letterbox};
        return {true, layout.monitors[static_cast<size_t>(m_index - 1)].rect, RegionFit::Letterbox};
    }

private:
    const LONG m_index;
    bool m_present = true;
};

// Keeps the last region and pointer between frames: the region is handed back to FollowPointer as
// the previous one, and the pointer stands in when a read fails.
class FollowRegion : public RegionSource {
public:
    FollowRegion(const FollowGeometry& geometry, const OverlayInput& input)
        : m_geometry(geometry), m_input(input) {}
    RegionView Next(const DisplayLayout& layout) override {
        POINT pointer = {};
        const bool read = m_input.getCursorPos && m_input.getCursorPos(&pointer);
        if (!read && !m_have) {
            // Nowhere to follow yet: the top-left of the primary monitor.
            const RECT primary = layout.PrimaryRect();
            // Half the region's size is added to the corner, so a region centred on this point
            // starts at the corner: 400x300 with the primary at (0, 0) gives (200, 150).
            pointer = {primary.left + m_geometry.width / 2, primary.top + m_geometry.height / 2};
        } else if (!read) {
            pointer = m_lastPointer;
        }
        m_region = FollowPointer(m_geometry, m_have ? &m_region : nullptr, pointer, layout.desktop);
        m_have = true;
        m_lastPointer = pointer;
        return {true, m_region, RegionFit::Stretch};
    }

private:
    const FollowGeometry m_geometry;
    const OverlayInput m_input;
    RECT m_region = {};
    POINT m_lastPointer = {};
    bool m_have = false;
};

}  // namespace

std::unique_ptr<RegionSource> MakeFollowRegion(const FollowGeometry& geometry,
                                               const OverlayInput& input) {
    // A failed allocation gives null instead of throwing. RegionGrabber accepts a null source and
    // then delivers black frames.
    return std::unique_ptr<RegionSource>(new (std::nothrow) FollowRegion(geometry, input));
}

std::unique_ptr<RegionSource> MakeFixedRegion(const RECT& region) {
    return std::unique_ptr<RegionSource>(new (std::nothrow) FixedRegion(region));
}

std::unique_ptr<RegionSource> MakeMonitorRegion(LONG index) {
    return std::unique_ptr<RegionSource>(new (std::nothrow) MonitorRegion(index));
}

RegionGrabber::RegionGrabber(const GrabberContext& context, const RegionGrabberOptions& options,
                             std::unique_ptr<RegionSource> source)
    : m_context(context),
      m_watch(context.display),
      m_options(options),
      m_source(std::move(source)) {
    // The inner grabbers get this context, so their FollowDisplay finds no watch and returns at
    // once. Otherwise both levels would react to the same display change. m_watch was already
    // taken from the argument.
    m_context.display = nullptr;
    if (m_watch) m_watch->AddUser();
    m_setDpiContext = (m_context.dpi ? *m_context.dpi : RealDpiPlatform()).resolve();
}

RegionGrabber::~RegionGrabber() {
    m_inner.reset();
    if (m_watch) m_watch->RemoveUser();
}

DisplayLayout RegionGrabber::CurrentLayout() {
    // Without a watch, a failed read leaves m_haveLayout false, so the next frame tries again.
    if (m_watch) {
        const LONG serial = m_watch->Refresh();
        if (!m_haveLayout || serial != m_serial) {
            if (m_haveLayout) {
                // The table's objects may describe monitors that are gone.
                if (m_context.monitors) m_context.monitors->RefreshFor(serial);
                // The route history is saved before the grabber goes, because Prepare hands it to
                // the next one. Dropping the grabber forces Prepare to build a new one even when
                // the plan stays the same.
                if (m_inner) m_routes = m_inner->GetRouteHistory();
                m_inner.reset();
            }
            m_serial = serial;
            m_layout = m_watch->Layout();
            m_haveLayout = true;
        }
    } else if (!m_haveLayout) {
        // Without a watch the layout is read once.
        m_haveLayout = RealDisplayPlatform().readLayout(&m_layout);
    }
    return m_layout;
}

bool RegionGrabber::Prepare(const FramePlan& plan) {
    // The inner grabber draws from the corner of its own buffer; the offset of placed is applied
    // later, by Composite.
    const RECT dest = {0, 0, WidthOf(plan.placed), HeightOf(plan.placed)};
    // The screen-DC route reads the whole virtual desktop; the DirectDraw route
    // needs the monitor that holds the source unless it is the primary.
    const RECT primary = m_layout.PrimaryRect();
    // On a 32-bit desktop the screen DC covers every monitor, so the mode is needed only at other
    // depths. A source that merely reaches past the primary counts too, such as columns 1900 to
    // 2100 with a primary 1920 wide.
    const bool multiMonitor = !Inside(primary, plan.source) && ScreenBitsPerPixel() != 32;
    if (m_inner) {
        const RECT innerDest = m_inner->GetDestRect();
        const bool sameMode = m_inner->GetReadRoute() != ReadRoute::DirectDraw ||
                              m_inner->GetMultiMonitor() == multiMonitor;
        if (EqualRect(&innerDest, &dest) && sameMode) {
            // A moving region (the pointer, a window) keeps its grabber and, on
            // the DirectDraw route, its surfaces.
            const RECT innerSource = m_inner->GetSourceRect();
            if (!EqualRect(&innerSource, &plan.source)) m_inner->MoveSource(plan.source);
            return true;
        }
    }
    // The new grabber is selected before the old one goes, so the monitor table
    // keeps its DirectDraw objects instead of emptying and enumerating again.
    std::unique_ptr<ScreenGrabber> inner(new (std::nothrow) ScreenGrabber(m_context, 0, 0));
    if (!inner) return false;
    // The setters come before SelectDisplay, which reads the source, the multi-monitor mode and
    // the requested route to choose how the screen is read.
    inner->SetSourceRect(plan.source);
    inner->SetDestRect(dest);
    inner->SetDrawCursor(m_options.cursor);
    inner->SetShowClicks(m_options.clicks);
    inner->SetHold(false);
    inner->SetBottomUp(m_options.bottomUp);
    inner->SetMultiMonitor(multiMonitor);
    inner->SetScreenRead(m_options.screenRead);
    inner->SetReadRoute(m_options.route);
    inner->SetDisplaySerial(m_serial);
    if (m_inner) m_routes = m_inner->GetRouteHistory();
    inner->SetRouteHistory(m_routes);
    inner->SelectDisplay(m_options.subtype);
    m_inner = std::move(inner);
    return true;
}

bool RegionGrabber::Composite(const FramePlan& plan, const RegionView& view, BYTE* buffer,
                              LONG size) {
    const LONG pw = WidthOf(plan.placed), ph = HeightOf(plan.placed);
    YuvFormat yuv;
    if (YuvFormatOfSubtype(m_options.subtype, &yuv)) {
        // The part is converted at its own size and its planes copied: cheaper
        // than a whole RGB frame converted, bars and all.
        YuvLayout part;
        // The inner grab takes its size as a LONG, hence the upper limit. When this returns false,
        // GrabFrame paints the whole frame black.
        if (FAILED(YuvPlaneLayout(yuv, pw, ph, &part)) || part.imageSize > size_t(LONG_MAX))
            return false;
        m_scratch.resize(part.imageSize);
        GrabInner(view, m_scratch.data(), static_cast<LONG>(part.imageSize));
        return PlaceYuvImage({m_scratch.data(), m_scratch.size(), yuv, pw, ph}, plan.placed.left,
                             plan.placed.top,
                             {buffer, size_t(size), yuv, m_options.width, m_options.height});
    }
    const int bpp = PixelBytes(m_options.subtype);
    const bool rgb24 = bpp == 3;
    const int64_t scratchStride = FrameStride(pw, rgb24);
    const int64_t frameStride = FrameStride(m_options.width, rgb24);
    const int64_t scratchBytes = scratchStride * ph;
    if (scratchBytes <= 0 || scratchBytes > LONG_MAX) return false;
    // The row loop below has no bounds check of its own, so the buffer must be able to hold the
    // whole frame before it starts.
    if (frameStride * m_options.height > size) return false;
    m_scratch.resize(static_cast<size_t>(scratchBytes));
    GrabInner(view, m_scratch.data(), static_cast<LONG>(scratchBytes));
    // Black goes in first and the rows over it; the other way round would wipe the picture. The
    // inner grab has written only to the scratch buffer.
    WriteBlackFrame(m_options.width, m_options.height, rgb24, buffer, size);
    // Pixel bytes without the row's padding. Five 24-bit pixels are 15 bytes; copying a row padded
    // to 16 would overwrite the first byte to the right of the part.
    const size_t rowBytes = static_cast<size_t>(pw) * static_cast<size_t>(bpp);
    for (LONG r = 0; r < ph; ++r) {
        // r counts rows from the top of the picture, and both buffers are stored in the same
        // direction. Bottom-up, with ph = 3, placed.top = 4 and a frame 10 high, r = 0 reads
        // scratch row 2 and writes frame row 5.
        const int64_t from = m_options.bottomUp ? ph - 1 - r : r;
        const int64_t frameRow = int64_t{plan.placed.top} + r;
        const int64_t to = m_options.bottomUp ? m_options.height - 1 - frameRow : frameRow;
        std::memcpy(buffer + to * frameStride + int64_t{plan.placed.left} * bpp,
                    m_scratch.data() + from * scratchStride, rowBytes);
    }
    return true;
}

void RegionGrabber::NewRun() {
    // m_routes feeds the next inner grabber when none exists, so without this reset that one would
    // receive the previous run's history.
    m_routes = {};
    if (m_inner) m_inner->NewRun();
}

void RegionGrabber::SetOverlay(bool cursor, bool clicks) {
    m_options.cursor = cursor;
    m_options.clicks = clicks;
    if (!m_inner) return;
    m_inner->SetDrawCursor(cursor);
    m_inner->SetShowClicks(clicks);
}

void RegionGrabber::GrabFrame(BYTE* buffer, LONG size) {
    if (!buffer || size <= 0) return;
    // The source's pointer and window reads, and the layout, in physical pixels.
    const ScopedPhysicalPixels physical(m_setDpiContext);
    // Must come before Prepare: a display change drops the inner grabber here, and Prepare then
    // builds one for the new layout.
    const DisplayLayout layout = CurrentLayout();
    const RegionView view =
        m_source ? m_source->Next(layout) : RegionView{false, {}, RegionFit::Stretch};
    FramePlan plan = {true, {}, {}};
    if (view.visible) {
        // A picture of the region's own is whole wherever the region stands.
        const RECT bounds = view.picture ? view.region : layout.desktop;
        plan = PlanFrame(view.region, bounds, m_options.width, m_options.height, view.fit);
        YuvFormat yuv;
        // Only placed grows. The source stays as it was, so the picture is stretched slightly:
        // edges 3 and 7 become 2 and 8.
        if (!plan.black && YuvFormatOfSubtype(m_options.subtype, &yuv)) {
            // Whole chroma pairs: at most a pixel more of picture on a side.
            plan.placed = AlignOutwards(plan.placed, 2, yuv == YuvFormat::Yuy2 ? 1 : 2,
                                        m_options.width, m_options.height);
        } else if (!plan.black && PixelBytes(m_options.subtype) == 0) {
            // Layouts neither copy can place are stretched whole.
            plan.placed = {0, 0, m_options.width, m_options.height};
        }
    }
    m_plan = plan;
    // Prepare is skipped for a black plan, so a region that leaves the desktop for a while keeps
    // its grabber unless the display changes.
    if (plan.black || !Prepare(plan)) {
        Black(buffer, size);
        return;
    }
    // With a screen read the pointer is simply drawn. With a picture it also needs a readable
    // position and the source's consent. The flag is set anew each frame because the same grabber
    // can serve both kinds of view. m_source is not null here, as only a source gives a visible
    // view.
    if (m_options.cursor) {
        POINT pointer = {};
        const bool shown = !view.picture || (m_context.input.getCursorPos &&
                                             m_context.input.getCursorPos(&pointer) &&
                                             m_source->ShowsPointerAt(pointer));
        m_inner->SetDrawCursor(shown);
    }
    const RECT whole = {0, 0, m_options.width, m_options.height};
    if (EqualRect(&plan.placed, &whole)) {
        GrabInner(view, buffer, size);
        return;
    }
    // Composite can fail before it writes anything, and the buffer may still hold an earlier
    // frame.
    if (!Composite(plan, view, buffer, size)) Black(buffer, size);
}

void RegionGrabber::GrabInner(const RegionView& view, BYTE* buffer, LONG size) {
    if (view.picture)
        m_inner->GrabPicture(*view.picture, view.note, buffer, size);
    else
        m_inner->GrabFrame(buffer, size);
}

// Sized from the options and not from the plan, whose rectangles are empty when nothing is
// visible.
void RegionGrabber::Black(BYTE* buffer, LONG size) const {
    YuvFormat yuv;
    if (YuvFormatOfSubtype(m_options.subtype, &yuv))
        FillYuvBlack(yuv, m_options.width, m_options.height, buffer, size);
    else
        WriteBlackFrame(m_options.width, m_options.height, PixelBytes(m_options.subtype) == 3,
                        buffer, size);
}
