// Video frames on their way from the sink's input pin to a thread that writes
// them, so that the streaming thread only copies a frame and goes back to its
// source instead of waiting for the file. The frames live in a few buffers of a
// frame's size, allocated and touched once per connection: a frame costs a copy
// without page faults. They are written in the order they came; when every
// buffer still waits to be written Push waits for one, so memory stays bounded
// and no frame Push took is dropped.
#pragma once

#include <windows.h>
#include <vfwmsgs.h>

#include <vector>

#include "common/unique_resource.h"

class FrameQueue {
public:
    struct Frame {
        std::vector<BYTE> data;  // the buffer; its first `size` bytes are the frame
        ULONG size = 0;
        bool stamped = false;  // start holds the sample's start time
        LONGLONG start = 0;
    };
    // Writes one frame, on the writer thread; a failure is kept (see Push) and
    // the frames after it are let go unwritten.
    using WriteFrame = HRESULT (*)(void* context, const Frame& frame);

    FrameQueue();
    ~FrameQueue();  // finishes the writer, then frees the buffers
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // count buffers of frameBytes each; VFW_E_WRONG_STATE while started,
    // E_OUTOFMEMORY (and none) when they do not fit.
    HRESULT Allocate(size_t count, ULONG frameBytes);
    void Free();  // while not started

    // Starts the writer thread on an empty queue and no failure.
    HRESULT Start(WriteFrame write, void* context);
    // Copies a frame (start: its start time, or null) into a free buffer,
    // waiting for one while all are taken. S_OK: the frame will be written
    // before Finish returns. The writer's first failure once it has one, without
    // taking the frame; VFW_E_WRONG_STATE when not started or finishing.
    HRESULT Push(const BYTE* data, ULONG size, const LONGLONG* start);
    // Waits until every frame taken so far is written; the run's first failure,
    // or S_OK (also when not started).
    HRESULT Drain();
    // Writes every frame taken, then ends the writer thread; later pushes are
    // refused. The first failure of the run, or S_OK. Safe when not started.
    HRESULT Finish();
    bool Started() const;

private:
    // Lost: queued without a frame (its copy failed), passed over by the writer.
    enum class Slot { Free, Filling, Queued, Lost, Writing };

    static DWORD WINAPI WriterThread(void* self);
    void WriteQueued();

    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;  // any slot or state change
    std::vector<Frame> m_frames;                             // their buffers, fixed while started
    std::vector<Slot> m_slots;                               // guarded by m_lock
    size_t m_head = 0;         // the next slot to write; guarded by m_lock
    size_t m_tail = 0;         // the next slot to fill; guarded by m_lock
    size_t m_used = 0;         // slots not free; guarded by m_lock
    bool m_started = false;    // guarded by m_lock
    bool m_finishing = false;  // guarded by m_lock
    HRESULT m_failure = S_OK;  // guarded by m_lock
    WriteFrame m_write = nullptr;
    void* m_context = nullptr;
    UniqueHandle m_thread;
};
