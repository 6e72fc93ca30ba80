// The capture device's settings after creation: the page's store interface,
// the page list, and when saved settings reach the pin. Lock order as in the
// pin: the filter state lock, then the pin's capture lock.
#include <new>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "device/capture_device.h"
#include "device/device_identity.h"
#include "device/device_stream.h"
#include "log/log.h"

STDMETHODIMP CCaptureDevice::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
    if (IsEqualIID(riid, IID_IDeviceSettingsStore))
        return GetInterface(static_cast<IDeviceSettingsStore*>(this), out);
    return CSource::NonDelegatingQueryInterface(riid, out);
}

STDMETHODIMP CCaptureDevice::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_QVDevicePropertyPage;
    pages->cElems = 1;
    return S_OK;
}

DeviceCapture CCaptureDevice::LoadCapture() {
    std::vector<std::wstring> notes;
    const DeviceSettings settings = ParseDeviceSettings(RegistrySettingsSource(), &notes);
    const DeviceCapture capture = ResolveDeviceCapture(settings, EnumerateDeviceMonitors(), &notes);
    for (const std::wstring& note : notes) Log(note, QV_LOG_FAILURE);
    return capture;
}

void CCaptureDevice::ApplyStoredSettings() {
    m_settingsChanged = false;
    if (!m_stream) return;
    const HRESULT hr = m_stream->Reconfigure(LoadCapture());
    if (FAILED(hr)) Log(L"device: the saved settings could not be applied", QV_LOG_FAILURE);
}

STDMETHODIMP CCaptureDevice::ReadSettings(DeviceSettings* settings) {
    if (!settings) return E_POINTER;
    // Bad stored values were noted when the device was made; the page shows
    // what they were replaced with.
    *settings = ParseDeviceSettings(RegistrySettingsSource(), nullptr);
    return S_OK;
}

STDMETHODIMP CCaptureDevice::SaveSettings(const DeviceSettings* settings) {
    if (!settings) return E_POINTER;
    if (!DeviceSettingsInRange(*settings)) return E_INVALIDARG;
    CAutoLock lock(pStateLock());
    const LONG status = WriteDeviceSettings(*settings);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    if (!m_stream) return S_OK;
    m_stream->SetOverlay(settings->cursor, settings->clicks);
    // A stopped device takes them now, so a client that has not connected yet
    // is offered the new format; a running one at its next start.
    if (m_State == State_Stopped) {
        ApplyStoredSettings();
    } else {
        m_settingsChanged = true;
    }
    return S_OK;
}

STDMETHODIMP CCaptureDevice::GetActiveCapture(DeviceCapture* capture) {
    if (!capture) return E_POINTER;
    CAutoLock lock(pStateLock());
    if (!m_stream) return E_UNEXPECTED;
    *capture = m_stream->ActiveCapture();
    return S_OK;
}
