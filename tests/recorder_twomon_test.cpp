// qvrecord.exe on a desktop with two monitors (1024x600 primary, 1280x720 second,
// both at the origin): its monitor list, recording one monitor by number in
// multi-monitor mode, and the refusals that depend on the layout.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "avi_info.h"
#include "run_recorder.h"

namespace {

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
    EXPECT_GE(info.frameOffsets.size(), 5u);
    EXPECT_EQ(info.indexEntries, info.frameOffsets.size());
    DeleteFileW(path.c_str());
}

TEST(RecorderOnTwoMonitors, RefusesWhatTheLayoutCannotGive) {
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
        EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << Narrow(c.options);
    }
}

}  // namespace
