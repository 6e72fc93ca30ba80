// qvcamera's commands in-process: their messages, exit codes and registry effects
// on a system without the virtual camera (Wine is one) and against a stand-in for
// Windows 11's, and the publisher itself: the device's settings, the screen's
// picture in the ring, the camera told whose ring to read, one publisher a session.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_commands.h"
#include "camera_install.h"
#include "camera_texts.h"
#include "common/unique_resource.h"
#include "device/device_settings.h"
#include "device_helpers.h"
#include "pattern_window.h"
#include "ring/camera_link.h"
#include "ring/frame_ring_reader.h"
#include "test_paths.h"

namespace {

// Windows 11's cameras as a test double: what was asked of it, in order.
struct CameraLog {
    // Tests compare this whole list with an exact sequence, so an extra, missing or reordered call
    // fails them. Whoever runs a second command on the same log has to clear it first.
    std::vector<std::string> calls;
    std::vector<uint8_t> property;  // the last property's data
    GUID propertySet = {};
    ULONG propertyId = 0;
};

// Writes each call into a log it does not own, so the log must outlive the camera. Only Start can
// be made to fail; the other calls succeed, which lets a test put the blame for a failed command
// on the start alone.
class FakeCamera final : public VirtualCamera {
public:
    FakeCamera(CameraLog* log, HRESULT startResult) : m_log(log), m_startResult(startResult) {}
    HRESULT Start() override {
        m_log->calls.push_back("start");
        return m_startResult;
    }
    // Copies the bytes into the log, because the test parses them after the command has returned.
    // A later call would replace the data, while the call list would still show both calls.
    HRESULT SetSourceProperty(const GUID& set, ULONG id, void* data, ULONG bytes) override {
        m_log->calls.push_back("property");
        m_log->propertySet = set;
        m_log->propertyId = id;
        const uint8_t* begin = static_cast<const uint8_t*>(data);
        m_log->property.assign(begin, begin + bytes);
        return S_OK;
    }
    HRESULT Remove() override {
        m_log->calls.push_back("remove");
        return S_OK;
    }
    HRESULT Shutdown() override {
        m_log->calls.push_back("shutdown");
        return S_OK;
    }

private:
    CameraLog* m_log;
    HRESULT m_startResult;
};

// Create succeeds even when Available says false. An empty log after a run with an unavailable API
// therefore shows that the command held back by itself and was not merely turned away.
class FakeCameraApi final : public VirtualCameraApi {
public:
    FakeCameraApi(bool available, HRESULT startResult = S_OK)
        : m_available(available), m_startResult(startResult) {}
    bool Available() const override { return m_available; }
    HRESULT Create(MFVirtualCameraLifetime lifetime,
                   std::unique_ptr<VirtualCamera>* camera) override {
        log.calls.push_back(lifetime == MFVirtualCameraLifetime_System ? "create system"
                                                                       : "create session");
        // The caller owns the new camera, but that camera keeps a pointer to this object's log, so
        // the API object has to live until the command has finished.
        camera->reset(new FakeCamera(&log, m_startResult));
        return S_OK;
    }
    CameraLog log;

private:
    bool m_available;
    HRESULT m_startResult;
};

// Cuts each wide character down to one char, which keeps ASCII text and garbles the rest. It only
// feeds failure messages; the comparisons themselves use the wide strings.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// One value under HKEY_CURRENT_USER, saved and put back around a test.
class SavedValue {
public:
    SavedValue(const wchar_t* key, const wchar_t* name) : m_key(key), m_name(name) {
        // In and out: the buffer's capacity of 4096 bytes goes in, the value's own size comes out,
        // and the destructor writes back that many bytes.
        m_bytes = sizeof(m_data);
        m_present = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &m_type, m_data,
                                 &m_bytes) == ERROR_SUCCESS;
        // Removed even if the read found nothing, so that a test starts without the value and
        // anything it sees there later was written by the command under test.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    }
    // Deletes first, so a value the test created does not survive when there was none before; then
    // the saved type and bytes go back if there were some.
    ~SavedValue() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, m_key, m_name);
        if (m_present) RegSetKeyValueW(HKEY_CURRENT_USER, m_key, m_name, m_type, m_data, m_bytes);
    }

private:
    const wchar_t* m_key;
    const wchar_t* m_name;
    bool m_present = false;
    DWORD m_type = 0;
    BYTE m_data[4096] = {};
    DWORD m_bytes = 0;
};

// The status stays -1 until the command has returned its exit code. The two streams are kept apart
// because usage errors must leave the first one empty.
struct CommandRun {
    int status = -1;
    std::wstring out, err;
};

// Gives each test clean registry values for the start at logon and the system camera's mark, one
// stop event, and device settings to write. The base members are set up before the test body runs
// and put back after it, so commands may change the real keys of the current user.
class QvCamera : public ::testing::Test {
protected:
    QvCamera() : m_run(kRunKey, kRunValue), m_mark(kCameraStateKey, kSystemCameraValue) {}

    // The path and the build number are fixed here, so tests can expect exact text such as a
    // quoted C:\Tools\qvcamera.exe or "build 19045" whatever machine they run on. Every
    // environment made here shares the fixture's stop event.
    CameraEnvironment Environment(VirtualCameraApi* cameras) {
        CameraEnvironment env;
        env.cameras = cameras;
        env.stop = m_stop.get();
        env.exePath = L"C:\\Tools\\qvcamera.exe";
        env.iconModule = GetModuleHandleW(nullptr);
        env.windowsBuild = 19045;
        return env;
    }
    // Runs the command on the calling thread and returns when it is done. With no arguments the
    // command publishes until it is stopped, so those runs go through Publisher instead.
    CommandRun Command(const std::vector<std::wstring>& args, VirtualCameraApi* cameras) {
        std::wostringstream out, err;
        CommandRun run;
        run.status = RunQvCamera(args, Environment(cameras), out, err);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // Manual reset and unsignalled at first: once set it stays set, so the publisher cannot miss
    // it, and a publisher started later in the same test would see it as well.
    UniqueHandle m_stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ScopedDeviceSettings m_settings;

private:
    SavedValue m_run;
    SavedValue m_mark;
};

struct CommandCase {
    std::vector<std::wstring> args;
    int status;
    const wchar_t* says;  // in what it printed, out and err together
};

// Runs each row against an API that is not available. --status has two rows because it must print
// two separate messages, and each row looks for one of them.
TEST_F(QvCamera, CommandsWithoutTheVirtualCameraGiveTheirMessagesAndStatus) {
    FakeCameraApi missing(false);
    const std::wstring build = L"build 19045";
    const CommandCase cases[] = {
        {{L"--help"}, kCameraExitOk, kCameraUsage},
        {{L"--frobnicate"}, kCameraExitUsage, kUnknownArgument},
        {{L"install"}, kCameraExitUsage, kUnknownArgument},
        {{L"--status", L"--install"}, kCameraExitUsage, kOneCommand},
        {{L"--status"}, kCameraExitOk, kStatusNoApi},
        {{L"--status"}, kCameraExitOk, kStatusNotRunning},
        {{L"--install"}, kCameraExitFailed, kNoInstallTail},
        {{L"--uninstall"}, kCameraExitOk, kNoApiUninstall},
    };
    for (const CommandCase& c : cases) {
        const std::wstring line = c.args.size() ? c.args[0] : L"";
        const CommandRun run = Command(c.args, &missing);
        const std::wstring printed = run.out + run.err;
        EXPECT_EQ(run.status, c.status) << Narrow(line) << ": " << Narrow(printed);
        EXPECT_NE(printed.find(c.says), std::wstring::npos)
            << Narrow(line) << ": " << Narrow(printed);
        // A usage error is a single line on the error stream, with nothing on the output stream;
        // the count of line ends checks that no usage text follows it.
        if (c.status == kCameraExitUsage) {
            EXPECT_TRUE(run.out.empty()) << Narrow(line);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), L'\n'), 1) << Narrow(run.err);
        }
        // Checked after each row, so a failure names the command that left the value behind.
        EXPECT_FALSE(ReadLogonStart(nullptr)) << Narrow(line) << " left a start at logon";
        EXPECT_FALSE(SystemCameraMarked()) << Narrow(line);
    }
    // The one message names the build it needs and the build it found.
    const CommandRun install = Command({L"--install"}, &missing);
    EXPECT_NE(install.err.find(kNoApiHead + std::wstring(L"19045")), std::wstring::npos)
        << Narrow(install.err);
    // Covers the whole table and the extra install: none of them may try to create a camera once
    // the API has said it is unavailable.
    EXPECT_TRUE(missing.log.calls.empty());
}

// Takes one fake through install, status and uninstall in turn. Each step relies on the registry
// values the step before it left, so their order matters.
TEST_F(QvCamera, InstallAddsTheSystemCameraAndItsStartAtLogonAndUninstallTakesThemAway) {
    FakeCameraApi windows11(true);
    const CommandRun install = Command({L"--install"}, &windows11);
    ASSERT_EQ(install.status, kCameraExitOk) << Narrow(install.err);
    EXPECT_NE(install.out.find(kInstalled), std::wstring::npos);
    // Shutdown without remove: install lets go of its camera object but leaves the system camera
    // in place. Uninstall creates the object again just to call remove on it.
    EXPECT_EQ(windows11.log.calls,
              (std::vector<std::string>{"create system", "start", "shutdown"}));
    std::wstring command;
    ASSERT_TRUE(ReadLogonStart(&command));
    // The path is stored in quotes, so a folder name with spaces would still be read as one
    // program path, with --logon as its argument.
    EXPECT_EQ(command, L"\"C:\\Tools\\qvcamera.exe\" --logon");
    EXPECT_TRUE(SystemCameraMarked());

    const CommandRun status = Command({L"--status"}, &windows11);
    EXPECT_NE(status.out.find(kStatusApi), std::wstring::npos) << Narrow(status.out);
    EXPECT_NE(status.out.find(kStatusInstalled), std::wstring::npos) << Narrow(status.out);
    EXPECT_NE(status.out.find(kStatusLogon + command), std::wstring::npos) << Narrow(status.out);

    // Drops the calls made so far, so that the next comparison sees uninstall's calls alone.
    windows11.log.calls.clear();
    const CommandRun uninstall = Command({L"--uninstall"}, &windows11);
    ASSERT_EQ(uninstall.status, kCameraExitOk) << Narrow(uninstall.err);
    EXPECT_EQ(windows11.log.calls,
              (std::vector<std::string>{"create system", "remove", "shutdown"}));
    EXPECT_FALSE(ReadLogonStart(nullptr));
    EXPECT_FALSE(SystemCameraMarked());
}

// Create works here and Start returns E_ACCESSDENIED, so install fails halfway. It must print that
// result as 0x80070005 and leave neither the start at logon nor the mark.
TEST_F(QvCamera, InstallThatCannotStartTheCameraLeavesNothingBehind) {
    FakeCameraApi refusing(true, E_ACCESSDENIED);
    const CommandRun install = Command({L"--install"}, &refusing);
    EXPECT_EQ(install.status, kCameraExitFailed);
    EXPECT_NE(install.err.find(kInstallFailed + std::wstring(L"0x80070005")), std::wstring::npos)
        << Narrow(install.err);
    EXPECT_FALSE(ReadLogonStart(nullptr));
    EXPECT_FALSE(SystemCameraMarked());
}

// The publisher on a thread of the test, stopped as Ctrl+C stops it.
class Publisher {
public:
    // The thread starts in the initializer list. It captures its own copies of the environment and
    // the arguments, so the caller's temporaries may go away while the command is still running.
    Publisher(QvCamera* test, const CameraEnvironment& env, std::vector<std::wstring> args = {})
        : m_thread([this, env, args] { m_status = RunQvCamera(args, env, m_out, m_err); }) {
        (void)test;
    }
    ~Publisher() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Waits without a time limit, so something must end the command first: the fixture's stop
    // event or, as one test shows, an --uninstall. After it the destructor finds nothing left to
    // join.
    int Join() {
        m_thread.join();
        return m_status;
    }
    // Call it after Join. The thread writes to both streams without a lock, so reading them
    // earlier would be a race.
    std::wstring Printed() const { return m_out.str() + m_err.str(); }

private:
    std::wostringstream m_out, m_err;
    int m_status = -1;
    // Declared last so that the streams and the status are already constructed when the thread
    // starts to use them.
    std::thread m_thread;
};

// Builds the name from the current user's SID and the session scope, the same one the publisher is
// expected to choose for this user.
std::wstring SessionRing() {
    std::wstring sid;
    EXPECT_EQ(CurrentUserSid(&sid), S_OK);
    return RingName(RingScope::kSession, sid);
}

// The ring, once a live writer publishes into it.
std::unique_ptr<FrameRingReader> WaitForRing(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        std::unique_ptr<FrameRingReader> reader;
        // Opening alone is not enough: a ring can still be readable after its writer has ended, so
        // the writer must be alive too. Until then the loop tries again every 20 ms, and it
        // returns null when the time is up.
        if (SUCCEEDED(FrameRingReader::Open(SessionRing(), &reader)) && reader->Status().alive)
            return reader;
        Sleep(20);
    }
    return nullptr;
}

// The next few frames of a ring: their stamps and the last one's pixels.
struct Frames {
    std::vector<int64_t> stamps;
    std::vector<uint64_t> numbers;
    std::vector<uint8_t> last;
    RingFrameInfo info;
};
// Polls until it has the wanted number of frames or the time runs out. It can return fewer, so
// callers check the size of the stamps before they use the rest.
Frames ReadFrames(FrameRingReader* reader, size_t count, DWORD ms) {
    Frames frames;
    frames.last.resize(reader->Status().layout.frameBytes);
    uint64_t after = 0;
    const ULONGLONG end = GetTickCount64() + ms;
    while (frames.stamps.size() < count && GetTickCount64() < end) {
        // Asks for the newest frame after the last one seen, so a slow reader skips frames instead
        // of reading one twice. The numbers can have gaps, and the last buffer holds only the
        // latest picture.
        if (reader->ReadNewest(after, frames.last.data(), frames.last.size(), &frames.info) !=
            RingRead::kFrame) {
            Sleep(2);
            continue;
        }
        after = frames.info.frameNumber;
        frames.stamps.push_back(frames.info.stamp);
        frames.numbers.push_back(frames.info.frameNumber);
    }
    return frames;
}

// Compares the ring with each setting, then with the window's colour, and last checks the calls to
// the camera once the publisher has stopped. The settings have to be written before the publisher
// is started.
TEST_F(QvCamera, PublishesTheScreenAsTheDeviceSettingsSayAndTellsTheCameraWhoseRingToRead) {
    const RECT region = {96, 64, 416, 244};  // 320 x 180
    PatternWindow window(region, RGB(200, 40, 90), {});
    ASSERT_TRUE(window.IsShown());
    m_settings.SetText(device_value::kRegion, L"96,64,416,244");
    // 20 frames a second make a frame time of 500000, since a second has 10,000,000 units of 100
    // ns.
    m_settings.SetText(device_value::kFrameRate, L"20");
    m_settings.SetText(device_value::kPixelFormat, L"rgb32");
    // Keeps the mouse pointer out of the picture, where it could cover one of the sampled pixels.
    m_settings.SetDword(device_value::kCursor, 0);
    FakeCameraApi windows11(true);
    Publisher publisher(this, Environment(&windows11));
    std::unique_ptr<FrameRingReader> reader = WaitForRing(20000);
    ASSERT_TRUE(reader) << "no ring appeared";

    const RingWriterStatus status = reader->Status();
    // The publisher is a thread of this test, so the writer's process is the test's own.
    EXPECT_EQ(status.processId, GetCurrentProcessId());
    EXPECT_EQ(status.layout.format.subtype, kRingRgb32);
    EXPECT_EQ(status.layout.format.width, 320);
    EXPECT_EQ(status.layout.format.height, 180);
    EXPECT_EQ(status.layout.format.frameTime, 500000);
    const Frames frames = ReadFrames(reader.get(), 6, 20000);
    ASSERT_EQ(frames.stamps.size(), 6u);
    // Each stamp is its slot's due time: whole frame times apart, always later
    // (the first frame's setting-up moves the schedule once, after it).
    for (size_t i = 1; i < frames.stamps.size(); ++i) {
        const int64_t step = frames.stamps[i] - frames.stamps[i - 1];
        EXPECT_GT(step, 0);
        // A step that begins at frame 1 is exempt. Later steps may be 500000 or 1000000, when a
        // frame was skipped, but not 700000.
        if (frames.numbers[i - 1] > 1) {
            EXPECT_EQ(step % 500000, 0) << "step " << step;
        }
    }
    // Top row first, B G R X, the window's colour away from its edges.
    const uint8_t* pixels = frames.last.data();
    for (const POINT p : {POINT{10, 10}, POINT{160, 90}, POINT{300, 170}}) {
        // Rows are 320 pixels of 4 bytes with no padding: the point 160,90 lies at (90 * 320 +
        // 160) * 4 = 115840.
        const uint8_t* px = pixels + (p.y * 320 + p.x) * 4;
        EXPECT_EQ(RGB(px[2], px[1], px[0]), RGB(200, 40, 90)) << "at " << p.x << "," << p.y;
    }

    // While it runs, --status reports it.
    FakeCameraApi statusApi(true);
    const CommandRun running = Command({L"--status"}, &statusApi);
    EXPECT_NE(running.out.find(kStatusRunning + std::to_wstring(GetCurrentProcessId())),
              std::wstring::npos)
        << Narrow(running.out);

    SetEvent(m_stop.get());
    EXPECT_EQ(publisher.Join(), kCameraExitOk) << Narrow(publisher.Printed());
    // Read only after Join, because the log has no lock. The property comes after the start, and a
    // session camera is shut down without a remove.
    EXPECT_EQ(windows11.log.calls,
              (std::vector<std::string>{"create session", "start", "property", "shutdown"}));
    EXPECT_EQ(windows11.log.propertySet, kRingOwnerPropertySet);
    EXPECT_EQ(windows11.log.propertyId, kRingOwnerPropertyId);
    std::wstring sid, ownSid;
    uint64_t layoutBytes = 0;
    ASSERT_TRUE(ParseRingOwnerRecord(windows11.log.property.data(), windows11.log.property.size(),
                                     &sid, &layoutBytes));
    ASSERT_EQ(CurrentUserSid(&ownSid), S_OK);
    EXPECT_EQ(sid, ownSid);
    EXPECT_EQ(layoutBytes, status.layout.layoutBytes);
    // The reader opened earlier still works after the writer has gone, and it must now report the
    // end instead of a live writer.
    const RingWriterStatus after = reader->Status();
    EXPECT_FALSE(after.alive);
    EXPECT_TRUE(after.ended);
}

TEST_F(QvCamera, PublishesWithoutTheVirtualCameraAndSaysOnceWhichBuildItNeeds) {
    m_settings.SetDword(device_value::kWidth, 320);
    m_settings.SetDword(device_value::kHeight, 180);
    m_settings.SetText(device_value::kPixelFormat, L"nv12");
    FakeCameraApi missing(false);
    Publisher publisher(this, Environment(&missing));
    std::unique_ptr<FrameRingReader> reader = WaitForRing(20000);
    ASSERT_TRUE(reader);
    const RingWriterStatus status = reader->Status();
    EXPECT_EQ(status.layout.format.subtype, kRingNv12);
    // NV12 has one brightness byte per pixel and half as many colour bytes: 57600 + 28800 = 86400
    // for 320 x 180.
    EXPECT_EQ(status.layout.frameBytes, 320u * 180 * 3 / 2);
    EXPECT_EQ(ReadFrames(reader.get(), 3, 20000).stamps.size(), 3u);
    SetEvent(m_stop.get());
    EXPECT_EQ(publisher.Join(), kCameraExitOk);
    const std::wstring printed = publisher.Printed();
    const size_t first = printed.find(kNoApiHead);
    ASSERT_NE(first, std::wstring::npos) << Narrow(printed);
    // Searches again from just behind the first match, so a second copy of the message would be
    // found.
    EXPECT_EQ(printed.find(kNoApiHead, first + 1), std::wstring::npos) << "said more than once";
    EXPECT_TRUE(missing.log.calls.empty());
}

// Nothing in this test sets the fixture's stop event: the first publisher has to end because of
// --uninstall alone.
TEST_F(QvCamera, OnePublisherASessionAndUninstallStopsIt) {
    m_settings.SetDword(device_value::kWidth, 320);
    m_settings.SetDword(device_value::kHeight, 180);
    FakeCameraApi missing(false);
    Publisher publisher(this, Environment(&missing));
    ASSERT_TRUE(WaitForRing(20000));

    // A second publisher is refused with the first one's process id.
    UniqueHandle ownStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CameraEnvironment second = Environment(&missing);
    second.stop = ownStop.get();
    std::wostringstream out, err;
    // Called directly, since Command would use the shared stop event. Neither event is set at this
    // point, so the call returns only because the second publisher is refused.
    EXPECT_EQ(RunQvCamera({}, second, out, err), kCameraExitFailed);
    EXPECT_NE(err.str().find(kBusyHead + std::to_wstring(GetCurrentProcessId()) + kBusyTail),
              std::wstring::npos)
        << Narrow(err.str());

    const CommandRun uninstall = Command({L"--uninstall"}, &missing);
    EXPECT_EQ(uninstall.status, kCameraExitOk);
    EXPECT_NE(uninstall.out.find(kStoppedPublisher), std::wstring::npos) << Narrow(uninstall.out);
    EXPECT_EQ(publisher.Join(), kCameraExitOk) << "the stop event did not end it";
}

// A refused camera does not end the publishing: frames keep coming until the stop event. The
// failure shows in the message and in the exit code after the stop.
TEST_F(QvCamera, CameraThatDoesNotStartIsReportedWhileTheRingIsStillPublished) {
    m_settings.SetDword(device_value::kWidth, 320);
    m_settings.SetDword(device_value::kHeight, 180);
    FakeCameraApi refusing(true, E_ACCESSDENIED);
    Publisher publisher(this, Environment(&refusing));
    std::unique_ptr<FrameRingReader> reader = WaitForRing(20000);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadFrames(reader.get(), 2, 20000).stamps.size(), 2u);
    SetEvent(m_stop.get());
    EXPECT_EQ(publisher.Join(), kCameraExitFailed);
    EXPECT_NE(publisher.Printed().find(kCameraFailed + std::wstring(L"0x80070005")),
              std::wstring::npos)
        << Narrow(publisher.Printed());
}

}  // namespace
