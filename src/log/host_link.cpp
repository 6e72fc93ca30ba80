// The host link and the log: every message of the module goes through Log, and
// only the log thread or an attaching host's own thread ever calls the host.
#include "log/host_link.h"

#include <utility>

#include <wrl/client.h>

#include "log/log.h"

namespace {
const wchar_t kModuleName[] = L"Screen Capture Module";
const LONG kModuleNumber = 9;
const DWORD kDefaultThreshold = QV_LOG_FAILURE;
// Above every 32-bit level: what a failed threshold query admits.
constexpr uint64_t kAdmitNothing = uint64_t{1} << 32;
// How long an idle log thread waits for more work before it ends; long enough
// that a streaming pin's steady messages keep one thread.
constexpr DWORD kIdleMs = 500;
}  // namespace

HostLink g_pHost;

// No work here: the module's link is made at load, before any host asked for it.
HostLink::HostLink(DWORD thresholdRefreshMs)
    : m_refreshMs(thresholdRefreshMs), m_threshold(kDefaultThreshold) {}

// Runs at module unload or process exit, where no lock may be awaited: at exit the
// log thread was terminated (its handle is signalled), at unload it has ended
// already (it held the module) or is this very thread, ending the module.
HostLink::~HostLink() {
    m_stopping = true;
    if (m_wake) SetEvent(m_wake.get());
    if (m_thread && GetThreadId(m_thread.get()) != GetCurrentThreadId()) {
        WaitForSingleObject(m_thread.get(), INFINITE);
    }
    if (IModuleHost* host = m_host.exchange(nullptr)) host->Release();
}

HRESULT HostLink::Attach(IUnknown* host) {
    if (!host) return E_POINTER;
    if (Get()) return S_OK;

    {
        // Made before the host is published: whoever sees the host finds them.
        CAutoLock lock(&m_lock);
        if (!m_wake) m_wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_idle) m_idle.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
        if (!m_wake || !m_idle) return E_OUTOFMEMORY;
    }
    Microsoft::WRL::ComPtr<IModuleHost> candidate;
    HRESULT hr =
        host->QueryInterface(IID_IModuleHost, reinterpret_cast<void**>(candidate.GetAddressOf()));
    if (!candidate) return FAILED(hr) ? hr : E_NOINTERFACE;
    if (FAILED(hr)) return hr;
    IModuleHost* expected = nullptr;
    // Another thread attached first: the first host stays, and this one is let go.
    if (!m_host.compare_exchange_strong(expected, candidate.Get(), std::memory_order_acq_rel)) {
        return S_OK;
    }
    // m_host owns the reference from here on; the destructor gives it back.
    IModuleHost* attached = candidate.Detach();
    hr = attached->RegisterModule(kModuleName, kModuleNumber, CLSID_QVScreenCapture);
    RefreshThreshold();
    return hr;
}

void HostLink::RefreshThreshold() {
    IModuleHost* host = Get();
    if (!host) return;
    DWORD threshold = kDefaultThreshold;
    const HRESULT hr = host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture,
                                      QV_EXCHANGE_LOG_THRESHOLD, &threshold, sizeof(threshold), 0);
    m_threshold = FAILED(hr) ? kAdmitNothing : uint64_t{threshold};
    m_refreshedAt = GetTickCount64();
}

bool HostLink::Admits(DWORD level) const {
    return uint64_t{level} >= m_threshold.load(std::memory_order_relaxed);
}

bool HostLink::ThresholdStale() const {
    return GetTickCount64() - m_refreshedAt.load(std::memory_order_relaxed) >= m_refreshMs;
}

void HostLink::AskRefresh() {
    if (m_refreshAsked.exchange(true)) return;  // already on its way
    CAutoLock lock(&m_lock);
    ResetEvent(m_idle.get());
    StartThreadLocked();
    SetEvent(m_wake.get());
}

bool HostLink::IsLevelEnabled(DWORD level) {
    if (!Get()) return false;
    if (ThresholdStale()) AskRefresh();
    return Admits(level);
}

void HostLink::Send(const std::wstring& text, DWORD level) {
    if (!IsLevelEnabled(level)) return;
    CAutoLock lock(&m_lock);
    if (m_queue.size() >= kQueueLimit) {
        ++m_dropped;
        return;
    }
    m_queue.push_back({text, level});
    ResetEvent(m_idle.get());
    StartThreadLocked();
    SetEvent(m_wake.get());
}

bool HostLink::Flush(DWORD timeoutMs) {
    {
        CAutoLock lock(&m_lock);
        if (!m_idle) return true;  // never attached: nothing was queued
        if (m_thread && GetThreadId(m_thread.get()) == GetCurrentThreadId()) return false;
    }
    return WaitForSingleObject(m_idle.get(), timeoutMs) == WAIT_OBJECT_0;
}

void HostLink::StartThreadLocked() {
    if (m_threadRunning || m_stopping) return;
    // The thread's own reference on the module, given back as it ends.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&HostLink::ThreadMain), &self)) {
        return;
    }
    HANDLE thread = CreateThread(nullptr, 0, ThreadMain, this, CREATE_SUSPENDED, nullptr);
    if (!thread) {
        FreeLibrary(self);
        return;  // the queue keeps its messages for the next attempt
    }
    m_thread.reset(thread);
    m_threadRunning = true;
    m_module = self;
    ResumeThread(thread);
}

DWORD WINAPI HostLink::ThreadMain(void* context) {
    auto* link = static_cast<HostLink*>(context);
    const HMODULE module = link->m_module;
    link->Run();
    // link may be gone from here on.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void HostLink::Run() {
    for (;;) {
        const DWORD waited = WaitForSingleObject(m_wake.get(), kIdleMs);
        std::deque<Message> batch;
        {
            CAutoLock lock(&m_lock);
            const bool work = !m_queue.empty() || m_refreshAsked.load();
            if (m_stopping || (!work && waited != WAIT_OBJECT_0)) {
                m_threadRunning = false;
                if (m_queue.empty()) SetEvent(m_idle.get());
                return;
            }
            batch.swap(m_queue);
        }
        if (m_refreshAsked.exchange(false) || ThresholdStale()) RefreshThreshold();
        IModuleHost* host = Get();
        for (const Message& message : batch) {
            if (!host || !Admits(message.level)) continue;
            host->Exchange(CLSID_QVScreenCapture, CLSID_QVScreenCapture, QV_EXCHANGE_LOG_MESSAGE,
                           const_cast<wchar_t*>(message.text.c_str()),
                           static_cast<LONG>(message.text.size()), 0);
        }
        CAutoLock lock(&m_lock);
        if (m_queue.empty() && !m_refreshAsked.load()) SetEvent(m_idle.get());
    }
}

bool IsLogLevelEnabled(const DWORD& level) {
    return g_pHost.IsLevelEnabled(level);
}

void Log(const std::wstring& text, const DWORD& level) {
    g_pHost.Send(text, level);
}
