#include "capture_module.h"

#include <cstdio>
#include <cstring>

#include "media_type_fuzzer.h"
#include "pattern_window.h"
#include "test_paths.h"

CaptureModule::CaptureModule() {
    m_module.reset(LoadLibraryW(ModulePath().c_str()));
    if (!m_module) return;
    m_getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllGetClassObject")));
    m_canUnloadNow = reinterpret_cast<CanUnloadNowFn>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllCanUnloadNow")));
    m_setHost = reinterpret_cast<PFN_QVSetHost>(
        reinterpret_cast<void*>(GetProcAddress(m_module.get(), "QVSetHost")));
}

CaptureModule::~CaptureModule() {
    // Objects still alive keep the code they run: leave the module loaded then.
    if (m_module && CanUnloadNow() != S_OK) m_module.release();
}

HRESULT CaptureModule::CreateFilter(ComPtr<IBaseFilter>* filter) const {
    if (!filter) return E_POINTER;
    if (!m_getClassObject) return E_UNEXPECTED;
    ComPtr<IClassFactory> factory;
    HRESULT hr = m_getClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                                  reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter,
                                   reinterpret_cast<void**>(filter->ReleaseAndGetAddressOf()));
}

HRESULT CaptureModule::CanUnloadNow() const {
    return m_canUnloadNow ? m_canUnloadNow() : E_UNEXPECTED;
}

HRESULT CaptureModule::SetHost(IUnknown* host) const {
    return m_setHost ? m_setHost(host, 0) : E_UNEXPECTED;
}

HRESULT CapturePin::Create(const CaptureModule& module) {
    Reset();
    HRESULT hr = module.CreateFilter(&filter);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = filter->FindPin(QV_PIN_NAME, &pin))) return hr;
    if (FAILED(hr = pin->QueryInterface(IID_IQVStatus,
                                        reinterpret_cast<void**>(status.GetAddressOf()))))
        return hr;
    return pin->QueryInterface(IID_IAMStreamConfig,
                               reinterpret_cast<void**>(config.GetAddressOf()));
}

HRESULT CapturePin::SetDesktopSettings(LONG width, LONG height, LONG drawCursor) {
    if (!status) return E_UNEXPECTED;
    CaptureSettings settings = {};
    settings.sourceRect = RECT{0, 0, width, height};
    settings.destRect = settings.sourceRect;
    settings.drawCursor = drawCursor;
    settings.multiMonitor = 0;
    settings.hold = 0;
    settings.showClicks = 0;
    return status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
}

HRESULT CapturePin::SetFormat(const GUID& subtype, LONG width, LONG height,
                              REFERENCE_TIME frameTime) {
    if (!config) return E_UNEXPECTED;
    auto type = ProperVideoType(subtype, width, height, frameTime);
    return config->SetFormat(&type->type);
}

HRESULT CapturePin::Configure(const GUID& subtype, LONG width, LONG height,
                              REFERENCE_TIME frameTime) {
    HRESULT hr = SetDesktopSettings(width, height);
    if (FAILED(hr)) return hr;
    hr = SetFormat(subtype, width, height, frameTime);
    return hr == E_NOTIMPL ? S_OK : hr;
}

void CapturePin::Reset() {
    config.Reset();
    status.Reset();
    pin.Reset();
    filter.Reset();
}

HRESULT RemoveClock(IGraphBuilder* graph) {
    if (!graph) return E_POINTER;
    ComPtr<IMediaFilter> filter;
    HRESULT hr =
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
    if (FAILED(hr)) return hr;
    return filter->SetSyncSource(nullptr);
}

SIZE DesktopSize() {
    return SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

long long FrameBytes(const GUID& subtype, LONG width, LONG height) {
    const long long bits = subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
    const long long stride = (bits * width + 31) / 32 * 4;
    return stride * (height < 0 ? -static_cast<long long>(height) : height);
}

std::string PatternMismatch(const std::vector<BYTE>& frame, LONG width, LONG height,
                            const PatternWindow& pattern) {
    const long long stride = FrameBytes(MEDIASUBTYPE_RGB24, width, 1);
    if (static_cast<long long>(frame.size()) < stride * height)
        return "frame of " + std::to_string(frame.size()) + " bytes";
    std::string text;
    int mismatches = 0;
    const RECT& origin = pattern.DesktopRect();
    for (LONG y = 2; y < height; y += 7) {
        for (LONG x = 2; x < width; x += 7) {
            const LONG dx = origin.left + x, dy = origin.top + y;
            if (pattern.DistanceToEdge(dx, dy) < 2) continue;
            const COLORREF expected = pattern.ColourAt(dx, dy);
            const BYTE* pixel =
                frame.data() + (height - 1 - y) * stride + x * 3;  // bottom row first
            const COLORREF seen = RGB(pixel[2], pixel[1], pixel[0]);
            if (seen == expected) continue;
            if (++mismatches <= 3) {
                char line[96];
                std::snprintf(line, sizeof(line), "%sat (%ld, %ld): 0x%06lX, expected 0x%06lX",
                              text.empty() ? "" : "; ", static_cast<long>(x), static_cast<long>(y),
                              static_cast<unsigned long>(seen),
                              static_cast<unsigned long>(expected));
                text += line;
            }
        }
    }
    if (mismatches > 3) text += "; " + std::to_string(mismatches) + " points in all";
    return text;
}
