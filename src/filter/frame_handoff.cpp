// The one-frame handoff between a pin's grab thread and its streaming thread.
#include "filter/frame_handoff.h"

#include <utility>

// Passes one frame at a time between two threads, with the slot guarded by m_lock. Put() fills it
// and sets m_filled; Take() and Clear() empty it and set m_room, which WaitForRoom() waits on.
// Both events change under the lock, so m_room stays in step with m_full.
FrameHandoff::FrameHandoff() {
    m_room.reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    m_filled.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

bool FrameHandoff::WaitForRoom(HANDLE wake, DWORD timeoutMs) const {
    if (!Valid()) return false;
    HANDLE handles[2] = {m_room.get(), wake};
    const DWORD count = wake ? 2 : 1;
    // If both handles are signalled, the lower index wins, so room beats wake.
    return WaitForMultipleObjects(count, handles, FALSE, timeoutMs) == WAIT_OBJECT_0 && Empty();
}

void FrameHandoff::Put(Frame frame) {
    if (!Valid()) return;
    Frame replaced;
    {
        CAutoLock lock(&m_lock);
        replaced = std::move(m_frame);
        m_frame = std::move(frame);
        m_full = true;
        ResetEvent(m_room.get());
        SetEvent(m_filled.get());
    }
    // The replaced sample goes back to its allocator outside the lock.
}

bool FrameHandoff::Take(Frame* frame) {
    CAutoLock lock(&m_lock);
    // m_filled can still be set after Clear(), so a woken taker may find nothing here.
    if (!m_full) return false;
    *frame = std::move(m_frame);
    m_frame = Frame();
    m_full = false;
    if (m_room) SetEvent(m_room.get());
    return true;
}

void FrameHandoff::Clear() {
    // Declared before the lock, so it is destroyed after the unlock and releases its sample there.
    Frame dropped;
    CAutoLock lock(&m_lock);
    dropped = std::move(m_frame);
    m_frame = Frame();
    m_full = false;
    if (m_room) SetEvent(m_room.get());
}

bool FrameHandoff::Empty() const {
    CAutoLock lock(&m_lock);
    return !m_full;
}
