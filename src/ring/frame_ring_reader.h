// A reader of a frame ring: the newest whole frame, its stamp and format, and
// whether a writer lives. Takes every header field as hostile: a header is
// copied, checked against the view's real size, and only the copy is used; a
// frame is kept only if its slot did not change while it was copied. Any number
// of readers may read one ring; none of them slows its writer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ring/ring_layout.h"
#include "ring/ring_platform.h"
#include "ring/ring_section.h"

enum class RingRead {
    kFrame,       // a whole frame newer than asked for was copied
    kNoNewFrame,  // none newer (or the writer was busy with every try)
    kNoWriter,    // no writer beat within kWriterTimeout, or it ended
    kBadLayout,   // the header is not one this reader may trust (LastLayoutError)
    kTooSmall,    // the caller's buffer is smaller than a frame
};

struct RingFrameInfo {
    RingFormat format;
    uint32_t frameBytes = 0;
    int64_t stamp = 0;  // QPC, 100 ns
    uint64_t frameNumber = 0;
    uint32_t generation = 0;  // of the writer that wrote it
};

struct RingWriterStatus {
    bool alive = false;  // beat within kWriterTimeout and has not ended
    bool ended = false;  // ended on purpose
    uint32_t generation = 0;
    uint32_t processId = 0;
    int64_t heartbeatAge = 0;  // 100 ns; negative when the beat lies ahead of now
    RingLayoutError layoutError = RingLayoutError::kOk;
    RingLayout layout;  // valid when layoutError is kOk
};

class FrameRingReader {
public:
    explicit FrameRingReader(RingSection section,
                             const RingPlatform* platform = &RealRingPlatform());
    // Opens the named ring to read it.
    static HRESULT Open(const std::wstring& name, std::unique_ptr<FrameRingReader>* out,
                        const RingPlatform* platform = &RealRingPlatform());

    // The writer and the layout now.
    RingWriterStatus Status() const;
    // Copies the newest whole frame numbered above `after` into out; a bounded
    // number of tries when the writer overtakes the copy, then kNoNewFrame.
    RingRead ReadNewest(uint64_t after, void* out, size_t outBytes, RingFrameInfo* info);
    RingLayoutError LastLayoutError() const { return m_lastError; }
    const RingSection& Section() const { return m_section; }

private:
    const RingHeader* Header() const {
        return reinterpret_cast<const RingHeader*>(m_section.data());
    }
    // A checked copy of the layout; false (and m_lastError) when it may not be used.
    bool Snapshot(uint32_t* layoutSequence, RingHeader* copy, RingLayout* layout,
                  RingLayoutError* error) const;
    bool WriterAlive(int64_t* age, bool* ended) const;

    RingSection m_section;
    const RingPlatform* m_platform;
    RingLayoutError m_lastError = RingLayoutError::kOk;
};
