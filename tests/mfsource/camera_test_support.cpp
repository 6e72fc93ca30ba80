// The camera tests' shared pieces.
#include "camera_test_support.h"

#include <cstring>

#include "grabber/yuv_convert.h"

// Gives the camera tests a live Media Foundation session, a frame source they control and pictures
// with known pixels. A test publishes frames into the feed from one thread while the code under
// test reads them from another, with one lock guarding the frame and the writer flag. TestFrame
// and PackedCameraFrame both start from TestPicture's pixels and run the same conversion, so a
// composed frame can be compared byte for byte with what was published. COM is initialised before
// the platform starts, and the destructor undoes the two in reverse.
MfSession::MfSession() : m_com(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    // Wine brings up its desktop on a process's first GDI call when no other
    // process of the prefix runs, which has taken 10 s: not a frame's cost.
    DeleteDC(CreateCompatibleDC(nullptr));
    m_result = RealMfPlatform(&m_platform);
    if (SUCCEEDED(m_result)) m_result = m_platform->startup(MF_VERSION, MFSTARTUP_FULL);
}

MfSession::~MfSession() {
    // m_result also holds a failure of RealMfPlatform, so a platform that was never obtained or
    // never started is not shut down.
    if (SUCCEEDED(m_result)) m_platform->shutdown();
    // S_FALSE from CoInitializeEx counts as success and needs its own CoUninitialize, while a
    // failed call must not be balanced by one.
    if (SUCCEEDED(m_com)) CoUninitialize();
}

void TableFeed::Publish(FeedFrame frame) {
    CAutoLock lock(&m_lock);
    m_frame = std::move(frame);
    m_alive = true;
}

void TableFeed::EndWriter() {
    CAutoLock lock(&m_lock);
    m_alive = false;
}

HRESULT TableFeed::ReadNewest(FeedFrame* frame, FeedState* state) {
    // Counted before the lock and the writer check, so Reads() includes reads that found no
    // writer.
    ++m_reads;
    CAutoLock lock(&m_lock);
    if (!m_alive) {
        *state = FeedState::kNoWriter;
        return S_OK;
    }
    // A reader that already holds this sequence number keeps its own copy. A test must therefore
    // raise the sequence with each Publish, or new pixels under an old number go unseen.
    if (frame->sequence != m_frame.sequence) *frame = m_frame;
    *state = FeedState::kFrame;
    return S_OK;
}

HRESULT TableFeed::SetProperty(const KSPROPERTY& property, const void*, ULONG) {
    ++m_properties;
    return FrameFeed::SetProperty(property, nullptr, 0);
}

ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator* generator, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
        if (SUCCEEDED(hr)) return event;
        // Only an empty queue is polled again; another failure, such as a generator that was shut
        // down, returns null at once. The unsigned subtraction stays right when the tick count
        // wraps.
        if (hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount() - start > timeoutMs) return nullptr;
        Sleep(2);
    }
}

std::vector<MediaEventType> QueuedEventTypes(IMFMediaEventGenerator* generator) {
    std::vector<MediaEventType> types;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        // Each event is taken off the queue as it is read, so a later NextEvent will not see it
        // again.
        if (FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event))) return types;
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        types.push_back(type);
    }
}

std::vector<BYTE> TestPicture(LONG width, LONG height) {
    static const BYTE kBars[8][3] = {{250, 250, 250}, {20, 200, 220}, {210, 200, 30}, {30, 190, 40},
                                     {200, 40, 210},  {40, 30, 200},  {190, 60, 20},  {10, 10, 10}};
    std::vector<BYTE> pixels(size_t(width) * 4 * size_t(height));
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            const BYTE* bar = kBars[(x * 8) / width];
            BYTE* p = &pixels[(size_t(y) * width + x) * 4];
            const int ramp = (y * 64) / height;
            // The weights keep the sum inside a byte: ramp is at most 63, so the largest value is
            // (250 * 3 + 63 * 3) / 4 = 234.
            for (int c = 0; c < 3; ++c) p[c] = BYTE((bar[c] * 3 + ramp * (c + 1)) / 4);
            p[3] = 0;
        }
    }
    return pixels;
}

FeedFrame TestFrame(uint32_t subtype, LONG width, LONG height, uint64_t sequence) {
    FeedFrame frame;
    RingFormat format;
    format.subtype = subtype;
    format.width = width;
    format.height = height;
    format.frameTime = 333333;
    frame.format = RingTightFormat(format);
    frame.sequence = sequence;
    frame.stamp = 1;
    const std::vector<BYTE> bgrx = TestPicture(width, height);
    frame.pixels.assign(RingFrameBytes(frame.format), 0);
    const size_t stride = size_t(frame.format.stride);
    if (subtype == kRingRgb32) {
        frame.pixels = bgrx;
    } else if (subtype == kRingRgb24) {
        for (LONG y = 0; y < height; ++y) {
            for (LONG x = 0; x < width; ++x) {
                // Rows start at multiples of the ring's stride, so any padding after the
                // three-byte pixels keeps its zero fill.
                std::memcpy(&frame.pixels[stride * y + size_t(x) * 3],
                            &bgrx[(size_t(y) * width + x) * 4], 3);
            }
        }
    } else {
        // Whatever is neither YUY2 nor NV12 is written as I420, so callers must pass a subtype the
        // ring carries.
        const YuvFormat yuv = subtype == kRingYuy2   ? YuvFormat::Yuy2
                              : subtype == kRingNv12 ? YuvFormat::Nv12
                                                     : YuvFormat::I420;
        const BgrxRows rows = {bgrx.data(), bgrx.size(), size_t(width) * 4, width, height, false};
        const YuvImage image = {frame.pixels.data(), frame.pixels.size(), yuv, width, height};
        ConvertBgrxFrameToYuv(rows, image);
    }
    return frame;
}

std::vector<BYTE> PackedCameraFrame(const std::vector<BYTE>& bgrx, const CameraFormat& format) {
    if (format.subtype == CameraSubtype::kRgb32) return bgrx;
    std::vector<BYTE> packed(CameraFrameBytes(format));
    const YuvFormat yuv =
        format.subtype == CameraSubtype::kNv12 ? YuvFormat::Nv12 : YuvFormat::Yuy2;
    const BgrxRows rows = {bgrx.data(),  bgrx.size(),   size_t(format.width) * 4,
                           format.width, format.height, false};
    const YuvImage image = {packed.data(), packed.size(), yuv, format.width, format.height};
    ConvertBgrxFrameToYuv(rows, image);
    return packed;
}

std::vector<BYTE> SampleBytes(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return {};
    // The bytes are copied before Unlock because the pointer is valid only while the buffer is
    // locked.
    std::vector<BYTE> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}
