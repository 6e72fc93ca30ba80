// The capture pin's negotiation as glue: what it offers and accepts follows its
// current type, setting a type with the grabber on hold and released, the period
// and its log lines, and buffer sizing through an allocator. The values
// themselves are checked in format_values_test.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "capture_pin_fixture.h"
#include "fake_media.h"
#include "log_levels.h"
#include "video_types.h"

namespace {

// Calls the pin's format methods directly, without a filter graph. CaptureFormat sizes the pin
// through host settings and reaches its current type through Current(), either to compare it
// before and after a call or to damage it on purpose. One table of frame times runs through both
// SetMediaType and stream start, since the first refuses what the second bounds; a second table
// plays allocator answers to DecideBufferSize. Where a call must be refused, the tests also check
// that block, grabber, period or log stayed as they were. AsUnknown goes through IPin to name one
// definite base for the conversion.
IUnknown* AsUnknown(CCaptureStream* pin) {
    return static_cast<IPin*>(pin);
}

class CaptureFormat : public CapturePinFixture {
protected:
    // Gives the pin its size the way a host does; hold stays as asked.
    void SetSize(LONG width, LONG height, LONG hold = 1) {
        // Source and destination are the same rectangle, so nothing is scaled. A failed ASSERT
        // leaves this helper only; the calling test continues.
        ASSERT_EQ(ApplySettings(AsUnknown(m_pin),
                                MakeSettings({0, 0, width, height}, {0, 0, width, height}, hold)),
                  S_OK);
    }
    // Points into the pin's own block, so a test can store values there that SetMediaType would
    // refuse. Fetch it again after any call that replaces or frees the block.
    VIDEOINFOHEADER* CurrentHeader() {
        return reinterpret_cast<VIDEOINFOHEADER*>(Current().pbFormat);
    }
};

// ---- Offered types --------------------------------------------------------

template <typename F>
VideoTypeDesc Desc(F change) {
    // Starts from the default description and lets the caller change it, so each case spells out
    // just the fields in which it differs.
    VideoTypeDesc s;
    change(s);
    return s;
}

TEST_F(CaptureFormat, OffersExactlyTwoPositions) {
    SetSize(640, 480);
    CMediaType mt;
    EXPECT_EQ(m_pin->GetMediaType(-1, &mt), E_INVALIDARG);
    // VFW_S_NO_MORE_ITEMS is a success code, so a FAILED test could not tell the end of the list
    // from a filled-in type; the exact value is compared.
    EXPECT_EQ(m_pin->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(m_pin->GetMediaType(1000, &mt), VFW_S_NO_MORE_ITEMS);
    // The null pointer is judged before the position: -1 and 2 give E_POINTER here too, not their
    // own results from above.
    for (int position : {-1, 0, 1, 2}) EXPECT_EQ(m_pin->GetMediaType(position, nullptr), E_POINTER);
}

TEST_F(CaptureFormat, MissingCurrentBlockIsNeverRead) {
    SetSize(640, 480);
    // Frees the format block, leaving a current type without a header. The calls below must notice
    // this before they read a size from it.
    Current().ResetFormatBuffer();
    CMediaType mt;
    EXPECT_EQ(m_pin->GetMediaType(0, &mt), E_UNEXPECTED);
    FakeAllocator alloc;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(m_pin->DecideBufferSize(&alloc, &request), E_UNEXPECTED);
    // The error has to come before the allocator is touched, so SetProperties was not called.
    EXPECT_EQ(alloc.setCalls, 0);
    CMediaType good = MakeVideoType({});
    EXPECT_EQ(m_pin->CheckMediaType(&good), E_INVALIDARG);
}

// ---- Accepted types -------------------------------------------------------

TEST_F(CaptureFormat, RefusesEverythingBeforeItHasASize) {
    CMediaType mt = MakeVideoType({});
    EXPECT_EQ(m_pin->CheckMediaType(&mt), E_INVALIDARG);
    // Without a size the pin still lists its two types, yet refuses both when they are handed
    // back. Listing a type is therefore no promise that it can be connected.
    for (int position = 0; position < 2; ++position) {
        CMediaType offered;
        ASSERT_EQ(m_pin->GetMediaType(position, &offered), S_OK);
        EXPECT_FALSE(offered.bFixedSizeSamples);
        EXPECT_EQ(m_pin->CheckMediaType(&offered), E_INVALIDARG) << "position " << position;
    }
    EXPECT_EQ(m_pin->CheckMediaType(nullptr), E_POINTER);
}

TEST_F(CaptureFormat, AcceptsWhatItOffers) {
    // An odd width makes row padding matter: 321 * 3 = 963 bytes, padded to 964. Offer and check
    // must agree on the padded size.
    SetSize(321, 240);
    for (int position = 0; position < 2; ++position) {
        CMediaType offered;
        ASSERT_EQ(m_pin->GetMediaType(position, &offered), S_OK);
        EXPECT_EQ(m_pin->CheckMediaType(&offered), S_OK) << "position " << position;
    }
}

// ---- Setting a type --------------------------------------------------------

TEST_F(CaptureFormat, SetMediaTypeRefusesTypesWithoutAVideoInfoBlock) {
    // Hold is 0 because a released pin replaces its grabber when it takes a type. That is what
    // makes the unchanged grabber pointer at the end meaningful.
    SetSize(640, 480, 0);
    // A copy of the bytes rather than the pointer, since an accepted type could free or overwrite
    // the block.
    const std::vector<BYTE> before(Current().pbFormat, Current().pbFormat + Current().cbFormat);
    ScreenGrabber* grabber = CaptureStreamProbe::Grabber(*m_pin);
    // A header of another format, no block at all, and a block one byte too short to hold a
    // VIDEOINFOHEADER.
    const VideoTypeDesc refused[] = {
        Desc([](VideoTypeDesc& s) { s.formatType = FORMAT_VideoInfo2; }),
        Desc([](VideoTypeDesc& s) { s.formatSize = 0; }),
        Desc([](VideoTypeDesc& s) { s.formatSize = sizeof(VIDEOINFOHEADER) - 1; }),
    };
    for (const VideoTypeDesc& desc : refused) {
        CMediaType mt = MakeVideoType(desc);
        const auto log = LogOf([&] { EXPECT_EQ(m_pin->SetMediaType(&mt), E_UNEXPECTED); });
        EXPECT_TRUE(log.empty());
    }
    // The sizes are compared with ASSERT first, so that memcmp cannot read past a block that has
    // become shorter.
    ASSERT_EQ(Current().cbFormat, before.size());
    EXPECT_EQ(std::memcmp(Current().pbFormat, before.data(), before.size()), 0);
    EXPECT_EQ(CaptureStreamProbe::Grabber(*m_pin), grabber);
}

// Only the layouts the pin writes: any other subtype, however well its block is
// formed, would be filled with RGB rows under its label.
TEST_F(CaptureFormat, SetMediaTypeRefusesSubtypesItDoesNotWrite) {
    SetSize(640, 480, 0);
    const std::vector<BYTE> before(Current().pbFormat, Current().pbFormat + Current().cbFormat);
    ScreenGrabber* grabber = CaptureStreamProbe::Grabber(*m_pin);
    struct Layout {
        const GUID* subtype;
        WORD bits;
        DWORD compression;
    };
    // The SDK headers name no I420 subtype: its FourCC in the common pattern.
    const GUID i420 = {MAKEFOURCC('I', '4', '2', '0'),
                       0x0000,
                       0x0010,
                       {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    // RGB565 and RGB8 are in the list as well: being an RGB subtype is not enough, the depth must
    // be one the pin writes.
    const Layout refused[] = {
        {&MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
        {&i420, 12, MAKEFOURCC('I', '4', '2', '0')},
        {&MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2')},
        {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS},
        {&MEDIASUBTYPE_RGB8, 8, BI_RGB},
    };
    for (const Layout& l : refused) {
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
            s.subtype = *l.subtype;
            s.bitCount = l.bits;
            s.compression = l.compression;
        }));
        EXPECT_EQ(m_pin->SetMediaType(&mt), VFW_E_INVALIDMEDIATYPE) << l.bits << " bits";
        // Compared with S_OK instead of tested with FAILED, because S_FALSE would also be a
        // refusal but counts as success.
        EXPECT_NE(m_pin->CheckMediaType(&mt), S_OK) << l.bits << " bits";
    }
    ASSERT_EQ(Current().cbFormat, before.size());
    EXPECT_EQ(std::memcmp(Current().pbFormat, before.data(), before.size()), 0);
    EXPECT_EQ(CaptureStreamProbe::Grabber(*m_pin), grabber);
}

// On hold the period and timer stay, but the grabber follows the type: one left
// with the old subtype would write RGB24 rows into RGB32 buffers once released.
TEST_F(CaptureFormat, SetMediaTypeOnHoldKeepsThePeriodAndGivesTheGrabberTheType) {
    SetSize(800, 600, 1);
    // 77 is a marker: it differs from the 40 of the default type and from the 33 that 333333 would
    // give, so any derivation of the period would show.
    CaptureStreamProbe::SetRepeatTime(*m_pin, 77);
    ASSERT_TRUE(IsEqualGUID(CaptureStreamProbe::Grabber(*m_pin)->GetSubtype(), MEDIASUBTYPE_RGB24));
    HANDLE event = CaptureStreamProbe::TimerEvent(*m_pin);
    CMediaType mt = MakeVideoType(Desc([](VideoTypeDesc& s) {
        s.subtype = MEDIASUBTYPE_RGB32;
        s.bitCount = 32;
        s.width = 800;
        s.height = 600;
        s.frameTime = 333333;
    }));
    const auto log = LogOf([&] { EXPECT_EQ(m_pin->SetMediaType(&mt), S_OK); });
    EXPECT_TRUE(log.empty()) << "first line: " << (log.empty() ? "" : Narrow(log[0]));
    EXPECT_TRUE(Current() == mt);
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 77);
    EXPECT_EQ(CaptureStreamProbe::TimerEvent(*m_pin), event);
    ScreenGrabber* grabber = CaptureStreamProbe::Grabber(*m_pin);
    EXPECT_TRUE(IsEqualGUID(grabber->GetSubtype(), MEDIASUBTYPE_RGB32));
    EXPECT_TRUE(grabber->GetHold());
    // The destination must follow the new type's 800 x 600 from the origin, even though the
    // grabber stays on hold.
    const RECT dest = grabber->GetDestRect(), frame = {0, 0, 800, 600};
    EXPECT_TRUE(EqualRect(&dest, &frame));
}

// Frames must come in the row order that the stored type announces: a positive
// height means bottom row first for RGB32 as for RGB24.
TEST_F(CaptureFormat, SetMediaTypeGivesTheGrabberTheRowOrderOfTheType) {
    struct Case {
        LONG height;
        // Both signs of the height run with hold clear and with hold set, because a type is
        // applied in a different way in the two states.
        LONG hold;
        bool bottomUp;
    } cases[] = {{120, 0, true}, {-120, 0, false}, {120, 1, true}, {-120, 1, false}};
    for (const Case& c : cases) {
        // Rectangles need a positive height while the type keeps its sign: -120 gives 120 rows
        // here and -120 in the media type below.
        const LONG rows = c.height < 0 ? -c.height : c.height;
        ASSERT_EQ(ApplySettings(AsUnknown(m_pin),
                                MakeSettings({0, 0, 160, rows}, {0, 0, 160, rows}, c.hold)),
                  S_OK);
        CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
            s.subtype = MEDIASUBTYPE_RGB32;
            s.bitCount = 32;
            s.width = 160;
            s.height = c.height;
        }));
        ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK);
        EXPECT_EQ(CaptureStreamProbe::Grabber(*m_pin)->GetBottomUp(), c.bottomUp)
            << "height " << c.height << " hold " << c.hold;
    }
}

TEST_F(CaptureFormat, SetMediaTypeReleasedBuildsANewGrabberWithTheSameSettings) {
    // Source 320 x 240 goes into 160 x 120, so the two rectangles differ and a mix-up between them
    // would be seen after the grabber is rebuilt.
    CaptureSettings settings = MakeSettings({8, 16, 328, 256}, {0, 0, 160, 120}, 0);
    settings.drawCursor = 1;
    settings.showClicks = 1;
    settings.multiMonitor = 0;
    ASSERT_EQ(ApplySettings(AsUnknown(m_pin), settings), S_OK);
    // The click step is not part of the settings; it is state inside the grabber that must be
    // carried over to its replacement.
    CaptureStreamProbe::Grabber(*m_pin)->SetClickStep(3);
    // Kept for comparing addresses only. After SetMediaType it must not be dereferenced, since the
    // pin has replaced the grabber.
    ScreenGrabber* old = CaptureStreamProbe::Grabber(*m_pin);

    // A running timer is stopped by the change.
    CaptureStreamProbe::SetRepeatTime(*m_pin, 20);
    FakeSample sample(160 * 120 * 3);
    // Filling a buffer starts the timer; the sample has the 57600 bytes of a 160 x 120 RGB24
    // frame.
    ASSERT_EQ(CaptureStreamProbe::FillBuffer(*m_pin, &sample), S_OK);
    ASSERT_NE(CaptureStreamProbe::TimerId(*m_pin), 0u);

    CMediaType mt = MakeVideoType(Desc([](VideoTypeDesc& s) {
        s.width = 160;
        s.height = 120;
        s.frameTime = 333333;
    }));
    ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK);
    // 333333 / 10000 = 33, with the fraction dropped.
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 33);
    EXPECT_EQ(CaptureStreamProbe::TimerId(*m_pin), 0u);
    EXPECT_NE(CaptureStreamProbe::TimerEvent(*m_pin), nullptr);
    EXPECT_TRUE(Current() == mt);
    ScreenGrabber* now = CaptureStreamProbe::Grabber(*m_pin);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);

    // The same type a second time. The timer is already stopped, so the log holds the period line
    // alone, without a timeKillEvent line.
    const auto lines = LogLevelsOf([&] { ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK); });
    const std::vector<LoggedLine> expected = {
        {L"CCaptureStream::SetMediaType: pvi->AvgTimePerFrame = 333333 -> set m_repeatTime: "
         L"pvi->AvgTimePerFrame / 10000 = 33",
         1}};
    EXPECT_EQ(lines, expected);
    // Fetched again because the second call may have replaced the grabber. The settings below have
    // thus come through both calls.
    now = CaptureStreamProbe::Grabber(*m_pin);
    EXPECT_TRUE(now->GetDrawCursor());
    EXPECT_TRUE(now->GetShowClicks());
    EXPECT_FALSE(now->GetMultiMonitor());
    EXPECT_FALSE(now->GetHold());
    EXPECT_EQ(now->GetClickStep(), 3);
    const RECT source = now->GetSourceRect(), dest = now->GetDestRect();
    EXPECT_TRUE(EqualRect(&source, &settings.sourceRect));
    EXPECT_TRUE(EqualRect(&dest, &settings.destRect));
}

struct PeriodCase {
    const char* name;
    REFERENCE_TIME frameTime;
    LONG period;    // what the log reports
    LONG pacedMs;   // the period paced from a stored block: bounded to 10 ms .. 10 s
    bool accepted;  // by SetMediaType: only frame times the pin paces
};
// gtest finds this overload by argument lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const PeriodCase& c, std::ostream* os) {
    *os << c.name;
}

// Frame times from 100000 to 100000000 are accepted, and the bounds apply before division:
// 100000001 still logs 10000 but is refused. 99999 logs 9 and would be paced at 10. The last case
// divides to 4294967301; the log keeps the low 32 bits, 5, while pacing uses the full value and
// stops at 10000.
const PeriodCase kPeriodCases[] = {
    {"Default40", 400000, 40, 40, true},
    {"Ntsc33", 333333, 33, 33, true},
    {"Sixty16", 166833, 16, 16, true},
    {"ShortestTenMilliseconds", 100000, 10, 10, true},
    {"LongestTenSeconds", 100000000, 10000, 10000, true},
    {"JustBelowTenMilliseconds", 99999, 9, 10, false},
    {"JustAboveTenSeconds", 100000001, 10000, 10000, false},
    {"Zero", 0, 0, 10, false},
    {"BelowAMillisecond", 9999, 0, 10, false},
    {"Negative", -400000, -40, 10, false},
    {"NegativeTruncatesTowardZero", -9999, 0, 10, false},
    {"LowThirtyTwoBitsKept", (4294967296LL + 5) * 10000, 5, 10000, false},
};

class FrameTimeToPeriod : public CaptureFormat, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(FrameTimeToPeriod, SetMediaTypeDerivesThePeriodOrRefusesOneNotPaced) {
    const PeriodCase& c = GetParam();
    // Hold must be clear, because on hold SetMediaType leaves the period alone.
    SetSize(64, 48, 0);
    CMediaType mt = MakeVideoType(Desc([&](VideoTypeDesc& s) {
        s.width = 64;
        s.height = 48;
        s.frameTime = c.frameTime;
    }));
    if (!c.accepted) {
        const std::vector<BYTE> before(Current().pbFormat, Current().pbFormat + Current().cbFormat);
        const auto log =
            LogOf([&] { EXPECT_EQ(m_pin->SetMediaType(&mt), VFW_E_INVALIDMEDIATYPE); });
        EXPECT_TRUE(log.empty());
        // 40 comes from the default frame time of 400000, so a refused type has not reached the
        // period.
        EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 40) << "the period stays";
        EXPECT_EQ(std::vector<BYTE>(Current().pbFormat, Current().pbFormat + Current().cbFormat),
                  before);
        EXPECT_EQ(m_pin->CheckMediaType(&mt), E_INVALIDARG);
        return;
    }
    // CheckMediaType and SetMediaType must draw the line at the same frame times, so the accepted
    // cases check both, as the refused ones did.
    EXPECT_EQ(m_pin->CheckMediaType(&mt), S_OK);
    const auto log = LogOf([&] { ASSERT_EQ(m_pin->SetMediaType(&mt), S_OK); });
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), c.pacedMs);
    const std::vector<std::wstring> expected = {
        L"CCaptureStream::SetMediaType: pvi->AvgTimePerFrame = " + std::to_wstring(c.frameTime) +
        L" -> set m_repeatTime: pvi->AvgTimePerFrame / 10000 = " + std::to_wstring(c.period)};
    EXPECT_EQ(log, expected);
}

TEST_P(FrameTimeToPeriod, StreamStartDerivesThePeriod) {
    const PeriodCase& c = GetParam();
    // Written straight into the current block, bypassing SetMediaType. That is how stream start
    // gets to see the frame times SetMediaType refuses, and it must bound them instead of failing.
    CurrentHeader()->AvgTimePerFrame = c.frameTime;
    Quality late = {};
    // Proportion 1000 means an unchanged rate. Late moves the sample time away from 0, so that its
    // reset at stream start can be observed.
    late.Proportion = 1000;
    late.Late = 123456;
    ASSERT_EQ(static_cast<IQualityControl*>(m_pin)->Notify(nullptr, late), S_OK);
    ASSERT_NE(CaptureStreamProbe::SampleTime(*m_pin), 0);
    const auto lines =
        LogLevelsOf([&] { ASSERT_EQ(CaptureStreamProbe::OnThreadCreate(*m_pin), S_OK); });
    // The log reports the plain quotient and the pin paces the bounded one: for a frame time of 0
    // the line says 0 while the period becomes 10.
    EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), c.pacedMs);
    EXPECT_EQ(CaptureStreamProbe::SampleTime(*m_pin), 0);
    const std::vector<LoggedLine> expected = {
        {L"CCaptureStream::OnThreadCreate()", 1},
        {L"CCaptureStream::OnThreadCreate: pvi->AvgTimePerFrame = " + std::to_wstring(c.frameTime) +
             L" -> set m_repeatTime: pvi->AvgTimePerFrame / 10000 = " + std::to_wstring(c.period),
         1}};
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(FrameTimes, FrameTimeToPeriod, ::testing::ValuesIn(kPeriodCases),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) {
                             // gtest needs names that are unique and made of letters, digits or
                             // underscores, which the names in the table are.
                             return std::string(info.param.name);
                         });

TEST_F(CaptureFormat, StreamStartWithoutABlockFallsBackToFortyMilliseconds) {
    // No block, and a block one byte short of a header: both must count as unavailable.
    for (ULONG size : {0ul, static_cast<ULONG>(sizeof(VIDEOINFOHEADER) - 1)}) {
        SCOPED_TRACE("block of " + std::to_string(size));
        if (size == 0) {
            Current().ResetFormatBuffer();
        } else {
            Current().AllocFormatBuffer(size);
        }
        // A marker other than 40, so the fallback is seen to be assigned and not just left over
        // from the default type.
        CaptureStreamProbe::SetRepeatTime(*m_pin, 5);
        const auto lines =
            LogLevelsOf([&] { ASSERT_EQ(CaptureStreamProbe::OnThreadCreate(*m_pin), S_OK); });
        EXPECT_EQ(CaptureStreamProbe::RepeatTime(*m_pin), 40);
        const std::vector<LoggedLine> expected = {
            {L"CCaptureStream::OnThreadCreate()", 1},
            {L"CCaptureStream::OnThreadCreate: !!! no pvi available -> set m_repeatTime = 40", 5}};
        EXPECT_EQ(lines, expected);
    }
}

// ---- Buffer sizing ---------------------------------------------------------

struct BufferCase {
    const char* name;
    HRESULT setResult;
    // How far the allocator's grant departs from the request; a negative number grants less.
    LONG extraBytes, extraBuffers;
    HRESULT expected;
};
void PrintTo(const BufferCase& c, std::ostream* os) {
    *os << c.name;
}

class BufferSizing : public CaptureFormat, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferSizing, AsksForOneBufferOfTheImageSize) {
    const BufferCase& c = GetParam();
    // 641 * 3 = 1923 bytes a row, padded to 1924; times 480 rows that is 923520, the buffer size
    // expected below.
    SetSize(641, 480);
    CMediaType offered;
    ASSERT_EQ(m_pin->GetMediaType(0, &offered), S_OK);
    ASSERT_EQ(m_pin->SetMediaType(&offered), S_OK);

    FakeAllocator alloc;
    alloc.setResult = c.setResult;
    alloc.extraBytes = c.extraBytes;
    alloc.extraBuffers = c.extraBuffers;
    // Buffer count, size, alignment and prefix. The pin must replace the first two, 4 and 100, and
    // pass 16 and 8 through unchanged.
    ALLOCATOR_PROPERTIES request = {4, 100, 16, 8};
    const HRESULT hr = m_pin->DecideBufferSize(&alloc, &request);
    EXPECT_EQ(hr, c.expected) << std::hex << "got 0x" << hr << ", expected 0x" << c.expected;
    // One call in the failing cases as well: the pin does not try again with other properties.
    ASSERT_EQ(alloc.setCalls, 1);
    EXPECT_EQ(alloc.requested.cBuffers, 1);
    EXPECT_EQ(alloc.requested.cbBuffer, 923520) << "rows of 1924 bytes";
    EXPECT_EQ(alloc.requested.cbAlign, 16);
    EXPECT_EQ(alloc.requested.cbPrefix, 8);
}

// A grant one byte too small is an error of the pin's own, E_FAIL, although SetProperties
// succeeded. Larger grants are fine, and an error from SetProperties is returned as it is.
INSTANTIATE_TEST_SUITE_P(
    Grants, BufferSizing,
    ::testing::Values(
        BufferCase{"Exact", S_OK, 0, 0, S_OK}, BufferCase{"OneByteLess", S_OK, -1, 0, E_FAIL},
        BufferCase{"MoreBytes", S_OK, 4096, 0, S_OK}, BufferCase{"MoreBuffers", S_OK, 0, 3, S_OK},
        BufferCase{"SetPropertiesFails", E_OUTOFMEMORY, 0, 0, E_OUTOFMEMORY},
        BufferCase{"CommittedAllocator", VFW_E_ALREADY_COMMITTED, 0, 0, VFW_E_ALREADY_COMMITTED}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureFormat, BufferSizingRefusesNullsAndSizesBeyondABuffer) {
    FakeAllocator alloc;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(m_pin->DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(m_pin->DecideBufferSize(&alloc, nullptr), E_POINTER);
    // One more than the largest LONG. cbBuffer is a signed 32-bit field, so this size would turn
    // negative there.
    CurrentHeader()->bmiHeader.biSizeImage = 0x80000000u;
    EXPECT_EQ(m_pin->DecideBufferSize(&alloc, &request), E_INVALIDARG);
    EXPECT_EQ(alloc.setCalls, 0);
}

}  // namespace
