// The camera's media source as a Media Foundation app reads it: Wine's source
// reader over the source (MFCreateSourceReaderFromMediaSource), the source over
// the frame ring, the ring written by a test publisher that grabs a painted
// pattern with the device's grabber. Each type at 30 and 60 fps for 5 s: frames
// counted, stamps one frame time apart, the pattern pixel for pixel; the waiting
// picture while no writer runs, and the screen once one does; shutdown while a
// read waits.
#include <gtest/gtest.h>

#include "camera_test_support.h"
#include "common/unique_resource.h"
#include "mfsource/camera_source.h"
#include "mfsource/ring_frame_feed.h"
#include "mfsource/waiting_picture.h"
#include "pattern_window.h"
#include "screen_ring_writer.h"

// After mfidl.h, which it needs and does not include.
#include <mfreadwrite.h>

namespace {

const RECT kArea = {0, 0, 640, 360};
constexpr LONG kWidth = 640;
constexpr LONG kHeight = 360;

// The pattern as the camera's 32-bit rows.
std::vector<BYTE> PatternPicture(const PatternWindow& window) {
    std::vector<BYTE> bgrx(size_t(kWidth) * 4 * kHeight);
    for (LONG y = 0; y < kHeight; ++y) {
        for (LONG x = 0; x < kWidth; ++x) {
            const COLORREF c = window.ColourAt(x, y);
            BYTE* p = &bgrx[(size_t(y) * kWidth + x) * 4];
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
            p[3] = 0;
        }
    }
    return bgrx;
}

// Bytes that differ, RGB32's unused fourth byte left out.
size_t Differences(const std::vector<BYTE>& got, const std::vector<BYTE>& want, bool rgb32) {
    if (got.size() != want.size()) return got.size() + want.size();
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (rgb32 && i % 4 == 3) continue;
        if (got[i] != want[i]) ++differ;
    }
    return differ;
}

class CameraReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_HR(S_OK, m_mf.Result()); }
    void TearDown() override {
        m_reader.Reset();
        if (m_source) m_source->Shutdown();
    }

    // The source as the module makes it, on this user's rings, and a reader on it.
    void MakeReader(double rate) {
        CameraSourceSetup setup;
        setup.platform = &m_mf.Platform();
        setup.feed = std::shared_ptr<FrameFeed>(RingFrameFeed::ForCurrentUser().release());
        setup.preference = {kWidth, kHeight, rate};
        HRESULT hr = S_OK;
        CUnknown* made = CCameraSource::CreateInstance(nullptr, &hr, std::move(setup));
        ASSERT_TRUE(made) << HrText(hr);
        made->NonDelegatingAddRef();
        made->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_source));
        m_object = static_cast<CCameraSource*>(made);
        made->NonDelegatingRelease();
        ASSERT_HR(S_OK, MFCreateSourceReaderFromMediaSource(m_source.Get(), nullptr, &m_reader));
    }
    // The reader's native type of that format, made current.
    void Choose(const CameraFormat& format) {
        for (DWORD i = 0;; ++i) {
            ComPtr<IMFMediaType> type;
            const HRESULT hr = m_reader->GetNativeMediaType(0, i, &type);
            ASSERT_HR(S_OK, hr) << "no native type of the format";
            GUID subtype = GUID_NULL;
            UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
            type->GetGUID(MF_MT_SUBTYPE, &subtype);
            MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
            MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
            if (IsEqualGUID(subtype, CameraSubtypeGuid(format.subtype)) &&
                LONG(width) == format.width && LONG(height) == format.height &&
                numerator == format.rate.numerator && denominator == format.rate.denominator) {
                ASSERT_HR(S_OK, m_reader->SetCurrentMediaType(0, nullptr, type.Get()));
                return;
            }
        }
    }
    ComPtr<IMFSample> Read(LONGLONG* timestamp = nullptr) {
        DWORD index = 0, flags = 0;
        LONGLONG stamp = 0;
        ComPtr<IMFSample> sample;
        const HRESULT hr = m_reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index,
                                                &flags, &stamp, &sample);
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM), 0u);
        if (timestamp) *timestamp = stamp;
        return sample;
    }

    MfSession m_mf;
    ComPtr<IMFMediaSourceEx> m_source;
    CCameraSource* m_object = nullptr;  // borrowed from m_source
    ComPtr<IMFSourceReader> m_reader;
};

struct StreamCase {
    CameraSubtype subtype;
    double rate;
};

class CameraReaderStream : public CameraReaderTest,
                           public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CameraReaderStream, FiveSecondsOfThePatternOneFrameTimeApart) {
    const StreamCase& c = GetParam();
    PatternWindow window(kArea, RGB(0, 0, 0), PatternWindow::Grid(kWidth, kHeight, 4, 3));
    ASSERT_TRUE(window.IsShown());
    const FrameRate rate = FrameRateOf(c.rate);
    ScreenRingWriter writer(kArea, FrameTimeOf(rate));
    ASSERT_HR(S_OK, writer.Start());
    MakeReader(c.rate);
    const CameraFormat format = {c.subtype, kWidth, kHeight, rate};
    ASSERT_TRUE(SameCameraFormat(m_object->Menu()[size_t(c.subtype)], format))
        << "the writer's size and rate lead the menu";
    Choose(format);
    const std::vector<BYTE> expected = PackedCameraFrame(PatternPicture(window), format);
    const LONGLONG frameTime = FrameTimeOf(rate);

    std::vector<LONGLONG> stamps;
    size_t wrongFrames = 0;
    const MFTIME end = MFGetSystemTime() + 50000000;  // 5 s
    while (MFGetSystemTime() < end) {
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample = Read(&timestamp);
        ASSERT_TRUE(sample);
        LONGLONG time = 0, duration = 0;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        EXPECT_EQ(timestamp, time) << "the reader passes the source's stamp";
        EXPECT_EQ(duration, frameTime);
        stamps.push_back(time);
        const std::vector<BYTE> bytes = SampleBytes(sample.Get());
        const size_t differ = Differences(bytes, expected, c.subtype == CameraSubtype::kRgb32);
        if (differ != 0) {
            ++wrongFrames;
            ADD_FAILURE() << "frame " << stamps.size() << ": " << differ << " of " << bytes.size()
                          << " bytes differ from the pattern";
            if (wrongFrames > 3) break;
        }
    }
    const size_t want = size_t(5.0 * c.rate);
    RecordProperty("frames", int(stamps.size()));
    // A generous sanity bound: the reader takes every frame as it comes.
    EXPECT_GE(stamps.size(), want * 6 / 10) << "frames in 5 s at " << c.rate << " fps";
    EXPECT_LE(stamps.size(), want + 2);
    size_t exact = 0, gaps = 0;
    for (size_t i = 2; i < stamps.size(); ++i) {
        const LONGLONG step = stamps[i] - stamps[i - 1];
        const LONGLONG slots = (step + frameTime / 2) / frameTime;
        ASSERT_GE(slots, 1) << "stamps rise";
        EXPECT_LE(std::llabs(step - slots * frameTime), 1) << "a stamp off its slot: step " << step;
        (slots == 1 ? exact : gaps) += 1;
    }
    printf(
        "%ls %.0f fps: %zu frames in 5 s, %zu steps of one frame time, %zu gaps; %llu "
        "published\n",
        CameraSubtypeName(c.subtype), c.rate, stamps.size(), exact, gaps,
        static_cast<unsigned long long>(writer.Published()));
    EXPECT_GT(exact, gaps) << "most frames one frame time after the one before";
}

INSTANTIATE_TEST_SUITE_P(TypesAndRates, CameraReaderStream,
                         ::testing::Values(StreamCase{CameraSubtype::kNv12, 30.0},
                                           StreamCase{CameraSubtype::kYuy2, 30.0},
                                           StreamCase{CameraSubtype::kRgb32, 30.0},
                                           StreamCase{CameraSubtype::kNv12, 60.0},
                                           StreamCase{CameraSubtype::kYuy2, 60.0},
                                           StreamCase{CameraSubtype::kRgb32, 60.0}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             std::wstring name = CameraSubtypeName(info.param.subtype);
                             return std::string(name.begin(), name.end()) + "At" +
                                    std::to_string(int(info.param.rate));
                         });

TEST_F(CameraReaderTest, TheWaitingPictureUntilAWriterComesThenTheScreen) {
    PatternWindow window(kArea, RGB(0, 0, 0), PatternWindow::Grid(kWidth, kHeight, 4, 3));
    ASSERT_TRUE(window.IsShown());
    MakeReader(30.0);
    const CameraFormat format = {CameraSubtype::kRgb32, kWidth, kHeight, {30, 1}};
    Choose(format);
    std::vector<BYTE> waiting;
    ASSERT_HR(S_OK, DrawWaitingPicture(kWidth, kHeight, &waiting));
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMFSample> sample = Read();
        ASSERT_TRUE(sample);
        const std::vector<BYTE> bytes = SampleBytes(sample.Get());
        ASSERT_EQ(bytes.size(), waiting.size());
        EXPECT_EQ(Differences(bytes, waiting, true), 0u) << "the waiting picture, frame " << i;
        // Not a black frame: the ground, and the words drawn over it.
        size_t ground = 0, text = 0, black = 0;
        for (size_t p = 0; p < bytes.size(); p += 4) {
            const DWORD pixel = bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16);
            if (pixel == kWaitingGround)
                ++ground;
            else if (pixel == 0)
                ++black;
            else
                ++text;
        }
        EXPECT_EQ(black, 0u);
        EXPECT_GT(text, size_t(kWidth) * kHeight / 100) << "the words are on it";
        EXPECT_GT(ground, size_t(kWidth) * kHeight / 2);
    }

    ScreenRingWriter writer(kArea, 333333);
    ASSERT_HR(S_OK, writer.Start());
    const std::vector<BYTE> expected = PatternPicture(window);
    // The feed looks for a ring at most every half second: the screen within a second.
    bool screen = false;
    for (int i = 0; i < 60 && !screen; ++i) {
        ComPtr<IMFSample> sample = Read();
        ASSERT_TRUE(sample);
        screen = Differences(SampleBytes(sample.Get()), expected, true) == 0;
    }
    EXPECT_TRUE(screen) << "the screen again once the writer publishes";

    writer.Stop();
    bool waitingAgain = false;
    for (int i = 0; i < 60 && !waitingAgain; ++i) {
        ComPtr<IMFSample> sample = Read();
        ASSERT_TRUE(sample);
        waitingAgain = Differences(SampleBytes(sample.Get()), waiting, true) == 0;
    }
    EXPECT_TRUE(waitingAgain) << "a writer that ends is no writer at once";
}

TEST_F(CameraReaderTest, ShutdownWhileAReadWaitsEndsTheRead) {
    MakeReader(1.0);
    Choose({CameraSubtype::kNv12, kWidth, kHeight, {1, 1}});
    // The first slot comes at once; the second on the clock's next whole second, and
    // the third a second after that: the read below waits for it.
    ASSERT_TRUE(Read());
    ASSERT_TRUE(Read());
    struct Waiting {
        IMFSourceReader* reader;
        HRESULT result = E_PENDING;
        DWORD flags = 0;
    } waiting = {m_reader.Get()};
    UniqueHandle waiter(CreateThread(
        nullptr, 0,
        [](void* context) -> DWORD {
            Waiting* w = static_cast<Waiting*>(context);
            DWORD index = 0;
            LONGLONG stamp = 0;
            ComPtr<IMFSample> sample;
            w->result = w->reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index,
                                              &w->flags, &stamp, &sample);
            return 0;
        },
        &waiting, 0, nullptr));
    ASSERT_TRUE(waiter);
    Sleep(200);
    EXPECT_HR(S_OK, m_source->Shutdown());
    if (WaitForSingleObject(waiter.get(), 5000) != WAIT_OBJECT_0) {
        // The read still waits and holds the reader: the program cannot go on.
        fprintf(stderr, "FAILED: the read still waits 5 s after the source shut down\n");
        fflush(stderr);
        _exit(1);
    }
    const HRESULT readResult = waiting.result;
    const DWORD flags = waiting.flags;
    printf("the waiting read: 0x%08lX, flags 0x%lX\n", static_cast<unsigned long>(readResult),
           static_cast<unsigned long>(flags));
    EXPECT_TRUE(FAILED(readResult) || (flags & MF_SOURCE_READERF_ERROR) ||
                (flags & MF_SOURCE_READERF_ENDOFSTREAM))
        << "the read does not report a frame";
    m_source.Reset();
}

}  // namespace
