// The capture device's settings after creation: the page's store interface,
// the page list, and when saved settings reach the pin. Lock order as in the
// pin: the filter state lock, then the pin's capture lock.
#include <new>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "device/capture_device.h"
#include "device/device_identity.h"
#include "device/device_store.h"
#include "device/device_stream.h"
#include "log/log.h"

STDMETHODIMP CCaptureDevice::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_QVDevicePropertyPage;
    pages->cElems = 1;
    return S_OK;
}

STDMETHODIMP CCaptureDevice::ReadSettings(DeviceSettings* settings) {
    if (!settings) return E_POINTER;
    // Bad stored values were noted when the device was made; the page shows
    // what they were replaced with.
    *settings = ReadDeviceSettingsOf(m_entry, nullptr);
    return S_OK;
}

STDMETHODIMP CCaptureDevice::SaveSettings(const DeviceSettings* settings) {
    if (!settings) return E_POINTER;
    if (!DeviceSettingsInRange(*settings)) return E_INVALIDARG;
    const LONG status = WriteDeviceSettingsOf(m_entry, *settings);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    // A pin that is not connected offers the new format at once; a connected
    // one takes the rest at its next start. The switches apply at once.
    UseSettings(*settings);
    CAutoLock lock(pStateLock());
    if (m_stream) m_stream->SetOverlay(settings->cursor, settings->clicks);
    return S_OK;
}

STDMETHODIMP CCaptureDevice::GetActiveCapture(DeviceCapture* capture) {
    if (!capture) return E_POINTER;
    CAutoLock lock(pStateLock());
    if (!m_stream) return E_UNEXPECTED;
    *capture = m_stream->ActiveCapture();
    return S_OK;
}
