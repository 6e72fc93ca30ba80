// The capture device filter and its creation: settings are read and resolved
// once here, so the pin is ready to connect before any client asks.
#include "device/capture_device.h"

#include <new>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "device/device_format.h"
#include "device/device_identity.h"
#include "device/device_persist.h"
#include "device/device_settings.h"
#include "device/device_store.h"
#include "device/device_stream.h"
#include "grabber/dpi_awareness.h"
#include "log/log.h"

namespace {
const char kDeviceObjectName[] = "QVScreenCapture Desktop";
}  // namespace

namespace {
DeviceCapture Resolve(const DeviceSettings& settings, const DpiPlatform* dpi) {
    std::vector<std::wstring> notes;
    std::vector<DeviceMonitor> monitors;
    {
        // Monitor sizes in physical pixels, as the grab reads them.
        const ScopedPhysicalPixels physical((dpi ? *dpi : RealDpiPlatform()).resolve());
        monitors = EnumerateDeviceMonitors();
    }
    const DeviceCapture capture = ResolveDeviceCapture(settings, monitors, &notes);
    for (const std::wstring& note : notes) Log(note, QV_LOG_FAILURE);
    return capture;
}
}  // namespace

CUnknown* CCaptureDevice::CreateInstance(IUnknown* outer, HRESULT* result,
                                         const GrabberContext& grabbers, const DeviceEntry& entry) {
    CUnknown* filter = new (std::nothrow) CCaptureDevice(outer, result, grabbers, entry);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}

CCaptureDevice::CCaptureDevice(IUnknown* outer, HRESULT* result, const GrabberContext& grabbers,
                               const DeviceEntry& entry)
    : CSource(kDeviceObjectName, outer, entry.clsid), m_entry(entry), m_dpi(grabbers.dpi) {
    std::vector<std::wstring> notes;
    m_settings = ReadDeviceSettingsOf(m_entry, &notes);
    for (const std::wstring& note : notes) Log(note, QV_LOG_FAILURE);
    const DeviceCapture capture = Resolve(m_settings, m_dpi);

    CAutoLock lock(pStateLock());
    // The pin's base constructor adds it to this filter's pin table.
    m_stream = new (std::nothrow) CDeviceStream(result, this, grabbers, capture);
    if (!m_stream && result) *result = E_OUTOFMEMORY;
}

CCaptureDevice::~CCaptureDevice() = default;

STDMETHODIMP CCaptureDevice::Pause() {
    CAutoLock lock(pStateLock());
    // Refused while downstream is already paused: the pin then stays unconnected
    // until the graph stops. Failing the start instead leaves the graph's filters
    // in different states, which its next Stop does not mend.
    if (m_stream && IsStopped()) m_stream->MakeOwedConnection();
    if (m_stream) m_stream->Halt();
    return CSource::Pause();
}

STDMETHODIMP CCaptureDevice::Stop() {
    CAutoLock lock(pStateLock());
    if (m_stream) m_stream->Halt();
    const HRESULT hr = CSource::Stop();
    // Downstream may have stopped before: an owed connection can be had again.
    if (m_stream) m_stream->MakeOwedConnection();
    return hr;
}

STDMETHODIMP CCaptureDevice::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(pStateLock());
    if (m_stream && !graph) m_stream->DropOwedConnection();
    return CSource::JoinFilterGraph(graph, name);
}

STDMETHODIMP CCaptureDevice::GetState(DWORD milliSecsTimeout, FILTER_STATE* state) {
    const HRESULT hr = CSource::GetState(milliSecsTimeout, state);
    if (FAILED(hr)) return hr;
    return *state == State_Paused ? VFW_S_CANT_CUE : hr;
}

STDMETHODIMP CCaptureDevice::NonDelegatingQueryInterface(REFIID riid, void** out) {
    if (IsEqualIID(riid, IID_IPersistStream))
        return GetInterface(static_cast<IPersistStream*>(this), out);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), out);
    if (IsEqualIID(riid, IID_IDeviceSettingsStore))
        return GetInterface(static_cast<IDeviceSettingsStore*>(this), out);
    return CSource::NonDelegatingQueryInterface(riid, out);
}

DeviceSettings CCaptureDevice::Settings() {
    CAutoLock lock(pStateLock());
    DeviceSettings settings = m_settings;
    VideoFormat chosen;
    if (m_stream && m_stream->ChosenFormat(&chosen)) {
        // The rows' order is the device's own again: settings have no field for it.
        settings.width = chosen.width;
        settings.height = chosen.height < 0 ? -chosen.height : chosen.height;
        settings.frameRate = RateFromFrameTime(chosen.frameTime);
        DevicePixelFormatOf(chosen.subtype, &settings.pixelFormat);
    }
    return settings;
}

void CCaptureDevice::UseSettings(const DeviceSettings& settings, bool loaded) {
    // Monitors are looked up before the lock: the pin's grabber takes the
    // monitor table's lock after the state lock, never around it.
    const DeviceCapture capture = Resolve(settings, m_dpi);
    CAutoLock lock(pStateLock());
    m_settings = settings;
    m_dirty = !loaded;
    if (!m_stream) return;
    if (loaded) m_stream->DropChosenFormat();
    m_stream->UseCapture(capture);
}

void CCaptureDevice::MarkDirty() {
    CAutoLock lock(pStateLock());
    m_dirty = true;
}

STDMETHODIMP CCaptureDevice::IsDirty() {
    CAutoLock lock(pStateLock());
    return m_dirty ? S_OK : S_FALSE;
}

STDMETHODIMP CCaptureDevice::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    DeviceSettings settings;
    const HRESULT hr = ReadDeviceState(stream, &settings);
    if (FAILED(hr)) return hr;
    // The record says what to capture, not how to read the screen: that stays.
    settings.screenRead = Settings().screenRead;
    UseSettings(settings, true);
    return S_OK;
}

STDMETHODIMP CCaptureDevice::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    // The stream is the caller's: no lock is held while it writes.
    const HRESULT hr = WriteDeviceState(stream, Settings());
    if (SUCCEEDED(hr) && clearDirty) {
        CAutoLock lock(pStateLock());
        m_dirty = false;
    }
    return hr;
}

STDMETHODIMP CCaptureDevice::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = kDeviceStateMaxBytes;
    return S_OK;
}
