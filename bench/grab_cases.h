// ScreenGrabber::GrabFrame timed directly, one configured grabber per case, and the
// engine's frame conversion on its own.
// Never reaches past the grabber's public operations.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_task.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"

struct GrabCase {
    RECT source = {0, 0, 1280, 720};
    bool rgb32 = false;
    bool lockPath =
        false;  // multi-monitor on (the DirectDraw route then reads back through a surface lock)
    bool halfSize = false;  // destination half the source size
    bool cursor = false;
    LONG destWidth = 0, destHeight = 0;  // when not 0: the destination size (overrides halfSize)
    ReadRoute route = ReadRoute::ScreenDc;
    ScreenRead read = ScreenRead::Whole;  // the screen-DC route's read: whole frames or strips
    LONG stripRows = 0;         // rows per strip (and per band); 0: the grabber's own choice
    bool cachedStores = false;  // the frame stored through the cache, as before
};

std::string GrabCaseName(const GrabCase& c);
int GrabOutputWidth(const GrabCase& c);
int GrabOutputHeight(const GrabCase& c);
int GrabBytesPerPixel(const GrabCase& c);

// The screen-DC route: every combination of subtype, monitor mode and cursor,
// unscaled, for one source rectangle.
std::vector<GrabCase> ScreenDcGrabCases(RECT source);
// The DirectDraw route, unscaled and half size, for comparison. Makes DirectDraw
// objects: run apart from the rest, whose CPU figures the spinning thread would skew.
std::vector<GrabCase> DirectDrawGrabCases(RECT source);

// The task that calls GrabFrame on a grabber configured for the case.
std::unique_ptr<FrameTask> MakeGrabTask(const GrabCase& c);
// The engine's conversion (WriteFrame) of a 32-bit frame into RGB24 or RGB32.
std::unique_ptr<FrameTask> MakeWriteFrameTask(LONG width, LONG height, bool rgb24,
                                              FrameStores stores = FrameStores::Auto);

// One of the engine's row kernels over a frame of pixels in memory: 32->24
// (outBytes 3) or the opaque 32-bit copy (outBytes 4).
std::unique_ptr<FrameTask> MakeRowKernelTask(size_t pixels,
                                             void (*kernel)(const BYTE*, BYTE*, size_t),
                                             size_t outBytes = 3);
// The engine's scaler on a 32-bit frame in memory.
std::unique_ptr<FrameTask> MakeScaleTask(LONG sw, LONG sh, LONG dw, LONG dh, ScaleKernel kernel);
