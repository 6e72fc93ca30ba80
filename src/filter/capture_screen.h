// The filter object: owns exactly one capture pin and nothing else. Supplies no
// setup data of its own, so IAMovieSetup on an instance registers nothing.
#pragma once

#include <windows.h>

#include "baseclasses/streams.h"
#include "grabber/screen_grabber.h"

class CCaptureScreen : public CSource {
public:
    // The factory template's creation work; grabbers is what the pin's grabbers
    // borrow from the module.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result,
                                    const GrabberContext& grabbers);
    ~CCaptureScreen() override;

private:
    CCaptureScreen(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers);
};
