// What qvcamera publishes: the capture device's settings (the store qvdevice
// edits) turned into a region to grab and a ring format, and the loop that grabs
// them with the device's grabber and pacer into the ring.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device_settings.h"
#include "ring/ring_layout.h"
#include "ring/ring_publisher.h"

struct CameraFeed {
    DeviceCapture capture;
    RingFormat format;  // stride filled in
};

// The first device's settings as the device reads them, resolved against the
// monitors present now; notes for what was replaced.
CameraFeed ReadCameraFeed(std::vector<std::wstring>* notes);
// The ring format of a capture: its size (one pixel smaller where a YUV layout
// needs even sides, as the device delivers it), pixel format and frame time.
RingFormat RingFormatOf(const DeviceCapture& capture);
// "1280x720 nv12 at 30 fps".
std::wstring FeedText(const CameraFeed& feed);

// "rgb32", "nv12", ... for a ring subtype; "?" for another.
const wchar_t* RingSubtypeText(uint32_t subtype);

// Grabs the feed at its rate, each frame straight into the ring's slot and stamped
// with its slot's due time (QPC, 100 ns), until one of stops is set (at most
// three). betweenFrames runs after each frame. S_OK once stopped; E_ABORT when the
// ring was taken away.
HRESULT PublishFeed(const CameraFeed& feed, HMODULE iconModule, RingPublisher* ring,
                    const std::vector<HANDLE>& stops, const std::function<void()>& betweenFrames,
                    uint64_t* frames);
