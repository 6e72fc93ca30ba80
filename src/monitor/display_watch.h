// The desktop's layout (virtual desktop and monitors) and a watch that notices
// when it changes: a resolution change, a monitor added or gone. Every refresh
// takes the display's cheap signature (the monitors' handles and rectangles)
// and reads the whole layout only when that changed, when the poll interval
// passed (for what the signature cannot see: which monitor is primary) or
// after a display-change message; a grab only compares serials.
#pragma once

#include <windows.h>

#include <atomic>
#include <vector>

#include "common/critsec.h"

struct LayoutMonitor {
    HMONITOR handle;
    RECT rect;
    bool primary;
};

struct DisplayLayout {
    RECT desktop = {};                    // the virtual desktop
    std::vector<LayoutMonitor> monitors;  // in EnumDisplayMonitors order

    bool operator==(const DisplayLayout& other) const;
    bool operator!=(const DisplayLayout& other) const { return !(*this == other); }
    // The primary monitor's rectangle: the first monitor flagged primary, else the
    // first one, else the desktop.
    RECT PrimaryRect() const;
    // The monitor wholly holding rect, or null.
    const LayoutMonitor* MonitorHolding(const RECT& rect) const;
};

// The monitors' handles and rectangles, in order, folded into a digest: what one
// monitor enumeration tells without asking each monitor for its flags.
struct DisplaySignature {
    UINT monitors = 0;
    ULONGLONG digest = 0;

    bool operator==(const DisplaySignature& other) const {
        return monitors == other.monitors && digest == other.digest;
    }
    bool operator!=(const DisplaySignature& other) const { return !(*this == other); }
    // Adds the next monitor of the enumeration.
    void Add(HMONITOR handle, const RECT& rect);
};
DisplaySignature SignatureOf(const DisplayLayout& layout);

// The platform calls of the watch, so tests can stage layouts and time.
struct DisplayPlatform {
    // False when the layout cannot be read (the watch keeps the last one).
    bool (*readLayout)(DisplayLayout* layout);
    // The signature of the layout of the moment, cheap enough for every frame;
    // false when it cannot be had (the poll interval then decides).
    bool (*readSignature)(DisplaySignature* signature);
    ULONGLONG (*nowMs)();
};
const DisplayPlatform& RealDisplayPlatform();

// Thread-safe; its lock is a leaf, never held across anything but the signature
// and layout reads.
class DisplayWatch {
public:
    static constexpr ULONGLONG kDefaultPollMs = 100;

    explicit DisplayWatch(const DisplayPlatform& platform = RealDisplayPlatform(),
                          ULONGLONG pollMs = kDefaultPollMs, bool listen = false);
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Reads the layout again when it is due (first call, a new signature, poll
    // interval passed, or a change was signalled) and returns the serial: it
    // grows by one for every read that found a layout different from the one
    // before.
    LONG Refresh();
    // The layout of the last read (empty before the first Refresh).
    DisplayLayout Layout();
    LONG Serial() const { return m_serial.load(); }
    // A display change was seen (WM_DISPLAYCHANGE): the next Refresh reads.
    void Signal() { m_signalled = true; }

    // Users of the watch (grabbers). With listen on, the first user starts a
    // hidden window on a thread of its own that signals the watch on
    // WM_DISPLAYCHANGE, and the last one ends it, so no thread of the module
    // outlives its filters. Without the window the poll still notices changes.
    void AddUser();
    void RemoveUser();
    bool Listening();

private:
    bool StartListening();  // under m_lock
    void StopListening();   // under m_lock
    static DWORD WINAPI ListenThread(void* self);
    static LRESULT CALLBACK ListenProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const DisplayPlatform m_platform;
    const ULONGLONG m_pollMs;
    const bool m_listen;
    CCritSec m_lock;
    DisplayLayout m_layout;        // guarded by m_lock
    bool m_haveLayout = false;     // guarded by m_lock
    DisplaySignature m_signature;  // of the last full read's moment, guarded by m_lock
    ULONGLONG m_readAt = 0;        // guarded by m_lock
    std::atomic<LONG> m_serial{0};
    std::atomic<bool> m_signalled{false};
    LONG m_users = 0;           // guarded by m_lock
    HANDLE m_thread = nullptr;  // guarded by m_lock
    DWORD m_threadId = 0;       // guarded by m_lock
};
