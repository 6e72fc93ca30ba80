// What the camera source's tests share: Media Foundation started for the test, a
// feed whose frames a test sets, reading a queue's events in order, and the test
// pictures in every layout the ring carries.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/critsec.h"
#include "mfsource/camera_format.h"
#include "mfsource/frame_feed.h"
#include "mfsource/mf_declarations.h"
#include "mfsource/mf_platform.h"

using Microsoft::WRL::ComPtr;

inline std::string HrText(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
#define EXPECT_HR(expected, actual) EXPECT_EQ(HrText(expected), HrText(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(HrText(expected), HrText(actual))

// COM (multithreaded) and Media Foundation for as long as it lives.
class MfSession {
public:
    MfSession();
    ~MfSession();
    HRESULT Result() const { return m_result; }
    const MfPlatform& Platform() const { return *m_platform; }

private:
    HRESULT m_com;
    HRESULT m_result;
    const MfPlatform* m_platform = nullptr;
};

// A feed whose newest frame the test sets; no writer until one is set.
class TableFeed final : public FrameFeed {
public:
    void Publish(FeedFrame frame);
    void EndWriter();
    HRESULT ReadNewest(FeedFrame* frame, FeedState* state) override;
    HRESULT SetProperty(const KSPROPERTY& property, const void* data, ULONG bytes) override;
    LONG Reads() const { return m_reads.load(); }
    LONG Properties() const { return m_properties.load(); }

private:
    CCritSec m_lock;
    bool m_alive = false;
    FeedFrame m_frame;
    std::atomic<LONG> m_reads{0};
    std::atomic<LONG> m_properties{0};
};

// The next event of a generator, waiting at most timeoutMs; null when none came.
ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* generator, DWORD timeoutMs = 5000);
// The types of the events a generator has queued now, without waiting.
std::vector<MediaEventType> QueuedEventTypes(IMFMediaEventGenerator* generator);

// A width x height test picture of 32-bit B, G, R, X rows: eight vertical bars of
// distinct colours over a horizontal ramp, so every row and column differs.
std::vector<BYTE> TestPicture(LONG width, LONG height);
// That picture in a ring layout (RGB24 widened rows dropped to three bytes, the
// YUV ones through the grabber's conversion), tight strides.
FeedFrame TestFrame(uint32_t subtype, LONG width, LONG height, uint64_t sequence);
// 32-bit rows into a camera format's packed layout with the grabber's kernels:
// what a camera frame of that picture must hold.
std::vector<BYTE> PackedCameraFrame(const std::vector<BYTE>& bgrx, const CameraFormat& format);

// A sample's first buffer as packed bytes (IMFMediaBuffer::Lock's contiguous view).
std::vector<BYTE> SampleBytes(IMFSample* sample);
