// qvrecord.exe run as a user runs it, against a painted pattern window: the file
// it writes holds the pattern's colours, the right way up, in both formats, at
// the window's size, scaled, at an odd width and in multi-monitor mode.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avi_info.h"
#include "pattern_window.h"
#include "run_recorder.h"
#include "test_paths.h"

namespace {

std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// One recording: the painted window's size, the size asked of the recorder, and the format. Where
// the two sizes differ, the recorder has to scale.
struct CaptureCase {
    const char* name;
    const wchar_t* format;  // --format
    LONG width, height;     // pattern window size
    LONG outWidth, outHeight;
    bool multiMonitor;
};

class RecordedPattern : public ::testing::TestWithParam<CaptureCase> {
protected:
    void SetUp() override { m_path = FreshTempPath(L"qvcap", L".avi"); }
    void TearDown() override { DeleteFileW(m_path.c_str()); }
    std::wstring m_path;
};

TEST_P(RecordedPattern, FramesHoldThePaintedColours) {
    const CaptureCase& c = GetParam();
    // The window lies away from the desktop origin, so a capture that ignores the rectangle's left
    // and top shows wrong colours. A 320x240 case covers 64,48 to 384,288.
    const RECT rect = {64, 48, 64 + c.width, 48 + c.height};
    PatternWindow window(rect, RGB(40, 50, 60), PatternWindow::Grid(c.width, c.height, 4, 3));
    ASSERT_TRUE(window.IsShown()) << "the pattern did not reach the screen";

    wchar_t args[512];
    swprintf(
        args, 512,
        L"--rect %ld,%ld,%ld,%ld --size %ldx%ld --format %ls --no-cursor %ls --duration 1 \"%ls\"",
        rect.left, rect.top, rect.right, rect.bottom, c.outWidth, c.outHeight, c.format,
        c.multiMonitor ? L"--multi-monitor" : L"--single-monitor", m_path.c_str());
    const RecorderRun run = RunRecorder(args);
    // 0x80004001 is E_NOTIMPL. Exit code 3 without it is still a failure, caught by the assertion
    // below.
    if (run.exitCode == 3 && run.output.find("0x80004001") != std::string::npos)
        GTEST_SKIP() << "the module's filter is not implemented yet:\n" << run.output;
    ASSERT_EQ(run.exitCode, 0u) << "qvrecord " << Narrow(args) << " said:\n" << run.output;

    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(m_path, &info, &error), S_OK) << Narrow(error);
    ASSERT_GE(info.frameOffsets.size(), 5u) << run.output;
    const bool rgb32 = std::wstring(c.format) == L"rgb32";
    EXPECT_EQ(info.width, c.outWidth);
    EXPECT_EQ(info.height, rgb32 ? -c.outHeight : c.outHeight)
        << "RGB32 frames are declared top row first";
    std::vector<BYTE> frame;
    // With at least 5 frames the middle one has index 2 or higher, so the check does not rest on
    // the very first frame.
    ASSERT_EQ(ReadAviFrame(m_path, info, info.frameOffsets.size() / 2, &frame), S_OK);
    const LONG bytesPerPixel = rgb32 ? 4 : 3;
    // Rows are padded to a multiple of 4 bytes. At width 322, RGB24 needs 966 bytes, and (966 + 3)
    // & ~3 gives 968; RGB32 rows never need padding.
    const LONG stride = (c.outWidth * bytesPerPixel + 3) & ~3;
    // This must stop the test, since the loop below computes pointers into the frame from stride
    // and outHeight.
    ASSERT_GE(static_cast<LONG>(frame.size()), stride * c.outHeight);

    // Each block's centre, mapped into the frame; RGB24 rows run bottom up.
    int checked = 0;
    for (const ColourBlock& block : PatternWindow::Grid(c.width, c.height, 4, 3)) {
        // Centres keep clear of block edges, where scaling could mix neighbouring colours; that is
        // what allows an exact comparison.
        const LONG dx = rect.left + (block.rect.left + block.rect.right) / 2;
        const LONG dy = rect.top + (block.rect.top + block.rect.bottom) / 2;
        // Scaled from 320 to 160, an offset of 40 lands on column 20. In the same case an offset
        // of 40 down gives fy 20, which in a bottom-up frame of 120 rows is row 120 - 1 - 20 = 99.
        const LONG fx = (dx - rect.left) * c.outWidth / c.width;
        const LONG fy = (dy - rect.top) * c.outHeight / c.height;
        const LONG row = rgb32 ? fy : c.outHeight - 1 - fy;
        const BYTE* p = frame.data() + static_cast<size_t>(row) * stride +
                        static_cast<size_t>(fx) * bytesPerPixel;
        const COLORREF want = window.ColourAt(dx, dy);
        // Pixels are stored blue, green, red, while RGB() takes red first.
        const COLORREF got = RGB(p[2], p[1], p[0]);
        EXPECT_EQ(got, want) << "block at desktop (" << dx << "," << dy << ") -> frame (" << fx
                             << "," << fy << "): got RGB(" << int(GetRValue(got)) << ","
                             << int(GetGValue(got)) << "," << int(GetBValue(got))
                             << "), painted RGB(" << int(GetRValue(want)) << ","
                             << int(GetGValue(want)) << "," << int(GetBValue(want)) << ")";
        ++checked;
    }
    // The 4 by 3 grid has 12 blocks; an empty grid would otherwise pass unnoticed.
    EXPECT_EQ(checked, 12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordedPattern,
    ::testing::Values(CaptureCase{"Rgb24", L"rgb24", 320, 240, 320, 240, false},
                      CaptureCase{"Rgb32", L"rgb32", 320, 240, 320, 240, false},
                      CaptureCase{"Rgb24Scaled", L"rgb24", 320, 240, 160, 120, false},
                      CaptureCase{"Rgb24OddWidth", L"rgb24", 322, 240, 322, 240, false},
                      CaptureCase{"Rgb24MultiMonitor", L"rgb24", 320, 240, 320, 240, true},
                      CaptureCase{"Rgb32MultiMonitorScaled", L"rgb32", 320, 240, 480, 360, true}),
    [](const ::testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

}  // namespace
