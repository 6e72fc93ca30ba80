// The duplication controller over scripted duplications that hand out real
// textures: after every read, each output's part must equal, pixel for pixel,
// the desktop the steps made (first frames copied whole, moves from the kept
// copy before dirty rectangles, rotated surfaces upright, nothing copied where
// the frame says nothing changed), and the pointer as the frames report it.
// Losses repeat the last image and reopen on the next read; a first open that
// fails sends the caller elsewhere; MORE_DATA is answered with the size asked.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "duplication/duplication_controller.h"
#include "duplication_double.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr LONG kW = 320;
constexpr LONG kH = 200;
const std::wstring kFirst = L"\\\\.\\DISPLAY1";
const std::wstring kSecond = L"\\\\.\\DISPLAY2";

std::string Hex(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// What a read gave: its result, the source's image composed from the parts
// (black where none lies), and the pointer.
struct Seen {
    HRESULT result = E_FAIL;
    bool called = false;
    TestDesktop image;
    DuplicationPointer pointer;
    PointerImage shape;
};

// The first pixel where seen and expected differ, or an empty string.
std::string Difference(const TestDesktop& seen, const TestDesktop& expected) {
    if (seen.width != expected.width || seen.height != expected.height)
        return "size " + std::to_string(seen.width) + "x" + std::to_string(seen.height) +
               ", expected " + std::to_string(expected.width) + "x" +
               std::to_string(expected.height);
    for (LONG y = 0; y < seen.height; ++y) {
        for (LONG x = 0; x < seen.width; ++x) {
            // The fourth byte carries no colour.
            if (((seen.At(x, y) ^ expected.At(x, y)) & 0x00FFFFFF) == 0) continue;
            char text[96];
            snprintf(text, sizeof(text), "pixel %ld,%ld is %06X, expected %06X", long(x), long(y),
                     unsigned(seen.At(x, y) & 0xFFFFFF), unsigned(expected.At(x, y) & 0xFFFFFF));
            return text;
        }
    }
    return {};
}

TestDesktop Crop(const TestDesktop& image, const RECT& r) {
    TestDesktop out(r.right - r.left, r.bottom - r.top);
    for (LONG y = r.top; y < r.bottom; ++y) {
        for (LONG x = r.left; x < r.right; ++x) out.At(x - r.left, y - r.top) = image.At(x, y);
    }
    return out;
}

// A move on the truth: what lies at from goes to to, read before it is written.
void MoveOn(TestDesktop* image, POINT from, const RECT& to) {
    const TestDesktop before = *image;
    for (LONG y = to.top; y < to.bottom; ++y) {
        for (LONG x = to.left; x < to.right; ++x)
            image->At(x, y) = before.At(from.x + x - to.left, from.y + y - to.top);
    }
}

DuplicationStep Frame(ComPtr<ID3D11Texture2D> surface, std::vector<RECT> dirty = {},
                      std::vector<DXGI_OUTDUPL_MOVE_RECT> moves = {}) {
    DuplicationStep step;
    step.surface = std::move(surface);
    step.dirty = std::move(dirty);
    step.moves = std::move(moves);
    return step;
}

DuplicationStep Failing(HRESULT acquire) {
    DuplicationStep step;
    step.acquire = acquire;
    return step;
}

class DuplicationControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = MakeTestDevice();
        ASSERT_TRUE(device) << "no d3d11 device";
        platform = std::make_unique<ScriptedPlatform>(device);
        platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH})};
        controller = std::make_unique<DuplicationController>(*platform);
        controller->AddUser();
    }
    void TearDown() override {
        if (controller) controller->RemoveUser();
        controller.reset();
        for (const std::string& fault : platform->AllFaults()) ADD_FAILURE() << fault;
    }

    ComPtr<ID3D11Texture2D> Surface(const TestDesktop& upright,
                                    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY) {
        return MakeSurface(device.Get(), TurnForSurface(upright, rotation));
    }

    DuplicationScript Script(std::vector<DuplicationStep> steps, UINT w = kW, UINT h = kH,
                             DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY) {
        DuplicationScript script;
        script.width = w;
        script.height = h;
        script.rotation = rotation;
        script.steps = std::move(steps);
        return script;
    }

    Seen Read(const RECT& source, LONG display = 0) {
        Seen seen;
        seen.result = controller->Read(source, display, 0, [&](const DuplicationView& view) {
            seen.called = true;
            seen.image = TestDesktop(source.right - source.left, source.bottom - source.top);
            for (const DuplicationPart& part : view.parts) {
                for (LONG y = part.desktop.top; y < part.desktop.bottom; ++y) {
                    const uint32_t* row = reinterpret_cast<const uint32_t*>(
                        part.bits + int64_t{y - part.desktop.top} * part.pitch);
                    for (LONG x = part.desktop.left; x < part.desktop.right; ++x)
                        seen.image.At(x - source.left, y - source.top) = row[x - part.desktop.left];
                }
            }
            seen.pointer = view.pointer;
            if (view.pointer.shape) seen.shape = *view.pointer.shape;
            seen.pointer.shape = nullptr;
        });
        return seen;
    }

    // Reads the whole first output and expects it to show truth.
    void ExpectShows(const TestDesktop& truth, const char* when) {
        const Seen seen = Read({0, 0, truth.width, truth.height});
        ASSERT_EQ(seen.result, S_OK) << when << ": " << Hex(seen.result);
        ASSERT_TRUE(seen.called) << when;
        EXPECT_EQ(Difference(seen.image, truth), "") << when;
    }

    ComPtr<ID3D11Device> device;
    std::unique_ptr<ScriptedPlatform> platform;
    std::unique_ptr<DuplicationController> controller;
};

TEST_F(DuplicationControllerTest, FirstFrameWholeThenOnlyWhatFramesSayChanged) {
    TestDesktop truth = TestDesktop::Pattern(kW, kH, 1);
    const TestDesktop other = TestDesktop::Pattern(kW, kH, 2);
    std::vector<DuplicationStep> steps;
    // The first frame of an open names no rectangle; it is the whole image.
    steps.push_back(Frame(Surface(truth)));
    // A pointer-only frame hands out a surface holding something else: no image.
    DuplicationStep pointerOnly = Frame(Surface(other), {{0, 0, kW, kH}});
    pointerOnly.present = false;
    steps.push_back(pointerOnly);
    // A frame of three accumulated presents: two regions changed, the surface
    // holds other outside them too, which must not show.
    const std::vector<RECT> changed = {{10, 10, 60, 40}, {100, 150, 200, 190}};
    DuplicationStep accumulated = Frame(Surface(other), changed);
    accumulated.accumulated = 3;
    steps.push_back(accumulated);
    platform->QueueOpen(kFirst, Script(steps));

    ExpectShows(truth, "first frame");
    ExpectShows(truth, "pointer-only frame");
    for (const RECT& r : changed) {
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) truth.At(x, y) = other.At(x, y);
    }
    ExpectShows(truth, "accumulated frame");
    ExpectShows(truth, "no new frame");
    EXPECT_EQ(platform->OpenCalls(kFirst), 1);
}

TEST_F(DuplicationControllerTest, DirtyRectanglesOverlappingOnTheEdgeAndOutside) {
    TestDesktop truth = TestDesktop::Pattern(kW, kH, 3);
    const TestDesktop next = TestDesktop::Pattern(kW, kH, 4);
    const std::vector<RECT> dirty = {
        {20, 20, 80, 80},              // overlapping the next
        {50, 50, 120, 90},             //
        {kW - 30, 0, kW, 12},          // on the right and top edges
        {0, kH - 5, kW, kH},           // the bottom rows
        {kW - 10, 100, kW + 50, 140},  // half outside
        {-40, -40, 5, 5},              // the corner, mostly outside
        {kW + 10, 0, kW + 90, 50},     // wholly outside
        {200, 60, 150, 90},            // inverted
    };
    platform->QueueOpen(kFirst, Script({Frame(Surface(truth)), Frame(Surface(next), dirty)}));
    ExpectShows(truth, "first frame");
    for (const RECT& r : dirty) {
        if (r.left >= r.right) continue;
        for (LONG y = std::max(r.top, 0L); y < std::min(r.bottom, kH); ++y)
            for (LONG x = std::max(r.left, 0L); x < std::min(r.right, kW); ++x)
                truth.At(x, y) = next.At(x, y);
    }
    ExpectShows(truth, "dirty frame");
}

TEST_F(DuplicationControllerTest, MovesOverlappingTheirSourceComeBeforeDirtyRectangles) {
    TestDesktop truth = TestDesktop::Pattern(kW, kH, 5);
    const TestDesktop start = truth;
    // A scroll up by 7 rows, a drag right by 5 columns and one down by 6 rows,
    // each over itself, and a dirty rectangle over part of the scrolled area:
    // the dirty pixels win.
    const DXGI_OUTDUPL_MOVE_RECT up = {{10, 37}, {10, 30, 150, 120}};
    const DXGI_OUTDUPL_MOVE_RECT right = {{170, 40}, {175, 40, 300, 100}};
    const DXGI_OUTDUPL_MOVE_RECT down = {{170, 110}, {170, 116, 300, 190}};
    MoveOn(&truth, up.SourcePoint, up.DestinationRect);
    MoveOn(&truth, right.SourcePoint, right.DestinationRect);
    MoveOn(&truth, down.SourcePoint, down.DestinationRect);
    const TestDesktop fresh = TestDesktop::Pattern(kW, kH, 6);
    const RECT exposed = {10, 113, 150, 120};  // what the scroll uncovered
    const RECT over = {100, 50, 130, 70};
    for (const RECT& r : {exposed, over}) {
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) truth.At(x, y) = fresh.At(x, y);
    }
    platform->QueueOpen(
        kFirst,
        Script({Frame(Surface(start)), Frame(Surface(truth), {exposed, over}, {up, right, down})}));
    ExpectShows(start, "first frame");
    ExpectShows(truth, "moved frame");
}

TEST_F(DuplicationControllerTest, RotatedSurfacesEndUprightInPlace) {
    for (const DXGI_MODE_ROTATION rotation :
         {DXGI_MODE_ROTATION_ROTATE90, DXGI_MODE_ROTATION_ROTATE180,
          DXGI_MODE_ROTATION_ROTATE270}) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        // A portrait desktop for 90 and 270: the surface is landscape.
        const bool turned = rotation != DXGI_MODE_ROTATION_ROTATE180;
        const LONG dw = turned ? kH : kW, dh = turned ? kW : kH;
        platform = std::make_unique<ScriptedPlatform>(device);
        platform->outputs = {StagedOutput(kFirst, {-dw, -40, 0, dh - 40})};
        controller->RemoveUser();
        controller = std::make_unique<DuplicationController>(*platform);
        controller->AddUser();

        TestDesktop truth = TestDesktop::Pattern(dw, dh, 7 + rotation);
        const TestDesktop start = truth;
        // One dirty rectangle and one move, given on the surface: found by
        // turning an upright rectangle's corners the way the surface lies.
        const TestDesktop marks = TestDesktop::Pattern(dw, dh, 20 + rotation);
        const RECT uprightDirty = {5, 10, 45, 30};
        for (LONG y = uprightDirty.top; y < uprightDirty.bottom; ++y)
            for (LONG x = uprightDirty.left; x < uprightDirty.right; ++x)
                truth.At(x, y) = marks.At(x, y);
        const TestDesktop turnedTruth = TurnForSurface(truth, rotation);
        // Where the upright rectangle lies on the surface: the bounds of its
        // pixels' places, found from a marker image turned the same way.
        TestDesktop marker(dw, dh, 0);
        marker.Fill(uprightDirty, 1);
        const TestDesktop turnedMarker = TurnForSurface(marker, rotation);
        RECT onSurface = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
        for (LONG y = 0; y < turnedMarker.height; ++y) {
            for (LONG x = 0; x < turnedMarker.width; ++x) {
                if (!turnedMarker.At(x, y)) continue;
                onSurface = {std::min(onSurface.left, x), std::min(onSurface.top, y),
                             std::max(onSurface.right, x + 1), std::max(onSurface.bottom, y + 1)};
            }
        }
        const UINT sw = turned ? dh : dw, sh = turned ? dw : dh;
        platform->QueueOpen(
            kFirst, Script({Frame(MakeSurface(device.Get(), TurnForSurface(start, rotation))),
                            Frame(MakeSurface(device.Get(), turnedTruth), {onSurface})},
                           sw, sh, rotation));
        const RECT whole = {-dw, -40, 0, dh - 40};
        Seen seen = Read(whole);
        ASSERT_EQ(seen.result, S_OK);
        EXPECT_EQ(Difference(seen.image, start), "") << "first frame";
        seen = Read(whole);
        EXPECT_EQ(Difference(seen.image, truth), "") << "dirty frame";
    }
}

TEST_F(DuplicationControllerTest, RotatedMoveLandsWhereTheDesktopMoved) {
    // A 90-degree output: the desktop scrolls up by 9 rows, which on the
    // surface is a move to the right... of the turned image.
    const LONG dw = kH, dh = kW;
    platform->outputs = {StagedOutput(kFirst, {0, 0, dw, dh})};
    TestDesktop truth = TestDesktop::Pattern(dw, dh, 30);
    const TestDesktop start = truth;
    MoveOn(&truth, {0, 9}, {0, 0, dw, dh - 9});
    const TestDesktop fresh = TestDesktop::Pattern(dw, dh, 31);
    for (LONG y = dh - 9; y < dh; ++y)
        for (LONG x = 0; x < dw; ++x) truth.At(x, y) = fresh.At(x, y);
    // On the surface (dh wide, dw high) the upright row y is column dh - 1 - y.
    const DXGI_OUTDUPL_MOVE_RECT move = {{0, 0}, {9, 0, dh, dw}};
    const RECT exposed = {0, 0, 9, dw};
    platform->QueueOpen(
        kFirst, Script({Frame(Surface(start, DXGI_MODE_ROTATION_ROTATE90)),
                        Frame(Surface(truth, DXGI_MODE_ROTATION_ROTATE90), {exposed}, {move})},
                       dh, dw, DXGI_MODE_ROTATION_ROTATE90));
    ExpectShows(start, "first frame");
    ExpectShows(truth, "scrolled frame");
}

TEST_F(DuplicationControllerTest, AnOutputWithoutAFirstImageIsSaidToBeIncomplete) {
    const TestDesktop truth = TestDesktop::Pattern(kW, kH, 28);
    platform->QueueOpen(kFirst, Script({Failing(DXGI_ERROR_WAIT_TIMEOUT), Frame(Surface(truth))}));
    Seen seen = Read({0, 0, kW, kH});
    EXPECT_EQ(seen.result, S_FALSE) << Hex(seen.result);
    EXPECT_TRUE(seen.called);
    seen = Read({0, 0, kW, kH});
    EXPECT_EQ(seen.result, S_OK) << Hex(seen.result);
    EXPECT_EQ(Difference(seen.image, truth), "");
}

TEST_F(DuplicationControllerTest, WaitTimeoutKeepsTheImageAndHoldsNoFrame) {
    const TestDesktop truth = TestDesktop::Pattern(kW, kH, 8);
    const TestDesktop next = TestDesktop::Pattern(kW, kH, 9);
    platform->QueueOpen(kFirst, Script({Frame(Surface(truth)), Failing(DXGI_ERROR_WAIT_TIMEOUT),
                                        Frame(Surface(next), {{0, 0, kW, kH}})}));
    ExpectShows(truth, "first frame");
    ExpectShows(truth, "timed out");
    ExpectShows(next, "after the timeout");
    const auto& record = *platform->Opened(kFirst).at(0);
    EXPECT_EQ(record.acquired, 2);
    EXPECT_EQ(record.released, 1);  // the last frame is held until the next read
    // Only the first acquire of an output without an image may wait.
    ASSERT_EQ(record.timeouts.size(), 3u);
    EXPECT_EQ(record.timeouts[0], OutputDuplicator::kFirstImageWaitMs);
    EXPECT_EQ(record.timeouts[1], 0u);
}

TEST_F(DuplicationControllerTest, AccessLostRepeatsTheLastImageAndReopensNextRead) {
    const struct {
        const char* where;
        bool fromRelease;
    } cases[] = {{"acquire", false}, {"release", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        platform = std::make_unique<ScriptedPlatform>(device);
        platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH})};
        controller->RemoveUser();
        controller = std::make_unique<DuplicationController>(*platform);
        controller->AddUser();
        const TestDesktop before = TestDesktop::Pattern(kW, kH, 10);
        const TestDesktop after = TestDesktop::Pattern(kW, kH, 11);
        DuplicationStep first = Frame(Surface(before));
        if (c.fromRelease) first.release = DXGI_ERROR_ACCESS_LOST;
        std::vector<DuplicationStep> steps = {first};
        if (!c.fromRelease) steps.push_back(Failing(DXGI_ERROR_ACCESS_LOST));
        platform->QueueOpen(kFirst, Script(steps));
        platform->QueueOpen(kFirst, Script({Frame(Surface(after))}));
        ExpectShows(before, "first frame");
        ExpectShows(before, "the frame that lost access");
        EXPECT_EQ(platform->OpenCalls(kFirst), 1);
        EXPECT_FALSE(platform->Opened(kFirst).at(0)->alive) << "the lost duplication was kept";
        ExpectShows(after, "after the reopen");
        EXPECT_EQ(platform->OpenCalls(kFirst), 2);
    }
}

TEST_F(DuplicationControllerTest, ModeChangeAfterAReopenTakesTheNewSize) {
    const TestDesktop before = TestDesktop::Pattern(kW, kH, 12);
    const LONG nw = 400, nh = 240;
    const TestDesktop after = TestDesktop::Pattern(nw, nh, 13);
    platform->QueueOpen(kFirst, Script({Frame(Surface(before)), Failing(DXGI_ERROR_ACCESS_LOST)}));
    platform->QueueOpen(kFirst, Script({Frame(Surface(after))}, nw, nh));
    ExpectShows(before, "first frame");
    // The mode changed: the output lists at its new size from now on.
    platform->outputs = {StagedOutput(kFirst, {0, 0, nw, nh})};
    ExpectShows(before, "the frame that lost access");
    ExpectShows(after, "after the reopen");
    EXPECT_GE(platform->listed, 2) << "the outputs were not listed again after the loss";
}

TEST_F(DuplicationControllerTest, ShortBuffersAreAskedAgainWithTheSizeAsked) {
    TestDesktop truth = TestDesktop::Pattern(kW, kH, 14);
    const TestDesktop start = truth;
    const TestDesktop next = TestDesktop::Pattern(kW, kH, 15);
    std::vector<RECT> dirty;
    for (LONG i = 0; i < 40; ++i) dirty.push_back({i * 8, i * 5, i * 8 + 6, i * 5 + 4});
    for (const RECT& r : dirty)
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) truth.At(x, y) = next.At(x, y);
    DuplicationStep step = Frame(Surface(next), dirty, {{{0, 0}, {0, 0, 1, 1}}});
    // The frame understates what its rectangles take.
    step.metadataSizeShortBy = 30 * sizeof(RECT);
    platform->QueueOpen(kFirst, Script({Frame(Surface(start)), step}));
    ExpectShows(start, "first frame");
    ExpectShows(truth, "frame of 40 dirty rectangles");
    const auto& record = *platform->Opened(kFirst).at(0);
    const UINT needed = 40 * sizeof(RECT);
    ASSERT_EQ(record.dirtySizes.size(), 2u);
    EXPECT_LT(record.dirtySizes[0], needed);
    EXPECT_GE(record.dirtySizes[1], needed);
}

// A 4 x 2 colour arrow for the pointer cases.
std::shared_ptr<ScriptedShape> ColourShape(uint32_t seed) {
    auto shape = std::make_shared<ScriptedShape>();
    shape->type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    shape->width = 4;
    shape->height = 2;
    shape->pitch = 16;
    shape->hotSpot = {1, 1};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t pixel = 0xFF000000u | (seed * 0x010203u + i);
        shape->bytes.insert(shape->bytes.end(), reinterpret_cast<const BYTE*>(&pixel),
                            reinterpret_cast<const BYTE*>(&pixel) + 4);
    }
    return shape;
}

TEST_F(DuplicationControllerTest, PointerPositionHidingAndShapesAcrossOutputs) {
    platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH}),
                         StagedOutput(kSecond, {kW, 0, 2 * kW, kH})};
    const TestDesktop left = TestDesktop::Pattern(kW, kH, 16);
    const TestDesktop right = TestDesktop::Pattern(kW, kH, 17);
    DuplicationStep leftShows = Frame(Surface(left));
    leftShows.pointerReport = true;
    leftShows.position = {50, 60};
    leftShows.shape = ColourShape(1);
    leftShows.shapeSizeShortBy = 20;  // the frame understates the shape's size
    DuplicationStep leftHides = Frame(nullptr);
    leftHides.present = false;
    leftHides.pointerReport = true;
    leftHides.visible = false;
    DuplicationStep rightIdle = Frame(Surface(right));
    DuplicationStep rightShows = Frame(nullptr);
    rightShows.present = false;
    rightShows.pointerReport = true;
    rightShows.position = {7, 8};
    rightShows.shape = ColourShape(2);
    platform->QueueOpen(kFirst, Script({leftShows, leftHides}));
    platform->QueueOpen(kSecond, Script({rightIdle, rightShows}));

    const RECT both = {0, 0, 2 * kW, kH};
    Seen seen = Read(both);
    ASSERT_EQ(seen.result, S_OK);
    EXPECT_TRUE(seen.pointer.known);
    EXPECT_TRUE(seen.pointer.visible);
    EXPECT_EQ(seen.pointer.position.x, 50);
    EXPECT_EQ(seen.pointer.position.y, 60);
    ASSERT_EQ(seen.shape.width, 4);
    EXPECT_EQ(seen.shape.colour[0], 0xFF000000u | 0x010203u);
    EXPECT_EQ(seen.shape.hotSpot.x, 1);
    const auto& shapeSizes = platform->Opened(kFirst).at(0)->shapeSizes;
    ASSERT_EQ(shapeSizes.size(), 2u);
    EXPECT_GE(shapeSizes[1], 32u);
    // The pointer left the first output for the second, with another shape.
    seen = Read(both);
    EXPECT_TRUE(seen.pointer.visible);
    EXPECT_EQ(seen.pointer.position.x, kW + 7);
    EXPECT_EQ(seen.pointer.position.y, 8);
    ASSERT_EQ(seen.shape.width, 4);
    EXPECT_EQ(seen.shape.colour[0], 0xFF000000u | 0x020406u);
    TestDesktop wide(2 * kW, kH);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x)
            wide.At(x, y) = left.At(x, y), wide.At(kW + x, y) = right.At(x, y);
    EXPECT_EQ(Difference(seen.image, wide), "");
}

TEST_F(DuplicationControllerTest, PointerHiddenOnTheOnlyOutput) {
    const TestDesktop truth = TestDesktop::Pattern(kW, kH, 18);
    DuplicationStep shows = Frame(Surface(truth));
    shows.pointerReport = true;
    shows.position = {3, 4};
    DuplicationStep hides = Frame(nullptr);
    hides.present = false;
    hides.pointerReport = true;
    hides.visible = false;
    hides.position = {999, 999};  // meaningless while hidden
    platform->QueueOpen(kFirst, Script({shows, hides}));
    Seen seen = Read({0, 0, kW, kH});
    EXPECT_TRUE(seen.pointer.visible);
    seen = Read({0, 0, kW, kH});
    EXPECT_TRUE(seen.pointer.known);
    EXPECT_FALSE(seen.pointer.visible);
    EXPECT_EQ(Difference(seen.image, truth), "");
}

TEST_F(DuplicationControllerTest, OnlyOutputsInUseAreOpened) {
    platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH}),
                         StagedOutput(kSecond, {kW, 0, 2 * kW, kH})};
    const TestDesktop truth = TestDesktop::Pattern(kW, kH, 19);
    platform->QueueOpen(kFirst, Script({Frame(Surface(truth))}));
    platform->QueueFailure(kSecond, E_ACCESSDENIED);
    const Seen seen = Read({10, 10, 110, 90});
    ASSERT_EQ(seen.result, S_OK);
    EXPECT_EQ(Difference(seen.image, Crop(truth, {10, 10, 110, 90})), "");
    EXPECT_EQ(platform->OpenCalls(kSecond), 0);
    EXPECT_EQ(controller->OpenOutputs(), 1u);
}

TEST_F(DuplicationControllerTest, FirstOpenFailuresSendTheReadElsewhere) {
    for (const HRESULT refusal : {E_ACCESSDENIED, DXGI_ERROR_NOT_CURRENTLY_AVAILABLE,
                                  DXGI_ERROR_UNSUPPORTED, E_NOTIMPL, E_OUTOFMEMORY}) {
        SCOPED_TRACE(Hex(refusal));
        platform = std::make_unique<ScriptedPlatform>(device);
        // Two outputs; the second, which the read spans, fails to open.
        platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH}),
                             StagedOutput(kSecond, {kW, 0, 2 * kW, kH})};
        controller->RemoveUser();
        controller = std::make_unique<DuplicationController>(*platform);
        controller->AddUser();
        platform->QueueOpen(kFirst, Script({Frame(Surface(TestDesktop::Pattern(kW, kH, 20)))}));
        platform->QueueFailure(kSecond, refusal);
        const Seen seen = Read({kW - 50, 0, kW + 50, kH});
        EXPECT_EQ(seen.result, refusal) << Hex(seen.result);
        EXPECT_FALSE(seen.called);
        // A try again within the retry time does not call the system.
        EXPECT_EQ(Read({kW, 0, kW + 10, 10}).result, refusal);
        EXPECT_EQ(platform->OpenCalls(kSecond), 1);
        // Later, and for a new user, a busy or a secure desktop is asked again;
        // a system without the call is not.
        platform->now += OutputDuplicator::kReopenMs;
        controller->RemoveUser();
        controller->AddUser();
        platform->QueueFailure(kSecond, refusal);
        EXPECT_EQ(Read({kW, 0, kW + 10, 10}).result, refusal);
        const bool passes = refusal == E_ACCESSDENIED ||
                            refusal == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE ||
                            refusal == E_OUTOFMEMORY;
        EXPECT_EQ(platform->OpenCalls(kSecond), passes ? 2 : 1);
    }
}

TEST_F(DuplicationControllerTest, AnOutputThatFailsToReopenKeepsItsLastImage) {
    platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH}),
                         StagedOutput(kSecond, {kW, 0, 2 * kW, kH})};
    const TestDesktop left = TestDesktop::Pattern(kW, kH, 21);
    const TestDesktop right = TestDesktop::Pattern(kW, kH, 22);
    const TestDesktop rightLater = TestDesktop::Pattern(kW, kH, 23);
    platform->QueueOpen(kFirst, Script({Frame(Surface(left))}));
    platform->QueueOpen(kSecond, Script({Frame(Surface(right)), Failing(DXGI_ERROR_ACCESS_LOST)}));
    platform->QueueFailure(kSecond, E_ACCESSDENIED);  // the secure desktop, say
    platform->QueueOpen(kSecond, Script({Frame(Surface(rightLater))}));
    const RECT both = {0, 0, 2 * kW, kH};
    auto expected = [&](const TestDesktop& r) {
        TestDesktop wide(2 * kW, kH);
        for (LONG y = 0; y < kH; ++y)
            for (LONG x = 0; x < kW; ++x)
                wide.At(x, y) = left.At(x, y), wide.At(kW + x, y) = r.At(x, y);
        return wide;
    };
    EXPECT_EQ(Difference(Read(both).image, expected(right)), "") << "first frame";
    EXPECT_EQ(Difference(Read(both).image, expected(right)), "") << "lost";
    Seen seen = Read(both);
    EXPECT_EQ(seen.result, S_OK) << "a reopen that fails is no refusal";
    EXPECT_EQ(Difference(seen.image, expected(right)), "") << "reopen refused";
    EXPECT_EQ(Difference(Read(both).image, expected(right)), "") << "retry not due yet";
    EXPECT_EQ(platform->OpenCalls(kSecond), 2);
    platform->now += OutputDuplicator::kReopenMs;
    EXPECT_EQ(Difference(Read(both).image, expected(rightLater)), "") << "reopened";
    EXPECT_EQ(platform->OpenCalls(kSecond), 3);
}

TEST_F(DuplicationControllerTest, DeviceLossMakesTheDeviceAgainAndKeepsTheImage) {
    const TestDesktop truth = TestDesktop::Pattern(kW, kH, 24);
    const TestDesktop next = TestDesktop::Pattern(kW, kH, 25);
    platform->QueueOpen(kFirst,
                        Script({Frame(Surface(truth)), Failing(DXGI_ERROR_DEVICE_REMOVED)}));
    platform->QueueOpen(kFirst, Script({Frame(Surface(next))}));
    ExpectShows(truth, "first frame");
    ExpectShows(truth, "device lost");
    EXPECT_EQ(platform->devices, 1);
    ExpectShows(next, "new device");
    EXPECT_EQ(platform->devices, 2);
}

TEST_F(DuplicationControllerTest, NoListingOrDeviceIsARefusal) {
    platform->listResult = E_NOTIMPL;
    EXPECT_EQ(Read({0, 0, kW, kH}).result, E_NOTIMPL);
    platform->listResult = S_OK;
    platform->deviceResult = DXGI_ERROR_UNSUPPORTED;
    EXPECT_EQ(Read({0, 0, kW, kH}).result, DXGI_ERROR_UNSUPPORTED);
}

TEST_F(DuplicationControllerTest, IdleOutputsAndTheLastUserLetGo) {
    platform->outputs = {StagedOutput(kFirst, {0, 0, kW, kH}),
                         StagedOutput(kSecond, {kW, 0, 2 * kW, kH})};
    platform->QueueOpen(kFirst, Script({Frame(Surface(TestDesktop::Pattern(kW, kH, 26)))}));
    platform->QueueOpen(kSecond, Script({Frame(Surface(TestDesktop::Pattern(kW, kH, 27)))}));
    ASSERT_EQ(Read({0, 0, 2 * kW, kH}).result, S_OK);
    EXPECT_EQ(controller->OpenOutputs(), 2u);
    // Only the first is read from now on.
    platform->now += DuplicationController::kIdleCloseMs + 1;
    ASSERT_EQ(Read({0, 0, kW, kH}).result, S_OK);
    EXPECT_EQ(controller->OpenOutputs(), 1u);
    EXPECT_FALSE(platform->Opened(kSecond).at(0)->alive);
    controller->RemoveUser();
    EXPECT_FALSE(platform->Opened(kFirst).at(0)->alive);
    controller->AddUser();
}

TEST_F(DuplicationControllerTest, HdrFramesAreToneMappedAtTheOutputsWhiteLevel) {
    platform->outputs[0].hdr = true;
    platform->whiteLevel = 2000;  // 160 nits
    const UINT w = 64, h = 32;
    platform->outputs[0].desktop = {0, 0, LONG(w), LONG(h)};
    const uint16_t values[] = {0x0000, 0x3800, 0x3C00, 0x4000, 0x4400, 0xBC00};  // 0 .5 1 2 4 -1
    std::vector<uint16_t> halves;
    TestDesktop expected(w, h);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            const uint16_t r = values[x % 6], g = values[y % 6], b = values[(x + y) % 6];
            halves.insert(halves.end(), {r, g, b, 0x3C00});
            expected.At(x, y) = 0xFF000000u | uint32_t{ToneMapScRgb(HalfToFloat(r), 2000)} << 16 |
                                uint32_t{ToneMapScRgb(HalfToFloat(g), 2000)} << 8 |
                                ToneMapScRgb(HalfToFloat(b), 2000);
        }
    }
    DuplicationScript script = Script({Frame(MakeHalfSurface(device.Get(), w, h, halves))}, w, h);
    script.format = DXGI_FORMAT_R16G16B16A16_FLOAT;
    platform->QueueOpen(kFirst, script);
    ExpectShows(expected, "FP16 frame");
}

}  // namespace
