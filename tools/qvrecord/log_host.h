// qvrecord as the capture module's host: answers the module's threshold query
// with the chosen level and prints its log messages on standard error.
#pragma once

#include <windows.h>

#include "QVScreenCapture.h"

class LogHost : public IModuleHost {
public:
    // A new host with one reference; it deletes itself at the last Release, since
    // the module keeps its reference until it is unloaded.
    static LogHost* Create(DWORD threshold);

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP RegisterModule(LPCWSTR name, LONG number, GUID module) override;
    STDMETHODIMP Unused() override;
    STDMETHODIMP Exchange(GUID from, GUID to, LONG kind, void* data, LONG size, LONG reserved) override;

    LONG Messages() const { return m_messages; }

private:
    explicit LogHost(DWORD threshold) : m_threshold(threshold) {}
    virtual ~LogHost() = default;

    LONG m_ref = 1;
    DWORD m_threshold;
    LONG m_messages = 0;
};
