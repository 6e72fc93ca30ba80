// The capture device filter and its creation: settings are read and resolved
// once here, so the pin is ready to connect before any client asks.
#include "device/capture_device.h"

#include <new>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "device/device_identity.h"
#include "device/device_settings.h"
#include "device/device_stream.h"
#include "grabber/dpi_awareness.h"
#include "log/log.h"

namespace {
const char kDeviceObjectName[] = "QVScreenCapture Desktop";
}  // namespace

CUnknown* CCaptureDevice::CreateInstance(IUnknown* outer, HRESULT* result,
                                         const GrabberContext& grabbers) {
    CUnknown* filter = new (std::nothrow) CCaptureDevice(outer, result, grabbers);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CCaptureDevice::CCaptureDevice(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers)
    : CSource(kDeviceObjectName, outer, CLSID_QVScreenCaptureDevice) {
    std::vector<std::wstring> notes;
    const DeviceSettings settings = ParseDeviceSettings(RegistrySettingsSource(), &notes);
    std::vector<DeviceMonitor> monitors;
    {
        // Monitor sizes in physical pixels, as the grab reads them.
        const ScopedPhysicalPixels physical(
            (grabbers.dpi ? *grabbers.dpi : RealDpiPlatform()).resolve());
        monitors = EnumerateDeviceMonitors();
    }
    const DeviceCapture capture = ResolveDeviceCapture(settings, monitors, &notes);
    for (const std::wstring& note : notes) Log(note, QV_LOG_FAILURE);

    CAutoLock lock(pStateLock());
    // The pin's base constructor adds it to this filter's pin table.
    m_stream = new (std::nothrow) CDeviceStream(result, this, grabbers, capture);
    if (!m_stream && result) *result = E_OUTOFMEMORY;
}

CCaptureDevice::~CCaptureDevice() = default;

STDMETHODIMP CCaptureDevice::Pause() {
    CAutoLock lock(pStateLock());
    if (m_stream) m_stream->Halt();
    return CSource::Pause();
}

STDMETHODIMP CCaptureDevice::Stop() {
    CAutoLock lock(pStateLock());
    if (m_stream) m_stream->Halt();
    return CSource::Stop();
}

STDMETHODIMP CCaptureDevice::GetState(DWORD milliSecsTimeout, FILTER_STATE* state) {
    const HRESULT hr = CSource::GetState(milliSecsTimeout, state);
    if (FAILED(hr)) return hr;
    return *state == State_Paused ? VFW_S_CANT_CUE : hr;
}
