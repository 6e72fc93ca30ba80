// Offscreen surfaces (the grabber's frame and source surfaces) that pass every call
// to real ones of the real display, except the calls a test makes fail. Installed
// through the monitor table's platform seam; one at a time.
#pragma once

#include <windows.h>

#include <ddraw.h>

#include <vector>

struct SurfaceFaults {
    std::vector<int> refuseCreations;  // 1-based offscreen creations refused (out of memory)
    bool lost = false;      // IsLost says lost, Restore fails, and so do Blt, BltFast, Lock, GetDC
    bool bltFails = false;  // Blt and BltFast into the surface fail and leave it as it was
    bool lockFails = false;
    bool getDCFails = false;
    bool descFails = false;   // GetSurfaceDesc fails
    bool palettised = false;  // GetSurfaceDesc reports an 8-bit palettised format
};

class FaultySurfaces {
public:
    // Empties the monitor table and makes it create wrapped objects from now on.
    FaultySurfaces();
    // Puts the real calls back and empties the table again.
    ~FaultySurfaces();
    FaultySurfaces(const FaultySurfaces&) = delete;
    FaultySurfaces& operator=(const FaultySurfaces&) = delete;

    // Read at every call, so a test can change them between grabs.
    SurfaceFaults faults;
    int offscreenCreations = 0;  // refused ones included
};
