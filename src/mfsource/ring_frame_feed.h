// The camera's feed on the frame ring (ring/): the newest whole frame of the
// rings a publisher may write for this camera's user. In the user's session that
// user is the process's own: its session ring, then its global one (where the
// publisher moves once a Frame Server source made it). In the Frame Server
// (LocalService, session 0) the publisher names the user with the owner record
// (ring/camera_link.h), and the feed makes that user's global ring, since only
// LocalService may create it there. Every byte of a ring is the reader's to check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/critsec.h"
#include "mfsource/frame_feed.h"
#include "ring/frame_ring_reader.h"
#include "ring/ring_platform.h"

class RingFrameFeed final : public FrameFeed {
public:
    // names: the rings to read, the first with a live writer wins.
    explicit RingFrameFeed(std::vector<std::wstring> names,
                           const RingPlatform* platform = &RealRingPlatform());
    // The rings of the user this process runs as; no names when it has no SID.
    static std::unique_ptr<RingFrameFeed> ForCurrentUser();

    HRESULT ReadNewest(FeedFrame* frame, FeedState* state) override;
    // The owner record (kRingOwnerPropertySet, kRingOwnerPropertyId, a set):
    // reads that user's global ring from now on, made here when it does not exist
    // (a section of that name that lets others in is refused). E_INVALIDARG for a
    // record that is not one.
    HRESULT SetProperty(const KSPROPERTY& property, const void* data, ULONG bytes) override;

    // How long a feed without a live writer waits before it opens the rings again.
    static constexpr int64_t kReopenPeriod = 5000000;  // 500 ms

private:
    // Under m_lock: a reader on the first ring with a live writer, else on the first
    // that opens, tried at most once a reopen period.
    void Reopen();

    const RingPlatform* m_platform;
    CCritSec m_lock;                            // a leaf: the names and the reader
    std::vector<std::wstring> m_names;          // guarded by m_lock
    std::unique_ptr<FrameRingReader> m_reader;  // guarded; may be null
    bool m_readerIsMade = false;  // guarded: the reader holds the ring made here, kept for good
    uint64_t m_after = 0;         // guarded: the frame number the caller holds
    int64_t m_nextOpen = 0;       // guarded
};
