// The frame ring's layout arithmetic and the check of a header another process
// wrote. Pure: every number is bounded before it is multiplied, in 64 bits.
#include "ring/ring_layout.h"

namespace {

// Above any real row (16384 pixels of 4 bytes) with room for padding.
constexpr int64_t kMaxStride = int64_t{1} << 18;

uint64_t RoundUpToPage(uint64_t bytes) {
    return (bytes + kRingPageBytes - 1) / kRingPageBytes * kRingPageBytes;
}

// The frame's bytes, or the reason there are none.
RingLayoutError FrameBytesOf(const RingFormat& f, uint32_t* frameBytes, int32_t* tightStride) {
    *frameBytes = 0;
    int64_t minRow = 0;
    int64_t tight = 0;
    bool evenWidth = false;
    bool evenHeight = false;
    const int64_t w = f.width;
    switch (f.subtype) {
        case kRingRgb32: minRow = tight = w * 4; break;
        case kRingRgb24:
            minRow = w * 3;
            tight = (w * 3 + 3) / 4 * 4;
            break;
        case kRingYuy2:
            minRow = tight = w * 2;
            evenWidth = true;
            break;
        case kRingNv12:
        case kRingI420:
            minRow = tight = w;
            evenWidth = evenHeight = true;
            break;
        default: return RingLayoutError::kSubtype;
    }
    if (f.width < 1 || f.height < 1 || f.width > kRingMaxDimension || f.height > kRingMaxDimension)
        return RingLayoutError::kDimensions;
    if ((evenWidth && f.width % 2 != 0) || (evenHeight && f.height % 2 != 0))
        return RingLayoutError::kDimensions;
    const int64_t stride = f.stride == 0 ? tight : f.stride;
    if (stride < minRow || stride > kMaxStride) return RingLayoutError::kStride;
    const int64_t h = f.height;
    int64_t bytes = stride * h;
    if (f.subtype == kRingNv12 || f.subtype == kRingI420) {
        // The chroma planes' rows are half (I420, two planes) or all (NV12, one
        // interleaved plane) of the luma stride.
        if (stride % 2 != 0) return RingLayoutError::kStride;
        bytes += stride * (h / 2);
    }
    if (bytes > int64_t{kRingMaxFrameBytes}) return RingLayoutError::kFrameBytes;
    *frameBytes = static_cast<uint32_t>(bytes);
    if (tightStride) *tightStride = static_cast<int32_t>(stride);
    return RingLayoutError::kOk;
}

}  // namespace

const char* RingLayoutErrorText(RingLayoutError error) {
    switch (error) {
        case RingLayoutError::kOk: return "a valid ring";
        case RingLayoutError::kSectionTooSmall: return "the section is smaller than a ring header";
        case RingLayoutError::kNotARing: return "not a frame ring (magic)";
        case RingLayoutError::kUnknownVersion:
            return "a ring layout version this reader does not know";
        case RingLayoutError::kHeaderSize: return "a header size this reader does not know";
        case RingLayoutError::kSubtype: return "an unknown pixel format";
        case RingLayoutError::kDimensions:
            return "a frame size out of bounds or of the wrong parity";
        case RingLayoutError::kStride: return "a row stride that does not fit the frame";
        case RingLayoutError::kFrameBytes:
            return "a frame size in bytes that does not match the format";
        case RingLayoutError::kFrameTime: return "a frame time out of bounds";
        case RingLayoutError::kSlotCount: return "a slot count out of bounds";
        case RingLayoutError::kLayoutBytes: return "a layout larger than the section";
        case RingLayoutError::kSlotOutside: return "a slot outside the section or over the header";
        case RingLayoutError::kSlotsOverlap: return "two slots that overlap";
    }
    return "an unknown error";
}

uint32_t RingFrameBytes(const RingFormat& format) {
    uint32_t bytes = 0;
    FrameBytesOf(format, &bytes, nullptr);
    return bytes;
}

RingFormat RingTightFormat(const RingFormat& format) {
    RingFormat tight = format;
    uint32_t bytes = 0;
    int32_t stride = 0;
    if (FrameBytesOf(format, &bytes, &stride) == RingLayoutError::kOk) tight.stride = stride;
    return tight;
}

bool ComputeRingLayout(const RingFormat& format, uint32_t slotCount, RingLayout* layout) {
    if (!layout || slotCount < 1 || slotCount > kRingMaxSlots) return false;
    RingLayout out;
    int32_t stride = 0;
    if (FrameBytesOf(format, &out.frameBytes, &stride) != RingLayoutError::kOk) return false;
    out.format = format;
    out.format.stride = stride;
    out.slotCount = slotCount;
    const uint64_t slotBytes = RoundUpToPage(out.frameBytes);
    for (uint32_t i = 0; i < slotCount; ++i) out.slotOffsets[i] = kRingPageBytes + i * slotBytes;
    out.layoutBytes = kRingPageBytes + slotCount * slotBytes;
    *layout = out;
    return true;
}

RingLayoutError CheckRingHeader(const RingHeader& header, uint64_t sectionBytes,
                                RingLayout* layout) {
    if (sectionBytes < sizeof(RingHeader)) return RingLayoutError::kSectionTooSmall;
    if (header.magic != kRingMagic) return RingLayoutError::kNotARing;
    if (header.version != kRingVersion) return RingLayoutError::kUnknownVersion;
    if (header.headerBytes != sizeof(RingHeader)) return RingLayoutError::kHeaderSize;

    RingLayout out;
    out.format.subtype = header.subtype;
    out.format.width = header.width;
    out.format.height = header.height;
    out.format.stride = header.stride;
    out.format.frameTime = header.frameTime;
    // A stride of 0 means "tight" to the arithmetic, but a header states its own.
    if (header.stride == 0) return RingLayoutError::kStride;
    const RingLayoutError formatError = FrameBytesOf(out.format, &out.frameBytes, nullptr);
    if (formatError != RingLayoutError::kOk) return formatError;
    if (header.frameBytes != out.frameBytes) return RingLayoutError::kFrameBytes;
    if (header.frameTime < kRingMinFrameTime || header.frameTime > kRingMaxFrameTime)
        return RingLayoutError::kFrameTime;
    if (header.slotCount < 1 || header.slotCount > kRingMaxSlots)
        return RingLayoutError::kSlotCount;
    if (header.layoutBytes < sizeof(RingHeader) || header.layoutBytes > sectionBytes)
        return RingLayoutError::kLayoutBytes;

    out.slotCount = header.slotCount;
    out.layoutBytes = header.layoutBytes;
    const uint64_t frame = out.frameBytes;
    for (uint32_t i = 0; i < out.slotCount; ++i) {
        const uint64_t offset = header.slots[i].offset;
        // offset + frame <= sectionBytes, written so that nothing can wrap.
        if (offset < sizeof(RingHeader) || offset > sectionBytes || frame > sectionBytes - offset)
            return RingLayoutError::kSlotOutside;
        for (uint32_t j = 0; j < i; ++j) {
            const uint64_t other = out.slotOffsets[j];
            const uint64_t gap = offset > other ? offset - other : other - offset;
            if (gap < frame) return RingLayoutError::kSlotsOverlap;
        }
        out.slotOffsets[i] = offset;
    }
    if (layout) *layout = out;
    return RingLayoutError::kOk;
}
