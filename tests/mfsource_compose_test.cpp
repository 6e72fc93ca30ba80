// One camera frame out of a published one: every ring layout into every camera
// subtype at the same size (plane copies exact, decodes within the conversion's
// rounding), another size letterboxed, buffers of a wider pitch or bottom-up, and
// buffers or frames that cannot hold what they claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera_test_support.h"
#include "mfsource/feed_decode.h"
#include "mfsource/frame_composer.h"

namespace {

// Checks that the composer turns a published frame into exactly the bytes a camera buffer should
// hold. ComposeInto runs the composer into a buffer of a chosen pitch, checks the bytes behind it
// and strips the row padding, so results can be compared with PackedCameraFrame or TestPicture
// whatever the pitch. The composer takes its output format from SetFormat, which each test calls
// before composing. The remaining tests hand over buffers and frames that do not match their
// stated sizes and expect a refusal with nothing written.
constexpr LONG kWidth = 64;
constexpr LONG kHeight = 36;

struct Layout {
    const char* name;
    uint32_t subtype;
};
const Layout kLayouts[] = {{"RGB32", kRingRgb32},
                           {"RGB24", kRingRgb24},
                           {"YUY2", kRingYuy2},
                           {"NV12", kRingNv12},
                           {"I420", kRingI420}};
const CameraSubtype kCameraSubtypes[] = {CameraSubtype::kNv12, CameraSubtype::kYuy2,
                                         CameraSubtype::kRgb32};

// Composes into a packed buffer with guard bytes after it.
HRESULT ComposeInto(FrameComposer& composer, const FeedFrame& frame, std::vector<BYTE>* out,
                    LONG pitch = 0) {
    const CameraFormat& format = composer.Format();
    const LONG packed = CameraDefaultStride(format);
    if (pitch == 0) pitch = packed;
    // NV12 has half as many chroma rows as luma rows, at the same pitch: 36 picture rows make 54
    // buffer rows.
    const size_t rows = format.subtype == CameraSubtype::kNv12 ? size_t(format.height) * 3 / 2
                                                               : size_t(format.height);
    // The buffer is new on each call and filled with 0xEE, so a pixel the composer leaves out
    // shows up as 0xEE instead of passing as black or as the previous frame.
    std::vector<BYTE> buffer(size_t(pitch) * rows + 64, 0xEE);
    const HRESULT hr =
        composer.Compose(frame, {buffer.data(), pitch, buffer.data(), DWORD(size_t(pitch) * rows)});
    for (size_t i = size_t(pitch) * rows; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "guard";
    out->clear();
    for (size_t r = 0; r < rows; ++r) {
        // Only the packed part of each row is kept; what the composer leaves in the padding is not
        // compared.
        out->insert(out->end(), buffer.begin() + r * pitch, buffer.begin() + r * pitch + packed);
    }
    return hr;
}

int LargestDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b, bool rgb32) {
    // Two bytes differ by 255 at most, so 256 makes a size mismatch fail under whatever tolerance
    // the caller allows.
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The fourth byte of an RGB32 pixel carries no colour, so its value does not count.
        if (rgb32 && i % 4 == 3) continue;
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
}

TEST(FrameComposer, EveryRingLayoutIntoEveryCameraSubtype) {
    const std::vector<BYTE> picture = TestPicture(kWidth, kHeight);
    for (const Layout& layout : kLayouts) {
        for (CameraSubtype subtype : kCameraSubtypes) {
            SCOPED_TRACE(std::string(layout.name) + " into " +
                         (subtype == CameraSubtype::kNv12   ? "NV12"
                          : subtype == CameraSubtype::kYuy2 ? "YUY2"
                                                            : "RGB32"));
            const CameraFormat format = {subtype, kWidth, kHeight, {30, 1}};
            FrameComposer composer;
            composer.SetFormat(format);
            const FeedFrame frame = TestFrame(layout.subtype, kWidth, kHeight, 1);
            std::vector<BYTE> got;
            ASSERT_HR(S_OK, ComposeInto(composer, frame, &got));
            // The expected bytes come from the original picture, not from the ring frame, so a YUV
            // source is also charged for the loss of its first encoding.
            const std::vector<BYTE> want = PackedCameraFrame(picture, format);
            const bool rgbSource = layout.subtype == kRingRgb32 || layout.subtype == kRingRgb24;
            // I420 into NV12 counts as a copy because both hold the same 4:2:0 samples; only the U
            // and V bytes are interleaved differently.
            const bool copied = (layout.subtype == kRingYuy2 && subtype == CameraSubtype::kYuy2) ||
                                ((layout.subtype == kRingNv12 || layout.subtype == kRingI420) &&
                                 subtype == CameraSubtype::kNv12);
            // RGB sources and plane copies are exact; a YUV source decoded and
            // encoded again comes back within a few levels (chroma shared by pixels).
            const int allowed = rgbSource || copied ? 0 : 12;
            EXPECT_LE(LargestDifference(got, want, subtype == CameraSubtype::kRgb32), allowed);
        }
    }
}

TEST(FrameComposer, AFrameOfAnotherAspectIsLetterboxedInBlack) {
    FrameComposer composer;
    composer.SetFormat({CameraSubtype::kRgb32, 64, 36, {30, 1}});
    // 4:3 into 16:9: 48 columns in the middle, 8 black ones each side.
    const FeedFrame frame = TestFrame(kRingRgb32, 48, 36, 1);
    std::vector<BYTE> got;
    ASSERT_HR(S_OK, ComposeInto(composer, frame, &got));
    for (LONG y = 0; y < 36; ++y) {
        // These are the outer and inner edges of both bars, so a picture placed one column off to
        // either side is caught.
        for (LONG x : {0, 7, 56, 63}) {
            const BYTE* p = &got[(size_t(y) * 64 + x) * 4];
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y << " is a bar";
        }
        // Unscaled vertically and horizontally (48 -> 48): the picture's own pixels.
        for (LONG x = 8; x < 56; x += 7) {
            EXPECT_EQ(std::memcmp(&got[(size_t(y) * 64 + x) * 4],
                                  &frame.pixels[(size_t(y) * 48 + x - 8) * 4], 3),
                      0)
                << x << "," << y;
        }
    }
    // The next frame of that size keeps its bars; one of the camera's size fills it.
    ASSERT_HR(S_OK, ComposeInto(composer, TestFrame(kRingRgb32, 48, 36, 2), &got));
    EXPECT_EQ(got[0] | got[1] | got[2], 0);
    ASSERT_HR(S_OK, ComposeInto(composer, TestFrame(kRingRgb32, 64, 36, 3), &got));
    // Columns 0 to 7 and 56 to 63 were bars in the frame before, so bars left over from the old
    // size would show as differences here.
    EXPECT_EQ(LargestDifference(got, TestPicture(64, 36), true), 0);
}

TEST(FrameComposer, AWiderPitchOrABottomUpBufferHoldsTheSameRows) {
    for (CameraSubtype subtype : kCameraSubtypes) {
        const CameraFormat format = {subtype, kWidth, kHeight, {30, 1}};
        FrameComposer composer;
        composer.SetFormat(format);
        const FeedFrame frame = TestFrame(kRingRgb32, kWidth, kHeight, 1);
        std::vector<BYTE> packed, wide;
        ASSERT_HR(S_OK, ComposeInto(composer, frame, &packed));
        // The pitch grows from 64 to 128 bytes for NV12, from 128 to 192 for YUY2 and from 256 to
        // 320 for RGB32.
        ASSERT_HR(S_OK, ComposeInto(composer, frame, &wide, CameraDefaultStride(format) + 64));
        EXPECT_TRUE(packed == wide) << "subtype " << int(subtype);
    }
    // RGB32 bottom up: the top row at the end of the buffer.
    FrameComposer composer;
    composer.SetFormat({CameraSubtype::kRgb32, kWidth, kHeight, {30, 1}});
    const LONG stride = kWidth * 4;
    std::vector<BYTE> buffer(size_t(stride) * kHeight);
    // With a negative pitch the first pointer is the picture's top row, here the last 256 bytes of
    // the buffer. Row y lies y strides below it, so row 35 ends up at the buffer's start.
    BYTE* top = buffer.data() + size_t(stride) * (kHeight - 1);
    ASSERT_HR(S_OK, composer.Compose(TestFrame(kRingRgb32, kWidth, kHeight, 1),
                                     {top, -stride, buffer.data(), DWORD(buffer.size())}));
    const std::vector<BYTE> picture = TestPicture(kWidth, kHeight);
    // Whole rows are compared, including the fourth byte of each pixel, which TestPicture sets to
    // 0.
    EXPECT_EQ(std::memcmp(top, picture.data(), size_t(stride)), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), &picture[size_t(stride) * (kHeight - 1)], size_t(stride)),
              0);
}

TEST(FrameComposer, BuffersAndFramesThatCannotHoldTheirClaimsAreRefused) {
    const CameraFormat nv12 = {CameraSubtype::kNv12, kWidth, kHeight, {30, 1}};
    FrameComposer composer;
    composer.SetFormat(nv12);
    const FeedFrame frame = TestFrame(kRingRgb32, kWidth, kHeight, 1);
    const DWORD bytes = CameraFrameBytes(nv12);
    // The 16 extra bytes leave real room for the case whose buffer is said to start at offset 16.
    std::vector<BYTE> buffer(bytes + 16, 0xEE);
    struct Case {
        const char* what;
        LockedFrame into;
    };
    // Each entry gives the top row, the pitch, the buffer's start and its length, and breaks one
    // relation between them. A packed frame takes 64 * 36 * 3 / 2 = 3456 bytes, so the first case
    // offers 3455, and the second a pitch of 62 for rows of 64.
    const Case cases[] = {
        {"one byte short", {buffer.data(), kWidth, buffer.data(), bytes - 1}},
        {"a pitch below a row", {buffer.data(), kWidth - 2, buffer.data(), bytes}},
        {"bottom-up YUV", {buffer.data() + bytes - kWidth, -kWidth, buffer.data(), bytes}},
        {"rows before the buffer", {buffer.data() + 8, kWidth, buffer.data() + 16, bytes}},
        {"no buffer", {nullptr, kWidth, nullptr, bytes}},
    };
    for (const Case& c : cases) {
        EXPECT_HR(E_INVALIDARG, composer.Compose(frame, c.into)) << c.what;
        // The call that composes without a frame must apply the same buffer checks.
        EXPECT_HR(E_INVALIDARG, composer.ComposeWaiting(c.into)) << c.what;
    }
    // Checked after all the refusals, so a call that wrote some rows before it returned the error
    // would be caught too.
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "nothing written, " << i;

    // From here on the buffer is good and the frame is at fault, so E_INVALIDARG can only come
    // from the frame's own checks.
    const LockedFrame fits = {buffer.data(), kWidth, buffer.data(), bytes};
    FeedFrame shortFrame = frame;
    // The format still describes 64 * 4 * 36 = 9216 bytes while only 9215 are there.
    shortFrame.pixels.resize(shortFrame.pixels.size() - 1);
    EXPECT_HR(E_INVALIDARG, composer.Compose(shortFrame, fits)) << "pixels short of the format";
    FeedFrame badFormat = frame;
    badFormat.format.subtype = 0x12345678;
    EXPECT_HR(E_INVALIDARG, composer.Compose(badFormat, fits)) << "a layout the ring has not";
    FeedFrame zeroStride = frame;
    zeroStride.format.stride = 0;
    EXPECT_HR(E_INVALIDARG, composer.Compose(zeroStride, fits));
}

TEST(FeedDecode, RefusesFramesShortOfTheirLayout) {
    const FeedFrame frame = TestFrame(kRingNv12, kWidth, kHeight, 1);
    std::vector<BYTE> out(size_t(kWidth) * 4 * kHeight);
    EXPECT_TRUE(DecodeToBgrx(frame.format, frame.pixels.data(), frame.pixels.size(), out.data(),
                             size_t(kWidth) * 4));
    // One byte short on the input side; the call before it proves that the same arguments pass
    // with the full size.
    EXPECT_FALSE(DecodeToBgrx(frame.format, frame.pixels.data(), frame.pixels.size() - 1,
                              out.data(), size_t(kWidth) * 4));
    // A row of 64 pixels needs 256 bytes, so an output stride of 255 would make rows overlap.
    EXPECT_FALSE(DecodeToBgrx(frame.format, frame.pixels.data(), frame.pixels.size(), out.data(),
                              size_t(kWidth) * 4 - 1));
}

}  // namespace
