// A table of lies a ring header can tell, for the layout check in-process and for
// readers of sections another process wrote. Each case starts from a valid ring of
// a small RGB32 frame in a section exactly as large as its layout, so a reader
// that believed any of them would read past the section's end or into its header.
#pragma once

#include <cstdint>
#include <vector>

#include "ring/ring_layout.h"

struct HostileCase {
    const char* name;
    RingLayoutError expected;
    void (*lie)(RingHeader* header, uint64_t sectionBytes);
};

const std::vector<HostileCase>& HostileCases();

// The valid ring every case starts from: its format, its layout, and a header for
// it with a live writer and a whole frame in every slot.
RingFormat HostileBaseFormat();
RingLayout HostileBaseLayout();
void WriteValidHeader(RingHeader* header, int64_t heartbeat);
