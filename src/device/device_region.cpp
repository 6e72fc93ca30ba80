// The region source of a device's capture settings.
#include "device/device_region.h"

#include <cstdint>

#include "grabber/follow_region.h"
#include "grabber/window_region.h"

// Turns a device's capture settings into the two things a grabber needs: the source of its region,
// chosen by kind, and its options. Only the follow kind uses the overlay input, and a kind outside
// the four cases gives null.
std::unique_ptr<RegionSource> MakeDeviceRegion(const DeviceCapture& capture,
                                               const OverlayInput& input) {
    switch (capture.kind) {
        case DeviceRegionKind::kMonitor: return MakeMonitorRegion(capture.monitorIndex);
        case DeviceRegionKind::kRegion: return MakeFixedRegion(capture.source);
        case DeviceRegionKind::kFollow:
            return MakeFollowRegion(
                {capture.followWidth, capture.followHeight, capture.followDeadZone}, input);
        case DeviceRegionKind::kWindow: {
            WindowTarget target;
            // The settings hold the handle as an integer; going through uintptr_t fits it to the
            // pointer size of the build before the cast.
            target.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(capture.windowHandle));
            target.title = capture.windowTitle;
            target.clientArea = capture.windowClient;
            target.covered = capture.windowCovered;
            return MakeWindowRegion(target, RealWindowPlatform());
        }
    }
    return nullptr;
}

RegionGrabberOptions DeviceGrabberOptions(const DeviceCapture& capture, const GUID& subtype,
                                          LONG width, LONG height, bool bottomUp) {
    RegionGrabberOptions options = {subtype,  width,          height,
                                    bottomUp, capture.cursor, capture.clicks};
    // Any other value leaves screenRead at the default RegionGrabberOptions gives it, whereas
    // route is always set, with Auto for whatever is neither duplication nor GDI.
    if (capture.screenRead == DeviceScreenRead::kStrips) options.screenRead = ScreenRead::Strips;
    options.route = capture.route == DeviceReadRoute::kDuplication ? ReadRoute::Duplication
                    : capture.route == DeviceReadRoute::kGdi       ? ReadRoute::Gdi
                                                                   : ReadRoute::Auto;
    return options;
}
