// The fast read-back must deliver exactly the bytes of the straightforward one: the
// row kernels and the conversion against a per-pixel reference, and real grabs
// against a reference read-back of the same frame surface (a fresh DIB section per
// frame, per-pixel copies into a zeroed buffer), at odd widths, over several frames.
// The sample buffers start out poisoned, as one back from the allocator may be: the
// grab itself must give every byte the zeroed buffer had.
#include <gtest/gtest.h>

#include <windows.h>

#include <ddraw.h>
#include <dshow.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_resource.h"
#include "grabber/frame_layout.h"
#include "grabber/pixel_rows.h"
#include "grabber/screen_grabber.h"
#include "pattern_window.h"
#include "test_grabbers.h"

namespace {

constexpr BYTE kSentinel = 0xAB;
constexpr BYTE kPoison = 0xCD;  // what a sample buffer holds before the grab
constexpr size_t kGuard = 64;

// Deterministic bytes in which every value occurs, including in the fourth byte.
std::vector<BYTE> Noise(size_t bytes, uint32_t seed) {
    std::vector<BYTE> v(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (BYTE& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<BYTE>(x >> 7);
    }
    return v;
}

// The straightforward conversion: pixel by pixel, bytes 0, 1, 2 of each 32-bit pixel.
void ReferencePack(const BYTE* in, BYTE* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[3 * i] = in[4 * i];
        out[3 * i + 1] = in[4 * i + 1];
        out[3 * i + 2] = in[4 * i + 2];
    }
}

// The straightforward frame layout of a top-down 32-bit image: RGB24 rows padded to
// 4 bytes, 32-bit rows 4 x width with 255 in each pixel's fourth byte, bottom row
// first when bottomUp; the frame's pixels outside the image black (0, 0, 0, 255 in
// the 32-bit layout). Whole pixels up to size only; other bytes as they were.
void ReferenceFrame(const BYTE* bits, int64_t pitch, LONG cw, LONG ch, LONG w, LONG h, bool rgb24,
                    bool bottomUp, BYTE* buffer, LONG size) {
    const int64_t stride = FrameStride(w, rgb24), bpp = rgb24 ? 3 : 4;
    for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
            const int64_t at = (bottomUp ? h - 1 - y : y) * stride + x * bpp;
            if (at + bpp > size) continue;
            for (int64_t b = 0; b < bpp; ++b) buffer[at + b] = b == 3 ? 255 : 0;
            if (y >= ch || x >= cw) continue;
            const BYTE* p = bits + y * pitch + 4 * x;
            for (int64_t b = 0; b < 3; ++b) buffer[at + b] = p[b];
        }
    }
}

std::string FirstDifference(const std::vector<BYTE>& seen, const std::vector<BYTE>& expected) {
    for (size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
        if (seen[i] != expected[i]) {
            char text[96];
            std::snprintf(text, sizeof(text),
                          "first difference at byte %zu: saw 0x%02X expected 0x%02X", i, seen[i],
                          expected[i]);
            return text;
        }
    }
    return seen.size() == expected.size() ? "none" : "sizes differ";
}

struct KernelCase {
    const char* name;
    void (*kernel)(const BYTE*, BYTE*, size_t);
    bool (*supported)();  // null: runs on any CPU
};

class RowKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(RowKernels, PackLikeThePerPixelCopyAtEveryLengthAndAlignment) {
    const KernelCase& k = GetParam();
    if (k.supported && !k.supported())
        GTEST_SKIP() << "this CPU lacks the instructions of " << k.name;
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 70; ++n) counts.push_back(n);
    for (size_t n : {127u, 321u, 1279u, 1280u, 1921u}) counts.push_back(n);
    for (size_t count : counts) {
        for (size_t shift = 0; shift < 4; ++shift) {
            // Exactly count pixels after the shift: a read past them would leave the
            // vector (caught by the debug heap only, but the output check below holds).
            const std::vector<BYTE> source =
                Noise(count * 4 + shift, static_cast<uint32_t>(count + 7 * shift));
            std::vector<BYTE> seen(count * 3 + shift + kGuard, kSentinel), expected = seen;
            k.kernel(source.data() + shift, seen.data() + shift, count);
            ReferencePack(source.data() + shift, expected.data() + shift, count);
            ASSERT_EQ(seen, expected)
                << count << " pixels, offset " << shift << ": " << FirstDifference(seen, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RowKernels,
                         ::testing::Values(KernelCase{"Portable", PackBgrxRowPortable, nullptr},
                                           KernelCase{"Ssse3", PackBgrxRowSsse3, CpuSupportsSsse3},
                                           KernelCase{"Avx2", PackBgrxRowAvx2, CpuSupportsAvx2},
                                           KernelCase{"ChosenForThisCpu", PackBgrxRow, nullptr}),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             return std::string(info.param.name);
                         });

// The cache-bypassing kernels store aligned 16-byte blocks in the middle of a row and
// plain bytes at its ends: every alignment of the destination, so that each length
// of head and tail is met.
class StreamKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(StreamKernels, PackLikeThePerPixelCopyAtEveryDestinationAlignment) {
    const KernelCase& k = GetParam();
    if (k.supported && !k.supported())
        GTEST_SKIP() << "this CPU lacks the instructions of " << k.name;
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 80; ++n) counts.push_back(n);
    for (size_t n : {127u, 1279u, 1921u}) counts.push_back(n);
    for (size_t count : counts) {
        for (uintptr_t align = 0; align < 16; ++align) {
            const size_t inShift = align % 4;
            const std::vector<BYTE> source =
                Noise(count * 4 + inShift, static_cast<uint32_t>(count * 16 + align));
            std::vector<BYTE> seen(count * 3 + 16 + kGuard, kSentinel), expected = seen;
            const size_t outShift = (align - reinterpret_cast<uintptr_t>(seen.data())) & 15;
            k.kernel(source.data() + inShift, seen.data() + outShift, count);
            StreamStoresDone();
            ReferencePack(source.data() + inShift, expected.data() + outShift, count);
            ASSERT_EQ(seen, expected) << count << " pixels, destination at 16n + " << align << ": "
                                      << FirstDifference(seen, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, StreamKernels,
    ::testing::Values(KernelCase{"Ssse3Stream", PackBgrxRowSsse3Stream, CpuSupportsSsse3},
                      KernelCase{"Avx2Stream", PackBgrxRowAvx2Stream, CpuSupportsAvx2},
                      KernelCase{"StreamChosenForThisCpu", PackBgrxRowStream, nullptr}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// The 32-bit copy: each pixel's colour bytes as they were and 255 in its fourth
// byte, whatever the source held there.
void ReferenceOpaqueCopy(const BYTE* in, BYTE* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[4 * i] = in[4 * i];
        out[4 * i + 1] = in[4 * i + 1];
        out[4 * i + 2] = in[4 * i + 2];
        out[4 * i + 3] = 255;
    }
}

struct OpaqueCase {
    const char* name;
    void (*kernel)(const BYTE*, BYTE*, size_t);
    bool (*supported)();  // null: runs on any CPU
    bool stream;          // stores past the cache: fence before reading
};

class OpaqueKernels : public ::testing::TestWithParam<OpaqueCase> {};

// Every length of head, body and tail, sources at every 4-byte offset and
// destinations at every byte offset of a 16-byte block (a stream kernel aligns its
// stores, and a destination off a pixel boundary never aligns).
TEST_P(OpaqueKernels, CopyLikeThePerPixelCopyWithAnOpaqueFourthByte) {
    const OpaqueCase& k = GetParam();
    if (k.supported && !k.supported())
        GTEST_SKIP() << "this CPU lacks the instructions of " << k.name;
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 70; ++n) counts.push_back(n);
    for (size_t n : {127u, 321u, 1279u, 1921u}) counts.push_back(n);
    for (size_t count : counts) {
        for (uintptr_t align = 0; align < 16; ++align) {
            const size_t inShift = align % 4;
            const std::vector<BYTE> source =
                Noise(count * 4 + inShift, static_cast<uint32_t>(count * 16 + align));
            std::vector<BYTE> seen(count * 4 + 16 + kGuard, kSentinel), expected = seen;
            const size_t outShift = (align - reinterpret_cast<uintptr_t>(seen.data())) & 15;
            k.kernel(source.data() + inShift, seen.data() + outShift, count);
            if (k.stream) StreamStoresDone();
            ReferenceOpaqueCopy(source.data() + inShift, expected.data() + outShift, count);
            ASSERT_EQ(seen, expected) << count << " pixels, destination at 16n + " << align << ": "
                                      << FirstDifference(seen, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, OpaqueKernels,
    ::testing::Values(OpaqueCase{"Portable", CopyBgrxRowOpaquePortable, nullptr, false},
                      OpaqueCase{"Sse2", CopyBgrxRowOpaqueSse2, CpuSupportsSse2, false},
                      OpaqueCase{"Avx2", CopyBgrxRowOpaqueAvx2, CpuSupportsAvx2, false},
                      OpaqueCase{"ChosenForThisCpu", CopyBgrxRowOpaque, nullptr, false},
                      OpaqueCase{"Sse2Stream", CopyBgrxRowOpaqueSse2Stream, CpuSupportsSse2, true},
                      OpaqueCase{"StreamChosenForThisCpu", CopyBgrxRowOpaqueStream, nullptr, true}),
    [](const ::testing::TestParamInfo<OpaqueCase>& info) { return std::string(info.param.name); });

TEST(OpaqueBlack, FillsExactlyItsPixels) {
    for (size_t count : {0u, 1u, 3u, 4u, 17u, 1921u}) {
        for (size_t shift = 0; shift < 4; ++shift) {
            std::vector<BYTE> seen(count * 4 + shift + kGuard, kSentinel), expected = seen;
            FillOpaqueBlackRow(seen.data() + shift, count);
            for (size_t i = 0; i < count; ++i) {
                BYTE* p = expected.data() + shift + 4 * i;
                p[0] = p[1] = p[2] = 0;
                p[3] = 255;
            }
            ASSERT_EQ(seen, expected) << count << " pixels at offset " << shift << ": "
                                      << FirstDifference(seen, expected);
        }
    }
}

// Frames larger than the cache are stored past it: the same bytes as the cached
// stores and the per-pixel layout, whole and in strips, with odd widths (rows start
// at every 4-byte alignment), cut buffers and pitch slack.
TEST(FastConversion, FramesStoredPastTheCacheMatchThePerPixelLayout) {
    struct LargeCase {
        LONG width, height;
        int64_t pitchSlack;
        LONG sizeCut;
    };
    const LargeCase cases[] = {
        {1920, 1080, 0, 0},
        {1281, 721, 4, 0},
        {1283, 800, 0, 777},
        {2001, 700, 12, -64},
    };
    for (const LargeCase& c : cases) {
        const int64_t pitch = int64_t{c.width} * 4 + c.pitchSlack;
        const std::vector<BYTE> bits = Noise(static_cast<size_t>(pitch * c.height), c.width);
        const SourceImage image = {bits.data(), pitch,      c.width,    c.height,
                                   32,          0x00FF0000, 0x0000FF00, 0x000000FF};
        for (bool rgb24 : {true, false}) {
            for (bool bottomUp : {true, false}) {
                const LONG size =
                    static_cast<LONG>(FrameStride(c.width, rgb24) * c.height - c.sizeCut);
                ASSERT_GE(size, kStreamFrameBytes) << "the case must be larger than the cache";
                std::vector<BYTE> expected(static_cast<size_t>(size) + kGuard, kPoison);
                std::fill(expected.begin(), expected.begin() + size, BYTE{0});
                ReferenceFrame(bits.data(), pitch, c.width, c.height, c.width, c.height, rgb24,
                               bottomUp, expected.data(), size);
                std::vector<BYTE> whole(expected.size(), kPoison), cached = whole, strips = whole;
                WriteFrame(image, c.width, c.height, rgb24, bottomUp, whole.data(), size);
                WriteFrame(image, c.width, c.height, rgb24, bottomUp, cached.data(), size,
                           FrameStores::Cached);
                BlackFrameOutsideImage(image, c.width, c.height, rgb24, bottomUp, strips.data(),
                                       size);
                for (LONG first = 0; first < c.height; first += 37)
                    WriteFrameRows(image, c.width, c.height, rgb24, bottomUp, strips.data(), size,
                                   first, 37);
                const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                         ", size " + std::to_string(size) + ", rgb24 " +
                                         std::to_string(rgb24) + ", bottom-up " +
                                         std::to_string(bottomUp);
                EXPECT_EQ(whole, expected) << what << ": " << FirstDifference(whole, expected);
                EXPECT_EQ(cached, expected) << what << ": " << FirstDifference(cached, expected);
                EXPECT_EQ(strips, expected)
                    << what << " in strips: " << FirstDifference(strips, expected);
            }
        }
    }
}

struct FrameCase {
    LONG imageWidth, imageHeight, frameWidth, frameHeight;
    int64_t pitchSlack;  // bytes after each image row
    LONG sizeCut;        // bytes the buffer lacks of a whole frame (negative: spare bytes)
};

// Against zeroing the buffer and then the per-pixel copy.
TEST(FastConversion, WriteFrameMatchesThePerPixelLayout) {
    const FrameCase cases[] = {
        {1, 1, 1, 1, 0, 0},
        {3, 2, 3, 2, 0, 0},
        {5, 3, 5, 3, 12, 0},
        {17, 4, 17, 4, 0, 0},
        {321, 241, 321, 241, 0, 0},
        {321, 241, 321, 241, 4, 7},
        {1921, 3, 1921, 3, 0, 0},
        {1920, 9, 1920, 9, 0, 5000},
        {30, 7, 33, 9, 8, 0},
        {33, 9, 30, 7, 0, -100},
        {64, 64, 64, 64, 0, 64 * 64 * 3 - 100},
    };
    for (const FrameCase& c : cases) {
        const int64_t pitch = int64_t{c.imageWidth} * 4 + c.pitchSlack;
        const std::vector<BYTE> bits =
            Noise(static_cast<size_t>(pitch * c.imageHeight), c.imageWidth);
        const SourceImage image = {bits.data(), pitch,      c.imageWidth, c.imageHeight,
                                   32,          0x00FF0000, 0x0000FF00,   0x000000FF};
        for (bool rgb24 : {true, false}) {
            for (bool bottomUp : {true, false}) {
                const LONG size =
                    static_cast<LONG>(FrameStride(c.frameWidth, rgb24) * c.frameHeight - c.sizeCut);
                std::vector<BYTE> seen(static_cast<size_t>(size) + kGuard, kPoison),
                    expected = seen;
                std::fill(expected.begin(), expected.begin() + size, BYTE{0});
                WriteFrame(image, c.frameWidth, c.frameHeight, rgb24, bottomUp, seen.data(), size);
                ReferenceFrame(bits.data(), pitch, c.imageWidth, c.imageHeight, c.frameWidth,
                               c.frameHeight, rgb24, bottomUp, expected.data(), size);
                EXPECT_EQ(seen, expected)
                    << c.imageWidth << "x" << c.imageHeight << " into " << c.frameWidth << "x"
                    << c.frameHeight << ", size " << size << ", rgb24 " << rgb24 << ", bottom-up "
                    << bottomUp << ": " << FirstDifference(seen, expected);
            }
        }
    }
}

// The frame surface read back the straightforward way: the device-context path
// through a DIB section made for this one read, the lock path row by row.
std::vector<BYTE> ReferenceReadBack(IDirectDrawSurface* surface, LONG w, LONG h, bool rgb24,
                                    bool bottomUp, bool lockPath, LONG size) {
    std::vector<BYTE> out(static_cast<size_t>(size), 0);
    DDSURFACEDESC desc = {};
    desc.dwSize = sizeof(desc);
    if (surface->GetSurfaceDesc(&desc) != DD_OK) return {};
    const LONG cw = std::min<LONG>(w, static_cast<LONG>(desc.dwWidth));
    const LONG ch = std::min<LONG>(h, static_cast<LONG>(desc.dwHeight));
    if (lockPath) {
        RECT rect = {0, 0, cw, ch};
        DDSURFACEDESC locked = {};
        locked.dwSize = sizeof(locked);
        if (surface->Lock(&rect, &locked, DDLOCK_WAIT, nullptr) != DD_OK) return {};
        // The locked pixels as a 32-bit top-down image, for the one reference layout.
        const BYTE* bits = static_cast<const BYTE*>(locked.lpSurface);
        const int64_t inBpp = desc.ddpfPixelFormat.dwRGBBitCount / 8;
        std::vector<BYTE> image(static_cast<size_t>(cw) * 4 * static_cast<size_t>(ch), 0);
        for (LONG y = 0; y < ch; ++y)
            for (LONG x = 0; x < cw; ++x)
                for (int64_t b = 0; b < 3; ++b)
                    image[(static_cast<size_t>(y) * cw + x) * 4 + b] =
                        bits[y * locked.lPitch + x * inBpp + b];
        ReferenceFrame(image.data(), int64_t{cw} * 4, cw, ch, w, h, rgb24, bottomUp, out.data(),
                       size);
        surface->Unlock(nullptr);
        return out;
    }
    const UniqueDC memoryDC(CreateCompatibleDC(nullptr));
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const UniqueBitmap dib(
        CreateDIBSection(memoryDC.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const ScopedSelectObject selected(memoryDC.get(), dib.get());
    HDC surfaceDC = nullptr;
    if (surface->GetDC(&surfaceDC) == DD_OK) {
        BitBlt(memoryDC.get(), 0, 0, cw, ch, surfaceDC, 0, 0, SRCCOPY);
        surface->ReleaseDC(surfaceDC);
    }
    GdiFlush();
    ReferenceFrame(static_cast<const BYTE*>(bits), int64_t{w} * 4, cw, ch, w, h, rgb24, bottomUp,
                   out.data(), size);
    return out;
}

struct GrabCase {
    const char* name;
    bool rgb24;
    bool bottomUp;
    bool lockPath;
    RECT source;
    LONG destWidth, destHeight;
    LONG spare;  // bytes the buffer has beyond the frame
};

class FastReadBack : public ::testing::TestWithParam<GrabCase> {};

// Three frames of three different pictures through one grabber: each frame equals
// the reference read-back of the same surface byte for byte, so the kept DIB never
// shows an earlier frame.
TEST_P(FastReadBack, EveryFrameEqualsTheStraightforwardReadBack) {
    const GrabCase& c = GetParam();
    const LONG sw = c.source.right - c.source.left, sh = c.source.bottom - c.source.top;
    auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    g->SetMultiMonitor(c.lockPath);
    g->SetHold(false);
    g->SetBottomUp(c.bottomUp);
    g->SetSourceRect(c.source);
    g->SetDestRect({0, 0, c.destWidth, c.destHeight});
    g->SetReadRoute(ReadRoute::DirectDraw);
    g->SelectDisplay(c.rgb24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
    ASSERT_NE(g->GetPrimarySurface(), nullptr) << "no display selected";
    const LONG size = static_cast<LONG>(FrameStride(c.destWidth, c.rgb24) * c.destHeight) + c.spare;
    const BYTE* firstBits = nullptr;
    for (int frame = 0; frame < 3; ++frame) {
        // Blocks of about 3 x 2 pixels, a different grid in each frame.
        PatternWindow window(c.source, RGB(0x10 + frame, 0x50, 0x30),
                             PatternWindow::Grid(sw, sh, sw / (3 + frame), sh / (2 + frame)));
        ASSERT_TRUE(window.IsShown()) << "frame " << frame;
        std::vector<BYTE> seen(static_cast<size_t>(size) + kGuard, kPoison);
        g->GrabFrame(seen.data(), size);
        ASSERT_NE(g->GetFrameSurface(), nullptr);
        std::vector<BYTE> expected = ReferenceReadBack(
            g->GetFrameSurface(), c.destWidth, c.destHeight, c.rgb24, c.bottomUp, c.lockPath, size);
        ASSERT_EQ(expected.size(), static_cast<size_t>(size)) << "the reference read-back failed";
        expected.resize(seen.size(), kPoison);
        size_t nonBlack = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            nonBlack += (c.rgb24 || i % 4 != 3) && expected[i] != 0;
        ASSERT_GT(nonBlack, static_cast<size_t>(size) / 2)
            << "frame " << frame << ": the reference is black";
        EXPECT_EQ(seen, expected) << "frame " << frame << ": " << FirstDifference(seen, expected);
        if (!c.lockPath) {
            const ReadBackDib& dib = g->GetReadBackDib();
            EXPECT_EQ(dib.Width(), c.destWidth);
            EXPECT_EQ(dib.Height(), c.destHeight);
            if (frame == 0) firstBits = dib.Bits();
            EXPECT_EQ(dib.Bits(), firstBits) << "frame " << frame << ": the DIB was made again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FastReadBack,
    ::testing::Values(
        GrabCase{"Rgb24Dc", true, true, false, {100, 80, 420, 320}, 320, 240, 0},
        GrabCase{"Rgb24DcOddWidth", true, true, false, {37, 50, 358, 291}, 321, 241, 0},
        GrabCase{"Rgb24DcNarrow", true, true, false, {61, 70, 78, 75}, 17, 5, 0},
        GrabCase{
            "Rgb24DcOddWidthSpareBytes", true, true, false, {37, 50, 358, 291}, 321, 241, 1001},
        GrabCase{"Rgb32DcOddWidth", false, true, false, {37, 50, 358, 291}, 321, 241, 0},
        GrabCase{"Rgb32DcTopDown", false, false, false, {37, 50, 358, 291}, 321, 241, 0},
        GrabCase{
            "Rgb32DcTopDownSpareBytes", false, false, false, {37, 50, 358, 291}, 321, 241, 4096},
        GrabCase{"Rgb24DcOddScaled", true, true, false, {200, 100, 842, 580}, 321, 240, 0},
        GrabCase{"Rgb32DcOddScaled", false, true, false, {200, 100, 842, 580}, 321, 240, 0},
        GrabCase{"Rgb24LockOddWidth", true, true, true, {37, 50, 358, 291}, 321, 241, 0},
        GrabCase{"Rgb24LockOddWidthSpareBytes", true, true, true, {37, 50, 358, 291}, 321, 241, 3},
        GrabCase{"Rgb32LockOddWidth", false, true, true, {37, 50, 358, 291}, 321, 241, 0},
        GrabCase{"Rgb32LockTopDown", false, false, true, {37, 50, 358, 291}, 321, 241, 0},
        GrabCase{"Rgb24LockOddScaled", true, true, true, {200, 100, 842, 580}, 321, 240, 0},
        GrabCase{
            "Rgb32LockOddScaledSpareBytes", false, true, true, {200, 100, 842, 580}, 321, 240, 777},
        GrabCase{
            "Rgb24LockOddScaledTopDown", true, false, true, {200, 100, 842, 580}, 321, 240, 0}),
    [](const ::testing::TestParamInfo<GrabCase>& info) { return std::string(info.param.name); });

// The DIB follows the frame size: a new destination size makes a DIB of that size
// once, and the frames of every size still equal the reference read-back.
TEST(FastReadBackDib, IsRebuiltOnlyWhenTheFrameSizeChanges) {
    const RECT source = {40, 40, 233, 170};  // 193 x 130
    PatternWindow window(source, RGB(0x22, 0x44, 0x66), PatternWindow::Grid(193, 130, 64, 43));
    ASSERT_TRUE(window.IsShown());
    auto g = std::make_unique<ScreenGrabber>(TestGrabbers(), 0, 0);
    g->SetMultiMonitor(false);
    g->SetHold(false);
    g->SetSourceRect(source);
    g->SetDestRect({0, 0, 193, 130});
    g->SetReadRoute(ReadRoute::DirectDraw);
    g->SelectDisplay(MEDIASUBTYPE_RGB24);
    struct Step {
        LONG w, h;
    };
    // The frame surface keeps the 193 x 130 of the first grab; larger frames read
    // only that much of it, smaller ones a part.
    const Step steps[] = {{193, 130}, {193, 130}, {97, 31}, {97, 31}, {250, 140}, {193, 130}};
    for (const Step& s : steps) {
        g->SetDestRect({0, 0, s.w, s.h});
        const LONG size = static_cast<LONG>(FrameStride(s.w, true) * s.h);
        std::vector<BYTE> seen(static_cast<size_t>(size), kPoison);
        g->GrabFrame(seen.data(), size);
        ASSERT_NE(g->GetFrameSurface(), nullptr);
        EXPECT_EQ(g->GetReadBackDib().Width(), s.w);
        EXPECT_EQ(g->GetReadBackDib().Height(), s.h);
        const std::vector<BYTE> expected =
            ReferenceReadBack(g->GetFrameSurface(), s.w, s.h, true, true, false, size);
        EXPECT_EQ(seen, expected) << s.w << "x" << s.h << ": " << FirstDifference(seen, expected);
    }
}

}  // namespace
