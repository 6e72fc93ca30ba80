// The region a device's settings capture, as the grabber's RegionSource: shared by
// the device's pin and by qvcamera, so both capture the same thing from the same
// settings.
#pragma once

#include <memory>

#include "device/device_settings.h"
#include "grabber/region_grabber.h"

// A monitor follows its resolution, a followed region the pointer (read through
// input), a window its place; null when out of memory.
std::unique_ptr<RegionSource> MakeDeviceRegion(const DeviceCapture& capture,
                                               const OverlayInput& input);
