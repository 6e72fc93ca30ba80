// The frame ring's writer. Every word a reader or another writer looks at is
// written atomically; pixels go in only while their slot's sequence is odd.
#include "ring/frame_ring_writer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "ring/ring_atomics.h"

namespace {

// Claims that lose a race are tried again this often before giving up.
constexpr int kClaimAttempts = 8;
// No honest ring counts this far; a higher count left in a section starts over.
constexpr uint64_t kMaxFrameNumber = uint64_t{1} << 62;

}  // namespace

FrameRingWriter::FrameRingWriter(RingSection section, const RingLayout& layout,
                                 const RingWriterOptions& options)
    : m_section(std::move(section)), m_layout(layout), m_options(options) {}

HRESULT FrameRingWriter::Claim(RingSection section, const RingFormat& format,
                               const RingWriterOptions& options,
                               std::unique_ptr<FrameRingWriter>* out, uint32_t* busyOwner) {
    if (!out) return E_POINTER;
    if (!section.valid() || !options.platform) return E_INVALIDARG;
    RingLayout layout;
    if (!ComputeRingLayout(format, options.slotCount, &layout)) return E_INVALIDARG;
    if (section.bytes() < layout.layoutBytes) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::unique_ptr<FrameRingWriter> writer(
        new (std::nothrow) FrameRingWriter(std::move(section), layout, options));
    if (!writer) return E_OUTOFMEMORY;
    const HRESULT hr = writer->TakeOwnership(busyOwner);
    if (FAILED(hr)) return hr;
    writer->LayOut();
    if (options.heartbeatThread) {
        writer->StartHeartbeat();
        if (!writer->m_heartbeat) return E_OUTOFMEMORY;  // the destructor ends the ring
    }
    *out = std::move(writer);
    return S_OK;
}

HRESULT FrameRingWriter::TakeOwnership(uint32_t* busyOwner) {
    RingHeader* header = Header();
    const RingPlatform& platform = *m_options.platform;
    const uint32_t me = platform.currentProcessId();
    uint32_t myStart = 0;
    platform.processState(me, &myStart);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        uint64_t owner = RingLoad(&header->owner);
        const uint32_t process = OwnerProcess(owner);
        // Only an owner whose process has ended gives the ring up: a writer that
        // is merely slow keeps it, so two live writers never share one.
        if (process != 0) {
            uint32_t start = 0;
            const RingProcessState state =
                process == me ? RingProcessState::kRunning : platform.processState(process, &start);
            bool gone = state == RingProcessState::kGone;
            if (state == RingProcessState::kRunning && process != me) {
                // The same id may belong to a later process; the owner recorded
                // its creation time right after its claim.
                const uint64_t ident = RingLoad(&header->ownerIdent);
                gone = OwnerGeneration(ident) == OwnerGeneration(owner) &&
                       static_cast<uint32_t>(ident) != start;
            }
            if (!gone) {
                if (busyOwner) *busyOwner = process;
                return HRESULT_FROM_WIN32(ERROR_BUSY);
            }
        }
        uint32_t generation = OwnerGeneration(owner) + 1;
        if (generation == 0) generation = 1;
        const uint64_t mine = MakeOwner(generation, me);
        if (RingCompareExchange(&header->owner, &owner, mine)) {
            RingStore(&header->ownerIdent, MakeOwner(generation, myStart));
            m_owner = mine;
            return S_OK;
        }
    }
    if (busyOwner) *busyOwner = OwnerProcess(RingLoad(&header->owner));
    return HRESULT_FROM_WIN32(ERROR_BUSY);
}

void FrameRingWriter::LayOut() {
    RingHeader* header = Header();
    const uint32_t odd = NextOdd(RingLoadRelaxed(&header->layoutSequence));
    RingStore(&header->layoutSequence, odd);
    RingReleaseFence();

    // Frame numbers keep rising across writers, so a reader's "newer than" holds.
    uint64_t highest = 0;
    if (RingLoadRelaxed(&header->magic) == kRingMagic) {
        for (uint32_t i = 0; i < kRingMaxSlots; ++i)
            highest = std::max(highest, RingLoadRelaxed(&header->slots[i].frameNumber));
    }
    if (highest >= kMaxFrameNumber) highest = 0;
    if (m_options.framesBefore < kMaxFrameNumber)
        highest = std::max(highest, m_options.framesBefore);
    m_nextFrame = highest + 1;

    const RingFormat& f = m_layout.format;
    RingStoreRelaxed(&header->magic, kRingMagic);
    RingStoreRelaxed(&header->version, kRingVersion);
    RingStoreRelaxed(&header->headerBytes, static_cast<uint32_t>(sizeof(RingHeader)));
    RingStoreRelaxed(&header->layoutBytes, m_layout.layoutBytes);
    RingStoreRelaxed(&header->subtype, f.subtype);
    RingStoreRelaxed(&header->width, f.width);
    RingStoreRelaxed(&header->height, f.height);
    RingStoreRelaxed(&header->stride, f.stride);
    RingStoreRelaxed(&header->frameBytes, m_layout.frameBytes);
    RingStoreRelaxed(&header->slotCount, m_layout.slotCount);
    RingStoreRelaxed(&header->frameTime, f.frameTime);
    for (uint32_t i = 0; i < kRingMaxSlots; ++i) {
        RingSlotRecord& slot = header->slots[i];
        // A slot a dead writer left odd becomes even and empty.
        RingStoreRelaxed(&slot.offset, i < m_layout.slotCount ? m_layout.slotOffsets[i] : 0);
        RingStoreRelaxed(&slot.frameNumber, uint64_t{0});
        RingStoreRelaxed(&slot.stamp, int64_t{0});
        RingStoreRelaxed(&slot.sequence, NextEven(RingLoadRelaxed(&slot.sequence)));
    }
    RingStore(&header->heartbeat, m_options.platform->now());
    RingStore(&header->writerState, static_cast<uint32_t>(kRingWriterLive));
    RingStore(&header->layoutSequence, NextEven(odd));
}

FrameRingWriter::~FrameRingWriter() {
    StopHeartbeat();
    if (m_owner == 0 || Superseded()) return;
    RingHeader* header = Header();
    if (m_openSlot >= 0) {
        RingSlotRecord& slot = header->slots[m_openSlot];
        RingStoreRelaxed(&slot.frameNumber, uint64_t{0});
        RingStore(&slot.sequence, NextEven(m_openSequence));
    }
    RingStore(&header->writerState, static_cast<uint32_t>(kRingWriterEnded));
    // Process id 0: the ring is free for the next writer, even while this process lives.
    uint64_t expected = m_owner;
    RingCompareExchange(&header->owner, &expected, MakeOwner(OwnerGeneration(m_owner), 0));
}

bool FrameRingWriter::Superseded() const {
    return RingLoad(&Header()->owner) != m_owner;
}

uint8_t* FrameRingWriter::BeginFrame() {
    if (Superseded()) return nullptr;
    RingHeader* header = Header();
    if (m_openSlot >= 0) {
        // The last frame was never ended: its slot goes back empty.
        RingSlotRecord& slot = header->slots[m_openSlot];
        RingStoreRelaxed(&slot.frameNumber, uint64_t{0});
        RingStore(&slot.sequence, NextEven(m_openSequence));
        m_openSlot = -1;
    }
    const uint32_t index = m_nextSlot;
    m_nextSlot = (index + 1) % m_layout.slotCount;
    RingSlotRecord& slot = header->slots[index];
    m_openSequence = NextOdd(RingLoadRelaxed(&slot.sequence));
    RingStore(&slot.sequence, m_openSequence);
    // No pixel may land before readers can see the slot is odd.
    RingReleaseFence();
    m_openSlot = static_cast<int>(index);
    return m_section.data() + m_layout.slotOffsets[index];
}

void FrameRingWriter::EndFrame(int64_t stamp) {
    if (m_openSlot < 0) return;
    RingHeader* header = Header();
    RingSlotRecord& slot = header->slots[m_openSlot];
    RingStoreRelaxed(&slot.stamp, stamp);
    RingStoreRelaxed(&slot.frameNumber, m_nextFrame++);
    // The pixels, stamp and number are visible before the even sequence, however
    // the pixels were stored.
    RingStoreFence();
    RingStore(&slot.sequence, NextEven(m_openSequence));
    m_openSlot = -1;
    ++m_published;
    RingStore(&header->heartbeat, m_options.platform->now());
}

void FrameRingWriter::Beat() {
    if (Superseded()) return;
    RingStore(&Header()->heartbeat, m_options.platform->now());
}

void FrameRingWriter::StartHeartbeat() {
    m_stopBeating.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_stopBeating) return;
    m_heartbeat.reset(CreateThread(nullptr, 0, HeartbeatProc, this, 0, nullptr));
}

void FrameRingWriter::StopHeartbeat() {
    if (!m_heartbeat) return;
    SetEvent(m_stopBeating.get());
    WaitForSingleObject(m_heartbeat.get(), INFINITE);
    m_heartbeat.reset();
}

DWORD WINAPI FrameRingWriter::HeartbeatProc(void* self) {
    FrameRingWriter* writer = static_cast<FrameRingWriter*>(self);
    const DWORD periodMs = static_cast<DWORD>(kHeartbeatPeriod / 10000);
    while (WaitForSingleObject(writer->m_stopBeating.get(), periodMs) == WAIT_TIMEOUT)
        writer->Beat();
    return 0;
}
