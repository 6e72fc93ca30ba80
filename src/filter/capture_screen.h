// The filter object: owns exactly one capture pin and nothing else. Supplies no
// setup data of its own, so IAMovieSetup on an instance registers nothing.
#pragma once

#include <windows.h>

#include "baseclasses/streams.h"

class CCaptureScreen : public CSource {
public:
    // The factory template's creation function.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
    ~CCaptureScreen() override;

private:
    CCaptureScreen(IUnknown* outer, HRESULT* result);
};
