// The click rings in real frames: which ring each frame of a scripted sequence of
// pointer positions and button states shows, read from the red pixels of the frame
// and compared with the module's ring images placed at the press. Also the rings in
// every read-back path and scaled, the button never polled with clicks off, and a
// real left click through SendInput.
#include <gtest/gtest.h>

#include <windows.h>

#include <dshow.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_mouse.h"
#include "frame_pixels.h"
#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

const COLORREF kBackground = RGB(0x30, 0x90, 0x60);
const RECT kSource = {200, 150, 520, 390};  // 320 x 240
constexpr LONG kSourceW = 320, kSourceH = 240;
constexpr DWORD kRed = 0xFF0000;
constexpr DWORD kWhite = 0xFFFFFF;

const POINT kP1 = {300, 250};
const POINT kP2 = {420, 300};
const POINT kP3 = {250, 330};
const POINT kOutside = {100, 600};  // left of and below the source

struct Frame {
    LONG width = 0, height = 0;
    bool rgb24 = false;
    std::vector<BYTE> bytes;

    DWORD At(LONG x, LONG y) const {
        const int64_t offset = FramePixelOffset(width, height, rgb24, x, y);
        return DWORD{bytes[offset + 2]} << 16 | DWORD{bytes[offset + 1]} << 8 | bytes[offset];
    }
    int Count(DWORD colour) const {
        int n = 0;
        for (LONG y = 0; y < height; ++y) {
            for (LONG x = 0; x < width; ++x) n += At(x, y) == colour;
        }
        return n;
    }
};

struct Box {
    LONG left = LONG_MAX, top = LONG_MAX, right = LONG_MIN, bottom = LONG_MIN;  // inclusive
    bool Empty() const { return right < left; }
    void Add(LONG x, LONG y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    std::string Describe() const {
        if (Empty()) return "none";
        return "(" + std::to_string(left) + "," + std::to_string(top) + ")-(" +
               std::to_string(right) + "," + std::to_string(bottom) + ")";
    }
};

Box RedBox(const Frame& frame) {
    Box box;
    for (LONG y = 0; y < frame.height; ++y) {
        for (LONG x = 0; x < frame.width; ++x) {
            if (frame.At(x, y) == kRed) box.Add(x, y);
        }
    }
    return box;
}

// A grabber over a uniformly coloured window with the cursor and clicks on.
class ClickFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_icons.Loaded()) << "the module with the icons could not be loaded";
        for (int slot = 0; slot < 6; ++slot) ASSERT_TRUE(m_icons.Slot(slot).Valid()) << slot;
        m_window =
            std::make_unique<PatternWindow>(kSource, kBackground, std::vector<ColourBlock>{});
        ASSERT_TRUE(m_window->IsShown()) << "the pattern never appeared on the screen";
    }

    void MakeGrabber(bool rgb24, bool multiMonitor, LONG destW, LONG destH,
                     bool showClicks = true) {
        GrabberContext context = TestGrabbers();
        if (m_realMouse) context.input = RealOverlayInput();
        m_grabber = std::make_unique<ScreenGrabber>(context, 0, 0);
        m_grabber->SetMultiMonitor(multiMonitor);
        m_grabber->SetDrawCursor(true);
        m_grabber->SetShowClicks(showClicks);
        m_grabber->SetHold(false);
        m_grabber->SetSourceRect(kSource);
        m_grabber->SetDestRect({0, 0, destW, destH});
        m_grabber->SelectDisplay(rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
        m_rgb24 = rgb24;
        m_destW = destW;
        m_destH = destH;
    }

    Frame Grab() {
        Frame frame;
        frame.width = m_destW;
        frame.height = m_destH;
        frame.rgb24 = m_rgb24;
        frame.bytes.assign(static_cast<size_t>(FrameStride(m_destW, m_rgb24) * m_destH), 0);
        m_grabber->GrabFrame(frame.bytes.data(), static_cast<LONG>(frame.bytes.size()));
        return frame;
    }

    // Unscaled: ring `ring` of a press at desktop point `press` covers exactly the
    // ring image's red pixels with the image's corner at the press minus (16, 16).
    // Answers "" when the frame's red pixels are exactly those (none for ring 0).
    std::string RingMismatch(const Frame& frame, int ring, POINT press) const {
        const LONG ox = press.x - kSource.left - 16, oy = press.y - kSource.top - 16;
        int wrong = 0, expectedRed = 0;
        std::string first;
        for (LONG y = 0; y < frame.height; ++y) {
            for (LONG x = 0; x < frame.width; ++x) {
                const LONG ix = x - ox, iy = y - oy;
                const bool inImage = ix >= 0 && ix < 32 && iy >= 0 && iy < 32;
                const bool red = ring > 0 && inImage && m_icons.Slot(ring).At(ix, iy) == kRed;
                expectedRed += red;
                if ((frame.At(x, y) == kRed) != red && ++wrong <= 3) {
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + ") " +
                             (red ? "not red" : "red");
                }
            }
        }
        if (ring > 0 && expectedRed == 0) return "ring " + std::to_string(ring) + " has no red";
        if (!wrong) return "";
        return std::to_string(wrong) + " pixels differ from ring " + std::to_string(ring) +
               " at the press, red seen at " + RedBox(frame).Describe() + ":" + first;
    }

    ModuleIcons m_icons;
    FakeMouse m_mouse;
    std::unique_ptr<PatternWindow> m_window;
    std::unique_ptr<ScreenGrabber> m_grabber;
    bool m_realMouse = false;  // the next grabber reads the real mouse, not m_mouse
    bool m_rgb24 = false;
    LONG m_destW = 0, m_destH = 0;
};

enum Button { kUp, kLeft, kRight, kTap };

struct Step {
    POINT pointer;
    Button button;
    int ring;  // the ring the frame must show, 0 for none
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// The anchor of a ring is where the pointer was in the frame that showed ring 1.
const Script kScripts[] = {
    {"PressShowsRingsOneToFiveThenNone",
     {{kP1, kUp, 0},
      {kP1, kLeft, 1},
      {kP2, kLeft, 2},
      {kP2, kUp, 3},
      {kP3, kUp, 4},
      {kP3, kUp, 5},
      {kP3, kUp, 0},
      {kP1, kUp, 0}}},
    {"HeldButtonStartsOneClickOnly",
     {{kP1, kUp, 0},
      {kP1, kLeft, 1},
      {kP1, kLeft, 2},
      {kP1, kLeft, 3},
      {kP1, kLeft, 4},
      {kP1, kLeft, 5},
      {kP1, kLeft, 0},
      {kP1, kLeft, 0},
      {kP1, kLeft, 0}}},
    {"ButtonDownAtCreationStartsNone",
     {{kP1, kLeft, 0},
      {kP1, kLeft, 0},
      {kP2, kLeft, 0},
      {kP2, kUp, 0},
      {kP2, kLeft, 1},
      {kP2, kUp, 2}}},
    {"RightButtonNeverStartsOne",
     {{kP1, kUp, 0}, {kP1, kRight, 0}, {kP2, kRight, 0}, {kP2, kUp, 0}, {kP2, kRight, 0}}},
    {"NewPressRestartsAtRingOne",
     {{kP1, kUp, 0},
      {kP1, kLeft, 1},
      {kP1, kUp, 2},
      {kP2, kLeft, 1},
      {kP2, kUp, 2},
      {kP3, kUp, 3}}},
    {"PressAndReleaseBetweenFramesCounts",
     {{kP1, kUp, 0}, {kP2, kTap, 1}, {kP2, kUp, 2}, {kP2, kTap, 1}}},
    {"PointerOutsideThePictureHoldsTheAnimation",
     {{kP1, kUp, 0},
      {kP1, kLeft, 1},
      {kOutside, kUp, 0},
      {kOutside, kLeft, 0},
      {kP2, kLeft, 2},
      {kP2, kUp, 3},
      {kP2, kUp, 4},
      {kP2, kUp, 5},
      {kP2, kUp, 0}}},
    {"PressOutsideThePictureIsNotSeen",
     {{kP1, kUp, 0}, {kOutside, kLeft, 0}, {kOutside, kUp, 0}, {kP1, kUp, 0}}},
};

class ClickSequence : public ClickFrames, public ::testing::WithParamInterface<Script> {};

TEST_P(ClickSequence, FramesShowTheRingsOfTheScript) {
    MakeGrabber(false, false, kSourceW, kSourceH);
    POINT anchor = {};
    int drawnFrames = 0;
    const std::vector<Step>& steps = GetParam().steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        m_mouse.pointer = step.pointer;
        m_mouse.leftDown = step.button == kLeft;
        m_mouse.rightDown = step.button == kRight;
        m_mouse.leftTapped = step.button == kTap;
        if (step.ring == 1) anchor = step.pointer;
        const bool inside = PtInRect(&kSource, step.pointer) != FALSE;
        drawnFrames += inside;
        const Frame frame = Grab();
        EXPECT_EQ(RingMismatch(frame, step.ring, anchor), "")
            << "frame " << i << " should show ring " << step.ring;
        EXPECT_EQ(frame.Count(kWhite) > 0, inside) << "frame " << i << ": cursor drawn";
    }
    // Polled once per frame that drew the cursor, and only ever the left button.
    EXPECT_EQ(m_mouse.LeftPolls(), drawnFrames);
    EXPECT_EQ(m_mouse.polled.size(), static_cast<size_t>(m_mouse.LeftPolls()))
        << "a key other than the left button was polled";
}

INSTANTIATE_TEST_SUITE_P(Scripts, ClickSequence, ::testing::ValuesIn(kScripts),
                         [](const ::testing::TestParamInfo<Script>& info) {
                             return std::string(info.param.name);
                         });

struct PathCase {
    const char* name;
    bool rgb24;
    bool multiMonitor;
};

class RingsInEveryPath : public ClickFrames, public ::testing::WithParamInterface<PathCase> {};

// Rings 1 to 5 exactly at the press, over the cursor, in each read-back path.
TEST_P(RingsInEveryPath, UnscaledRingsExactlyAtThePress) {
    MakeGrabber(GetParam().rgb24, GetParam().multiMonitor, kSourceW, kSourceH);
    m_mouse.pointer = kP1;
    Grab();
    m_mouse.leftDown = true;
    for (int ring = 1; ring <= 6; ++ring) {
        const Frame frame = Grab();
        EXPECT_EQ(RingMismatch(frame, ring % 6, kP1), "") << "frame " << ring;
        m_mouse.pointer = kP2;  // the ring stays where the press was
    }
}

// Scaled by 2: each ring stretched into the cursor's frame rectangle moved 3 rows up.
TEST_P(RingsInEveryPath, ScaledRingsStretchedAtThePress) {
    MakeGrabber(GetParam().rgb24, GetParam().multiMonitor, 2 * kSourceW, 2 * kSourceH);
    m_mouse.pointer = kP1;
    Grab();
    m_mouse.leftDown = true;
    const LONG left = 2 * (kP1.x - kSource.left - 16), top = 2 * (kP1.y - kSource.top - 13) - 3;
    for (int ring = 1; ring <= 6; ++ring) {
        const Frame frame = Grab();
        const Box seen = RedBox(frame);
        int keyed = 0;
        for (LONG y = 0; y < frame.height; ++y) {
            for (LONG x = 0; x < frame.width; ++x) {
                const DWORD p = frame.At(x, y);
                keyed += (p & 0xFF) > ((p >> 8) & 0xFF) + 8;  // blue above green: key mixed in
            }
        }
        EXPECT_EQ(keyed, 0) << "frame " << ring << ": pixels mixed with the key colour";
        Box expected;
        for (int iy = 0; iy < 32 && ring < 6; ++iy) {
            for (int ix = 0; ix < 32; ++ix) {
                if (m_icons.Slot(ring).At(ix, iy) != kRed) continue;
                expected.Add(left + 2 * ix, top + 2 * iy);
                expected.Add(left + 2 * ix + 1, top + 2 * iy + 1);
            }
        }
        if (ring == 6) {
            EXPECT_TRUE(seen.Empty()) << "red after the fifth ring at " << seen.Describe();
            continue;
        }
        // A stretch may sample a ring line one pixel to either side.
        const bool matches = !seen.Empty() && std::abs(seen.left - expected.left) <= 1 &&
                             std::abs(seen.top - expected.top) <= 1 &&
                             std::abs(seen.right - expected.right) <= 1 &&
                             std::abs(seen.bottom - expected.bottom) <= 1;
        EXPECT_TRUE(matches) << "ring " << ring << ": red at " << seen.Describe() << ", expected "
                             << expected.Describe();
        m_mouse.pointer = kP2;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RingsInEveryPath,
    ::testing::Values(PathCase{"Rgb24Dc", true, false}, PathCase{"Rgb32Dc", false, false},
                      PathCase{"Rgb24Lock", true, true}, PathCase{"Rgb32Lock", false, true}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(ClickFrames, ClicksOffDrawsTheCursorAndNeverPollsTheButton) {
    MakeGrabber(false, false, kSourceW, kSourceH, false);
    m_mouse.pointer = kP1;
    for (bool down : {false, true, true, false, true}) {
        m_mouse.leftDown = down;
        const Frame frame = Grab();
        EXPECT_GT(frame.Count(kWhite), 0) << "no cursor";
        EXPECT_EQ(frame.Count(kRed), 0) << "a ring with clicks off";
    }
    EXPECT_TRUE(m_mouse.polled.empty()) << m_mouse.polled.size() << " polls";
    EXPECT_EQ(m_grabber->GetClickStep(), 0);
}

// Without a pointer position there is nothing to place: no cursor, no poll.
TEST_F(ClickFrames, UnknownPointerPositionDrawsNothing) {
    MakeGrabber(false, true, kSourceW, kSourceH);
    m_mouse.positionFails = true;
    m_mouse.leftDown = true;
    const Frame frame = Grab();
    EXPECT_EQ(frame.Count(kWhite), 0) << "a cursor without a position";
    EXPECT_EQ(frame.Count(kRed), 0);
    EXPECT_TRUE(m_mouse.polled.empty());
}

// A click step carried over by a format change shows nothing in the new grabber:
// the press it belonged to was seen by the old one.
TEST_F(ClickFrames, CarriedOverStepDrawsNoRing) {
    MakeGrabber(false, false, kSourceW, kSourceH);
    m_grabber->SetClickStep(3);
    m_mouse.pointer = kP1;
    for (bool down : {false, false}) {
        m_mouse.leftDown = down;
        EXPECT_EQ(Grab().Count(kRed), 0);
    }
    m_grabber->SetClickStep(77);  // out of range: must not index a slot
    EXPECT_EQ(Grab().Count(kRed), 0);
}

// The real mouse: SendInput presses, GetAsyncKeyState sees them.
class RealMouseClick : public ClickFrames {
protected:
    void TearDown() override {
        Send(MOUSEEVENTF_LEFTUP);
        Send(MOUSEEVENTF_RIGHTUP);
    }
    static void Send(DWORD flags) {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flags;
        SendInput(1, &input, sizeof(input));
        PatternWindow::Pump();
    }
};

TEST_F(RealMouseClick, LeftClickStartsARingRightClickNone) {
    m_realMouse = true;
    MakeGrabber(false, false, kSourceW, kSourceH);
    ASSERT_TRUE(SetCursorPos(kP1.x, kP1.y));
    Send(MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(RingMismatch(Grab(), 0, kP1), "") << "button up";
    Send(MOUSEEVENTF_RIGHTDOWN);
    EXPECT_EQ(RingMismatch(Grab(), 0, kP1), "") << "right button down";
    Send(MOUSEEVENTF_RIGHTUP);
    EXPECT_EQ(RingMismatch(Grab(), 0, kP1), "") << "right button up";
    Send(MOUSEEVENTF_LEFTDOWN);
    ASSERT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0) << "SendInput did not press the button";
    EXPECT_EQ(RingMismatch(Grab(), 1, kP1), "") << "left button pressed";
    Send(MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(RingMismatch(Grab(), 2, kP1), "") << "left button released";
}

}  // namespace
