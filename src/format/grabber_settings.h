// The grabber's settings as plain values, made from a host's CaptureSettings
// record. Pure: never touches a grabber or a pin.
#pragma once

#include <windows.h>

#include "QVScreenCapture.h"

// What a grabber is told to do. The defaults are a fresh grabber's: nothing to
// capture, on hold.
struct GrabberSettings {
    RECT sourceRect = {};  // desktop rectangle to read; may reach off the desktop
    RECT destRect = {};    // output frame rectangle, at the origin
    bool drawCursor = false;
    bool showClicks = false;
    bool multiMonitor = true;
    bool hold = true;

    bool operator==(const GrabberSettings& other) const;
    bool operator!=(const GrabberSettings& other) const { return !(*this == other); }
};

// A switch of the record is on only for exactly 1.
GrabberSettings GrabberSettingsFrom(const CaptureSettings& record);

// Reads a SetStatus call: S_OK with *out filled for a settings record, S_FALSE
// for the kind that is accepted and ignored, E_POINTER for a null record,
// E_UNEXPECTED for any other kind, E_INVALIDARG for a record whose source or
// output rectangle is empty or inverted, or whose output is wider or taller than
// maxOutput. The output rectangle is a size: *out holds it at the origin.
HRESULT ParseCaptureSettings(const CaptureSettings* record, LONG kind, const SIZE& maxOutput,
                             GrabberSettings* out);
