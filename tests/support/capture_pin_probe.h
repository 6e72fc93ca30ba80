// Test access to the capture pin's private state, and the filter as the class
// factory makes it. Tests only read and set what the pin keeps; they never
// change how it works.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "filter/capture_stream.h"

struct CaptureStreamProbe {
    // The frame period in whole milliseconds, as the log reports it.
    static LONG RepeatTime(const CCaptureStream& pin) {
        return static_cast<LONG>(pin.m_pacer.FrameTime() / 10000);
    }
    static void SetRepeatTime(CCaptureStream& pin, LONG ms) {
        pin.m_pacer.SetFrameTime(static_cast<REFERENCE_TIME>(ms) * 10000);
    }
    static FramePacer& Pacer(CCaptureStream& pin) { return pin.m_pacer; }
    static REFERENCE_TIME SampleTime(const CCaptureStream& pin) { return pin.m_pacer.NextStamp(); }
    static HANDLE TimerEvent(const CCaptureStream& pin) { return pin.m_pacer.TickEvent(); }
    static UINT TimerId(const CCaptureStream& pin) { return pin.m_pacer.TimerId(); }
    static ScreenGrabber* Grabber(const CCaptureStream& pin) { return pin.m_grabber.get(); }
    static CMediaType& CurrentType(CCaptureStream& pin) { return pin.m_mt; }
    static HRESULT FillBuffer(CCaptureStream& pin, IMediaSample* sample) {
        return pin.FillBuffer(sample);
    }
    static HRESULT OnThreadCreate(CCaptureStream& pin) { return pin.OnThreadCreate(); }
};

// A filter made through the module's class factory, with its pin.
struct CaptureFilter {
    Microsoft::WRL::ComPtr<IBaseFilter> filter;
    CCaptureStream* pin = nullptr;  // owned by filter
};

// Creates the filter through DllGetClassObject and its class factory.
HRESULT CreateCaptureFilter(CaptureFilter* out);
