// The recorder's parts that need no capture filter: the command line, the output
// path check, the media type it imposes, the AVI reader of its summary, the file
// sink's IStream and IMemInputPin as AVI Mux and other muxers use them, and the
// AVI files it writes itself: segments past the size limit, a full disk, and
// files cut at any moment.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avi_info.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "file_sink.h"
#include "options.h"
#include "video_type.h"

using Microsoft::WRL::ComPtr;

namespace {

// Keeps the low byte of each wide character, so plain ASCII survives and other text comes out
// garbled. It therefore serves failure messages alone; the comparisons in these tests are made on
// the wide strings themselves.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

// Writes "0x" and eight hex digits, ten characters and a terminator, which fit the 16 bytes. The
// cast to unsigned long gives a failure code such as E_INVALIDARG its usual form, 0x80070057,
// where a plain stream would print a negative decimal.
std::string Hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Two monitors side by side, the left one primary.
DesktopLayout TwoMonitors() {
    // Right and bottom are exclusive, as usual for RECT: the left monitor is 1920x1080 and the
    // right one 3200 - 1920 = 1280 by 1024. The virtual screen is the box around both, 3200x1080.
    // The expected rectangles, sizes and error texts of the option tests are derived from these
    // numbers, so a change here breaks the tables.
    DesktopLayout d;
    d.monitors.push_back({{0, 0, 1920, 1080}, true, L"\\\\.\\DISPLAY1"});
    d.monitors.push_back({{1920, 0, 3200, 1024}, false, L"\\\\.\\DISPLAY2"});
    d.virtualScreen = {0, 0, 3200, 1080};
    return d;
}

// RECT is a plain C struct without an equality operator, so the tests compare the four edges here
// and print both sides with RectString when they differ.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string RectString(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// ---------------------------------------------------------------- command line

struct AcceptedCase {
    // One command line and the settings it must give. A row states all the settings, also those
    // its arguments don't touch, so an option that disturbs another one is noticed. Width and
    // height are those of the output frame, not of the source rectangle. A duration of 0 is what
    // parsing gives when no --duration is named.
    const char* name;
    std::vector<std::wstring> args;
    RECT rect;
    LONG width, height;
    double fps;
    PixelFormat format;
    bool cursor, clicks, multi;
    double duration;
    DWORD logLevel;
};

class AcceptedOptions : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedOptions, GiveTheseSettings) {
    const AcceptedCase& c = GetParam();
    ParsedCommand parsed;
    std::wstring error;
    // TwoMonitors stands in for the real desktop, so the results don't depend on the machine
    // running the tests. A parse that fails ends the test here with its message, before the
    // settings are compared.
    ASSERT_EQ(ParseOptions(c.args, TwoMonitors(), &parsed, &error), S_OK) << Narrow(error);
    const RecordOptions& o = parsed.options;
    EXPECT_EQ(parsed.command, Command::Record);
    EXPECT_TRUE(SameRect(o.sourceRect, c.rect))
        << "rect " << RectString(o.sourceRect) << ", expected " << RectString(c.rect);
    EXPECT_EQ(o.outWidth, c.width);
    EXPECT_EQ(o.outHeight, c.height);
    EXPECT_DOUBLE_EQ(o.fps, c.fps);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.drawCursor, c.cursor);
    EXPECT_EQ(o.showClicks, c.clicks);
    EXPECT_EQ(o.multiMonitor, c.multi);
    EXPECT_DOUBLE_EQ(o.durationSeconds, c.duration);
    EXPECT_EQ(o.logLevel, c.logLevel);
    // The path is fixed rather than a column of the table, so each accepted row has to name
    // out.avi, by position, with -o or with --output=.
    EXPECT_EQ(o.outputPath, L"out.avi");
}

// The same rectangle as the left monitor of TwoMonitors, which is what a command line without
// --rect or --monitor records.
const RECT kPrimary = {0, 0, 1920, 1080};
// Without --size the output takes the size of the source: monitor 2 spans 1920 to 3200 and 0 to
// 1024, so SecondMonitor expects 1280x1024. With --size the two differ, as in Everything, where a
// 640x480 rectangle becomes 320x240. The rows also cover a capital X in a size, values joined with
// "=", a number with nothing after its point ("1." is 1), log levels by name and by number, and
// opposite switches, of which the later one counts.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedOptions,
    ::testing::Values(AcceptedCase{"Defaults",
                                   {L"out.avi"},
                                   kPrimary,
                                   1920,
                                   1080,
                                   25,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   5},
                      AcceptedCase{"Everything",
                                   {L"--rect",      L"100,50,740,530",
                                    L"--size",      L"320x240",
                                    L"--fps",       L"10",
                                    L"--format",    L"RGB32",
                                    L"--no-cursor", L"--multi-monitor",
                                    L"--duration",  L"2.5",
                                    L"--log-level", L"trace",
                                    L"--module",    L"m.ax",
                                    L"--force",     L"--quiet",
                                    L"-o",          L"out.avi"},
                                   {100, 50, 740, 530},
                                   320,
                                   240,
                                   10,
                                   PixelFormat::Rgb32,
                                   false,
                                   false,
                                   true,
                                   2.5,
                                   1},
                      AcceptedCase{"InlineValues",
                                   {L"--fps=30", L"--size=640X360", L"--output=out.avi"},
                                   kPrimary,
                                   640,
                                   360,
                                   30,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   5},
                      AcceptedCase{"SecondMonitor",
                                   {L"--monitor", L"2", L"out.avi"},
                                   {1920, 0, 3200, 1024},
                                   1280,
                                   1024,
                                   25,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   5},
                      AcceptedCase{"MonitorZeroIsThePrimary",
                                   {L"--monitor", L"0", L"out.avi"},
                                   kPrimary,
                                   1920,
                                   1080,
                                   25,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   5},
                      AcceptedCase{"ClicksAndLastSwitchWins",
                                   {L"--no-cursor", L"--cursor", L"--clicks", L"--multi-monitor",
                                    L"--single-monitor", L"out.avi"},
                                   kPrimary,
                                   1920,
                                   1080,
                                   25,
                                   PixelFormat::Rgb24,
                                   true,
                                   true,
                                   false,
                                   0,
                                   5},
                      AcceptedCase{"OddWidth",
                                   {L"--rect", L"0,0,1366,768", L"--size", L"683x384", L"out.avi"},
                                   {0, 0, 1366, 768},
                                   683,
                                   384,
                                   25,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   5},
                      AcceptedCase{"NumericLogLevelAndFractionalRate",
                                   {L"--log-level", L"3", L"--fps", L"0.5", L"out.avi"},
                                   kPrimary,
                                   1920,
                                   1080,
                                   0.5,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   3},
                      AcceptedCase{"DecimalRateAndDuration",
                                   {L"--fps", L"29.97", L"--duration", L"1.", L"out.avi"},
                                   kPrimary,
                                   1920,
                                   1080,
                                   29.97,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   1,
                                   5},
                      AcceptedCase{"LogLevelNone",
                                   {L"--log-level", L"none", L"out.avi"},
                                   kPrimary,
                                   1920,
                                   1080,
                                   25,
                                   PixelFormat::Rgb24,
                                   true,
                                   false,
                                   false,
                                   0,
                                   kLogNone}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) {
        // The name becomes the suffix of the test's name, which gtest wants unique within the
        // suite and made of letters, digits and underscores. That is why the rows are called
        // At29_97 or Ntsc23_976 in the later tables, with no point or dash.
        return std::string(info.param.name);
    });

// A command line that must be refused. The message is a part of the expected text, so a row can
// pin down just the argument and the start of the reason and leave the rest of the wording free.
struct RejectedCase {
    const char* name;
    std::vector<std::wstring> args;
    const wchar_t* message;  // the error names the argument: this text must be in it
};

class RejectedOptions : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedOptions, FailWithAMessageNamingTheArgument) {
    const RejectedCase& c = GetParam();
    ParsedCommand parsed;
    std::wstring error;
    // The same layout as for the accepted rows, so what makes a row fail is its arguments.
    // Whatever the reason, the code must be E_INVALIDARG; what tells the cases apart is the text.
    const HRESULT hr = ParseOptions(c.args, TwoMonitors(), &parsed, &error);
    EXPECT_EQ(hr, E_INVALIDARG) << Hex(hr);
    EXPECT_NE(error.find(c.message), std::wstring::npos)
        << "message \"" << Narrow(error) << "\" should contain \"" << Narrow(c.message) << "\"";
    // A message must stay a single line; a line break anywhere in it fails the row, even when the
    // expected text was found.
    EXPECT_EQ(error.find(L'\n'), std::wstring::npos) << "one line: " << Narrow(error);
}

// Several rows sit just beyond a limit of the two-monitor layout. RectOffDesktop starts inside at
// 3000 but ends at 3300, past the right edge of 3200. MultiMonitorRectAcrossTwo runs from 1800 to
// 2000 over the border at 1920, which --multi-monitor doesn't allow. HugeRect is 8000 wide against
// the limit of 7680. RateLeadingSpace expects two spaces in "--fps  25": one separates option and
// value, the other belongs to the value and must not be trimmed away.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectedOptions,
    ::testing::Values(
        RejectedCase{"EmptyRect",
                     {L"--rect", L"10,10,10,20", L"o.avi"},
                     L"--rect 10,10,10,20: empty or inverted"},
        RejectedCase{"InvertedRect",
                     {L"--rect", L"100,100,50,200", L"o.avi"},
                     L"--rect 100,100,50,200: empty"},
        RejectedCase{"ThreeNumbers",
                     {L"--rect", L"1,2,3", L"o.avi"},
                     L"--rect 1,2,3: expected LEFT,TOP,RIGHT,BOTTOM"},
        RejectedCase{"NotNumbers", {L"--rect", L"a,b,c,d", L"o.avi"}, L"--rect a,b,c,d"},
        RejectedCase{"HugeRect", {L"--rect", L"0,0,8000,100", L"o.avi"}, L"larger than 7680x5120"},
        RejectedCase{"RectOffDesktop",
                     {L"--rect", L"3000,0,3300,100", L"o.avi"},
                     L"lies outside the desktop"},
        RejectedCase{"MultiMonitorRectAcrossTwo",
                     {L"--multi-monitor", L"--rect", L"1800,0,2000,100", L"o.avi"},
                     L"within one monitor"},
        RejectedCase{
            "ZeroWidth", {L"--size", L"0x480", L"o.avi"}, L"--size 0x480: width must be 1 to 7680"},
        RejectedCase{"ZeroHeight", {L"--size", L"640x0", L"o.avi"}, L"--size 640x0"},
        RejectedCase{"AbsurdSize", {L"--size", L"100000x100", L"o.avi"}, L"--size 100000x100"},
        RejectedCase{"SizeWithoutHeight",
                     {L"--size", L"640", L"o.avi"},
                     L"--size 640: expected WIDTHxHEIGHT"},
        RejectedCase{"ZeroRate", {L"--fps", L"0", L"o.avi"}, L"--fps 0: the frame rate"},
        RejectedCase{"NegativeRate", {L"--fps", L"-5", L"o.avi"}, L"--fps -5"},
        RejectedCase{"AbsurdRate", {L"--fps", L"1000", L"o.avi"}, L"--fps 1000"},
        RejectedCase{"RateNotANumber", {L"--fps", L"fast", L"o.avi"}, L"--fps fast"},
        RejectedCase{"RateInfinite", {L"--fps", L"inf", L"o.avi"}, L"--fps inf"},
        // Only plain decimals: the C library would read these as 16, 10, 25 and 25.
        RejectedCase{"RateHexadecimal",
                     {L"--fps", L"0x10", L"o.avi"},
                     L"--fps 0x10: the frame rate must be a decimal"},
        RejectedCase{"RateExponent",
                     {L"--fps", L"1e1", L"o.avi"},
                     L"--fps 1e1: the frame rate must be a decimal"},
        RejectedCase{"RateTrailingText", {L"--fps", L"25abc", L"o.avi"}, L"--fps 25abc"},
        RejectedCase{"RateLeadingSpace", {L"--fps", L" 25", L"o.avi"}, L"--fps  25"},
        RejectedCase{"RateTwoPoints", {L"--fps", L"2.5.1", L"o.avi"}, L"--fps 2.5.1"},
        RejectedCase{"RateOnlyPoint", {L"--fps", L".", L"o.avi"}, L"--fps ."},
        RejectedCase{"RateNaN", {L"--fps", L"nan", L"o.avi"}, L"--fps nan"},
        RejectedCase{"DurationHexadecimal",
                     {L"--duration", L"0x10", L"o.avi"},
                     L"--duration 0x10: expected seconds"},
        RejectedCase{"MonitorHexadecimal", {L"--monitor", L"0x1", L"o.avi"}, L"--monitor 0x1"},
        RejectedCase{"MonitorPlusSign", {L"--monitor", L"+1", L"o.avi"}, L"--monitor +1"},
        RejectedCase{
            "UnknownFormat", {L"--format", L"yuy2", L"o.avi"}, L"--format yuy2: unknown format"},
        RejectedCase{"ZeroDuration", {L"--duration", L"0", L"o.avi"}, L"--duration 0"},
        RejectedCase{"NegativeDuration", {L"--duration", L"-1", L"o.avi"}, L"--duration -1"},
        RejectedCase{"LogLevelZero", {L"--log-level", L"0", L"o.avi"}, L"--log-level 0"},
        RejectedCase{"LogLevelUnknown", {L"--log-level", L"loud", L"o.avi"}, L"--log-level loud"},
        RejectedCase{
            "MonitorMissing", {L"--monitor", L"3", L"o.avi"}, L"--monitor 3: there are 2 monitors"},
        RejectedCase{"MonitorNegative", {L"--monitor", L"-1", L"o.avi"}, L"--monitor -1"},
        RejectedCase{"RectAndMonitor",
                     {L"--rect", L"0,0,640,480", L"--monitor", L"1", L"o.avi"},
                     L"--rect and --monitor"},
        RejectedCase{"UnknownOption", {L"--bogus", L"o.avi"}, L"unknown option --bogus"},
        RejectedCase{"MissingValue", {L"o.avi", L"--fps"}, L"--fps needs a value"},
        RejectedCase{"SwitchWithValue", {L"--force=yes", L"o.avi"}, L"--force takes no value"},
        RejectedCase{"NoOutput", {L"--fps", L"10"}, L"no output file given"},
        RejectedCase{
            "TwoOutputs", {L"a.avi", L"b.avi"}, L"more than one output file: a.avi and b.avi"},
        RejectedCase{"OutputTwice", {L"-o", L"a.avi", L"b.avi"}, L"two output files"},
        // It writes AVI only: another name would hold an AVI under a false name.
        RejectedCase{"Mp4Output",
                     {L"--duration", L"5", L"desktop.mp4"},
                     L"desktop.mp4: qvrecord writes uncompressed AVI files only"},
        RejectedCase{"NoExtension", {L"-o", L"capture"}, L"capture: qvrecord writes"},
        RejectedCase{"AviInsideTheName", {L"x.avi.mkv"}, L"x.avi.mkv: qvrecord writes"},
        RejectedCase{
            "ZeroMaxSize", {L"--max-size", L"0", L"o.avi"}, L"--max-size 0: expected megabytes"},
        RejectedCase{"ClicksWithoutCursor",
                     {L"--clicks", L"--no-cursor", L"o.avi"},
                     L"--clicks needs the cursor"}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) {
        return std::string(info.param.name);
    });

TEST(Options, HelpWinsOverEverythingElse) {
    ParsedCommand parsed;
    std::wstring error;
    // The rate of 0 alone would be refused, as the ZeroRate row shows, and there is no output file
    // either. Help still has to answer S_OK, even though it comes after the bad value.
    EXPECT_EQ(ParseOptions({L"--fps", L"0", L"--help"}, TwoMonitors(), &parsed, &error), S_OK);
    EXPECT_EQ(parsed.command, Command::Help);
    const std::wstring usage = UsageText();
    // The usage text is searched for each option by its full spelling with both dashes. An option
    // added to the parser should be added to this list too, since nothing here finds it by itself.
    for (const wchar_t* option :
         {L"--rect",           L"--monitor",       L"--size",      L"--fps",
          L"--format",         L"--cursor",        L"--no-cursor", L"--clicks",
          L"--single-monitor", L"--multi-monitor", L"--duration",  L"--output",
          L"--force",          L"--quiet",         L"--max-size",  L"--module",
          L"--log-level",      L"--list-monitors", L"--check",     L"--help"})
        EXPECT_NE(usage.find(option), std::wstring::npos)
            << "--help does not document " << Narrow(option);
}

// 0 is the primary wherever the system lists it; the others keep their listed numbers.
TEST(Options, MonitorNumbersAreThoseOfTheListAndZeroIsThePrimary) {
    // The primary is listed second, and the other monitor lies left of the origin with negative
    // coordinates. Number 0 and number 2 must then give the same rectangle and number 1 the left
    // one. Code that took the first entry for the primary would pass with TwoMonitors and fail
    // here.
    DesktopLayout d;
    d.monitors.push_back({{-1280, 0, 0, 1024}, false, L"\\\\.\\DISPLAY2"});
    d.monitors.push_back({{0, 0, 1920, 1080}, true, L"\\\\.\\DISPLAY1"});
    d.virtualScreen = {-1280, 0, 1920, 1080};
    const struct {
        const wchar_t* number;
        RECT rect;
    } cases[] = {
        {L"0", {0, 0, 1920, 1080}}, {L"1", {-1280, 0, 0, 1024}}, {L"2", {0, 0, 1920, 1080}}};
    for (const auto& c : cases) {
        ParsedCommand parsed;
        std::wstring error;
        ASSERT_EQ(ParseOptions({L"--monitor", c.number, L"o.avi"}, d, &parsed, &error), S_OK)
            << Narrow(error);
        // These checks don't stop the loop, so one wrong number still leaves the others reported,
        // each with the number it was asked by.
        EXPECT_TRUE(SameRect(parsed.options.sourceRect, c.rect))
            << Narrow(c.number) << ": " << RectString(parsed.options.sourceRect);
    }
    // The listing must show the same numbers that --monitor takes, together with the size worked
    // out from the edges: 0 - (-1280) = 1280 by 1024. It also names the number the primary has at
    // the moment, here 2.
    const std::wstring text = DescribeMonitors(d);
    EXPECT_NE(text.find(L"1: -1280,0,0,1024 (1280x1024) \\\\.\\DISPLAY2"), std::wstring::npos)
        << Narrow(text);
    EXPECT_NE(text.find(L"2: 0,0,1920,1080 (1920x1080) primary"), std::wstring::npos)
        << Narrow(text);
    EXPECT_NE(text.find(L"0: the primary, whichever number it has (now 2)"), std::wstring::npos)
        << Narrow(text);

    // With a single monitor the message must use the singular. The search text ends in an opening
    // bracket, so "there is 1 monitors" would not match.
    DesktopLayout one;
    one.monitors.push_back({{0, 0, 1280, 720}, true, L"\\\\.\\DISPLAY1"});
    one.virtualScreen = {0, 0, 1280, 720};
    ParsedCommand parsed;
    std::wstring error;
    EXPECT_EQ(ParseOptions({L"--monitor", L"2", L"o.avi"}, one, &parsed, &error), E_INVALIDARG);
    EXPECT_NE(error.find(L"--monitor 2: there is 1 monitor ("), std::wstring::npos)
        << Narrow(error);
}

// A check takes every argument apart without a desktop; what the monitors decide
// is left to the recording.
TEST(Options, ACheckNeedsNoDesktop) {
    ParsedCommand parsed;
    std::wstring error;
    // Monitor 5 exists in neither layout, yet the first stage accepts it, because it sees no
    // layout. The command stays Record with checkOnly set beside it; a check is not a command of
    // its own.
    ASSERT_EQ(ParseArguments({L"--check", L"--monitor", L"5", L"--fps", L"30", L"o.avi"}, &parsed,
                             &error),
              S_OK)
        << Narrow(error);
    EXPECT_TRUE(parsed.checkOnly);
    EXPECT_EQ(parsed.command, Command::Record);
    // The second stage, run on the result of the first, is what finds that monitor 5 is missing.
    // It fills the same parsed value and reports through the same error string as the first stage.
    EXPECT_EQ(PlaceOnDesktop(TwoMonitors(), &parsed, &error), E_INVALIDARG);
    EXPECT_NE(error.find(L"--monitor 5: there are 2 monitors"), std::wstring::npos)
        << Narrow(error);

    // Mistakes that can be seen without a desktop: a rate of 0, a rectangle with no width and a
    // file name that isn't AVI. They have to fail in the first stage already, otherwise a check
    // would pass a command line that can never record.
    for (const std::vector<std::wstring>& args :
         {std::vector<std::wstring>{L"--check", L"--fps", L"0", L"o.avi"},
          std::vector<std::wstring>{L"--check", L"--rect", L"0,0,0,10", L"o.avi"},
          std::vector<std::wstring>{L"--check", L"o.mp4"}}) {
        EXPECT_EQ(ParseArguments(args, &parsed, &error), E_INVALIDARG) << Narrow(args[1]);
    }
}

TEST(Options, ListMonitorsNeedsNoOutput) {
    ParsedCommand parsed;
    std::wstring error;
    // No output file is named, which a recording would be refused for. Listing goes through the
    // same ParseOptions and must be let past that rule.
    EXPECT_EQ(ParseOptions({L"--list-monitors"}, TwoMonitors(), &parsed, &error), S_OK)
        << Narrow(error);
    EXPECT_EQ(parsed.command, Command::ListMonitors);
    const std::wstring text = DescribeMonitors(TwoMonitors());
    EXPECT_NE(text.find(L"1: 0,0,1920,1080 (1920x1080) primary"), std::wstring::npos)
        << Narrow(text);
    EXPECT_NE(text.find(L"2: 1920,0,3200,1024 (1280x1024)"), std::wstring::npos) << Narrow(text);
    EXPECT_NE(text.find(L"0: the primary, whichever number it has (now 1)"), std::wstring::npos)
        << Narrow(text);
}

// ---------------------------------------------------------------- output path

class OutputPath : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running side by side out of each other's
    // directory. GetTempPathW ends its path with a backslash, so the name can follow directly. The
    // result of CreateDirectoryW isn't looked at, as the directory may already be there from the
    // test before.
    void SetUp() override {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        m_dir = std::wstring(base) + L"qvrecord_test_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_dir.c_str(), nullptr);
    }
    void TearDown() override {
        // The files go first, because RemoveDirectoryW removes a directory only when it is empty.
        // A name that was handed out but never created just makes DeleteFileW fail, which does no
        // harm here.
        for (const std::wstring& f : m_files) DeleteFileW(f.c_str());
        RemoveDirectoryW((m_dir + L"\\sub").c_str());
        RemoveDirectoryW(m_dir.c_str());
    }
    // Gives a path in the test's directory and notes it for TearDown, but creates nothing. A test
    // that makes a file under a path built by hand must delete it itself, or the directory stays
    // behind.
    std::wstring Path(const wchar_t* name) {
        std::wstring p = m_dir + L"\\" + name;
        m_files.push_back(p);
        return p;
    }
    // Writes the text without its terminator, so "keep me" gives a file of 7 bytes, the size
    // ExistingFileNeedsForceAndIsNotTouched looks for. The handle is closed before returning; with
    // its share mode of 0 it would otherwise keep the path check from opening the file.
    void MakeFile(const std::wstring& path, const char* text) {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(f, text, static_cast<DWORD>(strlen(text)), &done, nullptr);
        CloseHandle(f);
    }
    std::wstring m_dir;
    std::vector<std::wstring> m_files;
};

TEST_F(OutputPath, NewFileIsAcceptedAndNotLeftBehind) {
    const std::wstring path = Path(L"new.avi");
    std::wstring error;
    // A check that tries to create the file in order to learn whether it can must remove it again.
    // Without that the recording itself would find a file there and ask for --force.
    EXPECT_EQ(CheckOutputPath(path, false, &error), S_OK) << Narrow(error);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the probe must not leave a file";
}

TEST_F(OutputPath, ExistingFileNeedsForceAndIsNotTouched) {
    const std::wstring path = Path(L"old.avi");
    MakeFile(path, "keep me");
    std::wstring error;
    EXPECT_EQ(CheckOutputPath(path, false, &error), E_INVALIDARG);
    EXPECT_NE(error.find(L"exists; add --force"), std::wstring::npos) << Narrow(error);
    EXPECT_NE(error.find(path), std::wstring::npos) << Narrow(error);
    // Permission to overwrite is tested with the same file, still in place after the refusal.
    // Opening it with CREATE_ALWAYS would already have emptied it, and a recording that then
    // failed to start would have cost the user the old file.
    EXPECT_EQ(CheckOutputPath(path, true, &error), S_OK) << Narrow(error);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 7u) << "checking must not truncate the file";
}

TEST_F(OutputPath, UnwritablePlacesAreRefused) {
    // A file another program holds open without sharing it.
    const std::wstring held = Path(L"held.avi");
    MakeFile(held, "x");
    // A share mode of 0 makes any other open of this file fail with a sharing violation while the
    // handle lives. This gives a file that exists and may be overwritten as far as --force goes,
    // but can't be.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        std::wstring path;
        bool force;
        const wchar_t* message;
    } cases[] = {
        {m_dir, true, L"is a directory"},
        {m_dir + L"\\sub\\missing\\x.avi", false, L"cannot be created"},
        {held, true, L"cannot be overwritten"},
        {L"", false, L"no output file"},
    };
    // The checks in the loop are the non-fatal kind, so the test always gets to CloseHandle below.
    // TearDown can't delete held.avi while the handle is open.
    for (const Case& c : cases) {
        std::wstring error;
        const HRESULT hr = CheckOutputPath(c.path, c.force, &error);
        EXPECT_TRUE(FAILED(hr)) << Narrow(c.path) << " gave " << Hex(hr);
        EXPECT_NE(error.find(c.message), std::wstring::npos)
            << Narrow(c.path) << ": " << Narrow(error);
    }
    CloseHandle(holder);
}

// ---------------------------------------------------------------- imposed type

struct TypeCase {
    // One set of recorder options and the media type they must give. The frame time is in units of
    // 100 ns, so a rate of 25 is 10000000 / 25 = 400000. The image size counts whole rows,
    // including their padding to a multiple of 4 bytes.
    const char* name;
    PixelFormat format;
    LONG width, height;
    double fps;
    GUID subtype;
    WORD bits;
    LONG biHeight;  // RGB32 frames come top row first
    DWORD imageSize;
    REFERENCE_TIME frameTime;
};

class ImposedType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ImposedType, DescribesTheFramesThePinWrites) {
    const TypeCase& c = GetParam();
    RecordOptions o;
    o.format = c.format;
    o.outWidth = c.width;
    o.outHeight = c.height;
    o.fps = c.fps;
    AM_MEDIA_TYPE mt = {};
    // BuildVideoType allocates the format block and the caller then owns it. The type starts
    // zeroed, so a failed call leaves nothing that would have to be freed.
    ASSERT_EQ(BuildVideoType(o, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, c.subtype);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, c.imageSize);
    // The size is checked by an assertion that ends the test, because the next step reads the
    // block as a VIDEOINFOHEADER. A smaller or missing block would be read past its end.
    ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(vih->AvgTimePerFrame, c.frameTime);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.biHeight);
    EXPECT_EQ(vih->bmiHeader.biBitCount, c.bits);
    EXPECT_EQ(vih->bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, c.imageSize);
    // Both rectangles must cover the whole frame from 0,0, so that a filter downstream neither
    // crops nor scales. Their height is the plain number of rows, even where biHeight is negative.
    EXPECT_TRUE(SameRect(vih->rcSource, RECT{0, 0, c.width, c.height}))
        << RectString(vih->rcSource);
    EXPECT_TRUE(SameRect(vih->rcTarget, RECT{0, 0, c.width, c.height}))
        << RectString(vih->rcTarget);
    // Frees the block and clears the pointer, so a second call on the same type finds nothing left
    // to free.
    FreeMediaTypeContents(mt);
    EXPECT_EQ(mt.pbFormat, nullptr);
}

// The sizes follow from the row length. 640 pixels of 3 bytes are 1920 bytes, times 480 rows
// 921600. A row of 683 pixels is 2049 bytes and is padded to 2052. The largest frame is 7680 * 4 *
// 5120 = 157286400. The frame times are rounded to the nearest unit: 10000000 / 30 gives 333333
// and 10000000 / 29.97 gives 333667.
INSTANTIATE_TEST_SUITE_P(
    Table, ImposedType,
    ::testing::Values(TypeCase{"Rgb24", PixelFormat::Rgb24, 640, 480, 25, MEDIASUBTYPE_RGB24, 24,
                               480, 921600, 400000},
                      TypeCase{"Rgb32TopDown", PixelFormat::Rgb32, 640, 480, 25, MEDIASUBTYPE_RGB32,
                               32, -480, 1228800, 400000},
                      TypeCase{"ThirtyFps", PixelFormat::Rgb24, 1280, 720, 30, MEDIASUBTYPE_RGB24,
                               24, 720, 2764800, 333333},
                      TypeCase{"NtscRate", PixelFormat::Rgb32, 1366, 768, 29.97, MEDIASUBTYPE_RGB32,
                               32, -768, 4196352, 333667},
                      TypeCase{"Rgb24RowsPadded", PixelFormat::Rgb24, 683, 384, 25,
                               MEDIASUBTYPE_RGB24, 24, 384, 2052 * 384, 400000},
                      TypeCase{"Largest", PixelFormat::Rgb32, 7680, 5120, 100, MEDIASUBTYPE_RGB32,
                               32, -5120, 157286400, 100000}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// 7681 and 5121 are one past the largest width and height, which the row Largest above shows to be
// accepted. A refused call must leave pbFormat null, as the test frees nothing afterwards.
TEST(ImposedTypeLimits, SizesAndRatesOutOfRangeAreRefused) {
    struct Case {
        LONG w, h;
        double fps;
    } cases[] = {{0, 480, 25},    {640, 0, 25},  {-640, 480, 25}, {7681, 480, 25},
                 {640, 5121, 25}, {640, 480, 0}, {640, 480, 1000}};
    for (const Case& c : cases) {
        RecordOptions o;
        o.outWidth = c.w;
        o.outHeight = c.h;
        o.fps = c.fps;
        AM_MEDIA_TYPE mt = {};
        EXPECT_EQ(BuildVideoType(o, &mt), E_INVALIDARG) << c.w << "x" << c.h << " at " << c.fps;
        EXPECT_EQ(mt.pbFormat, nullptr);
    }
}

// ---------------------------------------------------------------- file sink

// A sink writing to a fresh temporary file, opened by Pause as a graph would.
class FileSink : public ::testing::Test {
protected:
    // First member: the apartment outlives every COM object of the fixture.
    ScopedComApartment m_com;
    // GetTempFileNameW with a number of 0 creates the empty file, so the sink finds it already
    // there. Both ways of writing are taken from the same pin: IStream, which a muxer uses to seek
    // and patch, and IMemInputPin, which takes samples. The sink is still stopped here and has no
    // file open; a test calls Open for that.
    void SetUp() override {
        wchar_t base[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        GetTempFileNameW(base, L"qvs", 0, file);
        m_path = file;
        ASSERT_EQ(FileSinkFilter::Create(m_path, &m_filter), S_OK);
        ASSERT_EQ(m_filter->FindPin(L"Input", &m_pin), S_OK);
        ASSERT_EQ(m_pin.As(&m_stream), S_OK);
        ASSERT_EQ(m_pin.As(&m_input), S_OK);
    }
    void TearDown() override {
        // The fixture lets go of its references before it deletes the file, since a sink that
        // still had the file open could keep DeleteFileW from removing it.
        m_stream.Reset();
        m_input.Reset();
        m_pin.Reset();
        m_filter.Reset();
        DeleteFileW(m_path.c_str());
    }
    // A fatal assertion in a helper leaves the helper, not the test that called it. If Pause
    // fails, the test goes on and its writes fail too, so the first failure in the output is the
    // one to read.
    void Open() { ASSERT_EQ(m_filter->Pause(), S_OK); }
    // Writes at the current seek position and checks that the stream reports the full length. The
    // length comes from the string, so text with embedded zeros is written whole.
    void Put(const std::string& text) {
        ULONG written = 0;
        ASSERT_EQ(m_stream->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
        EXPECT_EQ(written, text.size());
    }
    // Answers the new position, so a move of 0 from STREAM_SEEK_CUR is the way the tests ask where
    // the stream stands. It expects success; refused seeks are made on the stream directly.
    ULONGLONG SeekTo(LONGLONG move, DWORD origin) {
        LARGE_INTEGER m;
        m.QuadPart = move;
        ULARGE_INTEGER at = {};
        EXPECT_EQ(m_stream->Seek(m, origin, &at), S_OK) << "seek " << move << " from " << origin;
        return at.QuadPart;
    }
    // The file's bytes as another reader sees them.
    std::string Contents() {
        // Sharing for writing has to be granted for the open to succeed while a sink still holds
        // the file for writing. The buffer takes 65536 bytes, and a longer file would be cut to
        // that, so this suits the few bytes these tests write.
        HANDLE f = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return "<cannot open>";
        std::string data(1 << 16, '\0');
        DWORD got = 0;
        ReadFile(f, &data[0], static_cast<DWORD>(data.size()), &got, nullptr);
        CloseHandle(f);
        data.resize(got);
        return data;
    }
    // GetBuffer waits when all of the allocator's buffers are out, so a test must release a sample
    // before it asks for more than the allocator has. The text has to fit the buffer, as memcpy
    // checks nothing. The returned pointer owns the reference, and dropping it hands the buffer
    // back to the allocator.
    ComPtr<IMediaSample> Sample(IMemAllocator* allocator, const std::string& text) {
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        memcpy(data, text.data(), text.size());
        sample->SetActualDataLength(static_cast<long>(text.size()));
        return sample;
    }

    std::wstring m_path;
    ComPtr<FileSinkFilter> m_filter;
    ComPtr<IPin> m_pin;
    ComPtr<IStream> m_stream;
    ComPtr<IMemInputPin> m_input;
};

TEST_F(FileSink, WritesSeeksAndOverwritesLikeAFile) {
    Open();
    // Twelve bytes, then four over bytes 4 to 7, then four at 12 - 4 = 8. This is how a muxer
    // works: it writes a header with sizes still unknown and comes back to fill them in. The
    // overwritten parts must neither insert nor lengthen anything.
    Put("RIFF....AVI ");
    EXPECT_EQ(SeekTo(0, STREAM_SEEK_CUR), 12u);
    EXPECT_EQ(SeekTo(4, STREAM_SEEK_SET), 4u);
    Put("1234");
    EXPECT_EQ(SeekTo(0, STREAM_SEEK_CUR), 8u) << "a write moves the position by its length";
    EXPECT_EQ(SeekTo(-4, STREAM_SEEK_END), 8u);
    Put("LIST");
    EXPECT_EQ(m_filter->Close(), S_OK);
    EXPECT_EQ(Contents(), "RIFF1234LIST");
}

TEST_F(FileSink, WritingPastTheEndLeavesZeros) {
    Open();
    Put("ab");
    // The seek past the end succeeds and doesn't change the file; the write at 6 does. Bytes 2 to
    // 5 were never written and must read as zeros, which makes 6 + 2 = 8 bytes. The expected
    // string is given its length, because it would otherwise end at its first zero.
    EXPECT_EQ(SeekTo(6, STREAM_SEEK_SET), 6u);
    Put("cd");
    EXPECT_EQ(m_filter->FileSize(), 8u);
    m_filter->Close();
    EXPECT_EQ(Contents(), std::string("ab\0\0\0\0cd", 8));
}

TEST_F(FileSink, SeeksOutsideTheStreamAreRefusedAndKeepThePosition) {
    Open();
    // Ten bytes with the position at 3, from which the refused moves follow: -1 from the start, 3
    // - 4 and 10 - 11 all give -1, and the largest 64-bit number added to 10 overflows. The last
    // two rows name origins other than the three that exist, 0 to 2.
    Put("0123456789");
    SeekTo(3, STREAM_SEEK_SET);
    struct Case {
        LONGLONG move;
        DWORD origin;
    } cases[] = {{-1, STREAM_SEEK_SET},
                 {-4, STREAM_SEEK_CUR},
                 {-11, STREAM_SEEK_END},
                 {0x7FFFFFFFFFFFFFFFll, STREAM_SEEK_END},
                 {0, 3},
                 {0, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        LARGE_INTEGER m;
        m.QuadPart = c.move;
        ULARGE_INTEGER at;
        // An arbitrary mark that is no position in the stream. It must still be there afterwards,
        // which shows that a refused seek leaves the out-value untouched.
        at.QuadPart = 12345;
        EXPECT_EQ(m_stream->Seek(m, c.origin, &at), STG_E_INVALIDFUNCTION)
            << c.move << " from " << c.origin;
        EXPECT_EQ(at.QuadPart, 12345u) << "a refused seek reports no position";
    }
    // After six refusals the stream still stands at 3, so a failed seek can't make the next write
    // land in the wrong place.
    EXPECT_EQ(SeekTo(0, STREAM_SEEK_CUR), 3u);
    EXPECT_EQ(m_stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK)
        << "the position out-value is optional";
}

TEST_F(FileSink, SetSizeTruncatesAndExtendsWithoutMoving) {
    Open();
    Put("0123456789");
    // The two numbers are the low and the high 32 bits of the size, here 4 bytes. The position
    // stays at 10 and so lies beyond the new end, which is allowed for a stream.
    EXPECT_EQ(m_stream->SetSize(ULARGE_INTEGER{{4, 0}}), S_OK);
    EXPECT_EQ(SeekTo(0, STREAM_SEEK_CUR), 10u) << "SetSize leaves the seek position";
    STATSTG stat = {};
    ASSERT_EQ(m_stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(m_stream->SetSize(ULARGE_INTEGER{{6, 0}}), S_OK);
    // With STATFLAG_DEFAULT the stream also gives its name, in memory the caller must free with
    // CoTaskMemFree. With STATFLAG_NONAME above it has to leave the pointer null, so there is
    // nothing to free.
    ASSERT_EQ(m_stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 6u);
    ASSERT_NE(stat.pwcsName, nullptr);
    EXPECT_EQ(std::wstring(stat.pwcsName), m_path);
    CoTaskMemFree(stat.pwcsName);
    m_filter->Close();
    // Cutting to 4 bytes and growing to 6 must not bring back the old "45": the bytes gained are
    // zeros.
    EXPECT_EQ(Contents(), std::string("0123\0\0", 6));
}

TEST_F(FileSink, FlushesToDiskWithoutMovingOrClosing) {
    // S_FALSE is a success code that says nothing was flushed. A caller that flushes on a timer
    // can thus call it before the file is opened and after it is closed without treating the
    // answer as an error.
    EXPECT_EQ(m_filter->FlushToDisk(), S_FALSE) << "no file yet";
    Open();
    Put("abc");
    EXPECT_EQ(m_filter->FlushToDisk(), S_OK);
    EXPECT_EQ(SeekTo(0, STREAM_SEEK_CUR), 3u);
    Put("def");
    EXPECT_EQ(m_filter->Close(), S_OK);
    EXPECT_EQ(Contents(), "abcdef");
    EXPECT_EQ(m_filter->FlushToDisk(), S_FALSE) << "closed";
}

TEST_F(FileSink, ReadsBackWhatWasWritten) {
    Open();
    Put("hello, sink");
    SeekTo(7, STREAM_SEEK_SET);
    char buffer[16] = {};
    ULONG got = 0;
    // Sixteen bytes are asked for at position 7 of 11, so 4 come. The call still answers S_OK, and
    // the count is what tells how much of the buffer is valid. The read moves the position to 11,
    // just as a write would.
    EXPECT_EQ(m_stream->Read(buffer, sizeof(buffer), &got), S_OK);
    EXPECT_EQ(got, 4u) << "a read stops at the end of the file";
    EXPECT_EQ(std::string(buffer, got), "sink");
    EXPECT_EQ(SeekTo(0, STREAM_SEEK_CUR), 11u);
}

TEST_F(FileSink, BadCallsAndClosedFilesFailWithoutWriting) {
    // The mark of 99 shows that the count is set to 0 even when the write fails, so a caller that
    // looks at the count alone isn't misled.
    ULONG written = 99;
    EXPECT_EQ(m_stream->Write("x", 1, &written), E_UNEXPECTED) << "no file before the first pause";
    EXPECT_EQ(written, 0u);
    Open();
    EXPECT_EQ(m_stream->Write(nullptr, 4, &written), STG_E_INVALIDPOINTER);
    EXPECT_EQ(m_stream->Write(nullptr, 0, nullptr), S_OK) << "an empty write needs no data";
    EXPECT_EQ(m_stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    STATSTG stat = {};
    EXPECT_EQ(m_stream->Stat(&stat, 7), STG_E_INVALIDFLAG);
    // The high half 0x80000000 makes a size of 2^63 bytes, one more than the signed 64-bit sizes
    // of the Windows file functions can hold.
    EXPECT_EQ(m_stream->SetSize(ULARGE_INTEGER{{0, 0x80000000u}}), STG_E_INVALIDFUNCTION);
    ComPtr<IStream> clone;
    EXPECT_EQ(m_stream->Clone(&clone), E_NOTIMPL);
    // A byte range lock is refused with the error IStream has for a lock type that isn't
    // supported, and Clone with E_NOTIMPL. AVI Mux connects without either of them, as a later
    // test shows.
    EXPECT_EQ(m_stream->LockRegion(ULARGE_INTEGER{}, ULARGE_INTEGER{{1, 0}}, LOCK_WRITE),
              STG_E_INVALIDFUNCTION);
    EXPECT_EQ(m_filter->Close(), S_OK);
    EXPECT_EQ(m_stream->Write("x", 1, &written), E_UNEXPECTED) << "closed";
    EXPECT_EQ(m_stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), E_UNEXPECTED);
    // The failed calls left no trace: the single "x" written before the pause and after the close
    // must not be in the file.
    EXPECT_EQ(Contents(), "");
}

TEST_F(FileSink, PinAcceptsByteStreamsAndPlainRgbVideoOnly) {
    AM_MEDIA_TYPE stream = {};
    stream.majortype = MEDIATYPE_Stream;
    stream.subtype = MEDIASUBTYPE_Avi;
    EXPECT_EQ(m_pin->QueryAccept(&stream), S_OK);
    EXPECT_EQ(m_pin->QueryAccept(nullptr), E_POINTER);
    // Video it writes as AVI itself: whole, consistent RGB types only.
    struct Case {
        // Each row starts from a valid 64x48 type and changes one thing, so the expected answer
        // belongs to that change. The lambdas capture nothing and can therefore be held as plain
        // function pointers.
        const char* name;
        void (*change)(AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& vih);
        HRESULT expected;
    } cases[] = {
        {"rgb24 bottom-up", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER&) {}, S_OK},
        {"rgb32 top-down",
         [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER& v) {
             mt.subtype = MEDIASUBTYPE_RGB32;
             v.bmiHeader.biBitCount = 32;
             v.bmiHeader.biHeight = -v.bmiHeader.biHeight;
             // For uncompressed RGB a size of 0 is legal and means that it follows from the width,
             // the height and the bit count.
             v.bmiHeader.biSizeImage = 0;  // may be left to the sink
         },
         S_OK},
        {"no format block", [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER&) { mt.pbFormat = nullptr; },
         S_FALSE},
        {"short format block", [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER&) { mt.cbFormat = 40; },
         S_FALSE},
        {"other format type",
         [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER&) { mt.formattype = FORMAT_VideoInfo2; }, S_FALSE},
        {"compressed subtype",
         [](AM_MEDIA_TYPE& mt, VIDEOINFOHEADER&) { mt.subtype = MEDIASUBTYPE_YUY2; }, S_FALSE},
        {"bit count against subtype",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biBitCount = 32; }, S_FALSE},
        {"bitfields",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biCompression = BI_BITFIELDS; },
         S_FALSE},
        {"zero width", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biWidth = 0; },
         S_FALSE},
        {"zero height", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biHeight = 0; },
         S_FALSE},
        {"image size of another frame",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.bmiHeader.biSizeImage += 4; }, S_FALSE},
        {"huge frame",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) {
             // 60000 pixels of 3 bytes are 180000 bytes a row, and 60000 rows make 10800000000
             // bytes, more than 32 bits hold. The size is set to 0 so the row isn't refused merely
             // for a size that doesn't match.
             v.bmiHeader.biWidth = 60000;
             v.bmiHeader.biHeight = 60000;
             v.bmiHeader.biSizeImage = 0;
         },
         S_FALSE},
        {"no frame time", [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.AvgTimePerFrame = 0; },
         S_FALSE},
        {"negative frame time",
         [](AM_MEDIA_TYPE&, VIDEOINFOHEADER& v) { v.AvgTimePerFrame = -400000; }, S_FALSE},
    };
    for (const Case& c : cases) {
        RecordOptions options;
        options.outWidth = 64;
        options.outHeight = 48;
        ScopedMediaTypeValue type;
        ASSERT_EQ(BuildVideoType(options, type.get()), S_OK);
        // The format block is copied to the stack and the copied type is pointed at it, so a
        // change touches neither the original nor its ownership. The copy must not be freed as a
        // media type: its block is a local variable, and type still holds the one that was
        // allocated.
        VIDEOINFOHEADER vih = *reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
        AM_MEDIA_TYPE mt = *type;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
        c.change(mt, vih);
        EXPECT_EQ(m_pin->QueryAccept(&mt), c.expected) << c.name;
    }
    PIN_INFO info = {};
    ASSERT_EQ(m_pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"Input");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(m_filter.Get()));
    // QueryPinInfo hands out the filter with a reference of its own, which the caller must
    // release. Leaving this out would keep the sink alive after TearDown and with it perhaps its
    // file.
    info.pFilter->Release();
    ComPtr<IPin> none;
    EXPECT_EQ(m_filter->FindPin(L"Output", &none), VFW_E_NOT_FOUND);
    ComPtr<IPin> connected;
    EXPECT_EQ(m_pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_pin->Disconnect(), S_FALSE);
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(m_filter->EnumPins(&pins), S_OK);
    // Two pins are asked for and one exists, so Next answers S_FALSE with a count of 1. The pin it
    // gives must be the same object FindPin found, and it comes with a reference that is released
    // below.
    IPin* listed[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(pins->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], m_pin.Get());
    listed[0]->Release();
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(m_filter.As(&flags), S_OK);
    // The flag tells the filter graph that this filter is a renderer. The graph waits for a
    // completion notice from its renderers before it reports the end of the stream, which
    // Recording::Ended relies on in the later tests.
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));
}

TEST_F(FileSink, SamplesLandAtTheOffsetsTheirTimesGive) {
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         reinterpret_cast<void**>(allocator.GetAddressOf())),
        S_OK);
    // Two buffers of 64 bytes, aligned to 1, with no prefix. A sample that isn't released keeps
    // its buffer, which is why the test resets each one before it goes on.
    ALLOCATOR_PROPERTIES want = {2, 64, 1, 0}, got = {};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> early = Sample(allocator.Get(), "tail");
    // The allocator is committed and the sample is complete; what is missing is the Pause, so the
    // refusal comes from the state of the sink.
    EXPECT_EQ(m_input->Receive(early.Get()), VFW_E_WRONG_STATE)
        << "nothing is written while stopped";
    early.Reset();

    Open();
    ComPtr<IMediaSample> placed = Sample(allocator.Get(), "tail");
    // On a byte stream the sample times are byte positions, not times: "tail" goes to bytes 8 to
    // 12 and "head" to 0 to 4, in an order a muxer may well choose. The third sample has no times
    // and follows the last write at 4, where it fills the gap and gives "headnexttail".
    REFERENCE_TIME start = 8, stop = 12;
    placed->SetTime(&start, &stop);
    EXPECT_EQ(m_input->Receive(placed.Get()), S_OK);
    placed.Reset();
    ComPtr<IMediaSample> head = Sample(allocator.Get(), "head");
    start = 0;
    stop = 4;
    head->SetTime(&start, &stop);
    EXPECT_EQ(m_input->Receive(head.Get()), S_OK);
    head.Reset();
    ComPtr<IMediaSample> next = Sample(allocator.Get(), "next");
    EXPECT_EQ(m_input->Receive(next.Get()), S_OK) << "an untimed sample follows the last write";
    next.Reset();
    EXPECT_EQ(m_input->ReceiveCanBlock(), S_OK);
    // The three samples have been released by now. Decommit then frees the buffers before the sink
    // closes its file.
    allocator->Decommit();
    m_filter->Close();
    EXPECT_EQ(Contents(), "headnexttail");
}

TEST_F(FileSink, AviMuxConnectsToItsInput) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.GetAddressOf())),
              S_OK);
    ComPtr<IBaseFilter> mux;
    ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(mux.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(mux.Get(), L"AVI Mux"), S_OK);
    ASSERT_EQ(graph->AddFilter(m_filter.Get(), QV_FILE_SINK_NAME), S_OK);
    // QueryFilterInfo adds a reference to the graph it reports, and the test has to drop it. A
    // graph holds its filters, so a reference kept by mistake would leave both alive.
    FILTER_INFO info = {};
    ASSERT_EQ(m_filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), QV_FILE_SINK_NAME);
    EXPECT_NE(info.pGraph, nullptr);
    if (info.pGraph) info.pGraph->Release();

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(mux->EnumPins(&pins), S_OK);
    ComPtr<IPin> pin, muxOut;
    // ReleaseAndGetAddressOf drops the pin of the round before, since Next writes a new pointer
    // over the old one. The output pin found is kept in muxOut with a reference of its own.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) muxOut = pin;
    }
    ASSERT_TRUE(muxOut);
    // ConnectDirect doesn't try other filters in between, so success means that the mux and the
    // sink agreed on a type between themselves. No type is proposed, and the stream type checked
    // below is what they settled on.
    const HRESULT hr = graph->ConnectDirect(muxOut.Get(), m_pin.Get(), nullptr);
    ASSERT_EQ(hr, S_OK) << Hex(hr);
    ComPtr<IPin> connected;
    ASSERT_EQ(m_pin->ConnectedTo(&connected), S_OK);
    EXPECT_EQ(connected.Get(), muxOut.Get());
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(m_pin->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    // The returned type owns a format block and possibly an object, and both are released by hand
    // here.
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    // A connection is held by both pins, and Disconnect on the graph ends just one side, so it is
    // called for each. The sink is then taken out of the graph, because the fixture goes on
    // holding it after the graph is gone.
    EXPECT_EQ(graph->Disconnect(m_pin.Get()), S_OK);
    EXPECT_EQ(graph->Disconnect(muxOut.Get()), S_OK);
    EXPECT_EQ(graph->RemoveFilter(m_filter.Get()), S_OK);
}

// ---------------------------------------------------------------- AVI reader

// Builds a minimal uncompressed AVI: one video stream, frames of frameBytes each.
std::string MakeAvi(LONG width, LONG height, int frames, DWORD frameBytes, bool index) {
    // Appends the four bytes as they lie in memory. Windows is little-endian, which is also the
    // order RIFF wants.
    auto dword = [](std::string& s, DWORD v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    auto chunk = [&](const char* id, const std::string& body) {
        std::string c(id, 4);
        dword(c, static_cast<DWORD>(body.size()));
        c += body;
        // RIFF chunks start at even offsets. A body of odd length gets one more byte, which the
        // size written before it doesn't count.
        if (body.size() & 1) c += '\0';
        return c;
    };
    // A list is a chunk whose body starts with a four-letter type, so its size counts those 4
    // bytes too.
    auto list = [&](const char* type, const std::string& body) {
        return chunk("LIST", std::string(type, 4) + body);
    };
    std::string avih;
    // Ten numbers and 16 zero bytes make the 56 bytes of the main header. It starts with the
    // microseconds per frame, 40000 at 25 fps. The height is given here without its sign; the sign
    // that marks rows stored from the top stays in the bitmap header below.
    for (DWORD v : std::initializer_list<DWORD>{40000u, 0u, 0u, 0x10u, static_cast<DWORD>(frames),
                                                0u, 1u, 0u, static_cast<DWORD>(width),
                                                static_cast<DWORD>(height < 0 ? -height : height)})
        dword(avih, v);
    avih.append(16, '\0');
    // The type, four zero bytes, ten numbers and 8 zero bytes make the 56 bytes of the stream
    // header. Scale 1 and rate 25 in the middle of it are what the reader test expects back.
    std::string strh = "vids";
    dword(strh, 0);
    for (DWORD v : std::initializer_list<DWORD>{0u, 0u, 0u, 1u, 25u, 0u, static_cast<DWORD>(frames),
                                                frameBytes, 0xFFFFFFFFu, 0u})
        dword(strh, v);
    strh.append(8, '\0');
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = 40;
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = 24;
    bmi.biSizeImage = frameBytes;
    const std::string strf(reinterpret_cast<const char*>(&bmi), sizeof(bmi));
    const std::string hdrl =
        list("hdrl", chunk("avih", avih) + list("strl", chunk("strh", strh) + chunk("strf", strf)));
    std::string movi, idx;
    for (int i = 0; i < frames; ++i) {
        // Puts in four bytes and overwrites them with the chunk's name, which leaves the entry
        // with its four fields in order: name, flags, offset, size. The offset counts from the
        // word "movi", so the first frame is at 4 and, with frames of 24 bytes, the second at 4 +
        // 8 + 24 = 36. It has to be taken before the frame is appended to movi.
        dword(idx, 0);
        idx.replace(idx.size() - 4, 4, "00db");
        dword(idx, 0x10);
        dword(idx, static_cast<DWORD>(4 + movi.size()));
        dword(idx, frameBytes);
        // Each frame is filled with its own letter, A for the first, so a test can see from the
        // bytes which frame it was given.
        movi += chunk("00db", std::string(frameBytes, static_cast<char>('A' + i)));
    }
    // The index is a chunk beside the movi list, not inside it. Without it the file ends with its
    // last frame, which is what the test of cut files needs.
    std::string body = "AVI " + hdrl + list("movi", movi) + (index ? chunk("idx1", idx) : "");
    return chunk("RIFF", body);
}

class AviReader : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        GetTempFileNameW(base, L"qva", 0, file);
        m_path = file;
    }
    void TearDown() override { DeleteFileW(m_path.c_str()); }
    // Replaces the whole file, so a test can store one file after another. The handle is closed
    // before the reader opens the path.
    void Store(const std::string& data) {
        HANDLE f =
            CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
        CloseHandle(f);
    }
    std::wstring m_path;
};

TEST_F(AviReader, FindsHeadersFramesAndIndex) {
    // Four pixels of 3 bytes are 12 bytes a row, and two rows give the 24 bytes per frame. The
    // height of -2 must come back with its sign.
    Store(MakeAvi(4, -2, 3, 24, true));
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(m_path, &info, &error), S_OK) << Narrow(error);
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.height, -2);
    EXPECT_EQ(info.bitCount, 24);
    EXPECT_EQ(info.totalFrames, 3u);
    EXPECT_EQ(info.rate, 25u);
    EXPECT_EQ(info.scale, 1u);
    ASSERT_EQ(info.frameOffsets.size(), 3u);
    EXPECT_EQ(info.indexEntries, 3u);
    std::vector<BYTE> frame;
    // Frames are numbered from 0, so number 2 holds the letter C. Number 3 is one past the end and
    // must be refused instead of being read from whatever follows the last frame.
    ASSERT_EQ(ReadAviFrame(m_path, info, 2, &frame), S_OK);
    EXPECT_EQ(std::string(frame.begin(), frame.end()), std::string(24, 'C'));
    EXPECT_EQ(ReadAviFrame(m_path, info, 3, &frame), E_INVALIDARG);
}

TEST_F(AviReader, CutFilesKeepTheirWholeFramesAndJunkIsRefused) {
    const std::string full = MakeAvi(4, 2, 3, 24, false);
    // Without an index the file ends with the third frame's chunk of 8 + 24 = 32 bytes. Cutting 10
    // leaves its header and 14 bytes of data. The sizes written in the headers still promise the
    // whole frame, so the reader has to compare them with the real length of the file.
    Store(full.substr(0, full.size() - 10));
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(m_path, &info, &error), S_OK) << Narrow(error);
    EXPECT_EQ(info.frameOffsets.size(), 2u) << "the cut third frame is not counted";
    EXPECT_EQ(info.indexEntries, 0u);
    // Starts like an AVI file but for one letter, and is long enough for a RIFF header. It must be
    // refused for what it says and not for its length.
    Store("RIFX this is not an AVI file at all");
    EXPECT_EQ(ReadAviInfo(m_path, &info, &error), E_FAIL);
    EXPECT_NE(error.find(L"not an AVI file"), std::wstring::npos) << Narrow(error);
}

}  // namespace

// ---------------------------------------------------------------- recording graph

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "push_source.h"
#include "recording.h"
#include "unix_probe.h"

namespace {

// The recorder's own graph around a stand-in source: the file sink writing the
// AVI file, without the capture filter.
class RecordingGraph : public ::testing::TestWithParam<PixelFormat> {
protected:
    // First member: the apartment outlives every COM object of the fixture.
    ScopedComApartment m_com;
    void SetUp() override {
        wchar_t base[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        GetTempFileNameW(base, L"qvg", 0, file);
        m_path = file;
        // A small frame keeps the files short: 64 * 48 pixels are 9216 bytes in RGB24 and 12288 in
        // RGB32. The type is built by the same function the recorder uses and is shared by the
        // source, the sink and the checks.
        m_options.outWidth = 64;
        m_options.outHeight = 48;
        m_options.fps = 25;
        m_options.format = GetParam();
        ASSERT_EQ(BuildVideoType(m_options, &m_type), S_OK);
    }
    void TearDown() override {
        FreeMediaTypeContents(m_type);
        DeleteFileW(m_path.c_str());
    }
    // Records from a source of `frames` frames until it ends or `stopAfter`
    // frames have been delivered; answers the file's contents.
    void Record(int frames, int stopAfter, AviInfo* info, LONG* counted,
                const AviLimits& limits = AviLimits()) {
        // Create hands out one reference; mingw-w64's ComPtr::Attach would add
        // another, so the reference is put in place.
        ComPtr<PushSource> source;
        ASSERT_EQ(PushSource::Create(m_type, frames, source.GetAddressOf()), S_OK);
        {
            // The recording lives in a block of its own, so it is gone and its file closed before
            // the file is read below. The source is declared outside and outlives it.
            Recording recording;
            std::wstring error;
            HRESULT hr = recording.Build(source.Get(), source->Pin(), m_type, m_path, &error,
                                         FileOps(), limits);
            ASSERT_EQ(hr, S_OK) << Hex(hr) << " " << Narrow(error);
            hr = recording.Run(&error);
            ASSERT_EQ(hr, S_OK) << Hex(hr) << " " << Narrow(error);
            // Twenty seconds are far more than these recordings need. The limit turns a graph that
            // hangs into a failed check instead of a test run that never ends.
            const ULONGLONG deadline = GetTickCount64() + 20000;
            HRESULT reason = S_OK;
            std::wstring what;
            bool ended = false;
            while (!ended && GetTickCount64() < deadline && source->Delivered() < stopAfter &&
                   !recording.EndReached()) {
                // The loop looks at the recording every 10 ms. Frames keep coming in that time, so
                // a test that stops after a number of frames must allow for a few more in the
                // file.
                Sleep(10);
                ended = recording.Ended(&reason, &what);
            }
            // Tells a timeout from the three proper ways to leave the loop. After a timeout the
            // recording is still stopped and closed, so the next test starts clean.
            EXPECT_TRUE(ended || source->Delivered() >= stopAfter || recording.EndReached())
                << "the stream neither ended nor advanced";
            EXPECT_EQ(reason, S_OK) << Narrow(what);
            // Stop comes before Close: it ends the stream, and Close then answers how the file
            // itself turned out. A write error found late would show in the second result.
            EXPECT_EQ(recording.Stop(), S_OK);
            EXPECT_EQ(recording.Close(), S_OK);
            EXPECT_EQ(source->DeliveryResult(), S_OK) << Hex(source->DeliveryResult());
            *counted = recording.Frames();
            // Read while the recording still exists, since the tests look at these values after it
            // has been destroyed.
            m_endReached = recording.EndReached();
            m_cut = recording.CutFrames();
        }
        std::wstring error;
        ASSERT_EQ(ReadAviInfo(m_path, info, &error), S_OK) << Narrow(error);
    }
    std::wstring m_path;
    RecordOptions m_options;
    AM_MEDIA_TYPE m_type = {};
    bool m_endReached = false;  // of the last Record
    ULONGLONG m_cut = 0;
};

TEST_P(RecordingGraph, EveryFrameReachesTheFileInOrder) {
    AviInfo info;
    LONG counted = 0;
    // The source has 30 frames and the limit of 1000 is never met, so the recording ends by the
    // end of the stream and not by being stopped.
    Record(30, 1000, &info, &counted);
    const bool rgb32 = GetParam() == PixelFormat::Rgb32;
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, rgb32 ? -48 : 48);
    EXPECT_EQ(info.bitCount, rgb32 ? 32 : 24);
    EXPECT_EQ(info.compression, static_cast<DWORD>(BI_RGB));
    ASSERT_NE(info.scale, 0u);
    // The rate is compared as a quotient, so this check leaves open which fraction the writer
    // chose; the table of stream rates further down pins that.
    EXPECT_DOUBLE_EQ(static_cast<double>(info.rate) / info.scale, 25.0)
        << info.rate << "/" << info.scale;
    ASSERT_EQ(info.frameOffsets.size(), 30u);
    EXPECT_EQ(info.indexEntries, 30u);
    EXPECT_EQ(info.totalFrames, 30u);
    EXPECT_EQ(counted, 30) << "the live frame count";
    for (size_t i = 0; i < info.frameOffsets.size(); ++i) {
        std::vector<BYTE> frame;
        ASSERT_EQ(ReadAviFrame(m_path, info, i, &frame), S_OK);
        ASSERT_EQ(frame.size(), m_type.lSampleSize) << "frame " << i;
        // FrameByte gives the byte that fills a frame of a given number. Looking at the first and
        // the last byte finds both a frame in the wrong place and one that was put together from
        // two.
        const BYTE want = PushSource::FrameByte(static_cast<int>(i));
        EXPECT_TRUE(frame.front() == want && frame.back() == want)
            << "frame " << i << " holds " << int(frame.front()) << ".." << int(frame.back())
            << ", expected " << int(want);
    }
}

TEST_P(RecordingGraph, StoppingMidStreamLeavesACompleteFile) {
    AviInfo info;
    LONG counted = 0;
    // The source could go on for 100000 frames, so the stop after 20 falls in the middle of the
    // stream. More than 20 may be in the file, but the index, the header and the live count must
    // agree on how many.
    Record(100000, 20, &info, &counted);
    EXPECT_GE(info.frameOffsets.size(), 20u);
    EXPECT_EQ(info.indexEntries, info.frameOffsets.size()) << "every written frame is in the index";
    EXPECT_EQ(info.totalFrames, info.frameOffsets.size());
    EXPECT_EQ(static_cast<size_t>(counted), info.frameOffsets.size());
}

// With an end time the sink writes the slots before it and then says so, which
// is where a host stops; the frames that come meanwhile are left out.
TEST_P(RecordingGraph, StopsWritingAtItsEndTime) {
    AviInfo info;
    LONG counted = 0;
    AviLimits limits;
    // 20 * 400000 units are 0.8 s, so slots 0 to 19 start before the end and slot 20 starts at it.
    // The limit on delivered frames is set as high as the source's count, which leaves the end
    // time as the reason the loop stops.
    limits.endTime = 20 * FrameTimeOf(m_options.fps);
    Record(100000, 100000, &info, &counted, limits);
    EXPECT_TRUE(m_endReached);
    // The sink notices the end by a frame that comes too late, so at least one has been left out
    // by the time it says so. How many more follow depends on how soon the host stops.
    EXPECT_GE(m_cut, 1u);
    ASSERT_EQ(info.frameOffsets.size(), 20u);
    EXPECT_EQ(info.indexEntries, 20u);
    EXPECT_EQ(counted, 20);
    std::vector<BYTE> last;
    ASSERT_EQ(ReadAviFrame(m_path, info, 19, &last), S_OK);
    EXPECT_EQ(last.front(), PushSource::FrameByte(19)) << "the frames before the end, in order";
}

// Past the segment size the file goes on in AVIX segments, each indexed, as
// recordings beyond 1 GB do; small segments show it without writing gigabytes.
TEST_P(RecordingGraph, LongRecordingsGoOnInIndexedSegments) {
    AviLimits limits;
    // Room for about six chunks after the first one begins, each with 8 bytes of header before its
    // frame: 9224 bytes in RGB24. Forty frames then need several segments. The size is derived
    // from the frame, so both formats split in about the same way.
    limits.segmentBytes = AviWriter::kFirstChunk + 6 * (8 + m_type.lSampleSize);
    const int frames = 40;
    AviInfo info;
    LONG counted = 0;
    Record(frames, 1000, &info, &counted, limits);
    EXPECT_GT(info.segments, 2u) << "a file of " << info.fileSize << " bytes in segments of "
                                 << limits.segmentBytes;
    ASSERT_EQ(info.frameOffsets.size(), static_cast<size_t>(frames));
    EXPECT_EQ(info.segmentIndexEntries, static_cast<DWORD>(frames))
        << "every frame in a segment index";
    EXPECT_GT(info.indexEntries, 0u)
        << "the first segment keeps the original index for older players";
    // The original index covers the first segment alone, so it must have some entries but fewer
    // than 40. The segment indexes checked above hold all 40 between them.
    EXPECT_LT(info.indexEntries, static_cast<DWORD>(frames));
    EXPECT_EQ(info.grandFrames, static_cast<DWORD>(frames));
    EXPECT_EQ(info.length, static_cast<DWORD>(frames));
    for (size_t i = 0; i < info.frameOffsets.size(); ++i) {
        std::vector<BYTE> frame;
        ASSERT_EQ(ReadAviFrame(m_path, info, i, &frame), S_OK);
        const BYTE want = PushSource::FrameByte(static_cast<int>(i));
        ASSERT_TRUE(frame.size() == m_type.lSampleSize && frame.front() == want &&
                    frame.back() == want)
            << "frame " << i;
    }
    std::map<std::string, std::string> probe;
    // The checks with our own reader have run by now. Where ffprobe can't be reached the test is
    // marked as skipped rather than passed, so it shows that the second opinion is missing.
    if (!ProbeOnUnixSide(m_path, &probe)) GTEST_SKIP() << "no Linux side to run ffprobe on";
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(probe["width"], "64") << probe["output"];
    EXPECT_EQ(probe["errors"], "") << "ffmpeg decoding the whole file";
}

INSTANTIATE_TEST_SUITE_P(Formats, RecordingGraph,
                         ::testing::Values(PixelFormat::Rgb24, PixelFormat::Rgb32),
                         [](const ::testing::TestParamInfo<PixelFormat>& info) {
                             return std::string(info.param == PixelFormat::Rgb32 ? "Rgb32"
                                                                                 : "Rgb24");
                         });

}  // namespace

// ---------------------------------------------------------------- full disk

namespace {

// A disk that holds `capacity` bytes of the file: a write that would grow it
// further writes what fits and fails with ERROR_DISK_FULL, as file systems do.
// Overwriting what is there always works.
struct SmallDisk {
    // Counts bytes of the file from its start. The test sets it before it asks for Ops, and the
    // writer compares it with the position of each write.
    ULONGLONG capacity = 0;
    LONG failedWrites = 0;

    // The operations carry a pointer to this object, so the disk must outlive the recording that
    // uses them. Just the write is replaced. The lambda captures nothing, as it has to become a
    // plain function pointer, and gets the disk back through the context.
    FileOps Ops() {
        FileOps ops;
        ops.context = this;
        ops.write = [](void* context, HANDLE file, const void* data, DWORD size,
                       DWORD* written) -> BOOL {
            auto* disk = static_cast<SmallDisk*>(context);
            // Moving by 0 from the current position reads the position without changing it. The
            // room is what lies between there and the capacity: with a capacity of 1000, a write
            // of 200 at 900 puts down 100 bytes and fails. A position already past the capacity
            // gives 0 and not a wrapped, huge number.
            LARGE_INTEGER zero = {}, at = {};
            SetFilePointerEx(file, zero, &at, FILE_CURRENT);
            const ULONGLONG position = static_cast<ULONGLONG>(at.QuadPart);
            const ULONGLONG room = disk->capacity > position ? disk->capacity - position : 0;
            if (size <= room) return WriteFile(file, data, size, written, nullptr);
            WriteFile(file, data, static_cast<DWORD>(room), written, nullptr);
            // Interlocked because the write may run on another thread than the test that reads the
            // count later. The error code is set last, since the WriteFile before it may change
            // it.
            InterlockedIncrement(&disk->failedWrites);
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        };
        return ops;
    }
};

struct FullDiskCase {
    const char* name;
    int wholeFrames;   // frames that fit before the disk is full
    ULONG spareBytes;  // and what fits of the next write
    int sourceFrames;  // frames the source has
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {
protected:
    // First member: the apartment outlives every COM object of the fixture.
    ScopedComApartment m_com;
    void SetUp() override {
        // Each case gets a file of its own. The options left alone give RGB24 at 25 fps, so a
        // frame is 9216 bytes and its chunk 9224.
        m_path = FreshPath();
        RecordOptions options;
        options.outWidth = 64;
        options.outHeight = 48;
        ASSERT_EQ(BuildVideoType(options, m_type.get()), S_OK);
    }
    void TearDown() override { DeleteFileW(m_path.c_str()); }
    static std::wstring FreshPath() {
        wchar_t base[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        GetTempFileNameW(base, L"qvd", 0, file);
        return file;
    }
    std::wstring m_path;
    ScopedMediaTypeValue m_type;
};

// The first failed write stops the recording at once and is reported with what
// the file holds; the file ends at its last whole frame and plays up to there.
TEST_P(FullDisk, StopsAtTheFirstFailedWriteAndKeepsEveryWholeFrame) {
    const FullDiskCase& c = GetParam();
    const ULONG chunk = 8 + m_type->lSampleSize;
    SmallDisk disk;
    // The capacity is counted from where the first frame's chunk starts. InAFrame allows 5 * 9224
    // bytes and 1008 more: the header of the sixth chunk and 1000 bytes of its frame. This places
    // the failure at an exact byte of an exact write.
    disk.capacity =
        AviWriter::kFirstChunk + static_cast<ULONGLONG>(c.wholeFrames) * chunk + c.spareBytes;
    // False for AtTheIndex, where the 12 frames of the source all fit and the index after them
    // doesn't. The stream itself then ends well, and the error has to come from Close.
    const bool failsInStream = c.wholeFrames < c.sourceFrames;

    ComPtr<PushSource> source;  // Create's one reference, put in place
    ASSERT_EQ(PushSource::Create(*m_type, c.sourceFrames, source.GetAddressOf()), S_OK);
    WriteFailure failure;
    {
        Recording recording;
        std::wstring error;
        HRESULT hr =
            recording.Build(source.Get(), source->Pin(), *m_type, m_path, &error, disk.Ops());
        ASSERT_EQ(hr, S_OK) << Hex(hr) << " " << Narrow(error);
        ASSERT_EQ(hr = recording.Run(&error), S_OK) << Hex(hr) << " " << Narrow(error);
        HRESULT reason = S_OK;
        std::wstring what;
        bool ended = false;
        // Polls until the recording says it has ended, by a failure or by the end of the stream,
        // or until 20 seconds are over.
        for (const ULONGLONG deadline = GetTickCount64() + 20000;
             !ended && GetTickCount64() < deadline;) {
            Sleep(10);
            ended = recording.Ended(&reason, &what);
        }
        ASSERT_TRUE(ended) << "the graph neither failed nor ended";
        EXPECT_EQ(reason, failsInStream ? STG_E_MEDIUMFULL : S_OK)
            << Hex(reason) << " " << Narrow(what);
        EXPECT_EQ(recording.Stop(), S_OK);
        // Close answers the write error in all the cases, also after the graph has already
        // reported it, so a host that looks at this result alone still learns of the full disk.
        EXPECT_EQ(recording.Close(), STG_E_MEDIUMFULL);
        // Copied out while the recording exists; the checks on frames and bytes come after its
        // end.
        failure = recording.Failure();
    }
    EXPECT_EQ(failure.error, STG_E_MEDIUMFULL) << Hex(failure.error);
    EXPECT_EQ(failure.frames, static_cast<ULONGLONG>(c.wholeFrames));
    EXPECT_LE(failure.bytes, disk.capacity);
    EXPECT_EQ(disk.failedWrites, 1) << "a failed write is not tried again";
    if (failsInStream) {
        EXPECT_EQ(source->DeliveryResult(), STG_E_MEDIUMFULL) << "the source is told, so it stops";
        // The failing frame was taken before its write, and the next one is told:
        // at most the frames queued behind the failing one were taken after it.
        EXPECT_GT(source->Delivered(), c.wholeFrames);
        EXPECT_LE(source->Delivered(),
                  c.wholeFrames + static_cast<int>(FileSinkFilter::kFrameBuffers));
    }

    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(m_path, &info, &error), S_OK) << Narrow(error);
    // The part of a frame that did reach the disk must have been cut off again: the file's length
    // equals the bytes the failure reported, and those are no more than the disk holds.
    EXPECT_EQ(info.fileSize, failure.bytes) << "no part of a frame is left at the end";
    ASSERT_EQ(info.frameOffsets.size(), static_cast<size_t>(c.wholeFrames));
    EXPECT_EQ(info.grandFrames, static_cast<DWORD>(c.wholeFrames))
        << "the header counts what the file holds";
    EXPECT_EQ(info.length, static_cast<DWORD>(c.wholeFrames));
    // All the frames that fit are read back and must be in order, so undoing the failed write
    // hasn't damaged what came before it.
    for (size_t i = 0; i < info.frameOffsets.size(); ++i) {
        std::vector<BYTE> frame;
        ASSERT_EQ(ReadAviFrame(m_path, info, i, &frame), S_OK);
        const BYTE want = PushSource::FrameByte(static_cast<int>(i));
        ASSERT_TRUE(frame.front() == want && frame.back() == want) << "frame " << i;
    }
    // A file without a frame has passed our own reader above, but gives ffprobe no frames to
    // count.
    if (c.wholeFrames == 0) return;
    std::map<std::string, std::string> probe;
    if (!ProbeOnUnixSide(m_path, &probe)) GTEST_SKIP() << "no Linux side to run ffprobe on";
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(c.wholeFrames));
    EXPECT_EQ(probe["errors"], "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullDisk,
    ::testing::Values(FullDiskCase{"InAFrame", 5, 8 + 1000, 30},
                      FullDiskCase{"InAChunkHeader", 7, 4, 30},
                      FullDiskCase{"BeforeTheFirstFrame", 0, 100, 30},
                      // Every frame fits but the index does not: found when the stream ends.
                      FullDiskCase{"AtTheIndex", 12, 10, 12}),
    [](const ::testing::TestParamInfo<FullDiskCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------- cut files

// The file's bytes in memory, for looking at it between two frames.
class MemoryOutput final : public AviOutput {
public:
    // The writer goes back to fill in sizes and counts, so a write can land anywhere. One that
    // reaches past the end first grows the string, with zeros in any gap: 20 bytes at offset 100
    // of a 50-byte file make 120 bytes.
    HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size) override {
        if (m_bytes.size() < offset + size) m_bytes.resize(offset + size);
        memcpy(&m_bytes[offset], data, size);
        return S_OK;
    }
    HRESULT Truncate(ULONGLONG size) override {
        m_bytes.resize(size);
        return S_OK;
    }
    // A reference to the live bytes, which changes with the next write. A test that wants to keep
    // a moment must copy it, as the cut files do.
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// A bottom-up RGB24 format whose rows need no padding (width a multiple of 4).
AviVideoFormat SmallRgb24(LONG width, LONG height, REFERENCE_TIME frameTime) {
    AviVideoFormat format = {};
    format.bitmap.biSize = sizeof(BITMAPINFOHEADER);
    format.bitmap.biWidth = width;
    format.bitmap.biHeight = height;
    format.bitmap.biPlanes = 1;
    format.bitmap.biBitCount = 24;
    // Correct only when a row needs no padding: 64 * 3 = 192 is a multiple of 4, while 683 * 3 =
    // 2049 is not. The height must be positive here, as a negative one would give a size that
    // makes no sense.
    format.bitmap.biSizeImage = static_cast<DWORD>(width * height * 3);
    format.frameTime = frameTime;
    return format;
}

// A recording killed at any moment (the process ended, the power lost) keeps
// every frame up to the header's last refresh, in every segment.
TEST(CutRecording, PlaysUpToItsLastRefresh) {
    const AviVideoFormat format = SmallRgb24(64, 32, 400000);
    // 64 * 32 * 3 = 6144 bytes of frame and 8 of header make a chunk of 6152 bytes.
    const ULONG chunk = 8 + format.bitmap.biSizeImage;
    AviLimits limits;
    // The header is to be refreshed after every 4 frame times, 1600000 units or 0.16 s. That is
    // the most that a cut may cost, and refreshFrames below is the same number for the checks.
    limits.refreshTime = 4 * format.frameTime;
    // Two or three frames in the first segment, about four in each later one.
    limits.segmentBytes = AviWriter::kFirstChunk + 3 * chunk;
    const int refreshFrames = 4;

    MemoryOutput output;
    AviWriter writer;
    ASSERT_EQ(writer.Begin(&output, format, limits), S_OK);
    std::vector<BYTE> frame(format.bitmap.biSizeImage);
    wchar_t base[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    GetTempFileNameW(base, L"qvc", 0, file);
    const std::wstring path = file;
    // Writes a whole snapshot over the last one and says whether all of it arrived. The handle
    // closes when the lambda returns, so the reader can open the file right after.
    auto store = [&](const std::string& bytes) {
        UniqueFile f(
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD done = 0;
        return f &&
               WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
               done == bytes.size();
    };
    std::string killedInAvix;
    int killedInAvixFrames = 0;
    // With two to four frames in a segment, 45 frames pass through many segment changes, and the
    // cut is tried after each frame, so also just before and just after a new segment begins.
    for (int written = 1; written <= 45; ++written) {
        memset(frame.data(), PushSource::FrameByte(written - 1), frame.size());
        ASSERT_EQ(writer.AddFrame(frame.data(), static_cast<ULONG>(frame.size())), S_OK);
        // Cut between frames, and in the middle of the next frame's write.
        for (size_t extra : {size_t(0), size_t(chunk / 2)}) {
            // The added bytes are half a chunk of one repeated filler, 3076 bytes that are no
            // valid chunk. They stand for a frame whose write had begun, and the reader must
            // neither count them nor take the file for damaged.
            std::string cut = output.Bytes() + std::string(extra, '\x5A');
            ASSERT_TRUE(store(cut));
            AviInfo info;
            std::wstring error;
            ASSERT_EQ(ReadAviInfo(path, &info, &error), S_OK)
                << "cut after " << written << ": " << Narrow(error);
            // The frames kept must lie between written - 4 and written. After 10 frames, for
            // example, 6 to 10 may be found, and the number of frames in the header must not lag
            // further behind either.
            const size_t kept = info.frameOffsets.size();
            EXPECT_LE(kept, static_cast<size_t>(written));
            EXPECT_GE(kept + refreshFrames, static_cast<size_t>(written))
                << "cut after frame " << written;
            EXPECT_GE(info.grandFrames + refreshFrames, static_cast<DWORD>(written));
            for (size_t i = 0; i < kept; ++i) {
                std::vector<BYTE> got;
                ASSERT_EQ(ReadAviFrame(path, info, i, &got), S_OK);
                ASSERT_EQ(got.front(), PushSource::FrameByte(static_cast<int>(i)))
                    << "cut after " << written;
            }
            // One cut in the middle of a write is kept for ffprobe. After 37 frames the file has
            // more than two segments, so the cut falls in an AVIX segment and not in the first
            // one.
            if (written == 37 && extra) {
                killedInAvix = cut;
                killedInAvixFrames = written;
                EXPECT_GT(info.segments, 2u);
            }
        }
    }
    ASSERT_EQ(writer.Finish(), S_OK);

    // What a real player reads from a file killed mid-frame in a later segment.
    ASSERT_TRUE(store(killedInAvix));
    std::map<std::string, std::string> probe;
    const bool probed = ProbeOnUnixSide(path, &probe);
    // Deleted before the result is looked at, because the skip leaves the test at once.
    DeleteFileW(path.c_str());
    if (!probed) GTEST_SKIP() << "no Linux side to run ffprobe on";
    // A player that finds nothing gives an empty string, which atoi reads as 0, and the lower
    // bound then fails. The same tolerance of four frames holds for it as for our reader.
    const int read = atoi(probe["nb_read_frames"].c_str());
    EXPECT_GE(read + refreshFrames, killedInAvixFrames)
        << "ffprobe read " << probe["nb_read_frames"];
    EXPECT_LE(read, killedInAvixFrames);
    EXPECT_EQ(probe["errors"], "");
}

// A writer's bytes in a new temporary file, for our reader and ffprobe; empty
// when the file cannot be written.
std::wstring SaveToTempFile(const std::string& bytes, const wchar_t* prefix) {
    // Each call makes a new file, which the caller has to delete. The prefix goes into the
    // temporary name and tells the tests apart. The handle is closed on return, so the path can be
    // opened by the reader at once.
    wchar_t base[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    if (!GetTempFileNameW(base, prefix, 0, file)) return L"";
    UniqueFile f(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD done = 0;
    if (!f || !WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
        done != bytes.size())
        return L"";
    return file;
}

// Stamps place frames in time: slots the source skipped become empty chunks (a
// player shows the frame before), so the file's duration stays the time recorded.
struct SkippedSlotCase {
    // The stamps are written as multiples of the frame time and the chunks as what the file must
    // then hold. For stamps 0, 1, 4, 5 the slots 2 and 3 are empty and the chunks are 0, 1, -1,
    // -1, 2, 3: the numbers count the frames given, not their slots.
    const char* name;
    std::vector<double> stamps;  // in frame times
    std::vector<int> chunks;     // per chunk of the file: the frame's number, or -1 for empty
    unsigned segments = 1;       // RIFF segments the file has at least
};

class SkippedSlots : public ::testing::TestWithParam<SkippedSlotCase> {};

TEST_P(SkippedSlots, BecomeEmptyChunksThatKeepTheDuration) {
    const SkippedSlotCase& c = GetParam();
    const AviVideoFormat format = SmallRgb24(32, 16, 400000);
    AviLimits limits;
    // Four frames and their index fill a segment.
    limits.segmentBytes = AviWriter::kFirstChunk + 4 * (8 + format.bitmap.biSizeImage) + 256;
    MemoryOutput output;
    AviWriter writer;
    ASSERT_EQ(writer.Begin(&output, format, limits), S_OK);
    std::vector<BYTE> frame(format.bitmap.biSizeImage);
    for (size_t i = 0; i < c.stamps.size(); ++i) {
        memset(frame.data(), PushSource::FrameByte(static_cast<int>(i)), frame.size());
        // Turns the stamp into units: 1.4 frame times are 560000. The frame's fill byte is its
        // place in the list of stamps, so a chunk shows which frame it got whatever slot that is.
        const auto start = static_cast<LONGLONG>(c.stamps[i] * format.frameTime);
        ASSERT_EQ(writer.AddFrameAt(start, frame.data(), static_cast<ULONG>(frame.size())), S_OK);
    }
    ASSERT_EQ(writer.Finish(), S_OK);
    const auto empties = static_cast<ULONGLONG>(std::count(c.chunks.begin(), c.chunks.end(), -1));
    // Frames counts the empty chunks as well, since they take up time in the file like the others.
    // SkippedFrames gives how many of them are empty.
    EXPECT_EQ(writer.Frames(), c.chunks.size());
    EXPECT_EQ(writer.SkippedFrames(), empties);

    const std::wstring path = SaveToTempFile(output.Bytes(), L"qvs");
    ASSERT_FALSE(path.empty());
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(path, &info, &error), S_OK) << Narrow(error);
    ASSERT_EQ(info.frameSizes.size(), c.chunks.size());
    EXPECT_EQ(info.grandFrames, c.chunks.size());
    EXPECT_GE(info.segments, c.segments);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        // An empty chunk has a size of 0 but an entry in the list all the same. There is no data
        // to read, so the loop goes on with the next chunk.
        if (c.chunks[i] < 0) {
            EXPECT_EQ(info.frameSizes[i], 0u) << "chunk " << i;
            continue;
        }
        std::vector<BYTE> got;
        ASSERT_EQ(ReadAviFrame(path, info, i, &got), S_OK);
        EXPECT_EQ(got.front(), PushSource::FrameByte(c.chunks[i])) << "chunk " << i;
    }

    std::map<std::string, std::string> probe;
    const bool probed = ProbeOnUnixSide(path, &probe);
    DeleteFileW(path.c_str());
    if (!probed) GTEST_SKIP() << "no Linux side to run ffprobe on";
    // ffprobe counts the frames it could decode, and an empty chunk gives none, so the empties are
    // taken off.
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(c.chunks.size() - empties))
        << probe["output"];
    EXPECT_EQ(probe["errors"], "");
}

// Jitter shows how a slot is chosen: 1.4 goes to slot 1, 1.6 to slot 2 and 3.45 to slot 3, which
// leaves no gap. RepeatedAndEarly gives a frame that isn't later than the one before the next free
// slot, so no frame is lost. AcrossSegments has 10 frames and 3 + 4 empty slots, 17 chunks, more
// than a segment holds.
INSTANTIATE_TEST_SUITE_P(
    AviWriter, SkippedSlots,
    ::testing::Values(SkippedSlotCase{"EverySlot", {0, 1, 2, 3}, {0, 1, 2, 3}},
                      SkippedSlotCase{"TwoSkipped", {0, 1, 4, 5}, {0, 1, -1, -1, 2, 3}},
                      // Stamps on a graph's stream time start anywhere: the first is the origin.
                      SkippedSlotCase{"LateOrigin", {1000, 1001, 1003}, {0, 1, -1, 2}},
                      // Stamps a little off their slot, or early, or repeated, add no empties.
                      SkippedSlotCase{"Jitter", {0, 1.4, 1.6, 3.45}, {0, 1, 2, 3}},
                      SkippedSlotCase{"RepeatedAndEarly", {0, 1, 1, 0.5, 2}, {0, 1, 2, 3, 4}},
                      // Gaps across segment boundaries.
                      SkippedSlotCase{"AcrossSegments",
                                      {0, 4, 5, 6, 7, 8, 9, 10, 11, 16},
                                      {0, -1, -1, -1, 1, 2, 3, 4, 5, 6, 7, 8, -1, -1, -1, -1, 9},
                                      2}),
    [](const ::testing::TestParamInfo<SkippedSlotCase>& info) {
        return std::string(info.param.name);
    });

// A stamp far ahead (a source that jumps its clock) fills at most a minute.
TEST(SkippedSlots, AFarJumpFillsAtMostAMinute) {
    // Frames of 4 by 2 pixels are 24 bytes, which keeps the file small even when the jumps are
    // filled.
    const AviVideoFormat format = SmallRgb24(4, 2, 10000000);  // 1 fps: a minute is 60 slots
    MemoryOutput output;
    AviWriter writer;
    ASSERT_EQ(writer.Begin(&output, format), S_OK);
    std::vector<BYTE> frame(format.bitmap.biSizeImage, 7);
    ASSERT_EQ(writer.AddFrameAt(0, frame.data(), static_cast<ULONG>(frame.size())), S_OK);
    // The largest possible stamp, which would ask for some 922 billion slots, a file that never
    // ends. The third frame's stamp lies far ahead as well, so each of the two jumps may add 60
    // empties and 120 is the limit for both. The three frames themselves are all kept.
    ASSERT_EQ(writer.AddFrameAt(LLONG_MAX, frame.data(), static_cast<ULONG>(frame.size())), S_OK);
    ASSERT_EQ(writer.AddFrameAt(LLONG_MAX / 4, frame.data(), static_cast<ULONG>(frame.size())),
              S_OK);
    EXPECT_LE(writer.SkippedFrames(), 120u);
    EXPECT_EQ(writer.Frames(), writer.SkippedFrames() + 3);
    EXPECT_EQ(writer.Finish(), S_OK);
}

// A recording with an end time holds exactly the slots that start before it,
// counted from its first frame: frames of later slots are left out, skipped slots
// before the end still count as time, and a frame that starts before the end
// but lasts past it is kept.
struct EndCase {
    const char* name;
    LONGLONG frameTime;
    LONGLONG endTime;
    std::vector<double> stamps;  // in frame times after the first stamp
    size_t chunks;               // slots of the file, the empty ones included
    size_t empties;
    ULONGLONG cut;  // frames left out; more than 0: the end was reached
    LONGLONG origin = 0;
    bool stamped = true;  // false: the frames come without times (AddFrame)
};

// Both ends are included: Slots(0, 29) are 30 frames, five more than the 25 that fit in one second
// at 25 fps.
std::vector<double> Slots(int from, int to) {  // from, from + 1, ..., to
    std::vector<double> slots;
    for (int i = from; i <= to; ++i) slots.push_back(i);
    return slots;
}

std::vector<double> Join(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RecordingEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RecordingEnd, HoldsTheSlotsBeforeIt) {
    const EndCase& c = GetParam();
    const AviVideoFormat format = SmallRgb24(8, 8, c.frameTime);
    AviLimits limits;
    // The same number in all the rows is 10000000 units, one second, but for the row that ends
    // inside a slot. There 9800000 / 400000 is 24.5: slot 24 starts before the end and is kept,
    // which again makes 25.
    limits.endTime = c.endTime;
    MemoryOutput output;
    AviWriter writer;
    ASSERT_EQ(writer.Begin(&output, format, limits), S_OK);
    std::vector<BYTE> frame(format.bitmap.biSizeImage);
    ULONGLONG left = 0;
    for (size_t i = 0; i < c.stamps.size(); ++i) {
        memset(frame.data(), PushSource::FrameByte(static_cast<int>(i)), frame.size());
        // Rounded, not cut off, so a stamp whose product falls just below a whole number doesn't
        // come out one unit early. The origin is added afterwards as a whole number, which keeps
        // large origins exact.
        const LONGLONG start = c.origin + std::llround(c.stamps[i] * c.frameTime);
        const HRESULT hr =
            c.stamped ? writer.AddFrameAt(start, frame.data(), static_cast<ULONG>(frame.size()))
                      : writer.AddFrame(frame.data(), static_cast<ULONG>(frame.size()));
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << Hex(hr) << " for frame " << i;
        // Adds 1 for a frame that was left out. S_FALSE is a success code, so a source that tests
        // its result with FAILED carries on, and the count must match what the writer says it cut.
        left += hr == S_FALSE;
        // Checked after each frame, so the writer is held to the limit at all times and not just
        // when it is finished.
        EXPECT_LE(writer.Frames(), c.chunks) << "after frame " << i;
    }
    EXPECT_EQ(writer.Frames(), c.chunks);
    EXPECT_EQ(writer.SkippedFrames(), c.empties);
    EXPECT_EQ(writer.CutFrames(), c.cut);
    EXPECT_EQ(left, c.cut) << "each frame left out answers S_FALSE";
    // The end counts as reached once a frame was left out because of it. A source that stops
    // before the end, or exactly with the last slot, leaves this false.
    EXPECT_EQ(writer.EndReached(), c.cut > 0);
    ASSERT_EQ(writer.Finish(), S_OK);
    EXPECT_EQ(writer.EndReached(), c.cut > 0) << "kept after Finish";

    const std::wstring path = SaveToTempFile(output.Bytes(), L"qve");
    ASSERT_FALSE(path.empty());
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(path, &info, &error), S_OK) << Narrow(error);
    EXPECT_EQ(info.frameSizes.size(), c.chunks);
    EXPECT_EQ(info.indexEntries, c.chunks);

    std::map<std::string, std::string> probe;
    const bool probed = ProbeOnUnixSide(path, &probe);
    DeleteFileW(path.c_str());
    if (!probed) GTEST_SKIP() << "no Linux side to run ffprobe on";
    // nb_frames is the number the file states and includes the empty chunks, nb_read_frames what
    // could be decoded and does not. Both together show that skipped slots take up time without
    // holding a picture.
    EXPECT_EQ(probe["nb_frames"], std::to_string(c.chunks)) << probe["output"];
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(c.chunks - c.empties)) << probe["output"];
    // Thirty slots of 333667 units are 1.001001 s. The duration follows from the slots in the
    // file, so it can be a little longer than the end time asked for.
    const double seconds = static_cast<double>(c.chunks) * c.frameTime / 1e7;
    EXPECT_NEAR(atof(probe["duration"].c_str()), seconds, 1e-4) << probe["output"];
    EXPECT_EQ(probe["errors"], "");
}

// In SkipsRightBeforeTheEnd slots 0 to 20 come, then 26: slots 21 to 24 become 4 empties, which
// fill the file to 25, and the frames for 26 and 27 are the 2 left out. SkipsOnTheLastSlots has 27
// frames and then a stamp of 30.2, so slots 27 to 29 are 3 empties. In JitterAtTheEnd 24.4 still
// belongs to slot 24 and is kept, while 24.6 belongs to slot 25.
INSTANTIATE_TEST_SUITE_P(
    AviWriter, RecordingEnd,
    ::testing::Values(
        // 1 s at 25, 29.97 and 60 fps: 25 slots; 30 slots (1.001 s) as slot 29
        // starts at 0.968 s and slot 30 at 1.001 s; 60 slots of 166667.
        EndCase{"At25", 400000, 10000000, Slots(0, 29), 25, 0, 5},
        EndCase{"At29_97", 333667, 10000000, Slots(0, 34), 30, 0, 5},
        EndCase{"At60", 166667, 10000000, Slots(0, 64), 60, 0, 5},
        // 30 fps rounds to 333333: slot 30 starts 10 units before 1 s, less than
        // the 15 the rounding of 30 frame times adds up to, so it is at the end.
        EndCase{"At30", 333333, 10000000, Slots(0, 34), 30, 0, 5},
        // Slot 60 of 166666 starts 40 units before the end, more than rounding
        // explains, and lasts past it: kept.
        EndCase{"StraddlingFrameIsKept", 166666, 10000000, Slots(0, 64), 61, 0, 4},
        EndCase{"EndInsideASlot", 400000, 9800000, Slots(0, 29), 25, 0, 5},
        // Stamps on a graph's stream time: the end counts from the first one.
        EndCase{"LateOrigin", 333667, 10000000, Slots(0, 34), 30, 0, 5, 4567890123},
        // The capture falls behind just before the end: the missed slots before it
        // stay as empty chunks, the first frame after it is left out.
        EndCase{"SkipsRightBeforeTheEnd", 400000, 10000000, Join(Slots(0, 20), {26, 27}), 25, 4, 2},
        EndCase{"SkipsOnTheLastSlots", 333667, 10000000, Join(Slots(0, 26), {30.2}), 30, 3, 1},
        // A stamp a little early for slot 25 is in slot 25: left out.
        EndCase{"JitterAtTheEnd", 400000, 10000000, Join(Slots(0, 23), {24.4, 24.6}), 25, 0, 1},
        // The source stops before the end: the file keeps what came, no end seen.
        EndCase{"SourceStopsEarly", 400000, 10000000, Slots(0, 19), 20, 0, 0},
        EndCase{"UnstampedFrames", 400000, 10000000, Slots(0, 29), 25, 0, 5, 0, false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// The stream header's rate is the rational the frame time stands for, so players
// show 60 fps, not 10000000/166667; the frames, their index and the duration
// stay those of the frame time.
struct RateCase {
    // A frame time in units of 100 ns and the fraction, rate over scale, that must be written for
    // it.
    const char* name;
    LONGLONG frameTime;
    DWORD rate, scale;
};

class StreamRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(StreamRate, IsTheRateTheFrameTimeStandsFor) {
    const RateCase& c = GetParam();
    // The function is tested by itself first, then through a written file, so a failure shows
    // whether the choice of the rate or its way into the header is wrong.
    const AviRate got = AviRateOf(c.frameTime);
    EXPECT_EQ(got.rate, c.rate) << c.frameTime;
    EXPECT_EQ(got.scale, c.scale) << c.frameTime;

    const size_t frames = 12;
    const AviVideoFormat format = SmallRgb24(8, 4, c.frameTime);
    MemoryOutput output;
    AviWriter writer;
    ASSERT_EQ(writer.Begin(&output, format), S_OK);
    std::vector<BYTE> frame(format.bitmap.biSizeImage, 9);
    for (size_t i = 0; i < frames; ++i)
        ASSERT_EQ(writer.AddFrame(frame.data(), static_cast<ULONG>(frame.size())), S_OK);
    ASSERT_EQ(writer.Finish(), S_OK);
    const std::wstring path = SaveToTempFile(output.Bytes(), L"qvr");
    ASSERT_FALSE(path.empty());
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(path, &info, &error), S_OK) << Narrow(error);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.scale, c.scale);
    EXPECT_EQ(info.indexEntries, frames);

    std::map<std::string, std::string> probe;
    const bool probed = ProbeOnUnixSide(path, &probe);
    DeleteFileW(path.c_str());
    if (!probed) GTEST_SKIP() << "no Linux side to run ffprobe on";
    // ffprobe prints its rates as a fraction, so the comparison is on text and also demands that
    // the fraction is in lowest terms, as the table has it.
    const std::string expected = std::to_string(c.rate) + "/" + std::to_string(c.scale);
    EXPECT_EQ(probe["r_frame_rate"], expected) << probe["output"];
    EXPECT_EQ(probe["avg_frame_rate"], expected) << probe["output"];
    EXPECT_EQ(probe["nb_frames"], std::to_string(frames)) << probe["output"];
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames)) << probe["output"];
    // Within ffprobe's microseconds of what the frame times add up to.
    EXPECT_NEAR(atof(probe["duration"].c_str()), frames * c.frameTime / 1e7, 2e-6)
        << probe["output"];
    EXPECT_EQ(probe["errors"], "");
}

// A known rate is recognised by rounding it back to a frame time: 10000000 * 1001 / 24000 is
// 417083.33, hence 417083 for 24000/1001. Typing 23.976 gives 417083.75 and so 417084, which
// stands for 2997/125. A time that fits no such rate is written as 10000000 over itself in lowest
// terms: 10000000/345678 becomes 5000000/172839. 166666 is one unit off 60 fps and must not be
// taken for it.
INSTANTIATE_TEST_SUITE_P(
    AviWriter, StreamRate,
    ::testing::Values(RateCase{"At60", 166667, 60, 1}, RateCase{"At30", 333333, 30, 1},
                      RateCase{"At25", 400000, 25, 1}, RateCase{"At1", 10000000, 1, 1},
                      RateCase{"At100", 100000, 100, 1}, RateCase{"Ntsc29_97", 333667, 30000, 1001},
                      RateCase{"Ntsc59_94", 166833, 60000, 1001},
                      RateCase{"Ntsc23_976", 417083, 24000, 1001},
                      // 23.976 as typed rounds one unit the other way: a decimal rate.
                      RateCase{"Typed23_976", 417084, 2997, 125}, RateCase{"At12_5", 800000, 25, 2},
                      RateCase{"At7_5", 1333333, 15, 2}, RateCase{"At0_1", 100000000, 1, 10},
                      // No rate of those kinds: the frame time as it is.
                      RateCase{"NoKnownRate", 345678, 5000000, 172839},
                      RateCase{"JustOff60", 166666, 5000000, 83333}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(RecordingEnd, ANegativeEndIsRefused) {
    const AviVideoFormat format = SmallRgb24(4, 2, 400000);
    AviLimits limits;
    limits.endTime = -1;
    MemoryOutput output;
    AviWriter writer;
    // The limits are checked before anything is written: the writer stays inactive and the output
    // empty, so a refused start leaves no half-made header behind.
    EXPECT_EQ(writer.Begin(&output, format, limits), E_INVALIDARG);
    EXPECT_FALSE(writer.Active());
    EXPECT_TRUE(output.Bytes().empty());
}

// The super index has room for 1022 segments (about 1 TB at full size): the
// recording then ends with its own error, not a false "disk full", and the file
// keeps every frame.
TEST(SegmentLimit, EndsTheRecordingWithAFileTooLargeError) {
    const AviVideoFormat format = SmallRgb24(64, 32, 400000);
    // Segments of a few frames reach the limit of 1022 after some thousand small frames, in
    // memory, instead of after a terabyte on disk.
    AviLimits limits;
    limits.segmentBytes = AviWriter::kFirstChunk + 8192;  // a few frames in each AVIX segment
    MemoryOutput output;
    AviWriter writer;
    ASSERT_EQ(writer.Begin(&output, format, limits), S_OK);
    std::vector<BYTE> frame(format.bitmap.biSizeImage, 0x33);
    HRESULT hr = S_OK;
    ULONGLONG added = 0;
    // The bound of 5000 ends the loop even if the limit never came. In that case hr is still S_OK
    // and the check below fails.
    while (added < 5000 &&
           (hr = writer.AddFrame(frame.data(), static_cast<ULONG>(frame.size()))) == S_OK)
        ++added;
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
        << Hex(hr) << " after " << added << " frames";
    // The refused frame isn't counted. Finish must then give the same error again and still leave
    // a complete file, so a caller that looks at the last result alone is told as well.
    EXPECT_EQ(writer.Frames(), added);
    EXPECT_EQ(writer.Finish(), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    // The writer's idea of where the file ends has to match the bytes really there, with nothing
    // of the refused frame left behind it.
    EXPECT_EQ(output.Bytes().size(), writer.End());
    wchar_t base[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    GetTempFileNameW(base, L"qvl", 0, file);
    {
        // The block closes the handle before the reader opens the file by its path.
        UniqueFile f(CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(f.get(), output.Bytes().data(),
                              static_cast<DWORD>(output.Bytes().size()), &done, nullptr));
    }
    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(file, &info, &error), S_OK) << Narrow(error);
    DeleteFileW(file);
    EXPECT_EQ(info.frameOffsets.size(), added);
    EXPECT_EQ(info.grandFrames, added);
    EXPECT_EQ(info.segments, 1022u);
}

// ---------------------------------------------------------------- writer thread

// A disk whose frame writes are slow, or held at a gate until the test opens it,
// as a busy disk holds them up: the sink's writer thread then lags behind
// Receive. The data write of one frame may fail. Counts the frames' data writes
// as they end (a write of a frame's size is one).
struct SlowDisk {
    // Has to be set to the exact size of a frame before the recording starts, as the write
    // operation knows a frame's data by its size alone.
    ULONG frameBytes = 0;
    DWORD delayMs = 0;  // each frame's write takes at least this long
    // Counted from 0, and compared with the number of frames written so far, which is the number
    // of the frame being written. With -1 it never matches and no write fails.
    LONG failFrame = -1;
    UniqueHandle gate;  // manual-reset; frame writes wait while it is reset
    // Changed on the writer thread and read by the test while the recording runs, hence volatile
    // here and the interlocked increments below.
    volatile LONG frames = 0;
    volatile LONG failedWrites = 0;

    FileOps Ops() {
        FileOps ops;
        ops.context = this;
        ops.write = [](void* context, HANDLE file, const void* data, DWORD size,
                       DWORD* written) -> BOOL {
            auto* disk = static_cast<SlowDisk*>(context);
            // Chunk headers, indexes and header updates go straight through. They are neither
            // slowed nor held nor counted, so the delays and the count concern picture data alone.
            if (size != disk->frameBytes) return WriteFile(file, data, size, written, nullptr);
            // Waits without a limit, so the gate has to be opened on every way out of a test;
            // otherwise the writer thread would never finish and the recording could not stop.
            WaitForSingleObject(disk->gate.get(), INFINITE);
            Sleep(disk->delayMs);
            // A failed write doesn't raise the count of frames, so a second try at the same frame
            // would fail again and be seen in failedWrites. Nothing is written and the count of
            // bytes is 0, as when a device refuses the write outright.
            if (disk->frames == disk->failFrame) {
                InterlockedIncrement(&disk->failedWrites);
                *written = 0;
                SetLastError(ERROR_WRITE_FAULT);
                return FALSE;
            }
            const BOOL ok = WriteFile(file, data, size, written, nullptr);
            // Raised after the write has ended, so a frame counts as written only when its data
            // has been handed to the file.
            InterlockedIncrement(&disk->frames);
            return ok;
        };
        return ops;
    }
};

// A thread function that opens the gate after 50 ms. It lets Stop begin while the disk is still
// held up, which the test can't arrange on its own thread, because Stop doesn't return before the
// frames are written.
DWORD WINAPI OpenGateSoon(void* gate) {
    Sleep(50);
    SetEvent(static_cast<HANDLE>(gate));
    return 0;
}

// How a case ends the recording: the sink's Stop while the source streams (as a
// graph stops its renderers first), a graph event (the end of the stream or a
// failure), the end time, or a flush before Stop.
enum class Ending { Stop, Event, EndTime, Flush };

// One way to end a recording, with the speed of the disk that leads up to it. Where fileFrames is
// -1 the number depends on timing, and the test takes what the source delivered instead.
struct WriterCase {
    const char* name;
    Ending ending;
    int sourceFrames;
    DWORD delayMs;   // per frame write
    bool gated;      // frame writes wait until Receive has taken every buffer
    int failFrame;   // this frame's write fails; -1: none
    int fileFrames;  // frames the file holds; -1: every frame the source delivered
};

class WriterThread : public ::testing::TestWithParam<WriterCase> {
protected:
    // First member: the apartment outlives every COM object of the fixture.
    ScopedComApartment m_com;
    void SetUp() override {
        wchar_t base[MAX_PATH], file[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        GetTempFileNameW(base, L"qvw", 0, file);
        m_path = file;
        RecordOptions options;
        options.outWidth = 64;
        options.outHeight = 48;
        options.fps = 25;
        ASSERT_EQ(BuildVideoType(options, m_type.get()), S_OK);
        m_frameTime = FrameTimeOf(options.fps);
        // The file a case with Stop is copied to. It is deleted in TearDown for all the cases;
        // where it was never made the deletion just fails.
        m_stoppedPath = m_path + L".stopped";
    }
    void TearDown() override {
        DeleteFileW(m_path.c_str());
        DeleteFileW(m_stoppedPath.c_str());
    }

    // The file AviWriter makes of the first `frames` frames of the source when
    // it writes them itself, as the sink did on the streaming thread.
    std::string DirectFile(int frames, const AviLimits& limits) {
        // The reference for the comparison: the same writer, format and limits, but called
        // directly with one frame after another. The stamps i * 400000 put each frame in its own
        // slot, so no empties arise. With an end time the late frames answer S_FALSE, which is why
        // both codes are accepted.
        AviVideoFormat format = {};
        EXPECT_EQ(VideoFormatOf(*m_type, &format), S_OK);
        MemoryOutput output;
        AviWriter writer;
        EXPECT_EQ(writer.Begin(&output, format, limits), S_OK);
        std::vector<BYTE> frame(m_type->lSampleSize);
        for (int i = 0; i < frames; ++i) {
            memset(frame.data(), PushSource::FrameByte(i), frame.size());
            const HRESULT hr =
                writer.AddFrameAt(i * m_frameTime, frame.data(), static_cast<ULONG>(frame.size()));
            EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << Hex(hr);
        }
        EXPECT_EQ(writer.Finish(), S_OK);
        return output.Bytes();
    }
    static std::string FileBytes(const std::wstring& path) {
        // Shares for reading alone, so the open fails while someone still has the file open for
        // writing. A file that wasn't closed thus shows up as "<cannot read>" in the comparison.
        UniqueFile f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size = {};
        if (!f || !GetFileSizeEx(f.get(), &size)) return "<cannot read>";
        std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        if (!ReadFile(f.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr))
            return "<cannot read>";
        bytes.resize(got);
        return bytes;
    }

    std::wstring m_path;
    std::wstring m_stoppedPath;
    ScopedMediaTypeValue m_type;
    LONGLONG m_frameTime = 0;
};

// Receive only copies the frame: the writer thread puts the frames in the file
// in order, Receive waits only while every buffer is taken, and whatever ends
// the recording, every frame Receive took is in the finished file, which is
// byte for byte what writing each frame on the streaming thread made.
TEST_P(WriterThread, WritesEveryFrameTakenInOrder) {
    const WriterCase& c = GetParam();
    const auto buffers = static_cast<LONG>(FileSinkFilter::kFrameBuffers);
    const HRESULT fault = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    SlowDisk disk;
    disk.frameBytes = m_type->lSampleSize;
    disk.delayMs = c.delayMs;
    disk.failFrame = c.failFrame;
    // A manual-reset event: once it is set it stays open for all the later writes. In the cases
    // without a gate it is created set, so the wait in the write operation returns at once.
    disk.gate.reset(CreateEventW(nullptr, TRUE, !c.gated, nullptr));
    ASSERT_TRUE(disk.gate);
    AviLimits limits;
    // For the one case of this kind 12 * 400000 = 4800000 units, so slots 0 to 11 are kept and the
    // frames after them are left out.
    if (c.ending == Ending::EndTime) limits.endTime = c.fileFrames * m_frameTime;

    ComPtr<PushSource> source;  // Create's one reference, put in place
    ASSERT_EQ(PushSource::Create(*m_type, c.sourceFrames, source.GetAddressOf()), S_OK);
    LONG framesAtEnd = -1;
    HRESULT reason = S_OK, closed = S_OK;
    std::wstring file = m_path;
    WriteFailure failure;
    {
        Recording recording;
        std::wstring error;
        // Whatever fails, the disk lets its writes through before the recording stops.
        struct OpenAtExit {
            HANDLE gate;
            // This object is declared after the recording and so destroyed before it. When an
            // assertion leaves the test early the gate is opened first, and the recording's
            // destructor doesn't wait for a writer thread that is stuck at it.
            ~OpenAtExit() { SetEvent(gate); }
        } openAtExit{disk.gate.get()};
        HRESULT hr = recording.Build(source.Get(), source->Pin(), *m_type, m_path, &error,
                                     disk.Ops(), limits);
        ASSERT_EQ(hr, S_OK) << Hex(hr) << " " << Narrow(error);
        ComPtr<IPin> sinkPin;
        // The source's pin leads to the sink's input pin. The test needs it to stop or flush the
        // sink itself, without going through the graph.
        ASSERT_EQ(source->Pin()->ConnectedTo(&sinkPin), S_OK);
        ASSERT_EQ(hr = recording.Run(&error), S_OK) << Hex(hr) << " " << Narrow(error);
        const ULONGLONG deadline = GetTickCount64() + 20000;
        // Never more frames taken than written by more than the buffers hold.
        auto checkLag = [&] {
            // The delivered frames are read first. A write that ends between the two reads can
            // only make the difference smaller, so the check doesn't fail by bad timing.
            const LONG delivered = source->Delivered();
            EXPECT_LE(delivered - disk.frames, buffers) << "frames taken beyond the buffers";
        };
        if (c.gated) {
            while (source->Delivered() < buffers && GetTickCount64() < deadline) Sleep(5);
            // By now all the buffers are taken. The pause gives a Receive that wrongly takes one
            // frame more the time to do so, before the exact number is checked.
            Sleep(100);
            ASSERT_EQ(source->Delivered(), buffers)
                << "Receive returns before the write, and waits once every buffer is taken";
            ASSERT_EQ(disk.frames, 0);
        }
        UniqueHandle opener;
        switch (c.ending) {
            case Ending::Stop: {
                // Stop comes while every buffer waits for the disk and Receive
                // for a buffer: that frame is refused, the ones taken are written.
                PIN_INFO info = {};
                ASSERT_EQ(sinkPin->QueryPinInfo(&info), S_OK);
                ComPtr<IBaseFilter> sink;
                // QueryPinInfo has already added a reference for the filter it returns. Attach
                // takes it over; assigning the pointer would add a second one that nobody
                // releases.
                sink.Attach(info.pFilter);
                opener.reset(CreateThread(nullptr, 0, OpenGateSoon, disk.gate.get(), 0, nullptr));
                ASSERT_TRUE(opener);
                // Stop must wait until the frames taken are in the file. Had it dropped them, or
                // returned before they were written, the count below would be short.
                EXPECT_EQ(sink->Stop(), S_OK);
                EXPECT_EQ(disk.frames, buffers) << "written before Stop returned";
                // The graph's own stop pauses the sink again, which starts a new
                // file: the one Stop finished is kept aside.
                failure = recording.Failure();
                // Copied before the graph is stopped, and the checks at the end read the copy. The
                // failure record is taken at the same point for the same reason.
                ASSERT_TRUE(CopyFileW(m_path.c_str(), m_stoppedPath.c_str(), FALSE));
                file = m_stoppedPath;
                break;
            }
            case Ending::Flush:
                // The frame Receive waits with is taken once a buffer is free; the
                // next one meets the flush and the source stops.
                ASSERT_EQ(sinkPin->BeginFlush(), S_OK);
                SetEvent(disk.gate.get());
                while (source->Delivered() <= buffers && GetTickCount64() < deadline) Sleep(5);
                // Leaves the source time to meet the flush with its next frame and stop, before
                // EndFlush would let frames in again.
                Sleep(100);
                ASSERT_EQ(sinkPin->EndFlush(), S_OK);
                break;
            case Ending::Event: {
                SetEvent(disk.gate.get());
                std::wstring what;
                bool ended = false;
                while (!ended && GetTickCount64() < deadline) {
                    checkLag();
                    Sleep(5);
                    ended = recording.Ended(&reason, &what);
                }
                ASSERT_TRUE(ended) << "the graph neither failed nor ended";
                // The end of the stream is told once its frames are in the file.
                framesAtEnd = recording.Frames();
                break;
            }
            case Ending::EndTime:
                while (!recording.EndReached() && GetTickCount64() < deadline) {
                    // The lag is checked here as well, so the frames past the end time may not
                    // pile up beyond the buffers either.
                    checkLag();
                    Sleep(5);
                }
                ASSERT_TRUE(recording.EndReached());
                break;
        }
        EXPECT_EQ(recording.Stop(), S_OK);
        // The thread uses the gate's handle, so it has to be over before the disk that owns the
        // handle goes away.
        if (opener) WaitForSingleObject(opener.get(), INFINITE);
        closed = recording.Close();
        if (c.ending != Ending::Stop) failure = recording.Failure();
    }
    const bool fails = c.failFrame >= 0;
    const LONG delivered = source->Delivered();
    // Used for all the checks below. With fileFrames at -1 it is the number of frames the source
    // got rid of, which makes the check read: nothing taken is missing.
    const int frames = c.fileFrames >= 0 ? c.fileFrames : delivered;
    if (c.ending == Ending::Event) {
        EXPECT_EQ(reason, fails ? fault : S_OK) << Hex(reason);
        EXPECT_EQ(framesAtEnd, frames) << "frames in the file when the recording ended";
    }
    EXPECT_EQ(closed, fails ? fault : S_OK) << Hex(closed);
    EXPECT_EQ(failure.error, fails ? fault : S_OK) << Hex(failure.error);
    EXPECT_EQ(failure.frames, static_cast<ULONGLONG>(frames));
    EXPECT_EQ(disk.failedWrites, fails ? 1 : 0) << "a failed write is not tried again";
    // True when at least one frame comes after the failed one. For WriteErrorOfTheLastFrame 5 + 1
    // is 6, the number of source frames, so the source has finished without hearing of the error
    // and its result stays S_OK.
    if (fails && c.failFrame + 1 < c.sourceFrames) {
        // The frame after the failed one is told, so the source stops.
        EXPECT_EQ(source->DeliveryResult(), fault) << Hex(source->DeliveryResult());
        EXPECT_GT(delivered, c.failFrame);
        // When frame 8 fails, frames 0 to 7 are written and at most the buffers' worth of frames
        // was taken from frame 8 on. With the three buffers the table counts on that makes 11 at
        // the most.
        EXPECT_LE(delivered, c.failFrame + buffers);
    } else {
        // The sink was stopped while the source was still sending, so the frame that was waiting
        // for a buffer is refused with VFW_E_WRONG_STATE. In the other cases the source isn't
        // given an error: a flush or a frame past the end time is no failure.
        const HRESULT refused = c.ending == Ending::Stop ? VFW_E_WRONG_STATE : S_OK;
        EXPECT_EQ(source->DeliveryResult(), refused) << Hex(source->DeliveryResult());
    }
    if (!fails && c.ending != Ending::EndTime) {
        EXPECT_EQ(frames, delivered) << "every frame taken";
    }

    AviInfo info;
    std::wstring error;
    ASSERT_EQ(ReadAviInfo(file, &info, &error), S_OK) << Narrow(error);
    ASSERT_EQ(info.frameOffsets.size(), static_cast<size_t>(frames));
    EXPECT_EQ(info.grandFrames, static_cast<DWORD>(frames));
    for (size_t i = 0; i < info.frameOffsets.size(); ++i) {
        std::vector<BYTE> frame;
        ASSERT_EQ(ReadAviFrame(file, info, i, &frame), S_OK);
        const BYTE want = PushSource::FrameByte(static_cast<int>(i));
        ASSERT_TRUE(frame.size() == m_type->lSampleSize && frame.front() == want &&
                    frame.back() == want)
            << "frame " << i;
    }
    if (!fails) {
        EXPECT_EQ(info.indexEntries, static_cast<DWORD>(frames));
        // The reference gets every frame delivered and the same limits, so with an end time it
        // leaves out the same frames by itself. The comparison is of all the bytes, headers and
        // index included; a failed recording is left out of it, as the reference has no failing
        // disk.
        const std::string expected = DirectFile(delivered, limits);
        const std::string got = FileBytes(file);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the file differs from one written frame by frame";
    }
    std::map<std::string, std::string> probe;
    if (!ProbeOnUnixSide(file, &probe)) GTEST_SKIP() << "no Linux side to run ffprobe on";
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames)) << probe["output"];
    EXPECT_EQ(probe["errors"], "");
}

// The gated rows need more source frames than there are buffers, so that Receive does come to
// wait; EndOfStreamWithFramesPending has 5 for 3 buffers. StopWithFramesPending expects 3 in the
// file, the number of buffers, so it has to follow kFrameBuffers when that changes.
// FlushKeepsTheFramesTaken leaves the number open, because it depends on how far the source gets.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterThread,
    ::testing::Values(
        // Frames come every 2 ms, each write takes 15.
        WriterCase{"SlowWriter", Ending::Event, 40, 15, false, -1, 40},
        WriterCase{"StopWithFramesPending", Ending::Stop, 100000, 10, true, -1, 3},
        WriterCase{"EndOfStreamWithFramesPending", Ending::Event, 5, 0, true, -1, 5},
        WriterCase{"EndTimeWithFramesPending", Ending::EndTime, 100000, 10, false, -1, 12},
        WriterCase{"FlushKeepsTheFramesTaken", Ending::Flush, 100000, 0, true, -1, -1},
        // The write of frame 8 fails on the writer thread: the file keeps 0-7.
        WriterCase{"WriteErrorFailsTheNextFrame", Ending::Event, 30, 5, false, 8, 8},
        // With no frame after it, the end of the stream tells the failure.
        WriterCase{"WriteErrorOfTheLastFrame", Ending::Event, 6, 5, false, 5, 5}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

}  // namespace
