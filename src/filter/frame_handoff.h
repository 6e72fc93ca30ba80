// One grabbed frame on its way from a pin's grab thread to its streaming thread.
// It holds at most one: the grab thread waits for room before it takes its next
// slot, so a slow consumer holds up the next grab (whose slot is then the latest
// due one) instead of frames queuing, while a consumer that keeps up overlaps
// its work on one frame with the grab of the next.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "common/critsec.h"
#include "common/unique_resource.h"

class FrameHandoff {
public:
    struct Frame {
        Microsoft::WRL::ComPtr<IMediaSample> sample;  // null when the grab failed
        HRESULT result = S_OK;                        // the grab's result
        LONGLONG run = 0;                             // the run it was grabbed in
    };

    FrameHandoff();
    FrameHandoff(const FrameHandoff&) = delete;
    FrameHandoff& operator=(const FrameHandoff&) = delete;

    // False when its events could not be made: nothing can be handed over.
    bool Valid() const { return m_room && m_filled; }

    // Grab side: waits up to timeoutMs for the handoff to be empty, or for wake to
    // be signalled; true when it is empty.
    bool WaitForRoom(HANDLE wake, DWORD timeoutMs) const;
    // Grab side: hands a frame over. One not taken yet is let go (the grab side
    // waits for room, so only a caller that did not wait replaces one).
    void Put(Frame frame);

    // Streaming side: signalled (auto-reset) when a frame was put.
    HANDLE FilledEvent() const { return m_filled.get(); }
    // Streaming side: the frame, and true, when one is there.
    bool Take(Frame* frame);
    // Lets a frame not taken yet go.
    void Clear();
    bool Empty() const;

private:
    mutable CCritSec m_lock;
    Frame m_frame;          // guarded by m_lock
    bool m_full = false;    // guarded by m_lock
    UniqueHandle m_room;    // manual-reset: set while empty
    UniqueHandle m_filled;  // auto-reset: a frame was put
};
