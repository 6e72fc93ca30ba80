// The filter object and its creation. Creates its pin under the state lock, so
// nothing sees a filter without its pin.
#include "filter/capture_screen.h"

#include <new>

#include "QVScreenCapture.h"
#include "filter/capture_stream.h"

namespace {
const char kFilterObjectName[] = "Quorvel Screen Capture";
}  // namespace

CUnknown* CCaptureScreen::CreateInstance(IUnknown* outer, HRESULT* result,
                                         const GrabberContext& grabbers) {
    CUnknown* filter = new (std::nothrow) CCaptureScreen(outer, result, grabbers);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CCaptureScreen::CCaptureScreen(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers)
    : CSource(kFilterObjectName, outer, CLSID_QVScreenCapture) {
    CAutoLock lock(pStateLock());
    // The pin's base constructor adds it to this filter's pin table.
    CCaptureStream* pin = new (std::nothrow) CCaptureStream(result, this, QV_PIN_NAME, grabbers);
    if (!pin && result) *result = E_OUTOFMEMORY;
}

CCaptureScreen::~CCaptureScreen() = default;
