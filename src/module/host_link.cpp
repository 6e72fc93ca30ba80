// The host link and the log: every message of the module goes through Log.
#include "host_link.h"

namespace {
const wchar_t kModuleName[] = L"Screen Capture Module";
const LONG kModuleNumber = 9;
const DWORD kDefaultThreshold = QV_LOG_FAILURE;
}  // namespace

HostLink g_pHost;
HMODULE g_hModule = nullptr;

HostLink::~HostLink() {
    if (IModuleHost* host = m_host.exchange(nullptr)) host->Release();
}

HRESULT HostLink::Attach(IUnknown* host) {
    if (!host) return E_POINTER;
    if (Get()) return S_OK;

    IModuleHost* candidate = nullptr;
    HRESULT hr = host->QueryInterface(IID_IModuleHost, reinterpret_cast<void**>(&candidate));
    if (!candidate) return hr;
    if (FAILED(hr)) {
        candidate->Release();
        return hr;
    }
    IModuleHost* expected = nullptr;
    if (!m_host.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) {
        // Another thread attached first; the first host stays.
        candidate->Release();
        return S_OK;
    }
    return candidate->RegisterModule(kModuleName, kModuleNumber, CLSID_QVScreenCapture);
}

bool HostLink::IsLevelEnabled(DWORD level) const {
    IModuleHost* host = Get();
    if (!host) return false;
    DWORD threshold = kDefaultThreshold;
    HRESULT hr = host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture,
                                QV_EXCHANGE_LOG_THRESHOLD, &threshold, sizeof(threshold), 0);
    if (FAILED(hr)) return false;
    return level >= threshold;
}

void HostLink::Send(const std::wstring& text, DWORD level) const {
    IModuleHost* host = Get();
    if (!host || !IsLevelEnabled(level)) return;
    host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture, QV_EXCHANGE_LOG_MESSAGE,
                   const_cast<wchar_t*>(text.c_str()), static_cast<LONG>(text.size()), 0);
}

bool IsLogLevelEnabled(const DWORD& level) {
    return g_pHost.IsLevelEnabled(level);
}

void Log(const std::wstring& text, const DWORD& level) {
    g_pHost.Send(text, level);
}

extern "C" HRESULT STDAPICALLTYPE QVSetHost(IUnknown* host, LONG /*reserved*/) {
    return g_pHost.Attach(host);
}
