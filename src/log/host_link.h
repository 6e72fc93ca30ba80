// The link to an optional host application, which the log writes to. Never calls
// the host on a thread of the caller of Log: callers may hold the pin's locks or
// wait for the streaming thread, and a host may call the filter from its callback.
// Adds nothing to a message's text.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "QVScreenCapture.h"
#include "common/critsec.h"
#include "common/unique_resource.h"

// Holds the attached host (set at most once, never cleared while the module is
// loaded, released once on destruction) and hands it the log.
//
// Messages wait in a bounded queue and reach the host, in the order they were
// queued, on a log thread of the module that holds no other lock. The thread runs
// while there is work and ends after a short idle spell; while it runs it holds a
// reference on the module, so the module is not unloaded under it.
//
// The host's threshold is kept in a cache: asked when the host attaches, and again
// on the log thread about once per refresh interval while the module logs or asks
// whether a level is on. A change of threshold therefore takes effect within about
// an interval; a failed query admits nothing until a later query succeeds.
class HostLink {
public:
    static constexpr DWORD kThresholdRefreshMs = 1000;
    static constexpr size_t kQueueLimit = 4096;  // messages beyond it are dropped

    explicit HostLink(DWORD thresholdRefreshMs = kThresholdRefreshMs);
    ~HostLink();  // stops the log thread, then releases the host
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // QVSetHost's work: E_POINTER for null; S_OK without a call once attached;
    // else the QueryInterface result (E_NOINTERFACE when it succeeded without an
    // interface), or RegisterModule's when that ran. Asks the threshold after
    // registering, on the calling thread.
    HRESULT Attach(IUnknown* host);
    // Whether the cached threshold admits level; false without a host. Never calls
    // the host; asks the log thread for a fresh threshold when the cache is stale.
    bool IsLevelEnabled(DWORD level);
    // Queues one message for the host when the cached threshold admits its level.
    void Send(const std::wstring& text, DWORD level);

    // Asks the host for its threshold now, on the calling thread, which must hold
    // no lock the host's callback could need.
    void RefreshThreshold();
    // Waits up to timeoutMs until every queued message is delivered and no
    // threshold query is pending; false on time-out or when called from the log
    // thread itself (a host callback).
    bool Flush(DWORD timeoutMs);
    // Messages dropped because the queue was full.
    size_t Dropped() const { return m_dropped.load(); }

    IModuleHost* Get() const { return m_host.load(std::memory_order_acquire); }

private:
    struct Message {
        std::wstring text;
        DWORD level;
    };

    static DWORD WINAPI ThreadMain(void* link);
    void Run();
    void StartThreadLocked();
    bool Admits(DWORD level) const;
    bool ThresholdStale() const;
    void AskRefresh();

    std::atomic<IModuleHost*> m_host{nullptr};
    const DWORD m_refreshMs;
    // The host's threshold; above every level while its query fails.
    std::atomic<uint64_t> m_threshold;
    std::atomic<ULONGLONG> m_refreshedAt{0};  // GetTickCount64 of the last query
    std::atomic<bool> m_refreshAsked{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<size_t> m_dropped{0};

    // A leaf lock: taken under any lock of the module, never held across a call
    // to the host or a wait.
    CCritSec m_lock;
    std::deque<Message> m_queue;   // guarded by m_lock
    bool m_threadRunning = false;  // guarded by m_lock
    UniqueHandle m_thread;         // guarded by m_lock; the latest log thread
    // guarded by m_lock; the module reference of the thread being started, which
    // it takes over before another can start.
    HMODULE m_module = nullptr;
    // Made by the first Attach, before the host is published; fixed from then on.
    UniqueHandle m_wake;  // auto-reset: work for the log thread
    UniqueHandle m_idle;  // manual-reset: set while nothing waits for delivery
};

// The module's host reference: QVSetHost attaches to it, Log sends through it.
extern HostLink g_pHost;
