// The feed: the device's settings, grabbed with the grabber and paced with the
// pacer the device uses, published into the frame ring.
#include "camera_feed.h"

#include <cmath>
#include <memory>
#include <new>
#include <sstream>

#include "common/unique_resource.h"
#include "device/device_format.h"
#include "device/device_list.h"
#include "device/device_region.h"
#include "device/device_store.h"
#include "filter/frame_pacer.h"
#include "format/video_format.h"
#include "grabber/region_grabber.h"
#include "monitor/display_watch.h"
#include "monitor/monitor_table.h"

namespace {

uint32_t RingSubtypeOf(DevicePixelFormat format) {
    switch (format) {
        case DevicePixelFormat::kRgb32: return kRingRgb32;
        case DevicePixelFormat::kRgb24: return kRingRgb24;
        case DevicePixelFormat::kYuy2: return kRingYuy2;
        case DevicePixelFormat::kI420: return kRingI420;
        case DevicePixelFormat::kNv12: return kRingNv12;
    }
    return kRingRgb32;
}

bool NeedsEvenSides(DevicePixelFormat format) {
    return format == DevicePixelFormat::kYuy2 || format == DevicePixelFormat::kI420 ||
           format == DevicePixelFormat::kNv12;
}

constexpr size_t kMaxStops = 3;

// Ends the pacer's waits when a stop is set, so a slow rate never delays the end.
struct StopWatch {
    HANDLE handles[kMaxStops + 1];  // the stops, then "done"
    DWORD stopCount;
    FramePacer* pacer;
};

DWORD WINAPI WatchStop(void* context) {
    auto* watch = static_cast<StopWatch*>(context);
    const DWORD which =
        WaitForMultipleObjects(watch->stopCount + 1, watch->handles, FALSE, INFINITE);
    if (which < WAIT_OBJECT_0 + watch->stopCount) watch->pacer->Interrupt();
    return 0;
}

bool Stopped(const StopWatch& watch) {
    return WaitForMultipleObjects(watch.stopCount, watch.handles, FALSE, 0) != WAIT_TIMEOUT;
}

}  // namespace

CameraFeed ReadCameraFeed(std::vector<std::wstring>* notes) {
    const DeviceSettings settings = ReadDeviceSettingsOf(FirstDeviceEntry(), notes);
    CameraFeed feed;
    feed.capture = ResolveDeviceCapture(settings, EnumerateDeviceMonitors(), notes);
    feed.format = RingFormatOf(feed.capture);
    return feed;
}

RingFormat RingFormatOf(const DeviceCapture& capture) {
    RingFormat format;
    format.subtype = RingSubtypeOf(capture.pixelFormat);
    format.width = capture.width;
    format.height = capture.height;
    if (NeedsEvenSides(capture.pixelFormat)) {
        format.width &= ~1;
        if (capture.pixelFormat != DevicePixelFormat::kYuy2) format.height &= ~1;
    }
    format.frameTime = capture.frameTime;
    return RingTightFormat(format);
}

std::wstring FeedText(const CameraFeed& feed) {
    std::wostringstream text;
    text << feed.format.width << L"x" << feed.format.height << L" "
         << PixelFormatText(feed.capture.pixelFormat) << L" at "
         << RateText(RateFromFrameTime(feed.format.frameTime)) << L" fps";
    return text.str();
}

const wchar_t* RingSubtypeText(uint32_t subtype) {
    switch (subtype) {
        case kRingRgb32: return L"rgb32";
        case kRingRgb24: return L"rgb24";
        case kRingYuy2: return L"yuy2";
        case kRingI420: return L"i420";
        case kRingNv12: return L"nv12";
    }
    return L"?";
}

HRESULT PublishFeed(const CameraFeed& feed, HMODULE iconModule, RingPublisher* ring,
                    const std::vector<HANDLE>& stops, const std::function<void()>& betweenFrames,
                    uint64_t* frames) {
    if (!ring) return E_POINTER;
    if (stops.empty() || stops.size() > kMaxStops) return E_INVALIDARG;
    const RingLayout& layout = ring->Layout();
    const GUID subtype = DeviceSubtypeOf(feed.capture.pixelFormat);
    // The grabber writes the layout the format room sizes; the ring must hold exactly that.
    if (layout.frameBytes == 0 ||
        SubtypeImageBytes(subtype, layout.format.width, layout.format.height) !=
            LONGLONG{layout.frameBytes})
        return E_UNEXPECTED;

    // The grabber's own monitor table and display watch: this process has no
    // module to share them with, and may listen for display changes.
    MonitorCtrl monitors;
    DisplayWatch watch(RealDisplayPlatform(), DisplayWatch::kDefaultPollMs, true);
    const GrabberContext context{&monitors, iconModule, RealOverlayInput(), &watch};
    std::unique_ptr<RegionSource> source = MakeDeviceRegion(feed.capture, context.input);
    if (!source) return E_OUTOFMEMORY;
    // Top row first, as the ring carries rows.
    const RegionGrabberOptions options = DeviceGrabberOptions(
        feed.capture, subtype, layout.format.width, layout.format.height, false);
    std::unique_ptr<RegionGrabber> grabber(new (std::nothrow)
                                               RegionGrabber(context, options, std::move(source)));
    if (!grabber) return E_OUTOFMEMORY;

    FramePacer pacer;
    // Stamps are each slot's time on the performance counter, the ring's clock:
    // k frame times on its grid.
    pacer.SetOnStreamGrid(true);
    pacer.Restart(layout.format.frameTime);
    bool made = false;
    UINT timerId = 0;
    pacer.EnsureTimer(&made, &timerId);

    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return E_OUTOFMEMORY;
    StopWatch stopWatch = {};
    for (HANDLE stop : stops) stopWatch.handles[stopWatch.stopCount++] = stop;
    stopWatch.handles[stopWatch.stopCount] = done.get();
    stopWatch.pacer = &pacer;
    UniqueHandle watcher(CreateThread(nullptr, 0, WatchStop, &stopWatch, 0, nullptr));
    if (!watcher) return E_OUTOFMEMORY;

    HRESULT result = S_OK;
    uint64_t published = 0;
    while (!Stopped(stopWatch)) {
        if (!pacer.WaitForNextSlot()) continue;
        uint8_t* slotData = ring->BeginFrame();
        if (!slotData) {
            result = E_ABORT;
            break;
        }
        const FrameSlot slot = pacer.BeginFrame();
        grabber->GrabFrame(slotData, static_cast<LONG>(layout.frameBytes));
        pacer.FinishFrame();
        ring->EndFrame(slot.start);
        ++published;
        if (!ring->Poll()) {
            result = E_ABORT;
            break;
        }
        if (betweenFrames) betweenFrames();
    }
    SetEvent(done.get());
    WaitForSingleObject(watcher.get(), INFINITE);
    pacer.StopTimer();
    if (frames) *frames = published;
    return result;
}
