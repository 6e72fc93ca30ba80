// DirectDraw objects for the monitor table that pass every call to a real one of the
// real display, except that they can refuse chosen 32x32 surface creations (the
// overlay's icon surfaces) and keep a reference to every 32x32 surface they create,
// so a test can see which of them the grabber still holds. Installed through the
// table's platform seam; one at a time.
#pragma once

#include <windows.h>

#include <ddraw.h>
#include <wrl/client.h>

#include <vector>

class SurfaceCountingDirectDraw {
public:
    // Empties the monitor table and makes it create wrapped objects from now on.
    SurfaceCountingDirectDraw();
    // Puts the real calls back and empties the table again.
    ~SurfaceCountingDirectDraw();
    SurfaceCountingDirectDraw(const SurfaceCountingDirectDraw&) = delete;
    SurfaceCountingDirectDraw& operator=(const SurfaceCountingDirectDraw&) = delete;

    // 1-based numbers of the 32x32 creations to refuse with DDERR_OUTOFMEMORY.
    std::vector<int> refuse;
    int iconCreations = 0;  // 32x32 creations asked for, refused ones included
    // Every 32x32 surface created, in order, with one reference of its own. Clear it
    // before the monitor table releases the DirectDraw objects.
    std::vector<Microsoft::WRL::ComPtr<IDirectDrawSurface>> created;

    // References to surface besides the one `created` holds.
    static ULONG OtherReferences(IDirectDrawSurface* surface);
};
