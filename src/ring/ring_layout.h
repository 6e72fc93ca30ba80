// The frame ring's layout: a header and a few frame slots in one shared section,
// the same bytes for 32- and 64-bit processes. Pure values and arithmetic, no
// platform call: a reader checks a header copied out of the section here before
// it trusts one of its bytes, since another process writes it.
//
// Protocol (one writer, any number of readers; the writer never waits):
// - The header's layoutSequence is odd while a writer lays the ring out (format,
//   slot offsets); it changes only when a writer claims the ring.
// - Each slot's sequence is odd while its frame is written. The writer writes the
//   oldest slot: sequence to odd, pixels, stamp and frame number, sequence to even.
// - A reader copies the header, checks it against the section's real size, picks
//   the even slot with the highest frame number, copies it, and keeps the copy
//   only if the slot's sequence and the layoutSequence did not move meanwhile.
// - The writer beats (heartbeat, QPC in 100 ns) at least every 250 ms; a reader
//   takes a ring whose beat is older than kWriterTimeout as having no writer.
// - owner is (generation << 32 | process id), claimed with one compare-exchange;
//   a new writer takes a ring over only when the owner's process has ended.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kRingMagic = 0x47525651;  // "QVRG" in memory order
inline constexpr uint32_t kRingVersion = 1;
inline constexpr uint32_t kRingMaxSlots = 4;
inline constexpr uint32_t kRingSlots = 3;  // what the writer lays out
// Frames start on their own pages: the header page, then each slot rounded up.
inline constexpr uint64_t kRingPageBytes = 4096;

// Pixel layouts, as the first field of the Media Foundation subtype GUID: a
// FourCC for YUV, the D3DFORMAT value for RGB. Rows run top row first.
inline constexpr uint32_t kRingRgb32 = 22;         // B, G, R, X; 4 bytes a pixel
inline constexpr uint32_t kRingRgb24 = 20;         // B, G, R; 3 bytes a pixel
inline constexpr uint32_t kRingYuy2 = 0x32595559;  // 'YUY2', 4:2:2 packed
inline constexpr uint32_t kRingNv12 = 0x3231564E;  // 'NV12', Y plane, then UV
inline constexpr uint32_t kRingI420 = 0x30323449;  // 'I420', Y, U, V planes

// Bounds a reader holds any header to. A frame of 7680 x 4320 RGB32 is 133 MB.
inline constexpr int32_t kRingMaxDimension = 16384;
inline constexpr uint32_t kRingMaxFrameBytes = 256u << 20;
inline constexpr int64_t kRingMinFrameTime = 10000;      // 1 ms (1000 fps)
inline constexpr int64_t kRingMaxFrameTime = 100000000;  // 10 s
inline constexpr int64_t kWriterTimeout = 10000000;      // 1 s without a beat
inline constexpr int64_t kHeartbeatPeriod = 1000000;     // 100 ms between beats

enum RingWriterState : uint32_t {
    kRingNoWriter = 0,  // never claimed
    kRingWriterLive = 1,
    kRingWriterEnded = 2,  // ended on purpose: readers need not wait for the timeout
};

struct RingSlotRecord {
    uint64_t offset;    // of the frame, from the section's start
    uint32_t sequence;  // even: whole; odd: being written
    uint32_t reserved;
    int64_t stamp;         // when the frame was grabbed: QPC in 100 ns units
    uint64_t frameNumber;  // rises by one a frame across writers; 0: empty
};

struct RingHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t headerBytes;     // sizeof(RingHeader)
    uint32_t layoutSequence;  // odd while the layout below is written
    uint64_t layoutBytes;     // header page plus the slots
    uint32_t subtype;         // kRingRgb32 ...
    int32_t width;
    int32_t height;
    int32_t stride;  // bytes a row of the first plane
    uint32_t frameBytes;
    uint32_t slotCount;
    int64_t frameTime;    // 100 ns units
    uint64_t owner;       // generation << 32 | process id; 0: never claimed
    uint64_t ownerIdent;  // generation << 32 | the owner's creation time in ms, low 32 bits
    int64_t heartbeat;    // QPC in 100 ns units
    uint32_t writerState;
    uint32_t reserved0;
    uint64_t reserved1;
    RingSlotRecord slots[kRingMaxSlots];
};

static_assert(sizeof(RingSlotRecord) == 32, "a slot record is 32 bytes in both bitnesses");
static_assert(sizeof(RingHeader) == 224, "the header is 224 bytes in both bitnesses");
static_assert(offsetof(RingHeader, layoutBytes) == 16, "ring header layout");
static_assert(offsetof(RingHeader, frameTime) == 48, "ring header layout");
static_assert(offsetof(RingHeader, owner) == 56, "ring header layout");
static_assert(offsetof(RingHeader, heartbeat) == 72, "ring header layout");
static_assert(offsetof(RingHeader, writerState) == 80, "ring header layout");
static_assert(offsetof(RingHeader, slots) == 96, "ring header layout");

// What a frame is.
struct RingFormat {
    uint32_t subtype = kRingRgb32;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;     // 0: the tightest the layout allows
    int64_t frameTime = 0;  // 100 ns units
};

inline bool operator==(const RingFormat& a, const RingFormat& b) {
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height &&
           a.stride == b.stride && a.frameTime == b.frameTime;
}
inline bool operator!=(const RingFormat& a, const RingFormat& b) {
    return !(a == b);
}

// Why a header was refused; kOk when it was not.
enum class RingLayoutError {
    kOk,
    kSectionTooSmall,  // not even a header fits
    kNotARing,         // magic
    kUnknownVersion,
    kHeaderSize,
    kSubtype,
    kDimensions,  // width, height or their parity for the subtype
    kStride,
    kFrameBytes,  // does not match the format
    kFrameTime,
    kSlotCount,
    kLayoutBytes,  // beyond the section
    kSlotOutside,  // a slot reaches past the section or into the header
    kSlotsOverlap,
};
// One short text per error, for a log line or a message.
const char* RingLayoutErrorText(RingLayoutError error);

// The bytes of one frame of a format, 0 for a format the ring cannot carry (an
// unknown subtype, a size out of bounds or of the wrong parity, a stride below a
// row). A stride of 0 is the tightest: RGB rows padded to 4 bytes, YUV rows
// exactly as wide as the image.
uint32_t RingFrameBytes(const RingFormat& format);
// The format with its stride filled in, as the writer lays it out.
RingFormat RingTightFormat(const RingFormat& format);

// Where everything lies for a format: the header page, then slotCount slots,
// each on its own pages. False when the format cannot be carried.
struct RingLayout {
    RingFormat format;  // stride filled in
    uint32_t frameBytes = 0;
    uint32_t slotCount = 0;
    uint64_t slotOffsets[kRingMaxSlots] = {};
    uint64_t layoutBytes = 0;
};
bool ComputeRingLayout(const RingFormat& format, uint32_t slotCount, RingLayout* layout);

// Checks a header copied out of a section of sectionBytes (its real size, as the
// reader's view or the creator's record gives it, never the header's word), and
// on success gives the layout it describes. Every size and offset is checked in
// 64-bit arithmetic that cannot wrap.
RingLayoutError CheckRingHeader(const RingHeader& header, uint64_t sectionBytes,
                                RingLayout* layout);

// The owner word's parts.
inline uint32_t OwnerGeneration(uint64_t owner) {
    return static_cast<uint32_t>(owner >> 32);
}
inline uint32_t OwnerProcess(uint64_t owner) {
    return static_cast<uint32_t>(owner);
}
inline uint64_t MakeOwner(uint32_t generation, uint32_t processId) {
    return (uint64_t{generation} << 32) | processId;
}
