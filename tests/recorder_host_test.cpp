// qvrecord.exe as a host, against a stand-in capture module (fake_capture.ax) that
// logs what the host does: how it loads the module and attaches itself, the
// settings and format it gives the pin and in which order, its log threshold,
// the ways a recording stops, and the file it leaves.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "avi_info.h"
#include "push_source.h"
#include "run_recorder.h"
#include "test_paths.h"

namespace {

// Cuts each wide character down to a char, which keeps ASCII text intact. It serves test messages
// and expected output that contains a path.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Gives each test its own output path and deletes the file afterwards, so one test's recording
// cannot be taken for another's. TearDown ignores a failed deletion, because some tests expect
// that no file was written.
class RecorderHost : public ::testing::Test {
protected:
    void SetUp() override { m_path = FreshTempPath(L"qvhost", L".avi"); }
    void TearDown() override { DeleteFileW(m_path.c_str()); }

    RecorderRun Record(const std::wstring& options, RecorderInput input = {}) {
        return RunRecorder(L"--module \"" + PathBesideTest(L"fake_capture.ax") + L"\" " + options +
                               L" \"" + m_path + L"\"",
                           input);
    }
    // The file as written; fails the test when it is not a complete AVI.
    AviInfo File() {
        // Expectations are used because gtest's ASSERT macros need a function that returns void.
        // After a failed read the caller still gets info, and its own checks run on that.
        AviInfo info;
        std::wstring error;
        EXPECT_EQ(ReadAviInfo(m_path, &info, &error), S_OK) << Narrow(error);
        EXPECT_EQ(info.indexEntries, info.frameOffsets.size())
            << "every frame must be in the index";
        return info;
    }
    std::wstring m_path;
};

// Returns the offset of the first match, or npos. Tests also compare two offsets to learn which of
// two lines was printed first.
size_t Find(const std::string& text, const std::string& what) {
    return text.find(what);
}

TEST_F(RecorderHost, RecordsFromAModuleLoadedByPath) {
    // The trace level is needed: at the default level the registration and SetStatus lines do not
    // reach the output, as the log level test below checks.
    const RecorderRun run = Record(L"--rect 0,0,64,48 --duration 1.5 --log-level trace");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(Find(run.output, "[module] registered: Fake Capture Module (9)"), std::string::npos)
        << run.output;
    EXPECT_NE(Find(run.output, "[module] FakeCapture: host attached, threshold 1"),
              std::string::npos)
        << "the host answers the threshold query with the chosen level:\n"
        << run.output;
    const size_t attached = Find(run.output, "host attached");
    const size_t created = Find(run.output, "FakeCapture: filter created");
    const size_t settings = Find(
        run.output,
        "FakeCapture::SetStatus: source 0,0,64,48 dest 0,0,64,48 cursor 1 multi 0 hold 0 clicks 0");
    // No --size, --format or --fps is given, so this line shows the defaults: the rectangle's
    // size, 24 bits, and 400000 units of 100 ns, which is 40 ms or 25 frames per second.
    const size_t format =
        Find(run.output, "FakeCapture::SetFormat: 64x48, 24 bits, frame time 400000");
    // Both lines must exist before their order means anything: npos is the largest size_t, so a
    // missing format line would satisfy the comparison below.
    ASSERT_NE(settings, std::string::npos) << run.output;
    ASSERT_NE(format, std::string::npos) << run.output;
    EXPECT_LT(attached, created) << "QVSetHost comes before the filter is created";
    EXPECT_LT(settings, format) << "the settings must come before the format";
    EXPECT_EQ(Find(run.output, "called before the settings"), std::string::npos) << run.output;
    EXPECT_NE(Find(run.output, "frames "), std::string::npos) << "no progress line:\n"
                                                              << run.output;

    const AviInfo info = File();
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.bitCount, 24);
    // 1.5 s at 25 frames per second, within generous bounds.
    EXPECT_GE(info.frameOffsets.size(), 10u);
    // The nominal count is 1.5 * 25, so 37 or 38 frames.
    EXPECT_LE(info.frameOffsets.size(), 60u);
    const std::string summary =
        "wrote " + std::to_string(info.frameOffsets.size()) + " frames of 64x48 RGB24";
    EXPECT_NE(Find(run.output, summary), std::string::npos)
        << "expected \"" << summary << "\" in:\n"
        << run.output;
    // FrameByte gives 16, 23, 30, 37 and 44 for the first five frames, so a lost, repeated or
    // swapped frame changes a byte. The first byte is enough, as the source fills a whole frame
    // with one value.
    for (size_t i = 0; i < 5 && i < info.frameOffsets.size(); ++i) {
        std::vector<BYTE> frame;
        ASSERT_EQ(ReadAviFrame(m_path, info, i, &frame), S_OK);
        EXPECT_EQ(frame.at(0), PushSource::FrameByte(static_cast<int>(i)))
            << "frame " << i << " out of order";
    }
}

struct SettingsCase {
    const char* name;
    const wchar_t* options;
    const char* settings;  // the SetStatus line the module must see
    const char* format;    // and the SetFormat line
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from RecorderHost.
class RecorderSettings : public RecorderHost, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(RecorderSettings, ReachThePinAsGiven) {
    const SettingsCase& c = GetParam();
    const RecorderRun run = Record(std::wstring(c.options) + L" --duration 0.5 --log-level trace");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(Find(run.output, std::string("FakeCapture::SetStatus: ") + c.settings),
              std::string::npos)
        << "expected settings \"" << c.settings << "\" in:\n"
        << run.output;
    EXPECT_NE(Find(run.output, std::string("FakeCapture::SetFormat: ") + c.format),
              std::string::npos)
        << "expected format \"" << c.format << "\" in:\n"
        << run.output;
}

// The frame time is 10,000,000 / fps in whole units of 100 ns: 10 gives 1000000, and 30 gives
// 333333 with the fraction dropped. The first case also shows that RGB32 is requested with a
// negative height, meaning top row first, and that dest takes its size from --size while source
// keeps the rectangle.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderSettings,
    ::testing::Values(
        SettingsCase{
            "ScaledRgb32ClicksMulti",
            L"--rect 10,20,330,260 --size 160x120 --format rgb32 --fps 10 --clicks --multi-monitor",
            "source 10,20,330,260 dest 0,0,160,120 cursor 1 multi 1 hold 0 clicks 1",
            "160x-120, 32 bits, frame time 1000000"},
        SettingsCase{"NoCursorOddWidth", L"--rect 0,0,101,50 --no-cursor --fps 30",
                     "source 0,0,101,50 dest 0,0,101,50 cursor 0 multi 0 hold 0 clicks 0",
                     "101x50, 24 bits, frame time 333333"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) {
        return std::string(info.param.name);
    });

// Runs the recorder twice, first with no --log-level and then with none. The default still lets
// the threshold line through but hides the settings and registration lines; none must remove every
// line marked [module].
TEST_F(RecorderHost, LogLevelDecidesWhatThePinSaysOnStandardError) {
    RecorderRun run = Record(L"--rect 0,0,64,48 --duration 0.3");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(Find(run.output, "threshold 5"), std::string::npos) << "failures only by default:\n"
                                                                  << run.output;
    EXPECT_EQ(Find(run.output, "FakeCapture::SetStatus"), std::string::npos) << run.output;
    EXPECT_EQ(Find(run.output, "registered:"), std::string::npos) << run.output;
    // Both runs use the same path, so the first file goes before the second recording starts.
    DeleteFileW(m_path.c_str());
    run = Record(L"--rect 0,0,64,48 --duration 0.3 --log-level none");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Find(run.output, "[module]"), std::string::npos)
        << "nothing from the module at none:\n"
        << run.output;
}

// One way for a recording to end. The defaults describe a normal stop: no upper limit on frames,
// no stall, exit code 0 and no message beyond the reason.
struct StopCase {
    const char* name;
    RecorderInput input;
    const wchar_t* options;
    const char* reason;
    size_t minFrames;
    size_t maxFrames = SIZE_MAX;
    const wchar_t* stallAfter = nullptr;  // frames after which the capture hangs
    DWORD exitCode = 0;
    const char* message = nullptr;  // what the recorder says besides the reason
};

class RecorderStops : public RecorderHost, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RecorderStops, AndLeavesACompleteFile) {
    const StopCase& c = GetParam();
    SetEnvironmentVariableW(L"QV_FAKE_CAPTURE_STALL_AFTER", c.stallAfter);
    const RecorderRun run = Record(std::wstring(L"--rect 0,0,64,48 ") + c.options, c.input);
    // Cleared before the first assertion, because a failed ASSERT leaves the test body and the
    // setting would stall the recordings of later tests in this process.
    SetEnvironmentVariableW(L"QV_FAKE_CAPTURE_STALL_AFTER", nullptr);
    ASSERT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.message) {
        EXPECT_NE(Find(run.output, c.message), std::string::npos) << run.output;
    }
    EXPECT_NE(Find(run.output, std::string("stopping (") + c.reason + ")"), std::string::npos)
        << "expected the stop reason \"" << c.reason << "\" in:\n"
        << run.output;
    // Checked for failing exit codes as well: a capture that hangs must still leave a readable
    // file with its index, here with 8 frames.
    const AviInfo info = File();
    EXPECT_GE(info.frameOffsets.size(), c.minFrames) << run.output;
    EXPECT_LE(info.frameOffsets.size(), c.maxFrames) << run.output;
    EXPECT_NE(Find(run.output, "qvrecord: started"), std::string::npos) << run.output;
    EXPECT_EQ(info.totalFrames, info.frameOffsets.size());
}

// Input delays count from the "started" line, so 1500 ms is nominally about 37 frames and the
// minimum of 10 leaves room for a slow machine. Where both limits are equal the count must be
// exact. In the closed input case the pipe ends after 100 ms, yet all 50 frames must arrive, which
// proves that --duration overrides the end of input. The cases with {} read from NUL and need
// --duration for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderStops,
    ::testing::Values(StopCase{"Enter", {RecorderInput::EnterAfter, 1500}, L"", "Enter", 10},
                      StopCase{
                          "EndOfInput", {RecorderInput::CloseAfter, 1500}, L"", "end of input", 10},
                      // The stand-in stamps frame i at i / 25 s: 2 s are 50 frames,
                      // however long its start took.
                      StopCase{"DurationOutlastsClosedInput",
                               {RecorderInput::CloseAfter, 100},
                               L"--duration 2",
                               "duration reached",
                               50,
                               50},
                      // A capture that hangs before the end is stopped by the clock,
                      // and the short file is a failure.
                      StopCase{"DurationOfAHungCapture",
                               {},
                               L"--duration 1",
                               "duration passed on the clock, no frame came at its end",
                               8,
                               8,
                               L"8",
                               1,
                               "the file holds 8 of the 25 frames of the 1.0 s asked for"},
                      // 320x240 RGB24 frames are 225 KB: 2 MB is reached after about 10.
                      StopCase{"SizeLimit",
                               {},
                               L"--rect 0,0,320,240 --max-size 2 --duration 30",
                               "size limit reached",
                               9}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The stand-in registered under the filter's CLSID in the test prefix, as
// regsvr32 registers the real module; removed again at the end.
class RegisteredStandIn : public RecorderHost {
protected:
    // Calls the base first, since that is where m_path gets its value.
    void SetUp() override {
        RecorderHost::SetUp();
        wchar_t clsid[64] = {};
        StringFromGUID2(CLSID_QVScreenCapture, clsid, 64);
        // Set before the first assertion that can leave SetUp. gtest calls TearDown even then, and
        // TearDown deletes the tree that m_key names.
        m_key = std::wstring(L"CLSID\\") + clsid;
        const std::wstring module = PathBesideTest(L"fake_capture.ax");
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (m_key + L"\\InprocServer32").c_str(), 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The unnamed default value of InprocServer32 is where COM looks for the module's path.
        // The size is in bytes and includes the terminating null.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                       static_cast<DWORD>((module.size() + 1) * sizeof(wchar_t)));
        // The 10 bytes are the four characters of "Both" and the null, at two bytes each.
        RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Both"),
                       10);
        RegCloseKey(key);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, m_key.c_str());
        RecorderHost::TearDown();
    }
    std::wstring m_key;
};

TEST_F(RegisteredStandIn, IsFoundByClsidAndGetsTheHost) {
    // Calls RunRecorder directly, because Record would add --module and so bypass the registry
    // lookup that is tested here.
    const RecorderRun run =
        RunRecorder(L"--rect 0,0,64,48 --duration 0.5 --log-level trace \"" + m_path + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::string origin =
        "from the registered filter " + Narrow(PathBesideTest(L"fake_capture.ax"));
    EXPECT_NE(Find(run.output, origin), std::string::npos) << "expected \"" << origin << "\" in:\n"
                                                           << run.output;
    EXPECT_NE(Find(run.output, "[module] registered: Fake Capture Module (9)"), std::string::npos)
        << "the host attaches to the module COM loaded:\n"
        << run.output;
    EXPECT_GE(File().frameOffsets.size(), 3u);
}

// Tries three modules that fail at different stages: a path that does not exist, a program file
// without the COM entry point, and a module built for the other bitness. Each must give exit code
// 3, its own explanation and no output file.
TEST_F(RecorderHost, ModulesThatCannotServeAreRefusedWithExitCode3) {
    // The build beside this one holds the module and recorder of the other bitness.
    const bool is64 = sizeof(void*) == 8;
    // The paths start from the test's own folder: a 64-bit test goes up one level and into bin32,
    // a 32-bit test into bin.
    const std::wstring otherBin = PathBesideTest(is64 ? L"..\\bin32\\" : L"..\\bin\\");
    const std::wstring otherModule = otherBin + L"QVScreenCapture.ax";
    const std::string otherBits = is64 ? "32-bit" : "64-bit";
    const std::string ownBits = is64 ? "64-bit" : "32-bit";
    struct Case {
        std::wstring module;
        std::vector<std::string> messages;
    } cases[] = {
        {L"Z:\\no\\such\\module.ax", {"cannot load"}},
        {PathBesideTest(L"qvrecord.exe"), {"exports no DllGetClassObject"}},
        {otherModule,
         {"it is a " + otherBits + " module, and this qvrecord.exe is " + ownBits,
          "use the " + ownBits + " module " + Narrow(PathBesideTest(L"QVScreenCapture.ax")),
          "or record with the " + otherBits + " recorder"}},
    };
    for (const Case& c : cases) {
        // Only the other build's module has to exist. The first case names a missing file on
        // purpose, so absence there is the condition under test. The continue lets any remaining
        // cases run.
        if (GetFileAttributesW(c.module.c_str()) == INVALID_FILE_ATTRIBUTES &&
            c.module == otherModule) {
            ADD_FAILURE() << "no module of the other bitness at " << Narrow(c.module)
                          << " (the 32-bit build is made beside the 64-bit one)";
            continue;
        }
        const RecorderRun run =
            RunRecorder(L"--module \"" + c.module + L"\" --duration 1 \"" + m_path + L"\"");
        EXPECT_EQ(run.exitCode, 3u) << Narrow(c.module) << ":\n" << run.output;
        for (const std::string& message : c.messages)
            EXPECT_NE(Find(run.output, message), std::string::npos) << message << "\n"
                                                                    << run.output;
        // Windows words some load errors with a %1 placeholder for the file name, for example when
        // the bitness is wrong. It must be filled in or left out before the user sees the text.
        EXPECT_EQ(Find(run.output, "%1"), std::string::npos) << run.output;
        // The three cases share one path, so a file left by any of them would show up here.
        EXPECT_EQ(GetFileAttributesW(m_path.c_str()), INVALID_FILE_ATTRIBUTES)
            << "no file without a recording";
    }
}

// With no duration, input that ends at once stops the recording before it has
// begun: the recorder says why instead of leaving an empty or one-frame file
// with exit status 0 or a bare 1.
TEST_F(RecorderHost, InputThatEndsAtOnceWithoutADurationIsExplained) {
    // Record's default input is NUL, so the end of input is there from the start. Expectations let
    // a wrong exit code and a missing explanation be reported together.
    const RecorderRun run = Record(L"--rect 0,0,64,48");
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(Find(run.output, "standard input is not a console"), std::string::npos) << run.output;
    EXPECT_NE(Find(run.output,
                   "standard input ended before the first frame, and without "
                   "--duration its end stops the recording: give --duration"),
              std::string::npos)
        << run.output;
}

}  // namespace
