// qvcamera.exe and the camera's media source together, as on a system without
// Windows 11's virtual camera: qvcamera publishes the device's settings (a region
// of a painted pattern) into the user's ring, and an app of the session creates
// the module's source class and reads it with Wine's source reader: the pattern
// pixel for pixel at the settings' size and rate; once qvcamera is killed, the
// waiting picture within a few seconds.
#include <gtest/gtest.h>

#include "camera_test_support.h"
#include "common/unique_resource.h"
#include "device/device_settings.h"
#include "mfsource/waiting_picture.h"
#include "pattern_window.h"
#include "ring/camera_link.h"
#include "test_paths.h"

// After mfidl.h, which it needs and does not include.
#include <mfreadwrite.h>

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 180;
const RECT kArea = {40, 40, 40 + kWidth, 40 + kHeight};

class QvcameraWithSource : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HR(S_OK, m_mf.Result());
        ResetDeviceSettings();
        ASSERT_EQ(WriteDeviceSettingText(device_value::kRegion, RegionText(kArea)), ERROR_SUCCESS);
        ASSERT_EQ(WriteDeviceSettingDword(device_value::kWidth, kWidth), ERROR_SUCCESS);
        ASSERT_EQ(WriteDeviceSettingDword(device_value::kHeight, kHeight), ERROR_SUCCESS);
        ASSERT_EQ(WriteDeviceSettingText(device_value::kFrameRate, L"30"), ERROR_SUCCESS);
        ASSERT_EQ(WriteDeviceSettingText(device_value::kPixelFormat, L"rgb32"), ERROR_SUCCESS);
        ASSERT_EQ(WriteDeviceSettingDword(device_value::kCursor, 0), ERROR_SUCCESS);
    }
    void TearDown() override {
        m_reader.Reset();
        if (m_source) m_source->Shutdown();
        m_source.Reset();
        StopCamera();
        ResetDeviceSettings();
    }
    void StartCamera() {
        std::wstring command = L"\"" + PathBesideTest(L"qvcamera.exe") + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                   nullptr, nullptr, &startup, &process))
            << GetLastError();
        CloseHandle(process.hThread);
        m_camera.reset(process.hProcess);
    }
    void StopCamera() {
        if (!m_camera) return;
        TerminateProcess(m_camera.get(), 1);
        WaitForSingleObject(m_camera.get(), 10000);
        m_camera.reset();
    }
    // The module's camera class, as a Media Foundation app of the session makes it.
    void MakeReader() {
        m_module.reset(LoadLibraryW(ModulePath().c_str()));
        ASSERT_TRUE(m_module);
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        const auto getClassObject = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(m_module.get(), "DllGetClassObject")));
        ASSERT_TRUE(getClassObject);
        ComPtr<IClassFactory> factory;
        ASSERT_HR(S_OK, getClassObject(CLSID_QVCameraSource, IID_PPV_ARGS(&factory)));
        ASSERT_HR(S_OK, factory->CreateInstance(nullptr, IID_PPV_ARGS(&m_source)));
        ASSERT_HR(S_OK, MFCreateSourceReaderFromMediaSource(m_source.Get(), nullptr, &m_reader));
    }
    std::vector<BYTE> ReadFrame() {
        DWORD index = 0, flags = 0;
        LONGLONG stamp = 0;
        ComPtr<IMFSample> sample;
        EXPECT_HR(S_OK, m_reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &index, &flags,
                                             &stamp, &sample));
        return sample ? SampleBytes(sample.Get()) : std::vector<BYTE>{};
    }

    MfSession m_mf;
    UniqueHandle m_camera;
    UniqueModule m_module;
    ComPtr<IMFMediaSource> m_source;
    ComPtr<IMFSourceReader> m_reader;
};

size_t Differences(const std::vector<BYTE>& got, const std::vector<BYTE>& want) {
    if (got.size() != want.size()) return got.size() + want.size() + 1;
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); ++i) differ += i % 4 != 3 && got[i] != want[i];
    return differ;
}

TEST_F(QvcameraWithSource, TheSourceShowsWhatQvcameraPublishesThenWaitsWhenItIsGone) {
    PatternWindow window(kArea, RGB(0, 0, 0), PatternWindow::Grid(kWidth, kHeight, 4, 3));
    ASSERT_TRUE(window.IsShown());
    StartCamera();
    // The settings' format leads the menu once qvcamera publishes: wait for it.
    std::vector<BYTE> expected(size_t(kWidth) * 4 * kHeight);
    for (LONG y = 0; y < kHeight; ++y) {
        for (LONG x = 0; x < kWidth; ++x) {
            const COLORREF c = window.ColourAt(kArea.left + x, kArea.top + y);
            BYTE* p = &expected[(size_t(y) * kWidth + x) * 4];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0;
        }
    }
    // The settings' size and rate lead the menu (the stored settings while no
    // writer publishes, qvcamera's own once it does: the same here).
    MakeReader();
    ComPtr<IMFMediaType> rgb32;
    ASSERT_HR(S_OK, m_reader->GetNativeMediaType(0, 2, &rgb32));
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
    GUID subtype = GUID_NULL;
    rgb32->GetGUID(MF_MT_SUBTYPE, &subtype);
    MFGetAttributeSize(rgb32.Get(), MF_MT_FRAME_SIZE, &width, &height);
    MFGetAttributeRatio(rgb32.Get(), MF_MT_FRAME_RATE, &numerator, &denominator);
    ASSERT_TRUE(IsEqualGUID(subtype, MFVideoFormat_RGB32));
    ASSERT_EQ(width, UINT32(kWidth));
    ASSERT_EQ(height, UINT32(kHeight));
    ASSERT_EQ(numerator, 30u);
    ASSERT_EQ(denominator, 1u);
    ASSERT_HR(S_OK, m_reader->SetCurrentMediaType(0, nullptr, rgb32.Get()));
    // Waiting until qvcamera has started and published (within ten seconds), then
    // the pattern in every frame.
    bool screen = false;
    for (int i = 0; i < 300 && !screen; ++i) screen = Differences(ReadFrame(), expected) == 0;
    ASSERT_TRUE(screen) << "qvcamera's frames within ten seconds";
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Differences(ReadFrame(), expected), 0u) << "frame " << i << " is the pattern";
    }

    StopCamera();  // killed: no end of the ring, the beat stops
    std::vector<BYTE> waiting;
    ASSERT_HR(S_OK, DrawWaitingPicture(kWidth, kHeight, &waiting));
    bool waits = false;
    for (int i = 0; i < 30 * 5 && !waits; ++i) waits = Differences(ReadFrame(), waiting) == 0;
    EXPECT_TRUE(waits) << "the waiting picture within five seconds of qvcamera's end";
}

}  // namespace
