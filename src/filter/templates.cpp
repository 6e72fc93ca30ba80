// The module's factory-template table and the setup records that registration
// writes into the filter mapper. Constant data only.
#include <windows.h>
#include <uuids.h>

#include "baseclasses/class_factory.h"
#include "QVScreenCapture.h"
#include "filter/capture_screen.h"

namespace {
const AMOVIESETUP_MEDIATYPE kCaptureMediaType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};

const AMOVIESETUP_PIN kCapturePin = {
    const_cast<LPWSTR>(QV_PIN_NAME),  // the record's field is not const; never written
    FALSE,                            // rendered
    TRUE,                             // output
    FALSE,                            // zero instances allowed
    FALSE,                            // many instances allowed
    &CLSID_NULL,                      // connects to filter
    L"Input",                         // connects to pin
    1,
    &kCaptureMediaType,
};

const AMOVIESETUP_FILTER kCaptureFilter = {
    &CLSID_QVScreenCapture, QV_FILTER_NAME, MERIT_DO_NOT_USE, 1, &kCapturePin,
};
}  // namespace

const CFactoryTemplate g_Templates[] = {
    {QV_FILTER_NAME, &CLSID_QVScreenCapture, CCaptureScreen::CreateInstance, nullptr, &kCaptureFilter},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
