// A test host application: implements IModuleHost and records every call it gets.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "QVScreenCapture.h"

class RecordingHost : public IModuleHost {
public:
    enum class ThresholdReply { Write, SucceedWithoutWriting, Fail };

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
    virtual ~RecordingHost() = default;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IModuleHost
    STDMETHODIMP RegisterModule(LPCWSTR name, LONG number, GUID module) override;
    STDMETHODIMP Unused() override;
    STDMETHODIMP Exchange(GUID from, GUID to, LONG kind, void* data, LONG size,
                          LONG reserved) override;

    // Configuration.
    void SetThreshold(DWORD threshold) { m_threshold = threshold; m_reply = ThresholdReply::Write; }
    void SetThresholdReply(ThresholdReply reply) { m_reply = reply; }
    void SetRegisterResult(HRESULT hr) { m_registerResult = hr; }
    void SetProvidesModuleHost(bool provides) { m_providesModuleHost = provides; }

    // What was seen.
    std::vector<Message> Messages() const;
    std::vector<std::wstring> Texts() const;
    std::vector<Registration> Registrations() const;
    int ThresholdQueries() const;
    int TotalCalls() const;   // every method call other than IUnknown's
    int BadExchanges() const; // Exchange calls with unexpected GUIDs, kinds or trailing value
    LONG RefCount() const { return m_ref; }
    void Clear();
    // True when some recorded text starts with prefix.
    bool Saw(const std::wstring& prefix) const;

private:
    mutable std::mutex m_mutex;
    LONG m_ref = 1;
    DWORD m_threshold = 1;
    ThresholdReply m_reply = ThresholdReply::Write;
    HRESULT m_registerResult = S_OK;
    bool m_providesModuleHost = true;
    std::vector<Message> m_messages;
    std::vector<Registration> m_registrations;
    int m_thresholdQueries = 0;
    int m_calls = 0;
    int m_badExchanges = 0;
};
