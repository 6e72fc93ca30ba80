// A test's publisher: a thread that grabs a desktop rectangle with the device's
// grabber (RGB32, no cursor) at a frame rate and publishes each frame into this
// user's session ring, as qvcamera does, until it is stopped or destroyed.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "common/unique_resource.h"
#include "ring/ring_layout.h"

class RingPublisher;

class ScreenRingWriter {
public:
    ScreenRingWriter(const RECT& source, LONGLONG frameTime);
    ~ScreenRingWriter();
    ScreenRingWriter(const ScreenRingWriter&) = delete;
    ScreenRingWriter& operator=(const ScreenRingWriter&) = delete;

    // The ring claimed and the first frame published, or why not.
    HRESULT Start();
    // The writer ends the ring, so readers see no writer at once.
    void Stop();
    uint64_t Published() const { return m_published.load(); }

private:
    static DWORD WINAPI ThreadProc(void* self);
    void Run();

    const RECT m_source;
    const LONGLONG m_frameTime;
    std::unique_ptr<RingPublisher> m_publisher;
    UniqueHandle m_stop;
    UniqueHandle m_firstFrame;
    UniqueHandle m_thread;
    std::atomic<uint64_t> m_published{0};
};
