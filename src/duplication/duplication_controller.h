// Desktop Duplication for a whole process: the adapters and outputs in use,
// opened on demand, one duplication per output however many grabbers read it
// (a process may duplicate an output only once), and the answer a grab asks
// for: the kept image of each output a rectangle touches, as of now, and the
// pointer. Thread-safe; its lock is held across a read and its use.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "common/critsec.h"
#include "duplication/adapter_duplicator.h"
#include "duplication/duplication_platform.h"
#include "duplication/pointer_shape.h"

// The part of a read rectangle that one output's kept copy holds: bits point at
// the copy's pixel of desktop.left, desktop.top (32-bit B, G, R, X rows).
struct DuplicationPart {
    RECT desktop;
    const BYTE* bits;
    int64_t pitch;
};

struct DuplicationPointer {
    bool known = false;                   // some output in use has reported the pointer
    bool visible = false;                 // and it shows
    POINT position = {};                  // desktop point of the shape's top-left
    const PointerImage* shape = nullptr;  // the newest shape; null when none came
};

// What a read hands its callback; valid only during the call.
struct DuplicationView {
    std::vector<DuplicationPart> parts;
    RECT bounds = {};  // the smallest rectangle holding every part; empty without parts
    DuplicationPointer pointer;
    size_t outputs = 0;    // outputs under the source
    bool complete = true;  // each of them has an image (a part)
};

class DuplicationController {
public:
    // Outputs no read has touched for this long are closed and their copies let go.
    static constexpr ULONGLONG kIdleCloseMs = 2000;

    explicit DuplicationController(DuplicationPlatform& platform = RealDuplicationPlatform());
    ~DuplicationController();
    DuplicationController(const DuplicationController&) = delete;
    DuplicationController& operator=(const DuplicationController&) = delete;

    // Readers (grabbers); when the last goes, every duplication and copy goes.
    void AddUser();
    void RemoveUser();

    using ViewFn = std::function<void(const DuplicationView& view)>;
    // Brings every output under source up to date (waiting at most timeoutMs
    // each) and calls use with their images while the lock is held. display: the
    // caller's display serial; a new one lists the outputs again. S_OK after
    // use ran (with no parts when source lies on no output); S_FALSE after it
    // ran when an output under source has no image yet (just opened, its
    // first frame not come). A failure, without
    // use called, when the duplication cannot be had: no outputs can be listed,
    // or an output under source has never opened (its device or open failed);
    // the caller reads the screen another way. An output the system cannot
    // duplicate at all (E_NOTIMPL, E_NOINTERFACE, DXGI_ERROR_UNSUPPORTED) is not
    // tried again for the controller's life.
    HRESULT Read(const RECT& source, LONG display, UINT timeoutMs, const ViewFn& use);

    // The platform's clock, for the callers' own retries.
    ULONGLONG NowMs() { return m_platform.NowMs(); }

    // For diagnostics and tests: outputs with an open duplication.
    size_t OpenOutputs();

private:
    HRESULT ListOutputs();  // under m_lock
    AdapterDuplicator& AdapterFor(const LUID& luid);
    void CloseIdle(ULONGLONG now);
    void Clear();

    DuplicationPlatform& m_platform;
    CCritSec m_lock;
    LONG m_users = 0;
    bool m_listed = false;
    bool m_relist = false;
    LONG m_display = 0;
    std::vector<DuplicationOutput> m_outputs;  // the last listing
    std::vector<std::unique_ptr<AdapterDuplicator>> m_adapters;
    // Outputs the system cannot duplicate, by name, with the answer it gave.
    std::vector<std::pair<std::wstring, HRESULT>> m_unsupported;
};
