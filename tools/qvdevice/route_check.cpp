/*
 * Opens a short-lived duplication controller on one monitor's rectangle, makes a single read and
 * keeps only its HRESULT, which the second function puts into words. The frame goes to an empty
 * callback, since the outcome is all that counts.
 */
#include "route_check.h"

#include "duplication/duplication_controller.h"
#include "grabber/dpi_awareness.h"

DuplicationCheck CheckDuplication(const RECT& monitor) {
    // Declared before controller, so it outlives it and covers its destruction too.
    const ScopedPhysicalPixels physical(RealDpiPlatform().resolve());
    DuplicationController controller(RealDuplicationPlatform());
    controller.AddUser();
    const HRESULT hr = controller.Read(monitor, 0, 0, [](const DuplicationView&) {});
    controller.RemoveUser();
    return {hr};
}

const wchar_t* DuplicationRefusalText(HRESULT hr) {
    switch (hr) {
        case E_NOTIMPL: return L"this system has no Desktop Duplication";
        case E_ACCESSDENIED: return L"no access to this desktop (the secure desktop, a service)";
        case DXGI_ERROR_NOT_CURRENTLY_AVAILABLE: return L"too many programs duplicate it already";
        case DXGI_ERROR_UNSUPPORTED:
            return L"not on this adapter or session (a hybrid GPU's other adapter, a remote "
                   L"session)";
        case DXGI_ERROR_NOT_FOUND: return L"its adapter cannot be found";
        default: return L"it failed to open";
    }
}
