// Where the camera's pictures come from: the newest whole frame another process
// published, with its stamp and format, and whether a writer is alive. The source
// reads it and knows nothing of how the frames travel; the frame ring is one feed,
// a test's table another. Never hands out a torn frame.
#pragma once

#include <windows.h>
#include <ks.h>

#include <cstdint>
#include <vector>

#include "ring/ring_layout.h"

// A published frame in one of the ring's layouts (ring_layout.h), top row first.
struct FeedFrame {
    RingFormat format;         // stride filled in
    LONGLONG stamp = 0;        // when it was captured, performance counter in 100 ns
    uint64_t sequence = 0;     // rises with every frame published; 0: none yet
    std::vector<BYTE> pixels;  // RingFrameBytes(format) bytes
};

enum class FeedState {
    kFrame,     // *frame holds the writer's newest whole frame
    kNoWriter,  // no writer is alive, or none has published a frame yet
};

class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    // The newest whole frame into *frame, reusing its buffer. A frame whose
    // sequence *frame already holds is not copied again. On kNoWriter *frame is
    // untouched. A failure is a feed that cannot be read at all. Called by one
    // thread at a time.
    virtual HRESULT ReadNewest(FeedFrame* frame, FeedState* state) = 0;
    // A property the publisher sends through the camera (IMFVirtualCamera::
    // SendCameraProperty reaches the source's IKsControl::KsProperty), bytes of
    // data from another process. May come while another thread reads.
    // HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) for one the feed does not know.
    virtual HRESULT SetProperty(const KSPROPERTY& property, const void* data, ULONG bytes) {
        (void)property, (void)data, (void)bytes;
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
};
