// The hostile header cases.
#include "hostile_headers.h"

#include <cstring>

namespace {

constexpr uint32_t kH264 = 0x34363248;

}  // namespace

RingFormat HostileBaseFormat() {
    RingFormat format;
    format.subtype = kRingRgb32;
    format.width = 64;
    format.height = 36;
    format.frameTime = 333333;
    return RingTightFormat(format);
}

RingLayout HostileBaseLayout() {
    RingLayout layout;
    ComputeRingLayout(HostileBaseFormat(), kRingSlots, &layout);
    return layout;
}

void WriteValidHeader(RingHeader* header, int64_t heartbeat) {
    const RingLayout layout = HostileBaseLayout();
    std::memset(header, 0, sizeof(*header));
    header->magic = kRingMagic;
    header->version = kRingVersion;
    header->headerBytes = sizeof(RingHeader);
    header->layoutBytes = layout.layoutBytes;
    header->subtype = layout.format.subtype;
    header->width = layout.format.width;
    header->height = layout.format.height;
    header->stride = layout.format.stride;
    header->frameBytes = layout.frameBytes;
    header->slotCount = layout.slotCount;
    header->frameTime = layout.format.frameTime;
    header->owner = MakeOwner(1, 4);
    header->heartbeat = heartbeat;
    header->writerState = kRingWriterLive;
    for (uint32_t i = 0; i < layout.slotCount; ++i) {
        header->slots[i].offset = layout.slotOffsets[i];
        header->slots[i].sequence = 2;
        header->slots[i].frameNumber = i + 1;
        header->slots[i].stamp = heartbeat;
    }
}

const std::vector<HostileCase>& HostileCases() {
    using E = RingLayoutError;
    static const std::vector<HostileCase> cases = {
        {"valid", E::kOk, [](RingHeader*, uint64_t) {}},
        {"magic", E::kNotARing, [](RingHeader* h, uint64_t) { h->magic = 0x12345678; }},
        {"version 2", E::kUnknownVersion, [](RingHeader* h, uint64_t) { h->version = 2; }},
        {"version 0", E::kUnknownVersion, [](RingHeader* h, uint64_t) { h->version = 0; }},
        {"header size", E::kHeaderSize, [](RingHeader* h, uint64_t) { h->headerBytes = 4096; }},
        {"subtype", E::kSubtype, [](RingHeader* h, uint64_t) { h->subtype = kH264; }},
        {"width 0", E::kDimensions, [](RingHeader* h, uint64_t) { h->width = 0; }},
        {"width negative", E::kDimensions, [](RingHeader* h, uint64_t) { h->width = -64; }},
        {"height huge", E::kDimensions, [](RingHeader* h, uint64_t) { h->height = 1 << 30; }},
        {"nv12 odd width", E::kDimensions,
         [](RingHeader* h, uint64_t) {
             h->subtype = kRingNv12;
             h->width = 63;
         }},
        {"stride below a row", E::kStride, [](RingHeader* h, uint64_t) { h->stride -= 4; }},
        {"stride negative", E::kStride, [](RingHeader* h, uint64_t) { h->stride = -h->stride; }},
        {"stride huge", E::kStride, [](RingHeader* h, uint64_t) { h->stride = 1 << 30; }},
        {"stride 0", E::kStride, [](RingHeader* h, uint64_t) { h->stride = 0; }},
        {"frame bytes short", E::kFrameBytes, [](RingHeader* h, uint64_t) { h->frameBytes /= 2; }},
        {"frame bytes huge", E::kFrameBytes,
         [](RingHeader* h, uint64_t) { h->frameBytes = 0xFFFFFFFFu; }},
        {"frame beyond the bounds", E::kFrameBytes,
         [](RingHeader* h, uint64_t) {
             h->width = 16384;
             h->height = 16384;
             h->stride = 65536;
             h->frameBytes = 0;  // 1 GiB does not fit the field anyway
         }},
        // Consistent in itself, but each frame is far larger than the section.
        {"1080p frame in a small section", E::kSlotOutside,
         [](RingHeader* h, uint64_t) {
             h->width = 1920;
             h->height = 1080;
             h->stride = 7680;
             h->frameBytes = 7680 * 1080;
         }},
        {"frame time 0", E::kFrameTime, [](RingHeader* h, uint64_t) { h->frameTime = 0; }},
        {"frame time negative", E::kFrameTime,
         [](RingHeader* h, uint64_t) { h->frameTime = -333333; }},
        {"slot count 0", E::kSlotCount, [](RingHeader* h, uint64_t) { h->slotCount = 0; }},
        {"slot count 5", E::kSlotCount, [](RingHeader* h, uint64_t) { h->slotCount = 5; }},
        {"slot count huge", E::kSlotCount,
         [](RingHeader* h, uint64_t) { h->slotCount = 0xFFFFFFFFu; }},
        {"layout beyond the section", E::kLayoutBytes,
         [](RingHeader* h, uint64_t bytes) { h->layoutBytes = bytes + 4096; }},
        {"slot at the end", E::kSlotOutside,
         [](RingHeader* h, uint64_t bytes) { h->slots[2].offset = bytes; }},
        {"slot one byte over the end", E::kSlotOutside,
         [](RingHeader* h, uint64_t bytes) { h->slots[2].offset = bytes - h->frameBytes + 1; }},
        {"slot offset wraps", E::kSlotOutside,
         [](RingHeader* h, uint64_t) { h->slots[1].offset = 0xFFFFFFFFFFFFF000ull; }},
        {"slot over the header", E::kSlotOutside,
         [](RingHeader* h, uint64_t) { h->slots[0].offset = 100; }},
        {"slots overlap", E::kSlotsOverlap,
         [](RingHeader* h, uint64_t) {
             h->slots[1].offset = h->slots[0].offset + h->frameBytes / 2;
         }},
        {"one slot twice", E::kSlotsOverlap,
         [](RingHeader* h, uint64_t) { h->slots[2].offset = h->slots[0].offset; }},
    };
    return cases;
}
