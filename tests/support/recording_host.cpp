/*
 * Plays the host side of IModuleHost with replies a test can choose, and keeps a record the test
 * reads back. m_mutex guards that record, so calls arriving on other threads and the test's reads
 * do not collide. The readers of messages, and Clear, call WaitForDelivery before they lock
 * m_mutex: deliveries come in through Exchange, which needs the same lock, so waiting with it held
 * could deadlock.
 */
#include "recording_host.h"

STDMETHODIMP RecordingHost::QueryInterface(REFIID riid, void** out) {
    // SucceedWithNull breaks the COM rule that success comes with a pointer, so a caller must
    // check both. Other interfaces, and a null out, go to the base class.
    if (out && riid == IID_IModuleHost && m_queryReply != QueryReply::Interface) {
        *out = nullptr;
        return m_queryReply == QueryReply::SucceedWithNull ? S_OK : E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, out);
}

void RecordingHost::SetCallback(std::function<void(LONG kind)> callback) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = std::move(callback);
}

// Release returns the count after its decrement, so the temporary reference is not included: 2
// goes to 3 and back, and 2 is returned.
LONG RecordingHost::RefCount() {
    AddRef();
    return static_cast<LONG>(Release());
}

STDMETHODIMP RecordingHost::RegisterModule(LPCWSTR name, LONG number, GUID module) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    // Recorded before the configured result is returned, so a refused registration appears too; a
    // null name is kept as an empty one.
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
    std::function<void(LONG)> callback;
    {
        // The callback runs from a copy, so it may itself call SetCallback; under the lock that
        // would deadlock, as std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
    }
    if (callback) callback(kind);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls;
    // One call can count more than once: a threshold query with a wrong GUID and a wrong size adds
    // 2.
    if (from != CLSID_QVScreenCapture || to != CLSID_QVScreenCapture || reserved != 0)
        ++m_badExchanges;
    if (kind == QV_EXCHANGE_LOG_THRESHOLD) {
        ++m_thresholdQueries;
        // The incoming value must be 5 and is checked before the reply overwrites it. Size and
        // null are tested first, so that only a full DWORD is read.
        if (size != 4 || !data || *static_cast<DWORD*>(data) != 5) ++m_badExchanges;
        if (m_reply == ThresholdReply::Fail) return E_FAIL;
        if (m_reply == ThresholdReply::Write && data) *static_cast<DWORD*>(data) = m_threshold;
        return S_OK;
    }
    if (kind == QV_EXCHANGE_LOG_MESSAGE) {
        const wchar_t* text = static_cast<const wchar_t*>(data);
        // The text is read up to its terminator; size is stored as received, for the test to
        // judge.
        m_messages.push_back({text ? std::wstring(text) : std::wstring(), size});
        return S_OK;
    }
    ++m_badExchanges;
    return E_INVALIDARG;
}

std::vector<RecordingHost::Message> RecordingHost::Messages() const {
    WaitForDelivery();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::wstring> RecordingHost::Texts() const {
    WaitForDelivery();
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
    // Lets messages already queued arrive first, so they do not turn up in the emptied record.
    WaitForDelivery();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_registrations.clear();
    m_thresholdQueries = 0;
    m_calls = 0;
    m_badExchanges = 0;
}

bool RecordingHost::WaitToSee(const std::wstring& prefix, DWORD timeoutMs) const {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        // Looks before checking the time, so a timeout of 0 still gets one look. The delivery wait
        // inside Saw can stretch the total beyond timeoutMs.
        if (Saw(prefix)) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(5);
    }
}

// A text shorter than prefix does not match, and an empty prefix matches as soon as anything is
// recorded.
bool RecordingHost::Saw(const std::wstring& prefix) const {
    WaitForDelivery();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Message& m : m_messages)
        if (m.text.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}
