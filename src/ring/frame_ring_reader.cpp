// The frame ring's reader: seqlock reads of a hostile header and its slots.
#include "ring/frame_ring_reader.h"

#include <cstring>
#include <new>
#include <utility>

#include "ring/ring_atomics.h"

namespace {

// Tries before a read gives up for now: at 60 fps and three slots a copy has
// two frame times before the writer comes back to its slot.
constexpr int kReadAttempts = 4;

}  // namespace

FrameRingReader::FrameRingReader(RingSection section, const RingPlatform* platform)
    : m_section(std::move(section)), m_platform(platform ? platform : &RealRingPlatform()) {}

HRESULT FrameRingReader::Open(const std::wstring& name, std::unique_ptr<FrameRingReader>* out,
                              const RingPlatform* platform) {
    if (!out) return E_POINTER;
    RingSection section;
    const HRESULT hr = RingSection::Open(name, RingAccess::kRead, &section);
    if (FAILED(hr)) return hr;
    std::unique_ptr<FrameRingReader> reader(new (std::nothrow)
                                                FrameRingReader(std::move(section), platform));
    if (!reader) return E_OUTOFMEMORY;
    *out = std::move(reader);
    return S_OK;
}

bool FrameRingReader::Snapshot(uint32_t* layoutSequence, RingHeader* copy, RingLayout* layout,
                               RingLayoutError* error) const {
    *error = RingLayoutError::kOk;
    if (!m_section.valid() || m_section.bytes() < sizeof(RingHeader)) {
        *error = RingLayoutError::kSectionTooSmall;
        return false;
    }
    const RingHeader* header = Header();
    *layoutSequence = RingLoad(&header->layoutSequence);
    // Odd: a writer is laying the ring out; there is nothing to check yet.
    if (*layoutSequence & 1u) return false;
    std::memcpy(copy, header, sizeof(RingHeader));
    RingAcquireFence();
    *error = CheckRingHeader(*copy, m_section.bytes(), layout);
    return *error == RingLayoutError::kOk;
}

bool FrameRingReader::WriterAlive(int64_t* age, bool* ended) const {
    const RingHeader* header = Header();
    const uint32_t state = RingLoad(&header->writerState);
    const int64_t beat = RingLoad(&header->heartbeat);
    // Subtracted as unsigned: a hostile beat cannot overflow the difference.
    *age = static_cast<int64_t>(static_cast<uint64_t>(m_platform->now()) -
                                static_cast<uint64_t>(beat));
    *ended = state == kRingWriterEnded;
    return state == kRingWriterLive && *age <= kWriterTimeout && *age >= -kWriterTimeout;
}

RingWriterStatus FrameRingReader::Status() const {
    RingWriterStatus status;
    if (!m_section.valid() || m_section.bytes() < sizeof(RingHeader)) {
        status.layoutError = RingLayoutError::kSectionTooSmall;
        return status;
    }
    uint32_t sequence = 0;
    RingHeader copy;
    if (!Snapshot(&sequence, &copy, &status.layout, &status.layoutError) &&
        status.layoutError == RingLayoutError::kOk) {
        // Being laid out: no layout yet, and no writer to speak of either.
        status.layoutError = RingLayoutError::kNotARing;
    }
    const uint64_t owner = RingLoad(&Header()->owner);
    status.generation = OwnerGeneration(owner);
    status.processId = OwnerProcess(owner);
    status.alive = WriterAlive(&status.heartbeatAge, &status.ended) &&
                   status.layoutError == RingLayoutError::kOk;
    return status;
}

RingRead FrameRingReader::ReadNewest(uint64_t after, void* out, size_t outBytes,
                                     RingFrameInfo* info) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        uint32_t layoutSequence = 0;
        RingHeader copy;
        RingLayout layout;
        RingLayoutError error = RingLayoutError::kOk;
        if (!Snapshot(&layoutSequence, &copy, &layout, &error)) {
            if (error == RingLayoutError::kOk) continue;  // being laid out
            // A header read while a writer laid it out may look torn: only a
            // steady one is refused.
            if (RingLoad(&Header()->layoutSequence) != layoutSequence) continue;
            m_lastError = error;
            return RingRead::kBadLayout;
        }
        m_lastError = RingLayoutError::kOk;
        int64_t age = 0;
        bool ended = false;
        if (!WriterAlive(&age, &ended)) return RingRead::kNoWriter;

        // The newest whole frame: the even slot with the highest number.
        const RingHeader* header = Header();
        int best = -1;
        uint64_t bestNumber = 0;
        for (uint32_t i = 0; i < layout.slotCount; ++i) {
            const RingSlotRecord& slot = header->slots[i];
            if (RingLoad(&slot.sequence) & 1u) continue;
            const uint64_t number = RingLoadRelaxed(&slot.frameNumber);
            if (number != 0 && number > bestNumber) {
                best = static_cast<int>(i);
                bestNumber = number;
            }
        }
        if (best < 0 || bestNumber <= after) return RingRead::kNoNewFrame;
        if (!out || outBytes < layout.frameBytes) return RingRead::kTooSmall;

        const RingSlotRecord& slot = header->slots[best];
        const uint64_t owner = RingLoad(&header->owner);
        const uint32_t before = RingLoad(&slot.sequence);
        if (before & 1u) continue;
        const uint64_t number = RingLoadRelaxed(&slot.frameNumber);
        const int64_t stamp = RingLoadRelaxed(&slot.stamp);
        // The offset and size come from the checked copy, never from the section.
        std::memcpy(out, m_section.data() + layout.slotOffsets[best], layout.frameBytes);
        RingAcquireFence();
        const uint32_t afterCopy = RingLoadRelaxed(&slot.sequence);
        const uint32_t layoutAfter = RingLoadRelaxed(&header->layoutSequence);
        if (afterCopy != before || layoutAfter != layoutSequence || number <= after) continue;
        if (info) {
            info->format = layout.format;
            info->frameBytes = layout.frameBytes;
            info->stamp = stamp;
            info->frameNumber = number;
            info->generation = OwnerGeneration(owner);
        }
        return RingRead::kFrame;
    }
    return RingRead::kNoNewFrame;
}
