// The BGRX to YUY2, I420 and NV12 conversion: image layouts, refusal of bad bands,
// every SIMD level against the scalar reference, band-by-band against whole-frame
// conversion, and the colours against the BT.601 formula in double precision.
// Buffers end at an inaccessible page, so a kernel that reads or writes past a row
// crashes the test.
#include "grabber/yuv_convert.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "guard_alloc.h"

namespace {

// These tables drive the loops of the tests below. A format added to the header is not covered
// until it is also listed here and given its branch in Name, Size and Chroma.
constexpr YuvFormat kFormats[] = {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12};
constexpr YuvKernelLevel kLevels[] = {YuvKernelLevel::Scalar, YuvKernelLevel::Ssse3,
                                      YuvKernelLevel::Avx2};
// Destination fills itself with this value by default, and Untouched looks for it. At 238 it lies
// above 235, the highest luma value in limited range, so a luma byte written in that range cannot
// pass for an untouched one.
constexpr BYTE kUnwritten = 0xEE;

// Every value other than Yuy2 and I420 prints as NV12, including the out-of-range format 7 that
// the refusal tests pass in, so read their failure messages with that in mind.
const char* Name(YuvFormat f) {
    return f == YuvFormat::Yuy2 ? "YUY2" : f == YuvFormat::I420 ? "I420" : "NV12";
}
// In these formats two rows share a row of chroma, which is why callers use this to demand even
// heights, first rows and row counts. YUY2 shares chroma only within a row.
bool Is420(YuvFormat f) {
    return f != YuvFormat::Yuy2;
}

// Levels the CPU lacks are left out, because running their instructions would end the process
// instead of failing a test. A machine without AVX2 therefore passes without having tested that
// level.
std::vector<YuvKernelLevel> RunnableLevels() {
    std::vector<YuvKernelLevel> levels;
    for (YuvKernelLevel level : kLevels)
        if (CpuRunsYuvKernelLevel(level)) levels.push_back(level);
    return levels;
}

struct Rgb {
    int r, g, b;
};

// A source picture: the colour of pixel (x, y), top-down, and what its X byte holds.
struct Pattern {
    const char* name;
    // The picture's size is passed along with the position so that a pattern can scale to it, as
    // the gradient does.
    std::function<Rgb(LONG x, LONG y, LONG w, LONG h)> colour;
};

Pattern Flat(const char* name, int r, int g, int b) {
    // The lambda outlives this call, so it captures the colour by value. The name is kept as a
    // bare pointer and has to outlive the pattern, which a string literal does.
    return {name, [=](LONG, LONG, LONG, LONG) { return Rgb{r, g, b}; }};
}

const std::vector<Pattern>& FlatPatterns() {
    static const std::vector<Pattern> flats = {
        Flat("red", 255, 0, 0),         Flat("green", 0, 255, 0),      Flat("blue", 0, 0, 255),
        Flat("cyan", 0, 255, 255),      Flat("magenta", 255, 0, 255),  Flat("yellow", 255, 255, 0),
        Flat("black", 0, 0, 0),         Flat("white", 255, 255, 255),  Flat("grey64", 64, 64, 64),
        Flat("grey128", 128, 128, 128), Flat("grey192", 192, 192, 192)};
    return flats;
}

// A fixed-seed hash of the position, so noise is the same at every size and level.
int Noise(LONG x, LONG y, int channel) {
    // The arithmetic is unsigned so that overflow wraps in a defined way. Channels 0 to 2 give the
    // colour and 3 gives the X byte, so the X byte does not simply repeat a colour channel.
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(channel) * 83492791u ^
                 0x9E3779B9u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return int(v & 0xFF);
}

const std::vector<Pattern>& AllPatterns() {
    static const std::vector<Pattern> all = [] {
        std::vector<Pattern> p = FlatPatterns();
        p.push_back({"gradient", [](LONG x, LONG y, LONG w, LONG h) {
                         // Red runs from 0 in the first column to 255 in the last: at width 66,
                         // column 13 gives 13 * 255 / 65 = 51. The max keeps a picture one pixel
                         // wide or high from dividing by zero. Blue wraps to 0 after 255.
                         return Rgb{int(x * 255 / std::max<LONG>(w - 1, 1)),
                                    int(y * 255 / std::max<LONG>(h - 1, 1)), int((x + y) & 0xFF)};
                     }});
        // Noise has to stay last, because other tests fetch it with AllPatterns().back().
        p.push_back({"noise", [](LONG x, LONG y, LONG, LONG) {
                         return Rgb{Noise(x, y, 0), Noise(x, y, 1), Noise(x, y, 2)};
                     }});
        return p;
    }();
    return all;
}

// BGRX rows in a block that ends at an inaccessible page, rows padded with junk.
// The X bytes hold noise: no kernel may let them into a result.
class Source {
public:
    // The last stored row gets no padding, so its final pixel is the last thing in the block. A
    // 34x4 picture has a stride of 34 * 4 + 12 = 148 and a block of 148 * 3 + 136 = 580 bytes. The
    // height must be at least 1.
    Source(LONG width, LONG height, const Pattern& pattern, bool bottomUp, size_t padding = 12)
        : m_width(width),
          m_height(height),
          m_stride(size_t(width) * 4 + padding),
          m_block(m_stride * size_t(height - 1) + size_t(width) * 4),
          m_bottomUp(bottomUp) {
        // Fills the padding as well as the pixels. The loop below then overwrites the pixels, and
        // the 0x5A bytes stay between the rows, where a kernel that takes them for pixels changes
        // its result.
        std::fill(m_block.data(), m_block.data() + m_block.size(), BYTE(0x5A));
        for (LONG y = 0; y < height; ++y) {
            // Bottom-up storage puts image row 0 last: with a height of 4 it is stored row 3. The
            // pattern is still asked for top-down positions, so both orders hold the same picture.
            BYTE* row = m_block.data() + size_t(bottomUp ? height - 1 - y : y) * m_stride;
            for (LONG x = 0; x < width; ++x) {
                const Rgb c = pattern.colour(x, y, width, height);
                row[x * 4] = BYTE(c.b);
                row[x * 4 + 1] = BYTE(c.g);
                row[x * 4 + 2] = BYTE(c.r);
                row[x * 4 + 3] = BYTE(Noise(x, y, 3));
            }
        }
    }

    BgrxRows Rows() const {
        return {m_block.data(), m_block.size(), m_stride, m_width, m_height, m_bottomUp};
    }

    // Image rows first .. first + count - 1 as a band of their own, as a strip of
    // the frame would be handed over.
    BgrxRows Band(LONG first, LONG count) const {
        // A bottom-up band starts in memory at its lowest image row. With a height of 768, image
        // rows 0 to 61 are stored rows 768 - 0 - 62 = 706 to 767.
        const LONG stored = m_bottomUp ? m_height - first - count : first;
        const size_t offset = size_t(stored) * m_stride;
        // The size given is all that remains of the block from the band's start, so it exceeds the
        // band's own bytes unless the band is stored last.
        return {
            m_block.data() + offset, m_block.size() - offset, m_stride, m_width, count, m_bottomUp};
    }

    // Reads back the stored bytes, undoing the row flip and the BGR order, so the colour tests
    // compute from exactly what the kernel was given.
    Rgb Pixel(LONG x, LONG y) const {
        const BYTE* p =
            m_block.data() + size_t(m_bottomUp ? m_height - 1 - y : y) * m_stride + size_t(x) * 4;
        return {p[2], p[1], p[0]};
    }

private:
    LONG m_width, m_height;
    // This has to be declared before m_block: members are initialised in declaration order, and
    // the block's size is computed from the stride.
    size_t m_stride;
    GuardedBlock m_block;
    bool m_bottomUp;
};

// A destination image of exactly its format's size, before an inaccessible page.
class Destination {
public:
    Destination(YuvFormat format, LONG width, LONG height, BYTE fill = kUnwritten)
        : m_format(format), m_width(width), m_height(height), m_block(Size(format, width, height)) {
        std::fill(m_block.data(), m_block.data() + m_block.size(), fill);
    }

    // The image points into m_block, so it must not outlive this object. A conversion writes
    // through it even when the Destination is const, as the tests declare theirs.
    YuvImage Image() const { return {m_block.data(), m_block.size(), m_format, m_width, m_height}; }
    const BYTE* data() const { return m_block.data(); }
    size_t size() const { return m_block.size(); }
    // Means something only for a Destination built with the default fill.
    bool Untouched() const {
        return std::all_of(data(), data() + size(), [](BYTE b) { return b == kUnwritten; });
    }

    // The samples of pixel (x, y), read as the formats define them (independent of
    // the layout code under test).
    int Y(LONG x, LONG y) const {
        // YUY2 stores a pair of pixels as Y0 U Y1 V, so luma sits at every second byte. The other
        // two formats begin with a plane of one luma byte per pixel.
        const size_t w = size_t(m_width);
        return m_format == YuvFormat::Yuy2 ? data()[y * w * 2 + x * 2] : data()[y * w + x];
    }
    int U(LONG x, LONG y) const { return Chroma(x, y, 0); }
    int V(LONG x, LONG y) const { return Chroma(x, y, 1); }

private:
    // YUY2 takes 2 bytes a pixel and the others 1.5, so 34x6 needs 408 or 306 bytes. The 1.5 is
    // exact only for the even sizes used here.
    static size_t Size(YuvFormat format, LONG width, LONG height) {
        return format == YuvFormat::Yuy2 ? size_t(width) * height * 2
                                         : size_t(width) * height * 3 / 2;
    }
    // The argument which is 0 for U and 1 for V. In a 4x4 image, pixel (3, 2) has its U and V at
    // bytes 21 and 23 in YUY2. In I420 they are at 16 + 2 + 1 = 19 and 4 further on at 23, and in
    // NV12 side by side at 16 + 4 + 2 = 22 and 23.
    int Chroma(LONG x, LONG y, int which) const {
        const size_t w = size_t(m_width), h = size_t(m_height);
        switch (m_format) {
            case YuvFormat::Yuy2: return data()[y * w * 2 + (x / 2) * 4 + 1 + 2 * which];
            case YuvFormat::I420:
                return data()[w * h + which * (w / 2) * (h / 2) + (y / 2) * (w / 2) + x / 2];
            case YuvFormat::Nv12: return data()[w * h + (y / 2) * w + (x / 2) * 2 + which];
        }
        // Reached only for a format outside the switch. No sample byte can equal -1.
        return -1;
    }

    YuvFormat m_format;
    LONG m_width, m_height;
    GuardedBlock m_block;
};

// Comparing these strings instead of the raw codes makes a failed expectation print the HRESULT in
// its familiar hexadecimal form.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Where two images first differ, or "" when they are the same.
std::string FirstDifference(const Destination& got, const Destination& want) {
    // The length comes from want alone, so both images must have the same format and size, as they
    // do at each call.
    for (size_t i = 0; i < want.size(); ++i) {
        if (got.data()[i] != want.data()[i]) {
            return "byte " + std::to_string(i) + " of " + std::to_string(want.size()) + ": got " +
                   std::to_string(got.data()[i]) + ", want " + std::to_string(want.data()[i]);
        }
    }
    return "";
}

// BT.601 limited range in double precision, from the definition.
constexpr double kKr = 0.299, kKb = 0.114, kKg = 1.0 - kKr - kKb;

struct Yuv {
    double y, u, v;
};

// Takes doubles so that the average of several pixels can go in unrounded. Pure red has luma
// 0.299, which gives Y = 16 + 219 * 0.299 = 81.48, U = 90.20 and V = 240.
Yuv Bt601(double r, double g, double b) {
    const double luma = (kKr * r + kKg * g + kKb * b) / 255.0;
    return {16.0 + 219.0 * luma, 128.0 + 224.0 * (b / 255.0 - luma) / (2.0 * (1.0 - kKb)),
            128.0 + 224.0 * (r / 255.0 - luma) / (2.0 * (1.0 - kKr))};
}

// Red and blue follow from the chroma, and green is what the luma equation leaves over. Rounded
// samples can land slightly outside the range, hence the clamp: red as Y 81, U 90, V 240 gives a
// blue just below 0 and comes back as 254, 0, 0.
Rgb Bt601ToRgb(int y, int u, int v) {
    const double luma = (y - 16) / 219.0, pb = (u - 128) / 224.0, pr = (v - 128) / 224.0;
    const double r = luma + 2.0 * (1.0 - kKr) * pr, b = luma + 2.0 * (1.0 - kKb) * pb;
    const double g = (luma - kKr * r - kKb * b) / kKg;
    auto level = [](double c) { return int(std::lround(std::clamp(c * 255.0, 0.0, 255.0))); };
    return {level(r), level(g), level(b)};
}

// ---- Layouts and sizes ----

struct SizeCase {
    LONG width, height;
};

// All sizes are even, so every format accepts them. Widths 18, 34, 50 and 66 each leave two pixels
// over after blocks of 16, which exercises the end of a row, and width 2 is nothing but such a
// remainder.
const SizeCase kSizes[] = {{2, 2},  {18, 2},     {34, 4},      {50, 6},
                           {66, 2}, {1366, 768}, {1920, 1080}, {3840, 2160}};

TEST(YuvLayout, PlanesFollowTheFormats) {
    for (YuvFormat f : kFormats) {
        for (const SizeCase& s : kSizes) {
            SCOPED_TRACE(std::string(Name(f)) + " " + std::to_string(s.width) + "x" +
                         std::to_string(s.height));
            const size_t w = size_t(s.width), h = size_t(s.height);
            DWORD size = 0;
            ASSERT_EQ(YuvImageSize(f, s.width, s.height, &size), S_OK);
            // The multiplication comes before the division because 12 bits a pixel is not a whole
            // number of bytes: 34x4 in I420 is 136 * 12 / 8 = 204.
            EXPECT_EQ(size_t(size), w * h * YuvBitCount(f) / 8);
            YuvLayout layout = {};
            ASSERT_EQ(YuvPlaneLayout(f, s.width, s.height, &layout), S_OK);
            EXPECT_EQ(layout.imageSize, size_t(size));
            EXPECT_EQ(layout.offset[0], 0u);
            if (f == YuvFormat::Yuy2) {
                EXPECT_EQ(layout.planeCount, 1);
                EXPECT_EQ(layout.stride[0], w * 2);
            } else if (f == YuvFormat::I420) {
                EXPECT_EQ(layout.planeCount, 3);
                EXPECT_EQ(layout.stride[0], w);
                EXPECT_EQ(layout.stride[1], w / 2);
                EXPECT_EQ(layout.stride[2], w / 2);
                EXPECT_EQ(layout.offset[1], w * h);
                // The V plane follows a U plane of a quarter of the pixels: for 18x2 the planes
                // start at 0, 36 and 45.
                EXPECT_EQ(layout.offset[2], w * h + w * h / 4);
            } else {
                EXPECT_EQ(layout.planeCount, 2);
                EXPECT_EQ(layout.stride[0], w);
                // The chroma rows are as long as the luma rows, because each holds w / 2 pairs of
                // a U and a V byte.
                EXPECT_EQ(layout.stride[1], w);
                EXPECT_EQ(layout.offset[1], w * h);
            }
        }
    }
    // The first character goes into the lowest byte, so the code reads in order in little-endian
    // memory.
    EXPECT_EQ(YuvFourCC(YuvFormat::Yuy2), DWORD('Y' | 'U' << 8 | 'Y' << 16 | '2' << 24));
    EXPECT_EQ(YuvFourCC(YuvFormat::I420), DWORD('I' | '4' << 8 | '2' << 16 | '0' << 24));
    EXPECT_EQ(YuvFourCC(YuvFormat::Nv12), DWORD('N' | 'V' << 8 | '1' << 16 | '2' << 24));
}

TEST(YuvLayout, RefusesSizesTheFormatCannotHold) {
    struct Case {
        YuvFormat format;
        LONG width, height;
        HRESULT expected;
    };
    // YUY2 accepts an odd height, since its chroma never spans two rows. The sizes past the limit
    // add 2 rather than 1 to stay even, so the limit is what refuses them and not the parity rule.
    const Case cases[] = {
        {YuvFormat::Yuy2, 3, 2, E_INVALIDARG},
        {YuvFormat::I420, 3, 2, E_INVALIDARG},
        {YuvFormat::Nv12, 1921, 1080, E_INVALIDARG},
        {YuvFormat::I420, 2, 3, E_INVALIDARG},
        {YuvFormat::Nv12, 1920, 1081, E_INVALIDARG},
        {YuvFormat::Yuy2, 2, 3, S_OK},
        {YuvFormat::Yuy2, 0, 2, E_INVALIDARG},
        {YuvFormat::I420, 2, 0, E_INVALIDARG},
        {YuvFormat::Nv12, -2, 2, E_INVALIDARG},
        {YuvFormat::Yuy2, 2, -2, E_INVALIDARG},
        {YuvFormat::I420, kMaxYuvDimension, kMaxYuvDimension, S_OK},
        {YuvFormat::I420, kMaxYuvDimension + 2, 2, E_INVALIDARG},
        {YuvFormat::Yuy2, 2, kMaxYuvDimension + 2, E_INVALIDARG},
        {static_cast<YuvFormat>(7), 2, 2, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        DWORD size = 0;
        YuvLayout layout;
        EXPECT_EQ(Hex(YuvImageSize(c.format, c.width, c.height, &size)), Hex(c.expected))
            << Name(c.format) << " " << c.width << "x" << c.height;
        EXPECT_EQ(Hex(YuvPlaneLayout(c.format, c.width, c.height, &layout)), Hex(c.expected))
            << Name(c.format) << " " << c.width << "x" << c.height;
    }
    YuvLayout layout;
    EXPECT_EQ(YuvImageSize(YuvFormat::I420, 2, 2, nullptr), E_POINTER);
    EXPECT_EQ(YuvPlaneLayout(YuvFormat::I420, 2, 2, nullptr), E_POINTER);
    // The same size succeeds with a real pointer, which shows that the null pointer caused the two
    // errors above.
    EXPECT_EQ(YuvPlaneLayout(YuvFormat::I420, 2, 2, &layout), S_OK);
}

// ---- Bad bands ----

// A valid 34x6 conversion that each case spoils one way; none may write a byte.
TEST(YuvConvert, RefusesBadBandsAndWritesNothing) {
    // Holds a call's arguments by value, so each case changes its own copy and leaves the source's
    // description intact for the next one.
    struct Call {
        BgrxRows source;
        YuvImage image;
        LONG firstRow;
        YuvKernelLevel level;
        bool frame;  // through the whole-frame function
    };
    struct Case {
        const char* name;
        std::function<void(Call&)> spoil;
        // The two results differ only in the cases of an odd image height, first row or row count,
        // which YUY2 accepts.
        HRESULT yuy2, yuv420;
    };
    const HRESULT kUnsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    // Each case has to break a single rule, or another check could produce the expected code. That
    // is why the odd width is set on both sides, and why the image height of 5 comes with first
    // row 0: rows 2 to 5 would not fit in five rows, and YUY2 would be refused too.
    const Case cases[] = {
        {"null source", [](Call& c) { c.source.bits = nullptr; }, E_POINTER, E_POINTER},
        {"null image", [](Call& c) { c.image.bits = nullptr; }, E_POINTER, E_POINTER},
        {"odd widths", [](Call& c) { c.source.width = c.image.width = 33; }, E_INVALIDARG,
         E_INVALIDARG},
        {"widths differ", [](Call& c) { c.source.width = 32; }, E_INVALIDARG, E_INVALIDARG},
        {"stride short of a row", [](Call& c) { c.source.stride = 34 * 4 - 1; },
         E_NOT_SUFFICIENT_BUFFER, E_NOT_SUFFICIENT_BUFFER},
        {"stride of 0", [](Call& c) { c.source.stride = 0; }, E_NOT_SUFFICIENT_BUFFER,
         E_NOT_SUFFICIENT_BUFFER},
        {"huge stride", [](Call& c) { c.source.stride = SIZE_MAX / 2; }, E_NOT_SUFFICIENT_BUFFER,
         E_NOT_SUFFICIENT_BUFFER},
        {"source a byte short", [](Call& c) { --c.source.bytes; }, E_NOT_SUFFICIENT_BUFFER,
         E_NOT_SUFFICIENT_BUFFER},
        {"image a byte short", [](Call& c) { --c.image.bytes; }, E_NOT_SUFFICIENT_BUFFER,
         E_NOT_SUFFICIENT_BUFFER},
        {"odd image height", [](Call& c) { c.image.height = 5, c.firstRow = 0; }, S_OK,
         E_INVALIDARG},
        {"odd first row", [](Call& c) { c.firstRow = 1; }, S_OK, E_INVALIDARG},
        {"odd row count", [](Call& c) { c.source.rows = 3; }, S_OK, E_INVALIDARG},
        {"rows past the image", [](Call& c) { c.firstRow = 4; }, E_INVALIDARG, E_INVALIDARG},
        {"negative first row", [](Call& c) { c.firstRow = -2; }, E_INVALIDARG, E_INVALIDARG},
        {"no rows", [](Call& c) { c.source.rows = 0; }, E_INVALIDARG, E_INVALIDARG},
        {"rows more than the image", [](Call& c) { c.image.height = 2; }, E_INVALIDARG,
         E_INVALIDARG},
        {"frame of fewer rows",
         [](Call& c) {
             c.frame = true;
             c.source.rows = 2;
         },
         E_INVALIDARG, E_INVALIDARG},
        {"unknown level", [](Call& c) { c.level = static_cast<YuvKernelLevel>(7); }, kUnsupported,
         kUnsupported},
        {"unknown format", [](Call& c) { c.image.format = static_cast<YuvFormat>(7); },
         E_INVALIDARG, E_INVALIDARG},
    };
    const Source source(34, 4, AllPatterns().back(), true);
    for (YuvFormat f : kFormats) {
        for (const Case& c : cases) {
            // Six image rows, so a band of four fits with room either way.
            const Destination dest(f, 34, 6);
            // The band covers rows 2 to 5 and ends exactly at the image's last row, so moving it
            // to first row 4 asks for 4 + 4 = 8 rows of 6.
            Call call = {source.Rows(), dest.Image(), 2, YuvKernelLevel::Scalar, false};
            c.spoil(call);
            const HRESULT hr =
                call.frame ? ConvertBgrxFrameToYuv(call.source, call.image, call.level)
                           : ConvertBgrxToYuv(call.source, call.image, call.firstRow, call.level);
            const HRESULT expected = Is420(f) ? c.yuv420 : c.yuy2;
            EXPECT_EQ(Hex(hr), Hex(expected)) << Name(f) << ": " << c.name;
            // The cases that YUY2 accepts do write their rows, so only refusals are held to an
            // untouched image.
            if (FAILED(expected)) {
                EXPECT_TRUE(dest.Untouched()) << Name(f) << ": " << c.name << " wrote bytes";
            }
        }
    }
}

// ---- Every level against the scalar reference ----

class YuvKernelSizes : public ::testing::TestWithParam<SizeCase> {};

// The reference is the scalar result from the top-down source. This proves only that the levels
// and row orders agree with each other; whether the values are right is left to the YuvColour
// tests.
TEST_P(YuvKernelSizes, EveryLevelAndRowOrderWritesTheReferenceBytes) {
    const SizeCase s = GetParam();
    for (const Pattern& pattern : AllPatterns()) {
        const Source topDown(s.width, s.height, pattern, false);
        const Source bottomUp(s.width, s.height, pattern, true);
        for (YuvFormat f : kFormats) {
            // The reference starts out as 0x11 and the tested image as 0xEE, so a byte that both
            // conversions fail to write still shows up as a difference.
            const Destination want(f, s.width, s.height, 0x11);
            ASSERT_EQ(ConvertBgrxFrameToYuv(topDown.Rows(), want.Image(), YuvKernelLevel::Scalar),
                      S_OK);
            for (YuvKernelLevel level : RunnableLevels()) {
                for (const Source* source : {&topDown, &bottomUp}) {
                    SCOPED_TRACE(std::string(pattern.name) + " " + Name(f) + " " +
                                 YuvKernelLevelName(level) +
                                 (source == &bottomUp ? " bottom-up" : " top-down"));
                    const Destination got(f, s.width, s.height);
                    ASSERT_EQ(ConvertBgrxFrameToYuv(source->Rows(), got.Image(), level), S_OK);
                    ASSERT_EQ(FirstDifference(got, want), "");
                }
            }
        }
    }
}

// GoogleTest allows only letters, digits and underscores in these names and requires them to be
// unique, so a size must not appear twice in kSizes.
INSTANTIATE_TEST_SUITE_P(Sizes, YuvKernelSizes, ::testing::ValuesIn(kSizes), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// Strips of the frame, as the read route hands them over, give the frame's bytes,
// whichever strip height and however the last strip falls short.
TEST(YuvConvert, BandsMakeTheSameImageAsTheWholeFrame) {
    const LONG width = 1366, height = 768;
    // Of 768 rows, strips of 62 leave a last one of 24 and strips of 7 leave one of 5, while 2 and
    // 64 divide the height evenly.
    const LONG stripRows[] = {2, 62, 64, 7};
    for (bool isBottomUp : {false, true}) {
        const Source source(width, height, AllPatterns().back(), isBottomUp);
        for (YuvFormat f : kFormats) {
            const Destination want(f, width, height, 0x11);
            ASSERT_EQ(ConvertBgrxFrameToYuv(source.Rows(), want.Image(), YuvKernelLevel::Scalar),
                      S_OK);
            for (YuvKernelLevel level : RunnableLevels()) {
                for (LONG strip : stripRows) {
                    // An odd strip would split a 2x2 chroma block between two calls, which the
                    // 4:2:0 formats refuse.
                    if (Is420(f) && strip % 2 != 0) continue;
                    SCOPED_TRACE(std::string(Name(f)) + " " + YuvKernelLevelName(level) +
                                 " strips of " + std::to_string(strip) +
                                 (isBottomUp ? " bottom-up" : " top-down"));
                    const Destination got(f, width, height);
                    for (LONG first = 0; first < height; first += strip) {
                        const LONG count = std::min(strip, height - first);
                        ASSERT_EQ(Hex(ConvertBgrxToYuv(source.Band(first, count), got.Image(),
                                                       first, level)),
                                  Hex(S_OK))
                            << "rows " << first << " + " << count;
                    }
                    // Compared only after the last strip, so this also catches a strip that
                    // overwrites its neighbour's rows or leaves a gap.
                    ASSERT_EQ(FirstDifference(got, want), "");
                }
            }
        }
    }
}

// ---- Colours ----

// Every sample within one level of the formula applied in double precision to the
// pixels it covers: one pixel for luma, the pair (YUY2) or 2x2 block (I420, NV12)
// for chroma. Noise and the gradient catch chroma taken from the wrong pixels.
TEST(YuvColour, SamplesMatchTheFormulaWithinOneLevel) {
    const LONG width = 66, height = 6;
    for (const Pattern& pattern : AllPatterns()) {
        const Source source(width, height, pattern, true);
        for (YuvFormat f : kFormats) {
            for (YuvKernelLevel level : RunnableLevels()) {
                SCOPED_TRACE(std::string(pattern.name) + " " + Name(f) + " " +
                             YuvKernelLevelName(level));
                const Destination got(f, width, height);
                ASSERT_EQ(ConvertBgrxFrameToYuv(source.Rows(), got.Image(), level), S_OK);
                int worst = 0;
                std::string where;
                // The formula's value is rounded before the comparison, so an expected 81.48
                // counts as 81 and samples from 80 to 82 pass. Only a larger error replaces the
                // stored one, so where describes the first of the worst samples.
                auto check = [&](const char* plane, int value, double expected, LONG x, LONG y) {
                    const int error = int(std::lround(std::abs(value - std::lround(expected))));
                    if (error > worst) {
                        worst = error;
                        where = std::string(plane) + " at " + std::to_string(x) + "," +
                                std::to_string(y) + ": got " + std::to_string(value) +
                                ", formula " + std::to_string(expected);
                    }
                };
                for (LONG y = 0; y < height; ++y) {
                    for (LONG x = 0; x < width; ++x) {
                        const Rgb p = source.Pixel(x, y);
                        check("Y", got.Y(x, y), Bt601(p.r, p.g, p.b).y, x, y);
                        // The pixels this pixel's chroma sample covers.
                        const LONG x0 = x & ~1, y0 = Is420(f) ? y & ~1 : y, rows = Is420(f) ? 2 : 1;
                        // The sums cover the whole pair or block and stay inside the picture
                        // because 66 and 6 are even.
                        double r = 0, g = 0, b = 0;
                        for (LONG dy = 0; dy < rows; ++dy) {
                            for (LONG dx = 0; dx < 2; ++dx) {
                                const Rgb q = source.Pixel(x0 + dx, y0 + dy);
                                r += q.r, g += q.g, b += q.b;
                            }
                        }
                        // The divisor is the number of pixels covered, 2 for YUY2 and 4 otherwise.
                        // The formula is linear, so converting the mean colour equals taking the
                        // mean of the converted chroma.
                        const Yuv c = Bt601(r / (2 * rows), g / (2 * rows), b / (2 * rows));
                        check("U", got.U(x, y), c.u, x, y);
                        check("V", got.V(x, y), c.v, x, y);
                    }
                }
                // A single check per combination keeps a broken kernel from reporting every
                // sample.
                EXPECT_LE(worst, 1) << where;
            }
        }
    }
}

// Flat colours come back to RGB within 3 levels a channel.
TEST(YuvColour, FlatColoursComeBackToRgbWithinThreeLevels) {
    // Only flat pictures can make the round trip, since averaging chroma over neighbouring pixels
    // loses detail in the others.
    for (const Pattern& pattern : FlatPatterns()) {
        const Source source(34, 4, pattern, false);
        // Any pixel would do, as they all have the same colour.
        const Rgb want = source.Pixel(0, 0);
        for (YuvFormat f : kFormats) {
            for (YuvKernelLevel level : RunnableLevels()) {
                const Destination got(f, 34, 4);
                ASSERT_EQ(ConvertBgrxFrameToYuv(source.Rows(), got.Image(), level), S_OK);
                for (LONG y = 0; y < 4; ++y) {
                    for (LONG x = 0; x < 34; ++x) {
                        const Rgb back = Bt601ToRgb(got.Y(x, y), got.U(x, y), got.V(x, y));
                        ASSERT_TRUE(std::abs(back.r - want.r) <= 3 &&
                                    std::abs(back.g - want.g) <= 3 &&
                                    std::abs(back.b - want.b) <= 3)
                            << pattern.name << " " << Name(f) << " " << YuvKernelLevelName(level)
                            << " at " << x << "," << y << ": YUV " << got.Y(x, y) << " "
                            << got.U(x, y) << " " << got.V(x, y) << " back to " << back.r << " "
                            << back.g << " " << back.b << ", want " << want.r << " " << want.g
                            << " " << want.b;
                    }
                }
            }
        }
    }
}

// The levels this machine runs are the ones the tests above covered.
TEST(YuvKernelLevels, BestLevelRunsAndScalarAlwaysDoes) {
    // The other tests depend on this: if no level were runnable, their loops over the levels would
    // have nothing to check and would still pass.
    EXPECT_TRUE(CpuRunsYuvKernelLevel(YuvKernelLevel::Scalar));
    EXPECT_TRUE(CpuRunsYuvKernelLevel(BestYuvKernelLevel()));
    std::printf("YUV kernel levels run here: ");
    // The list in the log shows which levels this run really exercised, since the missing ones are
    // skipped silently.
    for (YuvKernelLevel level : RunnableLevels()) std::printf("%s ", YuvKernelLevelName(level));
    std::printf("\n");
}

}  // namespace
