// qvdevice.exe as a user runs it: a table of command lines with their exit
// status, what they print and what they leave in the settings key; doctor before
// and after registration; the property page in a frame of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../resources/resource.h"
#include "capture_module.h"
#include "child_output.h"
#include "common/unique_resource.h"
#include "device/device_identity.h"
#include "device/device_list.h"
#include "device/device_store.h"
#include "device_helpers.h"
#include "grabber/window_platform.h"
#include "qv_version.h"
#include "test_paths.h"

namespace {

// The module's DllRegisterServer or DllUnregisterServer; null where it has none.
using ServerEntry = HRESULT(STDAPICALLTYPE*)();
// Goes through void* because GetProcAddress returns a generic function pointer, and a direct cast
// between unlike function types draws compiler warnings. A missing export comes back as null, so
// callers assert the result before they call it. The pointer is good only while the module stays
// loaded.
ServerEntry ServerEntryOf(HMODULE module, const char* name) {
    return reinterpret_cast<ServerEntry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Cuts each wchar_t to one char, which keeps the text only for ASCII. It serves failure messages
// and the expected path in the bitness test.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// What one run left behind. The exit code starts at ~0u, which no table expects, so a tool that
// did not start or did not end cannot pass for one that returned 0, 1 or 2.
struct ToolRun {
    DWORD exitCode = ~0u;
    std::string output;  // standard output and error together
};

// qvdevice.exe started with its output into a pipe; Finish reads it to the end.
struct StartedTool {
    // Empty when the start failed. Finish and the destructor both look at this handle first, and a
    // test that goes on to use the running tool asserts it.
    UniqueHandle process;
    UniqueHandle output;
    // Set only on a successful start; WaitForWindowOf uses it to tell the tool's windows from
    // those of other processes.
    DWORD id = 0;

    // Any failure returns early with the process handle still empty; the local handle owners close
    // what was opened until then.
    explicit StartedTool(const std::wstring& arguments) {
        // The TRUE makes both pipe ends inheritable, which the write end must be to reach the
        // tool.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE readRaw = nullptr, writeRaw = nullptr;
        if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return;
        UniqueHandle readEnd(readRaw), writeEnd(writeRaw);
        // The read end stays in the test. If the tool inherited it too, the tool would hold a
        // reader of its own output open.
        SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd.get();
        // Output and errors share one pipe, so a message is found whichever stream the tool writes
        // it to.
        startup.hStdError = writeEnd.get();
        // The path is quoted because a folder name may hold spaces. The arguments are added as
        // they are, so a case that needs quotes, such as add "Right Half", brings its own.
        // CreateProcessW may write into the command line, hence a modifiable string and not a
        // literal.
        std::wstring line = L"\"" + PathBesideTest(L"qvdevice.exe") + L"\" " + arguments;
        PROCESS_INFORMATION started = {};
        // TRUE lets the tool inherit the handles named in startup; without it the redirection
        // would not reach the tool. The null environment hands on this process's own, which the
        // settings file test relies on when it changes APPDATA.
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &started))
            return;
        process.reset(started.hProcess);
        // The thread handle is not needed, but it is ours to close; its owner does so at the end
        // of the constructor.
        UniqueHandle thread(started.hThread);
        id = started.dwProcessId;
        // Only the read end outlives the constructor. The test's copy of the write end closes
        // here, so the test itself does not keep the pipe open for writing.
        output = std::move(readEnd);
    }

    // The wait of 0 ms only asks whether the tool still runs. One that has ended is left alone,
    // and one that outlasted Finish's 60 seconds is ended here.
    ~StartedTool() {
        // A test that failed half-way leaves no tool (or its frame) behind.
        if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(process.get(), 1);
    }

    // Reads while the tool runs and what is left once it has ended. Not to the pipe's
    // end: a process the tool started (Wine's desktop process, started by the first
    // window) may hold the pipe open long after the tool has gone.
    ToolRun Finish() {
        ToolRun run;
        // A failed start gives the default result: exit code ~0u and no output.
        if (!process) return run;
        bool ended = false;
        run.output = ReadUntilExit(output.get(), process.get(), 60000, &ended);
        // The console's line ends, as the user reads them.
        run.output.erase(std::remove(run.output.begin(), run.output.end(), '\r'), run.output.end());
        // The status is read only after the end, since GetExitCodeProcess gives STILL_ACTIVE (259)
        // for a running process. Otherwise the code stays ~0u and the note in the output tells why
        // the test failed.
        if (ended)
            GetExitCodeProcess(process.get(), &run.exitCode);
        else
            run.output += "\n(qvdevice did not end within 60 s)";
        return run;
    }
};

// Runs the tool to its end before returning, so whatever a test reads from the registry or disk
// next is what the finished tool left. The temporary lives until Finish has returned, so its
// destructor finds a tool that has ended, or stops one that timed out.
ToolRun RunTool(const std::wstring& arguments) {
    return StartedTool(arguments).Finish();
}

// Question and answer of one window enumeration, handed to the callbacks through their LPARAM.
// MatchTopWindow reads process and title, MatchControl reads only controlId; found stays null
// until one of them matches.
struct WindowSearch {
    DWORD process;
    std::wstring title;
    int controlId;
    HWND found;
};

// TRUE goes on to the next window, FALSE ends the enumeration at the first match. All three
// conditions must hold: the right process, visible, and the wanted text anywhere in the first 255
// characters of the title. An empty wanted title would match any visible window of the process.
BOOL CALLBACK MatchTopWindow(HWND window, LPARAM context) {
    auto* s = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    if (owner != s->process || !IsWindowVisible(window) ||
        std::wstring(text).find(s->title) == std::wstring::npos)
        return TRUE;
    s->found = window;
    return FALSE;
}

// EnumChildWindows visits children of children too, so a control on a page nested inside the frame
// is found as well as one directly on it.
BOOL CALLBACK MatchControl(HWND child, LPARAM context) {
    auto* s = reinterpret_cast<WindowSearch*>(context);
    if (GetDlgCtrlID(child) != s->controlId) return TRUE;
    s->found = child;
    return FALSE;
}

// A visible top-level window of that process whose title holds `title`, once
// it shows; null after the timeout.
HWND WaitForWindowOf(DWORD process, const std::wstring& title, DWORD timeoutMs) {
    WindowSearch search = {process, title, 0, nullptr};
    // Looks first and sleeps only after a miss, so a window already there costs no wait. Only the
    // sleeps are counted: 30000 ms means up to 300 looks, and the time spent looking comes on top.
    // A timeout of 0 would not look at all.
    for (DWORD waited = 0; waited < timeoutMs && !search.found; waited += 100) {
        EnumWindows(MatchTopWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    return search.found;
}

// A control of that id anywhere in the window.
bool HasControl(HWND window, int id) {
    // Process and title are left blank because MatchControl does not read them.
    WindowSearch search = {0, L"", id, nullptr};
    EnumChildWindows(window, MatchControl, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
}

// One registry value as found. Only the member that fits the type is filled: text for REG_SZ,
// number for REG_DWORD; the other keeps its empty or zero start.
struct Stored {
    bool present;
    DWORD type;
    std::wstring text;
    DWORD number;
};

// Accepts a value of any type, so that the tests can check the type as well as the content. Absent
// values and failed reads both give present = false.
Stored ReadStored(const wchar_t* name) {
    Stored s = {false, 0, L"", 0};
    BYTE data[512] = {};
    // Two bytes of the zeroed buffer are kept out of the size, so text in it ends in a null
    // character in every case. A value of more than 510 bytes does not fit, fails with
    // ERROR_MORE_DATA and is reported as not present.
    DWORD bytes = sizeof(data) - 2;
    if (RegGetValueW(HKEY_CURRENT_USER, kDeviceSettingsKey, name, RRF_RT_ANY, &s.type, data,
                     &bytes) != ERROR_SUCCESS)
        return s;
    s.present = true;
    if (s.type == REG_SZ) s.text = reinterpret_cast<const wchar_t*>(data);
    if (s.type == REG_DWORD) s.number = *reinterpret_cast<const DWORD*>(data);
    return s;
}

// gtest builds a new fixture for each test, so m_settings is set up before the body and destroyed
// after it, also when an ASSERT leaves the body early. The tool is a separate process, so what the
// tests compare passes through the registry and not through memory.
class DeviceTool : public ::testing::Test {
protected:
    ScopedDeviceSettings m_settings;
};

// The rows run in order on one settings key with no reset between them, so a row may depend on
// what earlier rows stored.
TEST_F(DeviceTool, CommandLinesGiveTheirStatusAndSettings) {
    // A row with a null value name checks only status and output. Otherwise text decides the
    // expected type: FrameRate is stored as the string "60", while Width is the DWORD 1280.
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* printed;   // a part of the output
        const wchar_t* value;  // a value it stores, or null
        const wchar_t* text;   // REG_SZ content, or null for a DWORD
        DWORD number;
    };
    // Keep the order of the window rows. The first title:Notepad row finds no window stored, so
    // WindowCovered becomes 1; it is then turned off, and handle:4096 is stored as 0x1000. That is
    // why the next show names handle:0x1000 and "the screen where it is", and the show after
    // window-covered on names "its own picture". In handle:010 the result 0xa proves decimal
    // reading; octal would give 0x8.
    const Case cases[] = {
        {L"set fps 60", 0, "saved", L"FrameRate", L"60", 0},
        {L"set fps 29.97 size 1280x720", 0, "saved", L"Width", nullptr, 1280},
        {L"set size 0", 0, "saved", L"Height", nullptr, 0},
        {L"set region -100,-50,540,310", 0, "saved", L"Region", L"-100,-50,540,310", 0},
        {L"set cursor off clicks on", 0, "saved", L"Clicks", nullptr, 1},
        {L"set format RGB24", 0, "saved", L"PixelFormat", L"rgb24", 0},
        {L"set format yuy2", 0, "saved", L"PixelFormat", L"yuy2", 0},
        {L"set format I420", 0, "saved", L"PixelFormat", L"i420", 0},
        {L"set format nv12", 0, "saved", L"PixelFormat", L"nv12", 0},
        {L"set monitor 1", 0, "saved", L"Monitor", nullptr, 1},
        {L"show", 0, "output", nullptr, nullptr, 0},
        {L"monitors", 0, "primary", nullptr, nullptr, 0},
        {L"help", 0, "usage: qvdevice", nullptr, nullptr, 0},
        {L"--version", 0, "qvdevice " QV_VERSION_TEXT, nullptr, nullptr, 0},
        {L"--version now", 2, "--version: takes no arguments", nullptr, nullptr, 0},
        {L"page now", 2, "page: takes no arguments", nullptr, nullptr, 0},
        {L"", 2, "usage: qvdevice", nullptr, nullptr, 0},
        {L"frobnicate", 2, "qvdevice: frobnicate: unknown command", nullptr, nullptr, 0},
        {L"show extra", 2, "takes no arguments", nullptr, nullptr, 0},
        {L"set", 2, "expected NAME VALUE pairs", nullptr, nullptr, 0},
        {L"set fps", 2, "expected NAME VALUE pairs", nullptr, nullptr, 0},
        {L"set fps 500", 2, "set fps 500: expected a number from 1 to 100", nullptr, nullptr, 0},
        {L"set fps abc", 2, "set fps abc", nullptr, nullptr, 0},
        // Hexadecimal gets the message every other bad number gets, in every value.
        {L"set fps 0x10", 2, "set fps 0x10: expected a number from 1 to 100", nullptr, nullptr, 0},
        {L"set fps 0x1p4", 2, "set fps 0x1p4: expected a number from 1 to 100", nullptr, nullptr,
         0},
        {L"set size 0x500x0x2d0", 2, "set size 0x500x0x2d0: expected WxH", nullptr, nullptr, 0},
        {L"set region 0x0,0,640,480", 2, "set region 0x0,0,640,480: expected left,top", nullptr,
         nullptr, 0},
        {L"set follow 0x100x0x100", 2, "set follow 0x100x0x100: expected WxH", nullptr, nullptr, 0},
        {L"set follow 640x360,0x10", 2, "set follow 640x360,0x10: expected WxH", nullptr, nullptr,
         0},
        {L"set monitor 0x1", 2, "set monitor 0x1: expected 0 to", nullptr, nullptr, 0},
        {L"set size 100000x100000", 2, "set size 100000x100000: expected WxH", nullptr, nullptr, 0},
        {L"set size 640", 2, "set size 640", nullptr, nullptr, 0},
        {L"set region 10,10,5,5", 2, "set region 10,10,5,5", nullptr, nullptr, 0},
        {L"set cursor maybe", 2, "expected on or off", nullptr, nullptr, 0},
        {L"set format uyvy", 2, "set format uyvy: expected rgb32, rgb24, yuy2, i420 or nv12",
         nullptr, nullptr, 0},
        {L"set monitor 99", 2, "set monitor 99: expected 0 to", nullptr, nullptr, 0},
        {L"set colour red", 2, "unknown setting", nullptr, nullptr, 0},
        {L"set follow 640x360", 0, "saved", L"Follow", L"640x360,64", 0},
        {L"set follow 320x180,20", 0, "saved", L"Follow", L"320x180,20", 0},
        {L"set follow 320x180,90", 2, "set follow 320x180,90: expected WxH", nullptr, nullptr, 0},
        // A new window region is captured from its own picture.
        {L"set window title:Notepad", 0, "saved", L"WindowCovered", nullptr, 1},
        {L"set window title:Notepad", 0, "saved", L"Window", L"title:Notepad", 0},
        {L"set window-covered off", 0, "saved", L"WindowCovered", nullptr, 0},
        {L"set window-covered sometimes", 2, "expected on or off", nullptr, nullptr, 0},
        // A leading 0 is decimal, as everywhere else.
        {L"set window handle:010", 0, "saved", L"Window", L"handle:0xa", 0},
        {L"set window handle:4096", 0, "saved", L"Window", L"handle:0x1000", 0},
        {L"set window Notepad", 2, "expected title:PART", nullptr, nullptr, 0},
        {L"set window-area window", 0, "saved", L"WindowArea", L"window", 0},
        {L"set window-area frame", 2, "expected client or window", nullptr, nullptr, 0},
        {L"show", 0, "window   handle:0x1000 (whole window, the screen where it is)", nullptr,
         nullptr, 0},
        {L"set window-covered on", 0, "saved", L"WindowCovered", nullptr, 1},
        {L"show", 0, "window   handle:0x1000 (whole window, its own picture even where covered)",
         nullptr, nullptr, 0},
        {L"show", 0, "screen-read whole (each frame at once)", nullptr, nullptr, 0},
        {L"set screen-read Strips", 0, "saved", L"ScreenRead", L"strips", 0},
        {L"show", 0, "screen-read strips (in strips: frames can tear)", nullptr, nullptr, 0},
        {L"set screen-read fast", 2, "set screen-read fast: expected whole or strips", nullptr,
         nullptr, 0},
        {L"set screen-read whole", 0, "saved", L"ScreenRead", L"whole", 0},
        {L"set route Duplication", 0, "saved", L"Route", L"duplication", 0},
        {L"set route gdi", 0, "saved", L"Route", L"gdi", 0},
        {L"show", 0, "route    gdi", nullptr, nullptr, 0},
        {L"set route dxgi", 2, "set route dxgi: expected auto, duplication or gdi", nullptr,
         nullptr, 0},
    };
    for (const Case& c : cases) {
        const std::string command(c.arguments, c.arguments + wcslen(c.arguments));
        // Names the command line in every failure below, as all rows share the same checks.
        SCOPED_TRACE("qvdevice " + command);
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        // Only a part of the output is compared, so text around it may change without touching the
        // table.
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
        if (c.exitCode == 2) {
            // One message, nothing written; no command at all gets the usage, which
            // fits a screen.
            EXPECT_LE(std::count(run.output.begin(), run.output.end(), '\n'),
                      c.arguments[0] ? 1 : 40)
                << run.output;
        }
        // Rows that store nothing worth checking end here.
        if (!c.value) continue;
        const Stored s = ReadStored(c.value);
        // Ends the whole test, not just this row: the content checks below mean nothing without a
        // value.
        ASSERT_TRUE(s.present);
        if (c.text) {
            EXPECT_EQ(s.type, static_cast<DWORD>(REG_SZ));
            EXPECT_EQ(s.text, c.text);
        } else {
            EXPECT_EQ(s.type, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(s.number, c.number);
        }
    }
}

// On for a new window region, unless the user chose otherwise in the same
// command or before; a window region stored without the value (before there
// was one) keeps reading as the screen, and setting another window there
// changes nothing of it.
TEST_F(DeviceTool, ANewWindowRegionIsCoveredUnlessChosenOtherwise) {
    // covered is compared only where stored is true; in the "none" row it is a filler.
    struct Case {
        const char* what;
        std::vector<const wchar_t*> commands;
        bool stored;
        DWORD covered;
    };
    // The fourth and fifth rows end in 0 for different reasons. In "off chosen before" the value
    // was there before any window was. In "another window" the first command stores a window with
    // 0, and the second must leave that 0 alone although title:Viewer is new.
    const Case cases[] = {
        {"new", {L"set window title:Editor"}, true, 1},
        {"new by handle", {L"set window handle:0x1a2b"}, true, 1},
        {"new, off in the same command", {L"set window title:Editor window-covered off"}, true, 0},
        {"off chosen before", {L"set window-covered off", L"set window title:Editor"}, true, 0},
        {"another window where one was stored",
         {L"set window title:Editor window-covered off", L"set window title:Viewer"},
         true,
         0},
        {"none", {L"set window none"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row must start with no window and no WindowCovered stored; otherwise the "new" rows
        // would only be replacing the window of the row before.
        ASSERT_EQ(RunTool(L"reset").exitCode, 0u);
        for (const wchar_t* command : c.commands) ASSERT_EQ(RunTool(command).exitCode, 0u);
        const Stored s = ReadStored(L"WindowCovered");
        EXPECT_EQ(c.stored, s.present);
        if (c.stored) {
            EXPECT_EQ(c.covered, s.number);
        }
    }
    // Stored as it was before the value existed.
    ASSERT_EQ(RunTool(L"reset").exitCode, 0u);
    // Written straight to the registry, because set would store WindowCovered along with the
    // window and the state under test could not arise.
    m_settings.SetText(L"Window", L"title:Old");
    EXPECT_NE(RunTool(L"show").output.find("the screen where it is"), std::string::npos);
    ASSERT_EQ(RunTool(L"set window title:Older").exitCode, 0u);
    // Still absent after a second window was set. Had the tool taken title:Older for a new region,
    // it would have written a 1 here.
    EXPECT_FALSE(ReadStored(L"WindowCovered").present);
}

// The good pair comes first on purpose: a tool that wrote each pair as it read it would have
// stored FrameRate 50 before it refused 1x1. The pairs must all be checked before the first write.
TEST_F(DeviceTool, ABadPairWritesNothingOfTheGoodOnes) {
    const ToolRun run = RunTool(L"set fps 50 size 1x1");
    EXPECT_EQ(run.exitCode, 2u) << run.output;
    EXPECT_FALSE(ReadStored(L"FrameRate").present);
}

// Region and monitor are two ways to name the source, so setting one removes the other. The frame
// rate set in the same command as the region must survive that, and goes only with reset.
TEST_F(DeviceTool, MonitorReplacesRegionAndResetRemovesAll) {
    ASSERT_EQ(RunTool(L"set region 0,0,640,360 fps 10").exitCode, 0u);
    ASSERT_EQ(RunTool(L"set monitor 0").exitCode, 0u);
    EXPECT_FALSE(ReadStored(L"Region").present);
    const ToolRun shown = RunTool(L"show");
    // Show pads a setting's name to nine columns, so "fps" is followed by six spaces and "format"
    // elsewhere by three. The expected texts count on this exact spacing.
    EXPECT_NE(shown.output.find("fps      10"), std::string::npos) << shown.output;
    EXPECT_EQ(RunTool(L"reset").exitCode, 0u);
    EXPECT_FALSE(ReadStored(L"FrameRate").present);
    EXPECT_EQ(RunTool(L"reset").exitCode, 0u);  // nothing to remove is fine
}

// The stored format is what show prints and what the device offers first.
TEST_F(DeviceTool, FormatSetIsShownAndOfferedFirst) {
    // The shown name is the lower-case one of the settings, the offered name the upper-case one
    // doctor prints for the device's default format.
    const struct {
        const wchar_t* name;
        const char* shown;
        const char* offered;
    } cases[] = {{L"nv12", "format   nv12", "default    NV12"},
                 {L"yuy2", "format   yuy2", "default    YUY2"},
                 {L"rgb24", "format   rgb24", "default    RGB24"}};
    // Loaded into the test itself so that its registration entry points can be called directly,
    // without regsvr32. The module must outlive both pointers taken from it.
    UniqueModule module(LoadLibraryW(ModulePath().c_str()));
    ASSERT_TRUE(module);
    auto registerServer = ServerEntryOf(module.get(), "DllRegisterServer");
    auto unregisterServer = ServerEntryOf(module.get(), "DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    // Has to be asked before registering, since afterwards the answer would be yes in any case. It
    // decides whether the end of the test takes the registration away again.
    const bool wasRegistered = RunTool(L"doctor").exitCode == 0;
    // Doctor can tell what the device offers first only while the device is registered; show needs
    // no registration.
    ASSERT_EQ(registerServer(), S_OK);
    for (const auto& c : cases) {
        ASSERT_EQ(RunTool((std::wstring(L"set format ") + c.name).c_str()).exitCode, 0u);
        const ToolRun shown = RunTool(L"show");
        EXPECT_NE(shown.output.find(c.shown), std::string::npos) << shown.output;
        const ToolRun doctor = RunTool(L"doctor");
        EXPECT_NE(doctor.output.find(c.offered), std::string::npos) << doctor.output;
    }
    // Registration outlives this process, so it is removed only if it was not there when the test
    // began.
    if (!wasRegistered) {
        EXPECT_EQ(unregisterServer(), S_OK);
    }
}

// A window of this process that qvdevice can find by its title.
class TitledWindow {
public:
    // STATIC is a class the system provides, so no window class has to be registered. The window
    // is made visible, because a hidden one would bring the note about minimised or hidden
    // windows. Creation can fail, so tests assert get() first.
    explicit TitledWindow(const std::wstring& title)
        : m_window(CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   40, 40, 320, 200, nullptr, nullptr, nullptr, nullptr)) {}
    // DestroyWindow works only on the thread that created the window, so the object must be
    // created and destroyed on the same one.
    ~TitledWindow() {
        if (m_window) DestroyWindow(m_window);
    }
    HWND get() const { return m_window; }

private:
    HWND m_window;
};

// One byte per character, which is valid UTF-8 only for ASCII. The titles, handles and commands
// passed here are all ASCII; keep new cases to that.
std::string Utf8(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// What set says after saving and show says of the stored settings: what a client
// will get where the settings alone do not show it.
TEST_F(DeviceTool, SetAndShowSayWhatAClientGets) {
    // The expected texts are built from the real desktop size, so the test does not depend on one
    // screen resolution.
    const SIZE desktop = DesktopSize();
    const std::string w = std::to_string(desktop.cx), h = std::to_string(desktop.cy);
    const std::string whole = "0,0," + w + "," + h;
    // The process id keeps the title apart from windows of another run of these tests, which the
    // tool might otherwise find first.
    const std::wstring title = L"qv-tool-window-" + std::to_wstring(GetCurrentProcessId());
    TitledWindow shown(title);
    ASSERT_TRUE(shown.get());
    // Created and destroyed at once to get a handle value that is surely no longer a window of
    // this test; an invented number might belong to a live window.
    HWND gone = CreateWindowExW(0, L"STATIC", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(gone);
    DestroyWindow(gone);
    const std::wstring goneText = L"handle:" + HandleText(gone);
    // A 200x100 region half over the right edge. On a 1920x1080 desktop it is 1820,0,2020,100: the
    // part up to 1920 lies on the desktop and fills 0,0,100,100 of the frame, and the other half
    // is black.
    const std::string straddling =
        std::to_string(desktop.cx - 100) + ",0," + std::to_string(desktop.cx + 100) + ",100";
    // The sizes round down to what each format can hold: nv12 needs both sides even, so 1281x721
    // gives 1280x720; yuy2 needs only an even width, giving 1280x721; rgb32 keeps 1281x721 and so
    // gets no note. The region -1280,0,0,1024 ends at x = 0, where the desktop begins. Right and
    // bottom edges are not part of a region, so the two touch without sharing a pixel.
    const struct {
        std::wstring set;
        std::string said;    // the note both print; empty: no note at all
        std::string output;  // a part of show's capture lines
    } cases[] = {
        {L"size 1281x721 format nv12",
         "note: nv12 needs an even width and height: 1281x721 is delivered as 1280x720",
         "output   1280x720 nv12"},
        {L"size 1281x721 format yuy2",
         "note: yuy2 needs an even width: 1281x721 is delivered as 1280x721",
         "output   1280x721 yuy2"},
        {L"size 1281x721 format rgb32", "", "output   1281x721 rgb32"},
        {L"region -1280,0,0,1024",
         "note: the region -1280,0,0,1024 lies wholly off the desktop " + whole +
             ": every frame is black",
         "source   -1280,0,0,1024 (1280x1024)"},
        {L"region " + std::wstring(straddling.begin(), straddling.end()),
         "note: only " + std::to_string(desktop.cx - 100) + ",0," + w +
             ",100 (100x100) of the region lies on the desktop " + whole +
             ", in 0,0,100,100 of the frame; the rest of each frame is black",
         "output   200x100 rgb32"},
        {L"region " + std::wstring(whole.begin(), whole.end()), "", "source   " + whole},
        {L"window title:qv-no-such-window",
         "note: the window title:qv-no-such-window is not open: the frames are black until it "
         "appears",
         "source   the window title:qv-no-such-window, letterboxed"},
        {L"window " + goneText,
         "note: the window " + Utf8(goneText) + " is not a window now: the frames are black",
         "output   1280x720 rgb32"},
        {L"window title:" + title, "", "source   the window title:" + Utf8(title)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("qvdevice set " + Utf8(c.set));
        // Drops the size, format, region or window of the row before; a leftover would change the
        // source or output line of this one.
        ASSERT_EQ(RunTool(L"reset").exitCode, 0u);
        const ToolRun set = RunTool(L"set " + c.set);
        const ToolRun show = RunTool(L"show");
        EXPECT_EQ(set.exitCode, 0u) << set.output;
        EXPECT_NE(show.output.find(c.output), std::string::npos) << show.output;
        // Both runs must carry the same note, or both none: set reports on what it has just
        // stored, show on what it reads back.
        for (const ToolRun* run : {&set, &show}) {
            if (c.said.empty())
                EXPECT_EQ(run->output.find("note:"), std::string::npos) << run->output;
            else
                EXPECT_NE(run->output.find(c.said), std::string::npos) << run->output;
        }
    }
    // The window found, then minimised.
    ShowWindow(shown.get(), SW_MINIMIZE);
    // Works on the setting the last row of the table left stored, the title of the window that was
    // just minimised. A row added after that one would need this setting made again here.
    const ToolRun minimised = RunTool(L"show");
    EXPECT_NE(minimised.output.find("note: the window title:" + Utf8(title) +
                                    " is minimised or hidden: the frames are black until it is "
                                    "shown"),
              std::string::npos)
        << minimised.output;
}

TEST_F(DeviceTool, ShowNotesBadStoredValues) {
    // Put in past the tool, as set refuses a rate that is not a number. Show must still end with
    // 0, name the bad value and go on with the default of 30 fps.
    m_settings.SetText(L"FrameRate", L"lots");
    const ToolRun run = RunTool(L"show");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(run.output.find("note: device setting FrameRate"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("at 30 fps"), std::string::npos) << run.output;
}

// Doctor against the module's own registration, then without it.
TEST_F(DeviceTool, DoctorReportsRegistrationAndWhatClientsSee) {
    UniqueModule module(LoadLibraryW(ModulePath().c_str()));
    ASSERT_TRUE(module);
    auto registerServer = ServerEntryOf(module.get(), "DllRegisterServer");
    auto unregisterServer = ServerEntryOf(module.get(), "DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    // Taken before the test changes the registration. Here the test ends unregistered, so the flag
    // decides whether to register again, the reverse of the other tests.
    const bool wasRegistered = RunTool(L"doctor").exitCode == 0;

    ASSERT_EQ(registerServer(), S_OK);
    const ToolRun ok = RunTool(L"doctor");
    EXPECT_EQ(ok.exitCode, 0u) << ok.output;
    // The tool and the module are built for the same bitness, at the build's version.
    const char* bitness =
        sizeof(void*) == 8 ? "(64-bit, threading Both)" : "(32-bit, threading Both)";
    const char* tool = sizeof(void*) == 8 ? "qvdevice " QV_VERSION_TEXT " (64-bit)\n"
                                          : "qvdevice " QV_VERSION_TEXT " (32-bit)\n";
    // rfind with position 0 can match only at the very start, so this checks that the version line
    // is the first thing doctor prints.
    EXPECT_EQ(ok.output.rfind(tool, 0), 0u) << ok.output;
    // Every part is looked for on its own and named in its failure, so one run shows all that are
    // missing. Their order in the output is not checked.
    for (const char* part :
         {"video capture as \"QVScreenCapture Desktop\"", bitness, "capture category",
          "  version    " QV_VERSION_TEXT "\n", "5 records of 128 bytes",
          "RGB24      64x36 to 7680x4320, 1 to 100 fps",
          "I420      64x36 to 7680x4320, 1 to 100 fps", "default    RGB32",
          "DirectShow filters as \"Quorvel Screen Capture\"",
          // Wine has no Desktop Duplication: every monitor is read through GDI.
          "screen read (route auto):", "monitor 1 0,0,",
          "GDI, as Desktop Duplication cannot be had (0x80004001"}) {
        EXPECT_NE(ok.output.find(part), std::string::npos) << part << "\n" << ok.output;
    }
    // As the route says it.
    ASSERT_EQ(RunTool(L"set route gdi").exitCode, 0u);
    // The screen is read through GDI as before, but doctor must now give the user's choice as the
    // reason and not the missing Desktop Duplication.
    const ToolRun gdi = RunTool(L"doctor");
    EXPECT_NE(gdi.output.find("GDI, as the route says"), std::string::npos) << gdi.output;
    ASSERT_EQ(RunTool(L"set route duplication").exitCode, 0u);
    const ToolRun retried = RunTool(L"doctor");
    // With the route fixed to duplication, doctor must also say that a failed attempt is repeated.
    EXPECT_NE(retried.output.find("; tried again every second"), std::string::npos)
        << retried.output;

    // Done even if the device was registered before the test, because the missing registration is
    // what the next checks need.
    ASSERT_EQ(unregisterServer(), S_OK);
    const ToolRun missing = RunTool(L"doctor");
    EXPECT_EQ(missing.exitCode, 1u) << missing.output;
    EXPECT_NE(missing.output.find("not registered"), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("problem:"), std::string::npos) << missing.output;
    // No page to open: one message, no frame.
    const ToolRun page = RunTool(L"page");
    // 1 and not 2: the command line is right, but the device it asks for is not there. Status 2 is
    // for command lines the tool refuses.
    EXPECT_EQ(page.exitCode, 1u) << page.output;
    EXPECT_NE(page.output.find("qvdevice: page: \"QVScreenCapture Desktop\" is not registered"),
              std::string::npos)
        << page.output;
    EXPECT_EQ(std::count(page.output.begin(), page.output.end(), '\n'), 1) << page.output;

    if (wasRegistered) {
        EXPECT_EQ(registerServer(), S_OK);
    }
}

// A module of the other bitness registered for the device (as a 32-bit regsvr32
// run by hand against the wrong folder leaves it): doctor names its bitness and
// what to use instead, not the system's "%1" text.
TEST_F(DeviceTool, DoctorNamesAModuleOfTheOtherBitness) {
    // The test has the same bitness as the tool beside it, so its own pointer size tells which
    // module is the other one.
    const bool is64 = sizeof(void*) == 8;
    const std::wstring otherBin = PathBesideTest(is64 ? L"..\\bin32\\" : L"..\\bin\\");
    const std::wstring other = otherBin + L"QVScreenCapture.ax";
    // Needs both builds side by side, in bin for 64-bit and bin32 for 32-bit. Without the other
    // one the test stops here, before it touches the registration.
    ASSERT_NE(GetFileAttributesW(other.c_str()), INVALID_FILE_ATTRIBUTES)
        << "no module of the other bitness at " << Narrow(other);
    UniqueModule module(LoadLibraryW(ModulePath().c_str()));
    ASSERT_TRUE(module);
    auto registerServer = ServerEntryOf(module.get(), "DllRegisterServer");
    auto unregisterServer = ServerEntryOf(module.get(), "DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    const bool wasRegistered = RunTool(L"doctor").exitCode == 0;
    // The right module is registered first, so that the rest of the registration is complete and
    // only the path is wrong when doctor looks.
    ASSERT_EQ(registerServer(), S_OK);

    wchar_t clsid[64] = {};
    // A GUID in braces takes 38 characters and a null, so 64 is ample.
    StringFromGUID2(CLSID_QVScreenCaptureDevice, clsid, 64);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    // The null value name means the key's default value, where COM looks for the path of the
    // module. The size is in bytes and counts the closing null, hence the + 1 before the
    // multiplication.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, other.c_str(),
                              static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const ToolRun run = RunTool(L"doctor");
    // In a 64-bit run own is "64-bit" and bits is "32-bit": doctor must say the 32-bit module
    // cannot serve 64-bit clients, and point to the 32-bit qvdevice.exe for checking the others.
    const std::string own = is64 ? "64-bit" : "32-bit";
    const std::string bits = is64 ? "32-bit" : "64-bit";
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    // The last entry is made a std::string explicitly because all entries of a braced list must
    // have one type, and the others already are strings.
    for (const std::string& part :
         {"(" + bits + ", threading Both)",
          "problem    a " + bits + " module: " + own + " clients cannot load it; register the " +
              own + " QVScreenCapture.ax with the " + own + " regsvr32",
          "or check " + bits + " clients with " + Narrow(otherBin) + "qvdevice.exe",
          std::string("problem: clients will not see or open the device")})
        EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    EXPECT_EQ(run.output.find("%1"), std::string::npos) << run.output;

    // Puts the right path back over the swapped one, whether or not the registration is then
    // removed.
    ASSERT_EQ(registerServer(), S_OK);
    if (!wasRegistered) {
        EXPECT_EQ(unregisterServer(), S_OK);
    }
}

// A module installed under a folder whose name is not ASCII (as the setup allows):
// doctor prints its path as it is and goes on to its verdict.
TEST_F(DeviceTool, DoctorPrintsPathsOutsideAscii) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW ends its result with a backslash, so the name follows directly. The two letters
    // outside ASCII are c3 89 and c3 bc in UTF-8. The expected text further down is split after
    // \x89 because the c of "cran" would otherwise be read as another hex digit.
    const std::wstring folder = std::wstring(temp) + L"\u00c9cran f\u00fcr QV";
    const std::wstring copy = folder + L"\\QVScreenCapture.ax";
    // The result is not checked, as the folder may be left from an earlier run; a folder that is
    // really missing makes the copy fail on the next line.
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(ModulePath().c_str(), copy.c_str(), FALSE)) << GetLastError();
    const bool wasRegistered = RunTool(L"doctor").exitCode == 0;
    {
        // The inner scope unloads the copy before it is deleted: Windows does not delete the file
        // of a loaded module.
        UniqueModule module(LoadLibraryW(copy.c_str()));
        ASSERT_TRUE(module);
        auto registerServer = ServerEntryOf(module.get(), "DllRegisterServer");
        auto unregisterServer = ServerEntryOf(module.get(), "DllUnregisterServer");
        ASSERT_TRUE(registerServer && unregisterServer);
        ASSERT_EQ(registerServer(), S_OK);
        const ToolRun run = RunTool(L"doctor");
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        // The folder's name in UTF-8.
        EXPECT_NE(run.output.find("\xc3\x89"
                                  "cran f\xc3\xbc"
                                  "r QV\\QVScreenCapture.ax ("),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("ok: clients can open the device"), std::string::npos)
            << run.output;
        EXPECT_EQ(unregisterServer(), S_OK);
    }
    // The file goes first, since RemoveDirectoryW removes only an empty folder.
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    // Registering the copy took the place of the earlier registration, so the module beside the
    // tests is registered again.
    if (wasRegistered) {
        UniqueModule module(LoadLibraryW(ModulePath().c_str()));
        auto registerServer = ServerEntryOf(module.get(), "DllRegisterServer");
        ASSERT_TRUE(registerServer);
        EXPECT_EQ(registerServer(), S_OK);
    }
}

// Added devices: the module registered, a table of add/remove/list command
// lines with bad names among them, each device's settings through --device,
// and settings files through --file.
class DeviceToolDevices : public DeviceTool {
protected:
    // Whether the module was registered is asked before it is registered here, and TearDown
    // depends on that answer. An ASSERT that fails in SetUp makes gtest skip the test body.
    void SetUp() override {
        m_module.reset(LoadLibraryW(ModulePath().c_str()));
        ASSERT_TRUE(m_module);
        m_register = ServerEntryOf(m_module.get(), "DllRegisterServer");
        ASSERT_TRUE(m_register);
        m_wasRegistered = !RegisteredModulePath().empty();
        ASSERT_EQ(m_register(), S_OK);
        // Devices left by a run that was stopped would make add refuse the name as taken and leave
        // extra entries in the list.
        Clear();
    }
    // gtest calls this after a failed SetUp or test body too, which is why the entry point is
    // checked before the call. The added devices are removed first, while the module is still
    // registered.
    void TearDown() override {
        Clear();
        if (!m_wasRegistered) {
            auto unregister = ServerEntryOf(m_module.get(), "DllUnregisterServer");
            if (unregister) unregister();
        }
    }
    // Removes every device ReadAddedDevices reports, whichever test or run added it.
    static void Clear() {
        for (const DeviceEntry& e : ReadAddedDevices()) RemoveDevice(e.name);
    }
    UniqueModule m_module;
    // Points into m_module, so it may be called only while that is loaded.
    ServerEntry m_register = nullptr;
    bool m_wasRegistered = false;
};

TEST_F(DeviceToolDevices, AddRemoveAndListWithGoodAndBadNames) {
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* printed;  // a part of the output
    };
    // The rows depend on each other in order. "add left" fails because Left exists and case is
    // ignored; the long name has 33 characters, one over the limit. Setting 12 fps through "left"
    // must show for Left, while plain show still gives the first device's 30. The rows at the end
    // remove both devices again.
    const Case cases[] = {
        {L"add Left", 0, "added \"QVScreenCapture Left\""},
        {L"add \"Right Half\"", 0, "added \"QVScreenCapture Right Half\""},
        {L"list", 0, "\"QVScreenCapture Right Half\""},
        {L"list", 0, "HKCU\\Software\\QVScreenCapture\\Devices\\Left"},
        {L"list", 0, "\"QVScreenCapture Desktop\""},
        {L"doctor", 0, "device \"Left\" {"},
        {L"add left", 2, "add left: there is already a device of that name"},
        {L"add \"\"", 2, "cannot be empty"},
        {L"add 123456789012345678901234567890123", 2, "at most 32 characters"},
        {L"add a\\b", 2, "only letters"},
        {L"add \"x:y\"", 2, "only letters"},
        {L"add Desktop", 2, "is reserved"},
        {L"add CON", 2, "is reserved"},
        {L"add", 2, "add: expected one device NAME"},
        {L"add one two", 2, "add: expected one device NAME"},
        {L"remove Nobody", 2, "remove Nobody: no such device"},
        {L"remove a\\b", 2, "only letters"},
        {L"list extra", 2, "takes no arguments"},
        {L"--device Nobody show", 2, "--device Nobody: no such device"},
        {L"--device", 2, "--device: expected a device NAME"},
        {L"--device Left", 2, "usage: qvdevice"},
        {L"--device left set fps 12", 0, "saved"},
        {L"--device Left show", 0, "fps      12"},
        {L"show", 0, "fps      30"},
        {L"remove LEFT", 0, "removed \"QVScreenCapture Left\""},
        {L"--device Left show", 2, "no such device"},
        {L"remove \"Right Half\"", 0, "removed"},
    };
    for (const Case& c : cases) {
        const std::string command(c.arguments, c.arguments + wcslen(c.arguments));
        SCOPED_TRACE("qvdevice " + command);
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
        // A device with no command after it gets the whole usage, so that row is left out of the
        // one-line rule.
        if (c.exitCode == 2 && wcscmp(c.arguments, L"--device Left") != 0) {
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
    }
    // Proves that the removals worked and that none of the refused names left a device behind.
    EXPECT_TRUE(ReadAddedDevices().empty());
}

// The page in a frame of its own, for the first device and an added one: the
// frame shows the device's page and the tool ends when it is cancelled.
TEST_F(DeviceToolDevices, PageShowsTheDevicesPageInAFrameOfItsOwn) {
    ASSERT_EQ(RunTool(L"add Left").exitCode, 0u);
    const struct {
        const wchar_t* arguments;
        const wchar_t* device;
    } cases[] = {{L"page", L"QVScreenCapture Desktop"},
                 {L"--device Left page", L"QVScreenCapture Left"}};
    for (const auto& c : cases) {
        // The name both picks out the frame by its title and must come back in the closing
        // message.
        const std::wstring device = c.device;
        const std::string name(device.begin(), device.end());
        SCOPED_TRACE(name);
        // Started without waiting, because page runs until its frame is closed and RunTool would
        // sit out its 60 seconds. If a check below ends the test early, the destructor stops the
        // tool.
        StartedTool tool(c.arguments);
        ASSERT_TRUE(tool.process);
        const HWND frame = WaitForWindowOf(tool.id, device, 30000);
        ASSERT_TRUE(frame) << "no frame with \"" << name << "\" in its title";
        // The title alone would only prove that a frame opened; the rate control is part of the
        // page inside it.
        EXPECT_TRUE(HasControl(frame, IDC_RATE)) << "the frame holds no device page";
        // The command a Cancel button sends. It is posted and not sent, so the test does not wait
        // for the tool's window to handle it before Finish begins to read.
        PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
        const ToolRun run = tool.Finish();
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_NE(run.output.find("closed the settings of \"" + name + "\""), std::string::npos)
            << run.output;
    }
}

TEST_F(DeviceToolDevices, SettingsFileThroughSetFileAndResetFile) {
    wchar_t old[MAX_PATH] = {};
    // Remembered so that the end can tell a variable to restore from one that was not set at all.
    const bool hadAppData = GetEnvironmentVariableW(L"APPDATA", old, MAX_PATH) > 0;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring appData = std::wstring(temp) + L"qv-tool-appdata";
    CreateDirectoryW(appData.c_str(), nullptr);
    // Changes this process's environment, and each tool started from here inherits it. It has to
    // come before DeviceIniPath below, so that test and tool agree on a file in the scratch folder
    // and leave the user's own alone.
    SetEnvironmentVariableW(L"APPDATA", appData.c_str());
    const std::wstring ini = DeviceIniPath(FirstDeviceEntry());
    // A file left by an earlier run would be changed by the first set --file instead of a new one
    // being made from the registry.
    DeleteFileW(ini.c_str());

    ASSERT_EQ(RunTool(L"set fps 20 size 640x360").exitCode, 0u);
    // A new file starts from the registry's values; the registry stays as it was.
    ToolRun run = RunTool(L"set --file fps 40");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("overrides the registry"), std::string::npos) << run.output;
    EXPECT_TRUE(FileExists(ini));
    // The new file took 20 fps and 640x360 from the registry and then got 40 fps. The registry
    // must still say 20, while show gives the file's 40 together with the copied size.
    EXPECT_EQ(ReadStored(L"FrameRate").text, L"20");
    run = RunTool(L"show");
    EXPECT_NE(run.output.find("settings (file "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("fps      40"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("size     640x360"), std::string::npos) << run.output;
    // Registry writes while the file exists say that the file wins.
    run = RunTool(L"set cursor off");
    EXPECT_NE(run.output.find("overrides the registry; change it with set --file"),
              std::string::npos)
        << run.output;
    // A file changes none of the rules of set: a rate over 100 and a missing pair are still
    // refused with 2.
    EXPECT_EQ(RunTool(L"set --file fps 500").exitCode, 2u);
    EXPECT_EQ(RunTool(L"set --file").exitCode, 2u);
    // Plain reset clears only the registry, so the file keeps deciding and the tool has to say so.
    run = RunTool(L"reset");
    EXPECT_NE(run.output.find("still overrides the registry"), std::string::npos) << run.output;
    run = RunTool(L"reset --file");
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_FALSE(FileExists(ini));
    run = RunTool(L"show");
    EXPECT_NE(run.output.find("settings (registry HKCU\\"), std::string::npos) << run.output;
    EXPECT_EQ(RunTool(L"reset --file").exitCode, 0u) << "no file is fine";

    // A file with parts the tool cannot keep is left as it is, and show names them.
    const std::string kept =
        "[Device]\r\nWindow=title:" + std::string(5000, 'a') + "\r\nFrameRate=15\r\n";
    {
        // CreateFileW makes no folders, so this relies on those the first set --file created. The
        // scope closes the handle before the tool runs; with a share mode of 0 the tool could not
        // open the file until then.
        UniqueFile file(
            CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        WriteFile(file.get(), kept.data(), static_cast<DWORD>(kept.size()), &written, nullptr);
    }
    run = RunTool(L"set --file fps 12");
    // 1 and not 2: the command is right, but writing the file anew would lose the line the tool
    // could not read.
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    EXPECT_NE(run.output.find("it has parts this tool cannot keep (see qvdevice show)"),
              std::string::npos)
        << run.output;
    run = RunTool(L"show");
    // 15 shows two things: the refused command did not write its 12, and a line after the overlong
    // one is still read.
    EXPECT_NE(run.output.find("fps      15"), std::string::npos) << run.output;
    EXPECT_NE(
        run.output.find(": line 2 (Window) is 5013 characters long, more than 4096: not read"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(RunTool(L"reset --file").exitCode, 0u);

    // An added device's file is its own.
    ASSERT_EQ(RunTool(L"add Filed").exitCode, 0u);
    ASSERT_EQ(RunTool(L"--device Filed set --file fps 7").exitCode, 0u);
    DeviceEntry filed;
    // Fetches the stored entry, as the path of the device's file is worked out from that and not
    // from the bare name.
    ASSERT_TRUE(FindAddedDeviceByName(L"Filed", &filed));
    EXPECT_TRUE(FileExists(DeviceIniPath(filed)));
    // The first device's file was removed above and must not come back when the file of another
    // device is written.
    EXPECT_FALSE(FileExists(ini));
    // Clears the scratch folder from the inside out, because each folder must be empty before it
    // can go. The device Filed itself is removed by TearDown.
    DeleteFileW(DeviceIniPath(filed).c_str());
    RemoveDirectoryW((appData + L"\\QVScreenCapture\\Devices").c_str());
    RemoveDirectoryW((appData + L"\\QVScreenCapture").c_str());
    RemoveDirectoryW(appData.c_str());
    // A null value deletes the variable, which is right only where there was none before. Later
    // tests in this process, and the tools they start, would otherwise keep the scratch folder.
    SetEnvironmentVariableW(L"APPDATA", hadAppData ? old : nullptr);
}

}  // namespace
