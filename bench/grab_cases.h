// ScreenGrabber::GrabFrame timed directly, one configured grabber per case, and the
// engine's frame conversion on its own.
// Never reaches past the grabber's public operations.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "frame_task.h"

struct GrabCase {
    RECT source = {0, 0, 1280, 720};
    bool rgb32 = false;
    bool lockPath = false;  // multi-monitor on: read back through a surface lock
    bool halfSize = false;  // destination half the source size
    bool cursor = false;
};

std::string GrabCaseName(const GrabCase& c);
int GrabOutputWidth(const GrabCase& c);
int GrabOutputHeight(const GrabCase& c);
int GrabBytesPerPixel(const GrabCase& c);

// Every combination of subtype, path, scale and cursor for one source rectangle.
std::vector<GrabCase> AllGrabCases(RECT source);

// The task that calls GrabFrame on a grabber configured for the case.
std::unique_ptr<FrameTask> MakeGrabTask(const GrabCase& c);
// The engine's conversion (WriteFrame) of a 32-bit frame into RGB24 or RGB32.
std::unique_ptr<FrameTask> MakeWriteFrameTask(LONG width, LONG height, bool rgb24);
