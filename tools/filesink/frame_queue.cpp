#include "frame_queue.h"

#include <cstring>
#include <new>

namespace {

class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK* lock) : m_lock(lock) { AcquireSRWLockExclusive(m_lock); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(m_lock); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SRWLOCK* m_lock;
};

}  // namespace

FrameQueue::FrameQueue() = default;

FrameQueue::~FrameQueue() {
    Finish();
}

HRESULT FrameQueue::Allocate(size_t count, ULONG frameBytes) {
    if (count == 0) return E_INVALIDARG;
    if (Started()) return VFW_E_WRONG_STATE;
    Free();
    try {
        // Zero-filled, so every page is in place before the first frame.
        std::vector<Frame> frames(count);
        for (Frame& frame : frames) frame.data.assign(frameBytes, 0);
        m_frames = std::move(frames);
        m_slots.assign(count, Slot::Free);
    } catch (const std::bad_alloc&) {
        Free();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void FrameQueue::Free() {
    if (Started()) return;
    std::vector<Frame>().swap(m_frames);
    std::vector<Slot>().swap(m_slots);
}

bool FrameQueue::Started() const {
    ExclusiveLock lock(&m_lock);
    return m_started;
}

HRESULT FrameQueue::Start(WriteFrame write, void* context) {
    if (!write) return E_POINTER;
    ExclusiveLock lock(&m_lock);
    if (m_started) return VFW_E_WRONG_STATE;
    if (m_frames.empty()) return E_UNEXPECTED;
    m_write = write;
    m_context = context;
    m_slots.assign(m_frames.size(), Slot::Free);
    m_head = m_tail = m_used = 0;
    m_failure = S_OK;
    m_finishing = false;
    m_thread.reset(CreateThread(nullptr, 0, WriterThread, this, 0, nullptr));
    if (!m_thread) return HRESULT_FROM_WIN32(GetLastError());
    m_started = true;
    return S_OK;
}

HRESULT FrameQueue::Push(const BYTE* data, ULONG size, const LONGLONG* start) {
    if (!data && size) return E_POINTER;
    size_t slot = 0;
    {
        ExclusiveLock lock(&m_lock);
        while (m_started && !m_finishing && SUCCEEDED(m_failure) && m_used == m_slots.size())
            SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
        if (FAILED(m_failure)) return m_failure;
        if (!m_started || m_finishing) return VFW_E_WRONG_STATE;
        slot = m_tail;
        m_tail = (m_tail + 1) % m_slots.size();
        ++m_used;
        m_slots[slot] = Slot::Filling;
    }
    // The slot is this caller's alone until it is queued: copied without the lock.
    Frame& frame = m_frames[slot];
    HRESULT hr = S_OK;
    if (size > frame.data.size()) {
        // A sample longer than the connection's frames: rare, so its buffer grows.
        try {
            frame.data.resize(size);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        if (size) memcpy(frame.data.data(), data, size);
        frame.size = size;
        frame.stamped = start != nullptr;
        frame.start = start ? *start : 0;
    }
    ExclusiveLock lock(&m_lock);
    // A frame that could not be copied still goes through the queue, as a slot
    // the writer passes over, so that the slots stay in order.
    m_slots[slot] = SUCCEEDED(hr) ? Slot::Queued : Slot::Lost;
    WakeAllConditionVariable(&m_changed);
    return hr;
}

HRESULT FrameQueue::Drain() {
    ExclusiveLock lock(&m_lock);
    while (m_started && m_used > 0) SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
    return m_started ? m_failure : S_OK;
}

HRESULT FrameQueue::Finish() {
    {
        ExclusiveLock lock(&m_lock);
        if (!m_started) return m_failure;
        m_finishing = true;
        WakeAllConditionVariable(&m_changed);
    }
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
    ExclusiveLock lock(&m_lock);
    m_started = false;
    m_finishing = false;
    WakeAllConditionVariable(&m_changed);
    return m_failure;
}

DWORD WINAPI FrameQueue::WriterThread(void* self) {
    static_cast<FrameQueue*>(self)->WriteQueued();
    return 0;
}

void FrameQueue::WriteQueued() {
    ExclusiveLock lock(&m_lock);
    for (;;) {
        auto ready = [this] {
            return m_slots[m_head] == Slot::Queued || m_slots[m_head] == Slot::Lost;
        };
        while (!ready() && !(m_finishing && m_used == 0))
            SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
        if (!ready()) return;  // finishing, and every frame written
        const size_t slot = m_head;
        const bool write = SUCCEEDED(m_failure) && m_slots[slot] == Slot::Queued;
        m_slots[slot] = Slot::Writing;
        HRESULT hr = S_OK;
        if (write) {
            ReleaseSRWLockExclusive(&m_lock);
            hr = m_write(m_context, m_frames[slot]);
            AcquireSRWLockExclusive(&m_lock);
        }
        if (FAILED(hr) && SUCCEEDED(m_failure)) m_failure = hr;
        m_slots[slot] = Slot::Free;
        m_head = (m_head + 1) % m_slots.size();
        --m_used;
        WakeAllConditionVariable(&m_changed);
    }
}
