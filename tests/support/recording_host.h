// A test host application: implements IModuleHost and records every call it gets.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "common/com_object.h"

// Lives on the stack or in a fixture: the first reference is its owner's, so the
// module's references are only counted, never the last.
class RecordingHost : public ComObject<IModuleHost> {
public:
    enum class ThresholdReply { Write, SucceedWithoutWriting, Fail };
    // How QueryInterface answers for IModuleHost.
    enum class QueryReply { Interface, NoInterface, SucceedWithNull };

    struct Message {
        std::wstring text;
        LONG size;
    };
    struct Registration {
        std::wstring name;
        LONG number;
        GUID module;
    };

    RecordingHost() = default;
    ~RecordingHost() override = default;

    // IUnknown: IModuleHost as SetQueryReply says.
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    // IModuleHost
    STDMETHODIMP RegisterModule(LPCWSTR name, LONG number, GUID module) override;
    STDMETHODIMP Unused() override;
    STDMETHODIMP Exchange(GUID from, GUID to, LONG kind, void* data, LONG size,
                          LONG reserved) override;

    // Configuration.
    void SetThreshold(DWORD threshold) {
        m_threshold = threshold;
        m_reply = ThresholdReply::Write;
    }
    void SetThresholdReply(ThresholdReply reply) { m_reply = reply; }
    void SetRegisterResult(HRESULT hr) { m_registerResult = hr; }
    void SetProvidesModuleHost(bool provides) {
        m_queryReply = provides ? QueryReply::Interface : QueryReply::NoInterface;
    }
    void SetQueryReply(QueryReply reply) { m_queryReply = reply; }
    // Called at the start of every Exchange (kind QV_EXCHANGE_LOG_*), with no lock
    // of this host held, so it may call back into the module; null for none.
    void SetCallback(std::function<void(LONG kind)> callback);
    // Run before Clear and every reading of the messages, so that "what was logged
    // so far" includes what the module has queued but not yet delivered.
    void SetDeliveryWait(std::function<void()> wait) { m_deliveryWait = std::move(wait); }

    // What was seen.
    std::vector<Message> Messages() const;
    std::vector<std::wstring> Texts() const;
    std::vector<Registration> Registrations() const;
    int ThresholdQueries() const;
    int TotalCalls() const;    // every method call other than IUnknown's
    int BadExchanges() const;  // Exchange calls with unexpected GUIDs, kinds or trailing value
    LONG RefCount();
    void Clear();
    // True when some recorded text starts with prefix.
    bool Saw(const std::wstring& prefix) const;
    // Waits up to timeoutMs for a text starting with prefix.
    bool WaitToSee(const std::wstring& prefix, DWORD timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    DWORD m_threshold = 1;
    ThresholdReply m_reply = ThresholdReply::Write;
    HRESULT m_registerResult = S_OK;
    QueryReply m_queryReply = QueryReply::Interface;
    mutable std::mutex m_callbackMutex;    // held only to copy m_callback
    std::function<void(LONG)> m_callback;  // guarded by m_callbackMutex
    std::function<void()> m_deliveryWait;  // set before the host is attached
    void WaitForDelivery() const {
        if (m_deliveryWait) m_deliveryWait();
    }
    std::vector<Message> m_messages;
    std::vector<Registration> m_registrations;
    int m_thresholdQueries = 0;
    int m_calls = 0;
    int m_badExchanges = 0;
};
