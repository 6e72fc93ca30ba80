/*
 * Answers the two exchange kinds the host knows, the log threshold and a log message, and passes
 * messages on to the shared Console. Any other kind gets E_INVALIDARG.
 */
#include "log_host.h"

#include <string>

#include "console.h"

namespace {
// Longest message printed; the module's lines are short, a runaway size is cut.
constexpr LONG kMaxMessage = 4096;
}  // namespace

STDMETHODIMP LogHost::RegisterModule(LPCWSTR name, LONG number, GUID) {
    if (m_threshold <= QV_LOG_TRACE)
        Console::Instance().Line(L"[module] registered: " + std::wstring(name ? name : L"") +
                                 L" (" + std::to_wstring(number) + L")");
    return S_OK;
}

STDMETHODIMP LogHost::Unused() {
    return E_NOTIMPL;
}

STDMETHODIMP LogHost::Exchange(GUID, GUID, LONG kind, void* data, LONG size, LONG) {
    if (kind == QV_EXCHANGE_LOG_THRESHOLD) {
        if (!data) return E_POINTER;
        // Here size counts bytes of the caller's buffer, whereas for a message below it counts
        // characters.
        if (size < static_cast<LONG>(sizeof(DWORD))) return E_INVALIDARG;
        *static_cast<DWORD*>(data) = m_threshold;
        return S_OK;
    }
    if (kind == QV_EXCHANGE_LOG_MESSAGE) {
        if (!data) return E_POINTER;
        if (size < 0) return E_INVALIDARG;
        const wchar_t* text = static_cast<const wchar_t*>(data);
        // Messages may arrive on several threads at once, so a plain increment could lose counts.
        InterlockedIncrement(&m_messages);
        Console::Instance().Line(
            L"[module] " +
            std::wstring(text, static_cast<size_t>(size < kMaxMessage ? size : kMaxMessage)));
        return S_OK;
    }
    return E_INVALIDARG;
}
