// Test access to the capture pin's private state, and the filter as the class
// factory makes it. Tests only read and set what the pin keeps; they never
// change how it works.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "filter/capture_stream.h"

struct CaptureStreamProbe {
    static LONG RepeatTime(const CCaptureStream& pin) { return pin.m_repeatTime.load(); }
    static void SetRepeatTime(CCaptureStream& pin, LONG ms) { pin.m_repeatTime = ms; }
    static REFERENCE_TIME SampleTime(const CCaptureStream& pin) { return pin.m_sampleTime.load(); }
    static void SetSampleTime(CCaptureStream& pin, REFERENCE_TIME t) { pin.m_sampleTime = t; }
    static UINT TimerId(const CCaptureStream& pin) { return pin.m_timerID; }
    static HANDLE TimerEvent(const CCaptureStream& pin) { return pin.m_timerEvent.load(); }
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
