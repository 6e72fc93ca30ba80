// The link to an optional host application and the module's log. Never buffers,
// caches or decorates a message, and never logs anywhere but to the host.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "QVScreenCapture.h"

// Holds the attached host: set at most once, never cleared while the module is
// loaded, released once on destruction. Publication is atomic so that Log calls on
// other threads see either no host or a fully attached one.
class HostLink {
public:
    HostLink() = default;
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // QVSetHost's work: E_POINTER for null; S_OK without a call once attached;
    // else the QueryInterface result, or RegisterModule's when that ran.
    HRESULT Attach(IUnknown* host);
    // Asks the host's threshold afresh; false without a host or when the query fails.
    bool IsLevelEnabled(DWORD level) const;
    // Sends one message when the host's threshold admits its level.
    void Send(const std::wstring& text, DWORD level) const;

    IModuleHost* Get() const { return m_host.load(std::memory_order_acquire); }

private:
    std::atomic<IModuleHost*> m_host{nullptr};
};

// The module's host reference.
extern HostLink g_pHost;

// The module's instance handle, written by DllMain; the overlay loads its icons
// through it.
extern HMODULE g_hModule;

bool IsLogLevelEnabled(const DWORD& level);
void Log(const std::wstring& text, const DWORD& level);
