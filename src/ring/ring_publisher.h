// The writer's half of the ring's two homes (camera_link.h): publishes into the
// global ring when the media source has made one, else into a session ring of its
// own, and moves into the global ring when it appears. Single-threaded: its owner
// calls Poll between frames.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ring/camera_link.h"
#include "ring/frame_ring_writer.h"

struct RingPublisherNames {
    std::wstring session;  // RingName(kSession, sid)
    std::wstring global;   // RingName(kGlobal, sid)
};

class RingPublisher {
public:
    RingPublisher(const std::wstring& ownerSid, const RingFormat& format,
                  const RingPublisherNames& names, const RingWriterOptions& options = {});

    // The global ring when it exists and takes the format, else the session ring.
    // HRESULT_FROM_WIN32(ERROR_BUSY) when another live writer publishes (*busyOwner:
    // its process id), E_ACCESSDENIED when a section of the name lets others in.
    HRESULT Start(uint32_t* busyOwner = nullptr);
    // A frame into the current ring (FrameRingWriter::BeginFrame, EndFrame). Null
    // when the ring was taken over, which Poll then reports.
    uint8_t* BeginFrame();
    void EndFrame(int64_t stamp);
    // Between frames: once a probe period, from the session ring, looks for the
    // global ring and moves into it. False once this publisher lost its ring.
    bool Poll();

    RingScope Scope() const { return m_scope; }
    const RingLayout& Layout() const { return m_layout; }
    const FrameRingWriter* Writer() const { return m_writer.get(); }
    // What a user should hear of (a global ring too small, or owned by another
    // writer), each once; emptied by the call.
    std::vector<std::wstring> TakeNotes();

    static constexpr int64_t kProbePeriod = 10000000;  // 1 s

private:
    // S_OK: now publishing into the global ring; S_FALSE: there is none to take.
    HRESULT TryGlobal(uint32_t* busyOwner);
    void Note(const std::wstring& text);

    const std::wstring m_ownerSid;
    const RingFormat m_format;
    const RingPublisherNames m_names;
    const RingWriterOptions m_options;
    RingLayout m_layout;
    std::unique_ptr<FrameRingWriter> m_writer;
    RingScope m_scope = RingScope::kSession;
    int64_t m_lastProbe = 0;
    HRESULT m_lastGlobalRefusal = S_OK;  // so a refusal is told once
    std::vector<std::wstring> m_notes;
};
