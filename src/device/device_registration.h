// The capture device in the video-capture category of the filter mapper, where
// clients (ffmpeg, OBS, browsers) look for cameras. Its COM keys are written
// with the module's other classes; this adds and removes only the category
// entry.
#pragma once

#include <windows.h>

HRESULT RegisterCaptureDevice();
// Success when there is nothing to remove.
HRESULT UnregisterCaptureDevice();
