// The one writer of a frame ring: claims the section, lays it out for its format,
// publishes frames into its slots and beats. Never waits for a reader: a frame
// goes into the oldest slot whoever reads the others.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/unique_resource.h"
#include "ring/ring_layout.h"
#include "ring/ring_platform.h"
#include "ring/ring_section.h"

struct RingWriterOptions {
    const RingPlatform* platform = &RealRingPlatform();
    uint32_t slotCount = kRingSlots;
    // A thread of the writer's own beats every kHeartbeatPeriod, so readers see a
    // live writer however slowly frames come; tests beat by hand instead.
    bool heartbeatThread = true;
    // Frames already numbered elsewhere (a publisher's earlier ring): this ring's
    // numbers start above them, so a reader moving along never sees them fall.
    uint64_t framesBefore = 0;
};

class FrameRingWriter {
public:
    // Claims the ring in section (made by this process or another) for format and
    // lays it out. HRESULT_FROM_WIN32(ERROR_BUSY) when a live writer owns it
    // (*busyOwner: its process id), E_INVALIDARG for a format the ring cannot
    // carry, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) for a section too small.
    static HRESULT Claim(RingSection section, const RingFormat& format,
                         const RingWriterOptions& options, std::unique_ptr<FrameRingWriter>* out,
                         uint32_t* busyOwner = nullptr);
    // Ends the ring as this writer's, so readers know at once and a new writer may
    // claim it while this process lives on.
    ~FrameRingWriter();
    FrameRingWriter(const FrameRingWriter&) = delete;
    FrameRingWriter& operator=(const FrameRingWriter&) = delete;

    // One frame: BeginFrame gives the oldest slot's Layout().frameBytes bytes,
    // which no reader takes until EndFrame publishes them with their stamp (QPC,
    // 100 ns). Null when another writer has taken the ring over. A frame that is
    // begun and not ended (a failed grab) leaves its slot empty at the next Begin.
    uint8_t* BeginFrame();
    void EndFrame(int64_t stamp);
    // Tells readers the writer lives; the heartbeat thread calls it.
    void Beat();

    bool Superseded() const;
    const RingLayout& Layout() const { return m_layout; }
    uint32_t Generation() const { return OwnerGeneration(m_owner); }
    uint64_t FramesPublished() const { return m_published; }
    // The number of the last frame published, or the highest number before it.
    uint64_t LastFrameNumber() const { return m_nextFrame - 1; }
    const RingSection& Section() const { return m_section; }

private:
    FrameRingWriter(RingSection section, const RingLayout& layout,
                    const RingWriterOptions& options);
    RingHeader* Header() const { return reinterpret_cast<RingHeader*>(m_section.data()); }
    HRESULT TakeOwnership(uint32_t* busyOwner);
    void LayOut();
    void StartHeartbeat();
    void StopHeartbeat();
    static DWORD WINAPI HeartbeatProc(void* self);

    RingSection m_section;
    const RingLayout m_layout;
    const RingWriterOptions m_options;
    uint64_t m_owner = 0;
    uint64_t m_nextFrame = 1;
    uint64_t m_published = 0;
    uint32_t m_nextSlot = 0;
    int m_openSlot = -1;  // the slot between BeginFrame and EndFrame
    uint32_t m_openSequence = 0;
    UniqueHandle m_stopBeating;
    UniqueHandle m_heartbeat;
};
