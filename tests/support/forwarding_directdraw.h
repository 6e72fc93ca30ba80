// DirectDraw objects for the monitor table that pass every call to a real one of the
// real display, with CreateSurface going through a hook of the test's support code.
// Installed through the table's platform seam; one kind at a time.
#pragma once

#include <windows.h>

#include <ddraw.h>

// Makes a surface on behalf of the wrapper; real is the wrapped object.
using CreateSurfaceHook = HRESULT (*)(IDirectDraw* real, LPDDSURFACEDESC desc,
                                      LPDIRECTDRAWSURFACE* out, IUnknown* outer);

// Empties the monitor table and makes it create wrapped objects from now on.
void InstallForwardingDirectDraw(CreateSurfaceHook hook);
// Puts the real calls back and empties the table again.
void RemoveForwardingDirectDraw();
