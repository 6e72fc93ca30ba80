// ScreenGrabber and RegionGrabber on the Desktop Duplication route, over the
// scripted duplication: every frame, in every layout (RGB24, RGB32 both row
// orders, YUY2, I420, NV12), unscaled and scaled, from one output or spanning
// two (one at a negative offset) or reaching off the desktop, equals the sample
// the existing kernels make of the desktop the steps must give; the pointer is
// the duplication's, drawn where it reports it and not at all while hidden,
// the click rings at its hot spot. Under Wine the real duplication answers
// E_NOTIMPL: the route is then the screen DC's, chosen once and logged once.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "duplication/duplication_controller.h"
#include "duplication_double.h"
#include "fake_mouse.h"
#include "grabber/frame_layout.h"
#include "grabber/frame_scaler.h"
#include "grabber/overlay_images.h"
#include "grabber/pointer_draw.h"
#include "grabber/region_grabber.h"
#include "grabber/route_texts.h"
#include "grabber/screen_grabber.h"
#include "grabber/yuv_frame.h"
#include "log_levels.h"
#include "module/module_objects.h"
#include "module_icons.h"
#include "pattern_window.h"
#include "staged_display.h"
#include "test_grabbers.h"

namespace {

using Microsoft::WRL::ComPtr;

// Feeds scripted desktop pictures and pointer reports through a DuplicationController into real
// grabbers and compares the delivered samples byte by byte. A test queues what opening an output
// returns, then builds a grabber: its SelectDisplay opens the duplication and takes the first
// step, and later grabs take the following ones, so the queue must be filled first. The expected
// sample comes from the same pictures by way of Crop, Scaled and SampleOf. The fallback tests
// queue refusals and move the platform's staged clock instead of waiting. The last two tests need
// no script and stand outside the fixture.
constexpr LONG kW = 320;
constexpr LONG kH = 240;
const std::wstring kLeft = L"\\\\.\\DISPLAY1";
const std::wstring kRight = L"\\\\.\\DISPLAY2";
// Two outputs side by side, the first at a negative offset.
const RECT kLeftRect = {-kW, 0, 0, kH};
const RECT kRightRect = {0, 0, kW, kH};

enum class Layout { Rgb24, Rgb32, Rgb32TopDown, Yuy2, I420, Nv12 };

const char* NameOf(Layout l) {
    switch (l) {
        case Layout::Rgb24: return "RGB24";
        case Layout::Rgb32: return "RGB32";
        case Layout::Rgb32TopDown: return "RGB32 top-down";
        case Layout::Yuy2: return "YUY2";
        case Layout::I420: return "I420";
        default: return "NV12";
    }
}

// Writes *format just for the three YUV layouts; for an RGB layout it stays as it was, so callers
// may read it after a true result alone.
bool IsYuv(Layout l, YuvFormat* format) {
    if (l == Layout::Yuy2) *format = YuvFormat::Yuy2;
    if (l == Layout::I420) *format = YuvFormat::I420;
    if (l == Layout::Nv12) *format = YuvFormat::Nv12;
    return l == Layout::Yuy2 || l == Layout::I420 || l == Layout::Nv12;
}

GUID SubtypeOf(Layout l) {
    YuvFormat format;
    if (IsYuv(l, &format)) return YuvSubtype(format);
    return l == Layout::Rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
}

// RGB rows are padded to 4 bytes by FrameStride, so a 321 pixel RGB24 row takes 964 bytes, not
// 963. The YUV sizes come from YuvImageSize, as planes and subsampling do not fit a stride times
// height.
LONG SampleBytes(Layout l, LONG w, LONG h) {
    YuvFormat format;
    if (IsYuv(l, &format)) {
        DWORD size = 0;
        YuvImageSize(format, w, h, &size);
        return static_cast<LONG>(size);
    }
    return static_cast<LONG>(FrameStride(w, l == Layout::Rgb24) * h);
}

// The sample the kernels make of a 32-bit image: what the grab must deliver.
std::vector<BYTE> SampleOf(const TestDesktop& image, Layout l) {
    const SourceImage source = {reinterpret_cast<const BYTE*>(image.pixels.data()),
                                int64_t{image.width} * 4,
                                image.width,
                                image.height,
                                32,
                                0x00FF0000,
                                0x0000FF00,
                                0x000000FF};
    // The fill differs from the 0x5A in Grab. A byte that one of the two writers leaves alone
    // therefore shows up as a difference, including the 16 spare bytes after the frame, which are
    // part of the size both are told.
    std::vector<BYTE> sample(size_t(SampleBytes(l, image.width, image.height)) + 16, 0xCD);
    YuvFormat format;
    if (IsYuv(l, &format)) {
        std::vector<BYTE> scratch;
        WriteYuvFrame(source, format, image.width, image.height, sample.data(),
                      static_cast<LONG>(sample.size()), &scratch);
    } else {
        // Bottom-up for each RGB layout but Rgb32TopDown, the same rule by which Grabber calls
        // SetBottomUp; the two must change together.
        WriteFrame(source, image.width, image.height, l == Layout::Rgb24, l != Layout::Rgb32TopDown,
                   sample.data(), static_cast<LONG>(sample.size()));
    }
    return sample;
}

// Scales with the reference kernel, so a grab that scales by another kernel must still give
// identical bytes.
TestDesktop Scaled(const TestDesktop& image, LONG w, LONG h) {
    FrameScaler scaler;
    TestDesktop out(w, h);
    // EXPECT rather than ASSERT, since a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(scaler.Prepare(image.width, image.height, w, h));
    EXPECT_TRUE(scaler.Scale(reinterpret_cast<const BYTE*>(image.pixels.data()), image.width * 4,
                             reinterpret_cast<BYTE*>(out.pixels.data()), w * 4,
                             ScaleKernel::Reference));
    return out;
}

// The desktop of both outputs, left one first.
TestDesktop Desktop(const TestDesktop& left, const TestDesktop& right) {
    // Column 0 of the result is desktop x = -kW, because the left output starts there; Crop adds
    // kW to undo that shift.
    TestDesktop wide(2 * kW, kH);
    for (LONG y = 0; y < kH; ++y) {
        for (LONG x = 0; x < kW; ++x) {
            wide.At(x, y) = left.At(x, y);
            wide.At(kW + x, y) = right.At(x, y);
        }
    }
    return wide;
}

// Desktop rectangle r of the two-output desktop, black where it lies off it.
TestDesktop Crop(const TestDesktop& wide, const RECT& r) {
    // Starts out black, and the loop copies just the pixels that lie on the desktop. For {200,
    // -20, 360, 100} the top 20 rows stay black, and so do columns 120 to 159, where x has reached
    // 320.
    TestDesktop out(r.right - r.left, r.bottom - r.top, 0);
    for (LONG y = r.top; y < r.bottom; ++y) {
        for (LONG x = r.left; x < r.right; ++x) {
            const LONG dx = x + kW, dy = y;  // the desktop's left edge is at -kW
            if (dx >= 0 && dx < wide.width && dy >= 0 && dy < wide.height)
                out.At(x - r.left, y - r.top) = wide.At(dx, dy);
        }
    }
    return out;
}

// Empty when equal, so that a failed comparison with "" prints the first wrong byte instead of two
// whole frames.
std::string FirstDifference(const std::vector<BYTE>& seen, const std::vector<BYTE>& expected) {
    if (seen.size() != expected.size()) return "sizes differ";
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != expected[i])
            return "byte " + std::to_string(i) + " is " + std::to_string(seen[i]) + ", expected " +
                   std::to_string(expected[i]);
    }
    return {};
}

DuplicationStep Frame(ComPtr<ID3D11Texture2D> surface, std::vector<RECT> dirty = {}) {
    DuplicationStep step;
    step.surface = std::move(surface);
    step.dirty = std::move(dirty);
    return step;
}

class DuplicationGrabTest : public ::testing::Test {
protected:
    // Called by gtest before each test and again by the tests that loop over cases, because a
    // script is used up as it plays. Such a call replaces the platform, the controller and the
    // pictures, so anything queued earlier is gone.
    void SetUp() override {
        // A case of a loop starts afresh: what the last one broke is told first.
        if (platform) TearDown();
        device = MakeTestDevice();
        ASSERT_TRUE(device);
        ASSERT_TRUE(icons.Loaded());
        platform = std::make_unique<ScriptedPlatform>(device);
        platform->outputs = {StagedOutput(kLeft, kLeftRect), StagedOutput(kRight, kRightRect)};
        controller = std::make_unique<DuplicationController>(*platform);
        // Four different seeds, so that a picture from the wrong output or the wrong moment can't
        // pass for the right one.
        left = TestDesktop::Pattern(kW, kH, 1);
        right = TestDesktop::Pattern(kW, kH, 2);
        leftNext = TestDesktop::Pattern(kW, kH, 3);
        rightNext = TestDesktop::Pattern(kW, kH, 4);
    }
    void TearDown() override {
        // The scripted platform collects its faults while it runs; they become test failures here,
        // even when the frames themselves matched.
        for (const std::string& fault : platform->AllFaults()) ADD_FAILURE() << fault;
    }

    GrabberContext Context() {
        GrabberContext context = TestGrabbers();
        context.duplication = controller.get();
        return context;
    }

    // Both outputs: a first frame (which the selection acquires), no new one
    // at the first grab, then one whose dirty rectangle changes part of each.
    void QueueChangingDesktop() {
        // Covers 160 x 120 pixels of each output, in that output's own coordinates.
        const RECT dirty = {40, 30, 200, 150};
        DuplicationStep none;
        none.acquire = DXGI_ERROR_WAIT_TIMEOUT;
        platform->QueueOpen(kLeft, Script({Frame(MakeSurface(device.Get(), left)), none,
                                           Frame(MakeSurface(device.Get(), leftNext), {dirty})}));
        platform->QueueOpen(kRight, Script({Frame(MakeSurface(device.Get(), right)), none,
                                            Frame(MakeSurface(device.Get(), rightNext), {dirty})}));
        // The queued surfaces hold the new picture everywhere, but only the dirty rectangle may
        // reach the desktop. The expected pictures are therefore rebuilt here, after the surfaces
        // were made: pixel (40, 30) is new, while (39, 30) keeps the old value. Copying a whole
        // surface would fail the comparison.
        for (TestDesktop* next : {&leftNext, &rightNext}) {
            const TestDesktop& before = next == &leftNext ? left : right;
            TestDesktop kept = before;
            for (LONG y = dirty.top; y < dirty.bottom; ++y)
                for (LONG x = dirty.left; x < dirty.right; ++x) kept.At(x, y) = next->At(x, y);
            *next = kept;
        }
    }

    DuplicationScript Script(std::vector<DuplicationStep> steps) {
        DuplicationScript script;
        script.width = kW;
        script.height = kH;
        script.steps = std::move(steps);
        return script;
    }

    // SelectDisplay comes last: it opens the duplication for the rectangles set before it and
    // settles the route, which tests read right after this returns.
    std::unique_ptr<ScreenGrabber> Grabber(const RECT& source, LONG w, LONG h, Layout l,
                                           bool cursor = false, bool clicks = false) {
        auto g = std::make_unique<ScreenGrabber>(Context(), 0, 0);
        g->SetHold(false);
        g->SetBottomUp(l != Layout::Rgb32TopDown);
        g->SetSourceRect(source);
        g->SetDestRect({0, 0, w, h});
        g->SetDrawCursor(cursor);
        g->SetShowClicks(clicks);
        g->SelectDisplay(SubtypeOf(l));
        return g;
    }

    // Passes the full buffer size, spare bytes included, just as SampleOf does, so both samples
    // have the same length and the tail is compared too.
    std::vector<BYTE> Grab(ScreenGrabber& g, Layout l, LONG w, LONG h) {
        std::vector<BYTE> sample(size_t(SampleBytes(l, w, h)) + 16, 0x5A);
        g.GrabFrame(sample.data(), static_cast<LONG>(sample.size()));
        return sample;
    }

    ComPtr<ID3D11Device> device;
    ModuleIcons icons;
    FakeMouse mouse;
    std::unique_ptr<ScriptedPlatform> platform;
    std::unique_ptr<DuplicationController> controller;
    TestDesktop left, right, leftNext, rightNext;
};

TEST_F(DuplicationGrabTest, EveryLayoutUnscaledAndScaledFromOneOrTwoOutputs) {
    struct Case {
        const char* what;
        RECT source;
        LONG w, h;
    };
    // A case whose w and h equal the size of its source rectangle is read unscaled; the others go
    // through the scaler. The last one lies partly off the desktop on two sides: its first 80
    // columns, x -400 to -321, and its last 20 rows, y 240 to 259, must be black before scaling.
    const Case cases[] = {
        {"inside one output", {10, 20, 10 + 160, 20 + 120}, 160, 120},
        {"a whole output", kRightRect, kW, kH},
        {"across both", {-100, 40, 100, 160}, 200, 120},
        {"reaching off the desktop", {200, -20, 360, 100}, 160, 120},
        {"inside one, scaled down", {10, 20, 170, 140}, 96, 72},
        {"across both, scaled up", {-60, 0, 60, 90}, 240, 180},
        {"off the desktop, scaled", {-400, 100, -200, 260}, 100, 80},
    };
    for (const Layout l : {Layout::Rgb24, Layout::Rgb32, Layout::Rgb32TopDown, Layout::Yuy2,
                           Layout::I420, Layout::Nv12}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(NameOf(l)) + ", " + c.what);
            SetUp();
            QueueChangingDesktop();
            auto g = Grabber(c.source, c.w, c.h, l);
            ASSERT_EQ(g->GetReadRoute(), ReadRoute::Duplication);
            // Frame 0 meets the timeout and must repeat the picture taken at selection. Frame 1
            // gets the dirty update. Frame 2 comes after the last queued step and must still show
            // the updated desktop.
            for (int frame = 0; frame < 3; ++frame) {
                const TestDesktop& l0 = frame == 0 ? left : leftNext;
                const TestDesktop& r0 = frame == 0 ? right : rightNext;
                TestDesktop expected = Crop(Desktop(l0, r0), c.source);
                // Cropped first and scaled afterwards, so the black area off the desktop blends
                // into its neighbours at the edge as it does in a scaled grab.
                if (expected.width != c.w || expected.height != c.h)
                    expected = Scaled(expected, c.w, c.h);
                EXPECT_EQ(FirstDifference(Grab(*g, l, c.w, c.h), SampleOf(expected, l)), "")
                    << "frame " << frame;
            }
        }
    }
}

// A 6 x 5 pointer: opaque colour, clear, and XOR pixels, as the masked-colour
// kind gives them.
std::shared_ptr<ScriptedShape> MaskedShape() {
    auto shape = std::make_shared<ScriptedShape>();
    shape->type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR;
    shape->width = 6;
    shape->height = 5;
    // Six pixels of 4 bytes, with no padding between the rows.
    shape->pitch = 24;
    shape->hotSpot = {2, 1};
    // In a masked-colour shape the top byte of a pixel is its mask: 0 replaces the screen pixel,
    // 0xFF XORs the colour with it. Adding y to the blue byte makes the five rows differ, so a
    // shape drawn a row too high or too low is noticed.
    for (UINT y = 0; y < 5; ++y) {
        for (UINT x = 0; x < 6; ++x) {
            // Columns 0-1 replace, 2-3 XOR with white (invert), 4-5 XOR with 0 (clear).
            const uint32_t pixel = x < 2 ? 0x00103050u + y : x < 4 ? 0xFFFFFFFFu : 0xFF000000u;
            shape->bytes.insert(shape->bytes.end(), reinterpret_cast<const BYTE*>(&pixel),
                                reinterpret_cast<const BYTE*>(&pixel) + 4);
        }
    }
    return shape;
}

// The masked shape drawn onto image with its top-left at x, y, cut to the image.
void DrawMaskedShape(TestDesktop* image, LONG x0, LONG y0, LONG scale = 1) {
    // Each shape pixel covers a square of scale x scale frame pixels, found by whole division: at
    // scale 2, frame columns 4 to 7 come from shape columns 2 and 3 and are inverted.
    for (LONG y = 0; y < 5 * scale; ++y) {
        for (LONG x = 0; x < 6 * scale; ++x) {
            const LONG fx = x0 + x, fy = y0 + y;
            if (fx < 0 || fy < 0 || fx >= image->width || fy >= image->height) continue;
            uint32_t& p = image->At(fx, fy);
            const LONG sx = x / scale, sy = y / scale;
            // Columns 4 and 5 match neither branch and leave the picture alone. Both branches keep
            // the frame's fourth byte.
            if (sx < 2)
                p = (p & 0xFF000000u) | (0x103050u + sy);
            else if (sx < 4)
                p ^= 0x00FFFFFFu;
        }
    }
}

TEST_F(DuplicationGrabTest, ThePointerIsTheDuplicationsWhereItSaysAndNoneWhileHidden) {
    for (const Layout l : {Layout::Rgb32, Layout::Rgb24, Layout::I420}) {
        for (const bool scaled : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(l)) + (scaled ? ", scaled" : ""));
            SetUp();
            DuplicationStep shows = Frame(MakeSurface(device.Get(), right));
            shows.pointerReport = true;
            shows.position = {50, 61};  // the shape's top-left, relative to the output
            shows.shape = MaskedShape();
            // A step without a new image: it carries a pointer report alone, so the grab must
            // redraw the pointer over the picture it already has, without leaving the old one
            // behind.
            DuplicationStep moves = Frame(nullptr);
            moves.present = false;
            moves.pointerReport = true;
            // At x = 317 three of the six columns fit, two coloured and one inverted. In the
            // doubled frame the shape starts at 634 and six of its twelve columns remain.
            moves.position = {kW - 3, 0};  // half off the frame's right edge
            DuplicationStep hides = Frame(nullptr);
            hides.present = false;
            hides.pointerReport = true;
            hides.visible = false;
            DuplicationStep none;  // the selection took the first frame
            none.acquire = DXGI_ERROR_WAIT_TIMEOUT;
            // The selection takes the first step, then the three grabs below take the timeout, the
            // move and the hide in this order. The first grab therefore has no new report and must
            // show the pointer remembered from the selection.
            platform->QueueOpen(kRight, Script({shows, none, moves, hides}));
            // The mouse the overlay could read says elsewhere: only the
            // duplication's report counts.
            mouse.pointer = {10, 10};
            const LONG w = scaled ? 2 * kW : kW, h = scaled ? 2 * kH : kH;
            auto g = Grabber(kRightRect, w, h, l, true);
            const LONG s = scaled ? 2 : 1;
            // The picture is scaled first and the shape drawn on top in whole pixels; sending the
            // pointer through the scaler with the picture would give other bytes at its edges.
            TestDesktop expected = scaled ? Scaled(right, w, h) : right;
            TestDesktop first = expected;
            DrawMaskedShape(&first, 50 * s, 61 * s, s);
            EXPECT_EQ(FirstDifference(Grab(*g, l, w, h), SampleOf(first, l)), "") << "shown";
            TestDesktop second = expected;
            DrawMaskedShape(&second, (kW - 3) * s, 0, s);
            EXPECT_EQ(FirstDifference(Grab(*g, l, w, h), SampleOf(second, l)), "") << "moved";
            EXPECT_EQ(FirstDifference(Grab(*g, l, w, h), SampleOf(expected, l)), "") << "hidden";
        }
    }
}

TEST_F(DuplicationGrabTest, ClickRingsCentreOnTheDuplicationsHotSpot) {
    DuplicationStep shows = Frame(MakeSurface(device.Get(), right));
    shows.pointerReport = true;
    shows.position = {100, 80};
    shows.shape = MaskedShape();
    platform->QueueOpen(kRight, Script({shows}));
    auto g = Grabber(kRightRect, kW, kH, Layout::Rgb32TopDown, true, true);
    // A ring starts when the button goes from up to down, so one grab must see it up before the
    // press.
    mouse.leftDown = false;
    Grab(*g, Layout::Rgb32TopDown, kW, kH);  // the button seen up once
    mouse.leftDown = true;
    const std::vector<BYTE> seen = Grab(*g, Layout::Rgb32TopDown, kW, kH);
    // Ring 1's corner 16 pixels up and left of the hot spot, over the shape.
    TestDesktop expected = right;
    // The order matters where they overlap: the pointer goes down first and the ring is copied
    // over it.
    DrawMaskedShape(&expected, 100, 80);
    OverlayImages images;
    ASSERT_TRUE(images.Load(TestIconModule()));
    const FrameImage frame = {reinterpret_cast<BYTE*>(expected.pixels.data()), kW * 4, kW, kH};
    // The hot spot is the reported top-left plus the shape's own offset: 100 + 2 and 80 + 1 give
    // (102, 81), so the ring's corner lies at (86, 65).
    ASSERT_TRUE(
        CopyKeyed(images.Pixels(1), {0, 0, kIconSize, kIconSize}, frame, 102 - 16, 81 - 16));
    EXPECT_EQ(FirstDifference(seen, SampleOf(expected, Layout::Rgb32TopDown)), "");
    // Ring 1 is in the frame just delivered, and the state already stands at the following step.
    EXPECT_EQ(g->GetOverlayState().clickStep, 2);
}

TEST_F(DuplicationGrabTest, ARegionFollowsTheDuplicationLetterboxedAndKeepsItsRoute) {
    for (const Layout l : {Layout::Rgb24, Layout::Nv12}) {
        SCOPED_TRACE(NameOf(l));
        SetUp();
        QueueChangingDesktop();
        // The left output, letterboxed into a wider frame, on a layout that
        // matches the staged outputs.
        StagedDisplay display(StagedDisplay::Monitors({kRightRect, kLeftRect}));
        GrabberContext context = Context();
        context.display = &display.Watch();
        RegionGrabberOptions options = {SubtypeOf(l), 480, 240, true, false, false};
        // Monitor numbers start at 1 in the order staged above, so 2 is the left output, whose x
        // coordinates are negative.
        RegionGrabber region(context, options, MakeMonitorRegion(2));
        // Black all over, with the 320 wide output copied in at column 80, as (480 - 320) / 2
        // leaves a bar of 80 on either side.
        TestDesktop expected(480, 240, 0);
        const TestDesktop* images[] = {&left, &leftNext};
        for (int frame = 0; frame < 2; ++frame) {
            const TestDesktop& source = *images[frame];
            for (LONG y = 0; y < kH; ++y)
                for (LONG x = 0; x < kW; ++x) expected.At(80 + x, y) = source.At(x, y);
            std::vector<BYTE> sample(size_t(SampleBytes(l, 480, 240)) + 16, 0x5A);
            region.GrabFrame(sample.data(), static_cast<LONG>(sample.size()));
            ASSERT_TRUE(region.Inner());
            EXPECT_EQ(region.Inner()->GetReadRoute(), ReadRoute::Duplication);
            EXPECT_EQ(FirstDifference(sample, SampleOf(expected, l)), "") << "frame " << frame;
        }
    }
}

TEST_F(DuplicationGrabTest, ARefusalReadsThroughTheScreenDcChosenAndLoggedOnce) {
    // The source below lies wholly on the right output, so that is the one asked, and its refusal
    // decides the route.
    platform->QueueFailure(kRight, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    std::unique_ptr<ScreenGrabber> g;
    // The capture spans the selection and three grabs, so a message repeated for each frame would
    // be counted more than once.
    const std::vector<std::wstring> log = LogOf([&] {
        g = Grabber({0, 0, 64, 48}, 64, 48, Layout::Rgb32);
        for (int i = 0; i < 3; ++i) Grab(*g, Layout::Rgb32, 64, 48);
    });
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc);
    EXPECT_EQ(g->GetDuplicationResult(), DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    EXPECT_EQ(CountContaining(log, route_text::kScreenDc), 1u);
    EXPECT_EQ(CountContaining(log, route_text::kRefused), 1u);
    EXPECT_EQ(platform->OpenCalls(kRight), 1) << "Auto asks once a grabber's life";
}

TEST_F(DuplicationGrabTest, ADuplicationRequestComesBackWhenItOpens) {
    platform->QueueFailure(kRight, E_ACCESSDENIED);
    platform->QueueOpen(kRight, Script({Frame(MakeSurface(device.Get(), right))}));
    auto g = std::make_unique<ScreenGrabber>(Context(), 0, 0);
    g->SetHold(false);
    g->SetSourceRect(kRightRect);
    g->SetDestRect(kRightRect);
    // An explicit request, unlike the default in Grabber: after a refusal it falls back to the
    // screen DC but keeps trying at intervals.
    g->SetReadRoute(ReadRoute::Duplication);
    g->SelectDisplay(MEDIASUBTYPE_RGB32);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc);
    Grab(*g, Layout::Rgb32, kW, kH);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc) << "tried again before its time";
    // Moves the platform's staged clock by the whole retry interval; the next grab may then ask
    // again and gets the queued success.
    platform->now += ScreenGrabber::kDuplicationRetryMs;
    const std::vector<BYTE> seen = Grab(*g, Layout::Rgb32, kW, kH);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::Duplication);
    EXPECT_EQ(FirstDifference(seen, SampleOf(right, Layout::Rgb32)), "");
}

TEST_F(DuplicationGrabTest, ANewRunAsksARefusedDuplicationAgain) {
    platform->QueueFailure(kRight, E_ACCESSDENIED);  // the secure desktop at the start
    platform->QueueOpen(kRight, Script({Frame(MakeSurface(device.Get(), right))}));
    auto g = Grabber(kRightRect, kW, kH, Layout::Rgb32);
    Grab(*g, Layout::Rgb32, kW, kH);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc);
    // The same wait that brings an explicit request back must change nothing here, because the
    // default choice sticks for the whole run.
    platform->now += ScreenGrabber::kDuplicationRetryMs;
    Grab(*g, Layout::Rgb32, kW, kH);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc) << "Auto asked again within the run";
    // Lifts the earlier decision; the grab that follows does the asking, and already delivers the
    // duplication's picture.
    g->NewRun();
    const std::vector<BYTE> seen = Grab(*g, Layout::Rgb32, kW, kH);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::Duplication);
    EXPECT_EQ(FirstDifference(seen, SampleOf(right, Layout::Rgb32)), "");
}

TEST_F(DuplicationGrabTest, AFrameBeforeTheFirstImageIsTheScreenDcs) {
    DuplicationStep none;
    none.acquire = DXGI_ERROR_WAIT_TIMEOUT;
    // The first timeout goes to the selection and the second to the first grab, so the duplication
    // is open but has no image until the second grab.
    platform->QueueOpen(kRight, Script({none, none, Frame(MakeSurface(device.Get(), right))}));
    const RECT source = {0, 0, 64, 48};
    // The display shows a picture there, which the frame must be.
    PatternWindow window(source, RGB(0x20, 0x80, 0xC0), {{{8, 8, 40, 30}, RGB(0xF0, 0x40, 0x10)}});
    ASSERT_TRUE(window.IsShown());
    auto g = Grabber(source, 64, 48, Layout::Rgb32);
    ASSERT_EQ(g->GetReadRoute(), ReadRoute::Duplication);
    // The reference: a grabber with no scripted duplication that reads the same screen area
    // through the screen DC while the window is still up.
    auto gdi = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    gdi->SetHold(false);
    gdi->SetSourceRect(source);
    gdi->SetDestRect(source);
    gdi->SetReadRoute(ReadRoute::ScreenDc);
    gdi->SelectDisplay(MEDIASUBTYPE_RGB32);
    const std::vector<BYTE> seen = Grab(*g, Layout::Rgb32, 64, 48);
    EXPECT_EQ(FirstDifference(seen, Grab(*gdi, Layout::Rgb32, 64, 48)), "");
    // Bottom-up: frame row 10 is sample row 37; the block is there.
    const size_t block = (size_t(47 - 10) * 64 + 10) * 4;
    // Pixels are stored blue first, so offset 2 is the block's red, 0xF0, and offset 0 its blue,
    // 0x10. This proves that the frame shows the window and that the two grabs aren't merely equal
    // and blank.
    EXPECT_EQ(seen[block + 2], 0xF0);
    EXPECT_EQ(seen[block], 0x10);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::Duplication);
    // The image has arrived, so the scripted desktop replaces the window's picture, which the
    // script knows nothing about.
    EXPECT_EQ(FirstDifference(Grab(*g, Layout::Rgb32, 64, 48),
                              SampleOf(Crop(Desktop(left, right), source), Layout::Rgb32)),
              "");
}

TEST_F(DuplicationGrabTest, TheGdiRouteNeverAsks) {
    QueueChangingDesktop();
    RegionGrabberOptions options = {MEDIASUBTYPE_RGB32, 320, 240, true, false, false};
    // Gdi is what is asked for; the route reported below is ScreenDc, the reading it leads to.
    options.route = ReadRoute::Gdi;
    RegionGrabber region(Context(), options, MakeFixedRegion(kRightRect));
    std::vector<BYTE> sample(320 * 240 * 4);
    region.GrabFrame(sample.data(), static_cast<LONG>(sample.size()));
    ASSERT_TRUE(region.Inner());
    EXPECT_EQ(region.Inner()->GetReadRoute(), ReadRoute::ScreenDc);
    EXPECT_EQ(platform->OpenCalls(kRight), 0);
    // Not even the list of outputs was fetched, so this route leaves the duplication platform
    // wholly untouched.
    EXPECT_EQ(platform->listed, 0);
}

// The overlay's drawing of a decoded shape: half alpha blends, the XOR mask
// applies after the blend, the fourth byte of the frame stays, a shape half
// off the frame draws its other half, a stretch samples whole pixels.
TEST(PointerDraw, BlendsXorsClipsAndStretches) {
    PointerImage shape;
    shape.width = 2;
    shape.height = 1;
    // Colours are 0xAARRGGBB, so 0x80 is an alpha of 128 out of 255.
    shape.colour = {0x80FF0000u, 0xFF00FF00u};  // red at half alpha, opaque green
    shape.xorMask = {0x000000FFu, 0x00FFFFFFu};
    std::vector<uint32_t> pixels(4 * 2, 0x7F204060u);
    const FrameImage frame = {reinterpret_cast<BYTE*>(pixels.data()), 16, 4, 2};
    // The shape would cover columns 3 and 4 of row 1, but the frame is 4 wide, so just the red
    // pixel lands, at index 7.
    ASSERT_TRUE(DrawPointerImage(shape, {3, 1, 5, 2}, frame));  // the green pixel off the frame
    // Rounds to the nearest value. Red gives (255 * 128 + 32 * 127 + 127) / 255 = 144, green 32
    // and blue 48, thus 0x902030; the XOR with 0xFF then turns blue into 0xCF, and the pixel ends
    // as 0x7F9020CF.
    const auto blend = [](uint32_t c, uint32_t s) { return (c * 128 + s * 127 + 127) / 255; };
    const uint32_t red = blend(0xFF, 0x20) << 16 | blend(0, 0x40) << 8 | blend(0, 0x60);
    EXPECT_EQ(pixels[4 + 3], 0x7F000000u | (red ^ 0x0000FFu));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(pixels[i], 0x7F204060u) << "pixel " << i;
    // Twice the size from the frame's corner: each shape pixel covers two.
    ASSERT_TRUE(DrawPointerImage(shape, {0, 0, 4, 2}, frame));
    EXPECT_EQ(pixels[0], pixels[1]);
    // Opaque green replaces the frame's colour and the XOR with white inverts it to 0xFF00FF. Row
    // 1 gets the same pixel, as the single shape row covers both.
    EXPECT_EQ(pixels[2], 0x7F000000u | (0x00FF00u ^ 0xFFFFFFu));
    EXPECT_EQ(pixels[3], pixels[2]);
    EXPECT_EQ(pixels[4 + 2], pixels[2]);
    EXPECT_FALSE(DrawPointerImage(shape, {-10, 0, -8, 1}, frame)) << "wholly off the frame";
}

TEST(DuplicationUnderWine, TheRealCallsRefusalLeavesTheScreenDc) {
    // The module's own duplication, as every filter and device gets it.
    GrabberContext context = TestGrabbers();
    context.duplication = &ModuleDuplicationController();
    auto g = std::make_unique<ScreenGrabber>(context, 0, 0);
    g->SetHold(false);
    g->SetSourceRect({0, 0, 64, 48});
    g->SetDestRect({0, 0, 64, 48});
    g->SelectDisplay(MEDIASUBTYPE_RGB32);
    // The result of the refused open is kept after the fallback, so a caller can still learn why
    // the screen DC was chosen.
    EXPECT_EQ(g->GetDuplicationResult(), E_NOTIMPL);
    EXPECT_EQ(g->GetReadRoute(), ReadRoute::ScreenDc);
    // The same frame as a grabber that never asked.
    auto gdi = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    gdi->SetHold(false);
    gdi->SetSourceRect({0, 0, 64, 48});
    gdi->SetDestRect({0, 0, 64, 48});
    gdi->SetReadRoute(ReadRoute::Gdi);
    gdi->SelectDisplay(MEDIASUBTYPE_RGB32);
    std::vector<BYTE> a(64 * 48 * 4), b(64 * 48 * 4);
    g->GrabFrame(a.data(), static_cast<LONG>(a.size()));
    gdi->GrabFrame(b.data(), static_cast<LONG>(b.size()));
    EXPECT_EQ(FirstDifference(a, b), "");
}

}  // namespace
