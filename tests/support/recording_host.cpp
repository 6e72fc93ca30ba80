#include "recording_host.h"

STDMETHODIMP RecordingHost::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || (riid == IID_IModuleHost && m_providesModuleHost)) {
        *out = static_cast<IModuleHost*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) RecordingHost::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_ref));
}

// Test hosts live on the stack or in fixtures; the count is only observed.
STDMETHODIMP_(ULONG) RecordingHost::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&m_ref));
}

STDMETHODIMP RecordingHost::RegisterModule(LPCWSTR name, LONG number, GUID module) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    m_registrations.push_back({name ? name : L"", number, module});
    return m_registerResult;
}

STDMETHODIMP RecordingHost::Unused() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    return E_NOTIMPL;
}

STDMETHODIMP RecordingHost::Exchange(GUID from, GUID to, LONG kind, void* data, LONG size,
                                     LONG reserved) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    if (from != CLSID_QVScreenCapture || to != CLSID_QVScreenCapture || reserved != 0)
        ++m_badExchanges;
    if (kind == QV_EXCHANGE_LOG_THRESHOLD) {
        ++m_thresholdQueries;
        if (size != 4 || !data || *static_cast<DWORD*>(data) != 5) ++m_badExchanges;
        if (m_reply == ThresholdReply::Fail) return E_FAIL;
        if (m_reply == ThresholdReply::Write && data) *static_cast<DWORD*>(data) = m_threshold;
        return S_OK;
    }
    if (kind == QV_EXCHANGE_LOG_MESSAGE) {
        const wchar_t* text = static_cast<const wchar_t*>(data);
        m_messages.push_back({text ? std::wstring(text) : std::wstring(), size});
        return S_OK;
    }
    ++m_badExchanges;
    return E_INVALIDARG;
}

std::vector<RecordingHost::Message> RecordingHost::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::wstring> RecordingHost::Texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> texts;
    for (const Message& m : m_messages) texts.push_back(m.text);
    return texts;
}

std::vector<RecordingHost::Registration> RecordingHost::Registrations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registrations;
}

int RecordingHost::ThresholdQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thresholdQueries;
}

int RecordingHost::TotalCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

int RecordingHost::BadExchanges() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badExchanges;
}

void RecordingHost::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_registrations.clear();
    m_thresholdQueries = 0;
    m_calls = 0;
    m_badExchanges = 0;
}

bool RecordingHost::Saw(const std::wstring& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Message& m : m_messages)
        if (m.text.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}
