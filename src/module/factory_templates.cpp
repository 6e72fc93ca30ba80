// The module's factory-template table and the setup records that registration
// writes into the filter mapper: constant data, and the one creation function that
// hands the filter what the module owns.
#include <windows.h>
#include <uuids.h>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "device/capture_device.h"
#include "device/device_identity.h"
#include "device/property_page.h"
#include "filter/capture_screen.h"
#include "mfsource/camera_factory.h"
#include "module/module_objects.h"
#include "ring/camera_link.h"

namespace {
CUnknown* CreateCaptureScreen(IUnknown* outer, HRESULT* result) {
    return CCaptureScreen::CreateInstance(outer, result, ModuleGrabberContext());
}

CUnknown* CreateCaptureDevice(IUnknown* outer, HRESULT* result) {
    return CCaptureDevice::CreateInstance(outer, result, ModuleGrabberContext());
}

CUnknown* CreateDevicePropertyPage(IUnknown* outer, HRESULT* result) {
    return CDevicePropertyPage::CreateInstance(outer, result, g_hModule);
}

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
    {QV_FILTER_NAME, &CLSID_QVScreenCapture, CreateCaptureScreen, nullptr, &kCaptureFilter},
    // No setup record: the device registers in the video-capture category itself
    // (device_registration.cpp), not in the legacy filter category.
    {kDeviceFriendlyName, &CLSID_QVScreenCaptureDevice, CreateCaptureDevice, nullptr, nullptr},
    // A COM class only: clients create it from the device's page list.
    {kDevicePropertyPageName, &CLSID_QVDevicePropertyPage, CreateDevicePropertyPage, nullptr,
     nullptr},
    // A COM class only, in no DirectShow category: Media Foundation's Frame
    // Server creates it for the virtual camera a publisher registers.
    {kCameraSourceName, &CLSID_QVCameraSource, CreateCameraSourceObject, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
