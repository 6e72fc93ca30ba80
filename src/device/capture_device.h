// The capture device: a second filter class of the module that any DirectShow
// client can open with no host program. It reads its per-user settings when it
// is created and owns exactly one pin; never waits for a host.
#pragma once

#include <windows.h>

#include "baseclasses/streams.h"
#include "grabber/screen_grabber.h"

class CDeviceStream;

class CCaptureDevice : public CSource {
public:
    // The factory template's creation work; grabbers is what the pin's grabbers
    // borrow from the module.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result,
                                    const GrabberContext& grabbers);
    ~CCaptureDevice() override;

    // Run to Pause must stop deliveries: a live source sends nothing while
    // paused.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    // A live source cannot cue: paused, it answers VFW_S_CANT_CUE.
    STDMETHODIMP GetState(DWORD milliSecsTimeout, FILTER_STATE* state) override;

private:
    CCaptureDevice(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers);
    CDeviceStream* m_stream = nullptr;  // owned by the pin table of CSource
};
