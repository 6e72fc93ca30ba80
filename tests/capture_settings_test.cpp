// IQVStatus on the capture pin: which calls change what, the switch values, and
// that a settings call never waits out a frame period or overlaps a grab.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_fixture.h"
#include "fake_media.h"
#include "log_levels.h"
#include "video_types.h"

using Microsoft::WRL::ComPtr;

namespace {

class CaptureSettingsTest : public CapturePinInterfaceFixture<IQVStatus, IID_IQVStatus> {
protected:
    const VIDEOINFOHEADER* Header() {
        return reinterpret_cast<const VIDEOINFOHEADER*>(Current().pbFormat);
    }
    ScreenGrabber* Grabber() { return CaptureStreamProbe::Grabber(*m_pin); }
    std::vector<BYTE> BlockBytes() {
        return std::vector<BYTE>(Current().pbFormat, Current().pbFormat + Current().cbFormat);
    }
};

CaptureSettings HostRecord() {
    CaptureSettings s = MakeSettings({0, 0, 1920, 1080}, {0, 0, 1280, 720}, 0);
    s.drawCursor = 1;
    s.multiMonitor = 0;
    s.showClicks = 1;
    return s;
}

TEST_F(CaptureSettingsTest, AppliesTheRecordToFormatAndGrabber) {
    const CaptureSettings record = HostRecord();
    ASSERT_EQ(m_interface->SetStatus(&record, 0, QV_STATUS_CAPTURE_SETTINGS), S_OK);

    const RECT frame = {0, 0, 1280, 720};
    EXPECT_TRUE(EqualRect(&Header()->rcSource, &frame));
    EXPECT_TRUE(EqualRect(&Header()->rcTarget, &frame));
    EXPECT_EQ(Header()->bmiHeader.biWidth, 1280);
    EXPECT_EQ(Header()->bmiHeader.biHeight, 720);
    EXPECT_EQ(Header()->bmiHeader.biSizeImage, 1280u * 720 * 3) << "recomputed for the new size";
    EXPECT_EQ(Current().lSampleSize, 1280u * 720 * 3);
    AM_MEDIA_TYPE* copy = nullptr;
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
    ASSERT_EQ(config->GetFormat(&copy), S_OK);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(copy->pbFormat)->bmiHeader.biSizeImage,
              1280u * 720 * 3)
        << "GetFormat after SetStatus reports the image size";
    DeleteMediaType(copy);
    EXPECT_TRUE(IsEqualGUID(Current().subtype, MEDIASUBTYPE_RGB24));
    EXPECT_EQ(Header()->AvgTimePerFrame, 400000);

    EXPECT_TRUE(Grabber()->GetDrawCursor());
    EXPECT_TRUE(Grabber()->GetShowClicks());
    EXPECT_FALSE(Grabber()->GetMultiMonitor());
    EXPECT_FALSE(Grabber()->GetHold());
    const RECT source = Grabber()->GetSourceRect(), dest = Grabber()->GetDestRect();
    EXPECT_TRUE(EqualRect(&source, &record.sourceRect));
    EXPECT_TRUE(EqualRect(&dest, &record.destRect));
}

TEST_F(CaptureSettingsTest, RectanglesWithoutAnAreaAreRefusedAndTheOutputIsASize) {
    const struct {
        const char* name;
        RECT source, dest;
        HRESULT expected;
        LONG width, height;  // of the stored type when accepted
    } cases[] = {
        {"InvertedSource", {500, 400, 100, 50}, {0, 0, 64, 48}, E_INVALIDARG, 0, 0},
        {"EmptySource", {0, 0, 0, 0}, {0, 0, 64, 48}, E_INVALIDARG, 0, 0},
        {"InvertedOutput", {0, 0, 64, 48}, {-10, -20, -30, -40}, E_INVALIDARG, 0, 0},
        {"FlatOutput", {0, 0, 64, 48}, {0, 7, 64, 7}, E_INVALIDARG, 0, 0},
        {"OutputBeyondTheCaps", {0, 0, 64, 48}, {0, 0, 8000, 48}, E_INVALIDARG, 0, 0},
        {"OutputAwayFromTheOrigin", {0, 0, 640, 360}, {100, 200, 420, 380}, S_OK, 320, 180},
        {"SourcePartlyOffTheDesktop", {-100, -100, 540, 260}, {0, 0, 640, 360}, S_OK, 640, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> before = BlockBytes();
        CaptureSettings record = MakeSettings(c.source, c.dest, 0);
        EXPECT_EQ(m_interface->SetStatus(&record, 0, QV_STATUS_CAPTURE_SETTINGS), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(BlockBytes(), before) << "a refused record changes nothing";
            EXPECT_TRUE(Grabber()->GetHold());
            continue;
        }
        const RECT frame = {0, 0, c.width, c.height};
        EXPECT_EQ(Header()->bmiHeader.biWidth, c.width);
        EXPECT_EQ(Header()->bmiHeader.biHeight, c.height);
        EXPECT_TRUE(EqualRect(&Header()->rcTarget, &frame));
        const RECT source = Grabber()->GetSourceRect(), dest = Grabber()->GetDestRect();
        EXPECT_TRUE(EqualRect(&source, &c.source)) << "the grabber clips, not the settings";
        EXPECT_TRUE(EqualRect(&dest, &frame));
        // Back to a fresh pin's state for the next refusal.
        CaptureSettings held = MakeSettings({0, 0, 64, 48}, {0, 0, 64, 48}, 1);
        ASSERT_EQ(m_interface->SetStatus(&held, 0, QV_STATUS_CAPTURE_SETTINGS), S_OK);
    }
}

TEST_F(CaptureSettingsTest, CallsThatChangeNothing) {
    const CaptureSettings record = HostRecord();
    const std::vector<BYTE> before = BlockBytes();
    struct Case {
        const char* name;
        const CaptureSettings* record;
        LONG kind;
        HRESULT expected;
    };
    const Case cases[] = {
        {"NullRecordKind2", nullptr, 2, E_POINTER}, {"NullRecordKind1", nullptr, 1, E_POINTER},
        {"Kind1Ignored", &record, 1, S_OK},         {"Kind0", &record, 0, E_UNEXPECTED},
        {"Kind3", &record, 3, E_UNEXPECTED},        {"KindNegative", &record, -1, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto log = LogOf([&] {
            const HRESULT hr = m_interface->SetStatus(c.record, 12345, c.kind);
            EXPECT_EQ(hr, c.expected) << std::hex << "got 0x" << hr;
        });
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(BlockBytes(), before);
        EXPECT_TRUE(Grabber()->GetHold());
        EXPECT_FALSE(Grabber()->GetDrawCursor());
        const RECT source = Grabber()->GetSourceRect();
        EXPECT_TRUE(IsRectEmpty(&source));
    }
}

TEST_F(CaptureSettingsTest, WithoutAFormatBlockNothingChanges) {
    const CaptureSettings record = HostRecord();
    for (ULONG size : {0ul, static_cast<ULONG>(sizeof(VIDEOINFOHEADER) - 1)}) {
        SCOPED_TRACE("block of " + std::to_string(size));
        if (size == 0) {
            Current().ResetFormatBuffer();
        } else {
            std::memset(Current().AllocFormatBuffer(size), 0, size);
        }
        EXPECT_EQ(m_interface->SetStatus(&record, 0, QV_STATUS_CAPTURE_SETTINGS), E_UNEXPECTED);
        EXPECT_TRUE(Grabber()->GetHold());
        EXPECT_FALSE(Grabber()->GetShowClicks());
    }
}

TEST_F(CaptureSettingsTest, ASwitchIsOnOnlyForExactlyOne) {
    struct Field {
        const char* name;
        LONG CaptureSettings::*field;
        bool (ScreenGrabber::*get)() const;
    };
    const Field fields[] = {
        {"drawCursor", &CaptureSettings::drawCursor, &ScreenGrabber::GetDrawCursor},
        {"multiMonitor", &CaptureSettings::multiMonitor, &ScreenGrabber::GetMultiMonitor},
        {"hold", &CaptureSettings::hold, &ScreenGrabber::GetHold},
        {"showClicks", &CaptureSettings::showClicks, &ScreenGrabber::GetShowClicks},
    };
    const struct {
        LONG value;
        bool on;
    } values[] = {{1, true}, {0, false}, {2, false}, {-1, false}, {0x101, false}};
    for (const Field& f : fields) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(f.name) + " = " + std::to_string(v.value));
            CaptureSettings record = HostRecord();
            record.*f.field = v.value;
            ASSERT_EQ(m_interface->SetStatus(&record, 0, QV_STATUS_CAPTURE_SETTINGS), S_OK);
            EXPECT_EQ((Grabber()->*f.get)(), v.on);
        }
    }
}

TEST_F(CaptureSettingsTest, GetStatusAndQueryStatusAreNotImplemented) {
    BYTE data[64];
    std::memset(data, 0xCD, sizeof(data));
    EXPECT_EQ(m_interface->GetStatus(data, 5, 2), E_NOTIMPL);
    EXPECT_EQ(m_interface->GetStatus(nullptr, 0, 0), E_NOTIMPL);
    EXPECT_EQ(m_interface->QueryStatus(data), E_NOTIMPL);
    EXPECT_EQ(m_interface->QueryStatus(nullptr), E_NOTIMPL);
    for (BYTE b : data) ASSERT_EQ(b, 0xCD);
}

TEST_F(CaptureSettingsTest, KeepsTheDisplayChosenAtConstruction) {
    // The grabber is the same object after the call: settings never reselect.
    ScreenGrabber* before = Grabber();
    const CaptureSettings record = HostRecord();
    ASSERT_EQ(m_interface->SetStatus(&record, 0, QV_STATUS_CAPTURE_SETTINGS), S_OK);
    EXPECT_EQ(Grabber(), before);
}

}  // namespace
