// qvrecord as the capture module's host: answers the module's threshold query
// with the chosen level and prints its log messages on standard error.
#pragma once

#include <windows.h>

#include "QVScreenCapture.h"
#include "common/com_object.h"

// Reference counted: the module keeps its reference until it is unloaded, so the
// host lives as long as the last of them (make it with MakeComObject<LogHost>).
class LogHost : public ComObject<IModuleHost> {
public:
    explicit LogHost(DWORD threshold) : m_threshold(threshold) {}

    STDMETHODIMP RegisterModule(LPCWSTR name, LONG number, GUID module) override;
    STDMETHODIMP Unused() override;
    STDMETHODIMP Exchange(GUID from, GUID to, LONG kind, void* data, LONG size,
                          LONG reserved) override;

    LONG Messages() const { return m_messages; }

private:
    DWORD m_threshold;
    LONG m_messages = 0;
};
