// The region a device's settings capture, as the grabber's RegionSource, and how
// the grabber reads it: shared by the device's pin and by qvcamera, so both capture
// the same thing from the same settings.
#pragma once

#include <memory>

#include "device/device_settings.h"
#include "grabber/region_grabber.h"

// A monitor follows its resolution, a followed region the pointer (read through
// input), a window its place; null when out of memory.
std::unique_ptr<RegionSource> MakeDeviceRegion(const DeviceCapture& capture,
                                               const OverlayInput& input);
// The grabber's options for a frame of that subtype and size: the overlay
// switches and the screen read of the settings.
RegionGrabberOptions DeviceGrabberOptions(const DeviceCapture& capture, const GUID& subtype,
                                          LONG width, LONG height, bool bottomUp);
