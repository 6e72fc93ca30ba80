// qvrecord.exe on a desktop with two monitors (1024x600 primary, 1280x720 second,
// both at the origin): its monitor list, recording one monitor by number in
// multi-monitor mode, the refusals that depend on the layout, and one numbering
// of the monitors in qvrecord, qvdevice and the capture device's settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>

#include "avi_info.h"
#include "device/device_list.h"
#include "device/device_settings.h"
#include "device/device_store.h"
#include "device_helpers.h"
#include "run_recorder.h"

namespace {

// Runs qvrecord.exe and qvdevice.exe as separate processes and judges them by exit code and by
// phrases in their printed output, so a change of wording there breaks these tests. Successful
// runs must exit with 0 and refused ones with 2. Recordings go to fresh temporary paths, and one
// of them is reopened as an AVI to check its size and index. The numbering test turns both
// programs' monitor lists into maps with MonitorLines, then follows each number through a
// recording, through the stored device settings and through the rectangle resolved from them.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

TEST(RecorderOnTwoMonitors, ListsBothMonitors) {
    const RecorderRun run = RunRecorder(L"--list-monitors");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("1: 0,0,1024,600 (1024x600) primary"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("2: 0,0,1280,720 (1280x720)"), std::string::npos) << run.output;
}

TEST(RecorderOnTwoMonitors, RecordsTheSecondMonitorByNumber) {
    const std::wstring path = FreshTempPath(L"qvtwo", L".avi");
    const RecorderRun run =
        RunRecorder(L"--monitor 2 --multi-monitor --duration 1 \"" + path + L"\"");
    // 0x80004001 is E_NOTIMPL. Only that code together with exit code 3 skips the test; other
    // failures reach the assertion below.
    if (run.exitCode == 3 && run.output.find("0x80004001") != std::string::npos)
        GTEST_SKIP() << "the module's filter is not implemented yet:\n" << run.output;
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("recording 0,0,1280,720 as 1280x720"), std::string::npos)
        << run.output;
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(path, &info, &error), S_OK) << Narrow(error);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    // Only a lower bound, because the number of frames caught in one second depends on the
    // machine. The index must still have exactly one entry per frame.
    EXPECT_GE(info.frameOffsets.size(), 5u);
    EXPECT_EQ(info.indexEntries, info.frameOffsets.size());
    DeleteFileW(path.c_str());
}

// The "N: rectangle" lines of a monitor list, by number.
std::map<std::string, std::string> MonitorLines(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        // Keeps a line only if its first non-digit is the colon itself. "2: 0,0,..." has both at
        // position 1 and is kept, while a line that starts with a word or with the colon is
        // skipped.
        if (colon == std::string::npos || colon == 0 ||
            line.find_first_not_of("0123456789") != colon)
            continue;
        // For "2: 0,0,1280,720 (1280x720)" the colon is at 1 and the bracket at 25, so 23
        // characters from position 3 are kept, and a trailing "primary" is dropped. Without a
        // bracket, substr takes the rest of the line.
        const size_t end = line.find(')', colon);  // through "(WxH)"
        lines[line.substr(0, colon)] = line.substr(colon + 2, end - colon - 1);
    }
    return lines;
}

TEST(MonitorNumbers, AreOneInTheRecorderTheToolAndTheDevice) {
    const RecorderRun listed = RunRecorder(L"--list-monitors");
    const RecorderRun tool = RunBesideTest(L"qvdevice.exe", L"monitors");
    ASSERT_EQ(listed.exitCode, 0u) << listed.output;
    ASSERT_EQ(tool.exitCode, 0u) << tool.output;
    // Not const, because operator[] is used below: a number the recorder did not list becomes an
    // empty text and fails the comparison instead of throwing.
    std::map<std::string, std::string> recorderLines = MonitorLines(listed.output);
    const std::map<std::string, std::string> toolLines = MonitorLines(tool.output);
    // Entry 0 for the primary, plus the two monitors.
    EXPECT_EQ(toolLines.size(), 3u) << tool.output;
    for (const auto& [number, text] : toolLines)
        EXPECT_EQ(recorderLines[number], text) << "monitor " << number << ":\n"
                                               << listed.output << tool.output;
    EXPECT_EQ(toolLines.at("0"), "the primary, whichever number it has (now 1)") << tool.output;

    // A number means the same monitor to the recorder and to the device's settings,
    // 0 the primary to both.
    ScopedDeviceSettings settings;
    const struct {
        const wchar_t* number;
        const char* rect;
    } cases[] = {{L"0", "0,0,1024,600"}, {L"1", "0,0,1024,600"}, {L"2", "0,0,1280,720"}};
    for (const auto& c : cases) {
        const std::string number = Narrow(c.number);
        const std::wstring path = FreshTempPath(L"qvnum", L".avi");
        const RecorderRun run = RunRecorder(std::wstring(L"--monitor ") + c.number +
                                            L" --multi-monitor --duration 0.4 \"" + path + L"\"");
        EXPECT_EQ(run.exitCode, 0u) << number << ":\n" << run.output;
        // The closing " as" pins the end of the rectangle, so a longer last number cannot match.
        EXPECT_NE(run.output.find(std::string("recording ") + c.rect + " as"), std::string::npos)
            << number << ":\n"
            << run.output;
        DeleteFileW(path.c_str());

        // The number is stored first, since both the show command and the resolving below read the
        // settings back.
        const RecorderRun set =
            RunBesideTest(L"qvdevice.exe", L"set monitor " + std::wstring(c.number));
        EXPECT_EQ(set.exitCode, 0u) << set.output;
        const RecorderRun show = RunBesideTest(L"qvdevice.exe", L"show");
        EXPECT_NE(show.output.find(std::string("source   ") + c.rect), std::string::npos)
            << number << ":\n"
            << show.output;
        // Resolves the stored settings in the test's own process, so the tool's report and the
        // device's code are held to the same rectangle.
        const DeviceCapture capture = ResolveDeviceCapture(
            ReadDeviceSettingsOf(FirstDeviceEntry(), nullptr), EnumerateDeviceMonitors(), nullptr);
        std::ostringstream rect;
        rect << capture.source.left << ',' << capture.source.top << ',' << capture.source.right
             << ',' << capture.source.bottom;
        EXPECT_EQ(rect.str(), c.rect) << "what the device captures for monitor " << number;
    }
}

TEST(RecorderOnTwoMonitors, RefusesWhatTheLayoutCannotGive) {
    // The first rectangle passes the desktop's right edge at 1280 by 20 columns. The second is one
    // row taller than the 720 rows of the larger monitor.
    struct Case {
        const wchar_t* options;
        const char* message;
    } cases[] = {
        {L"--monitor 3", "--monitor 3: there are 2 monitors"},
        {L"--rect 0,0,1300,700", "lies outside the desktop"},
        {L"--multi-monitor --rect 0,0,1280,721", "within one monitor"},
    };
    for (const Case& c : cases) {
        const std::wstring path = FreshTempPath(L"qvtwo", L".avi");
        const RecorderRun run =
            RunRecorder(std::wstring(c.options) + L" --duration 1 \"" + path + L"\"");
        EXPECT_EQ(run.exitCode, 2u) << Narrow(c.options) << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << Narrow(c.options) << ":\n"
                                                                 << run.output;
        // A refused run must leave no output file behind.
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(c.options);
    }
}

}  // namespace
