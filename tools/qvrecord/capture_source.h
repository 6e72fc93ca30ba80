// Finding and configuring the capture filter the way any host does: through its
// module's class factory and QVSetHost, then IQVStatus and IAMStreamConfig on
// its pin. Never links against the module.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <string>

#include "options.h"

struct CaptureFilter {
    Microsoft::WRL::ComPtr<IBaseFilter> filter;
    Microsoft::WRL::ComPtr<IPin> pin;  // "Capture"
    HMODULE module = nullptr;          // stays loaded for the process's life
    std::wstring origin;               // where the filter came from, for messages
};

// From modulePath when it is not empty; else the registered filter, falling back
// to QVScreenCapture.ax beside this program. host (may be null) is attached
// through the module's QVSetHost before the filter is created.
HRESULT CreateCaptureFilter(const std::wstring& modulePath, IUnknown* host, CaptureFilter* capture,
                            std::wstring* error);

// Sends the settings (hold off), then imposes type: the pin accepts only its
// current size, which the settings give it.
HRESULT ConfigureCapture(CaptureFilter* capture, const RecordOptions& options,
                         const AM_MEDIA_TYPE& type, std::wstring* error);
