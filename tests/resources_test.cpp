// The module's overlay icons, and the version block of every file the product ships,
// read back the way the overlay (LoadIconW + DrawIcon) and the shell (version API)
// read them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "../resources/resource.h"
#include "common/unique_resource.h"
#include "qv_version.h"
#include "test_paths.h"

namespace {

// The overlay loads these by number; the names must not drift from them.
static_assert(IDI_CURSOR == 101 && IDI_CLICK1 == 102 && IDI_CLICK2 == 103 && IDI_CLICK3 == 104 &&
                  IDI_CLICK4 == 105 && IDI_CLICK5 == 106,
              "resource ids are part of the overlay's contract");

constexpr int kIcon = 32;
// The icon is drawn at (kMargin, kMargin) of a larger canvas, so that anything it
// drew outside its own 32x32 square would show.
constexpr int kMargin = 8;
// 32 + 2 * 8 = 48, so the icon covers canvas columns and rows 8 to 39 with 8 pixels of fill on
// each side.
constexpr int kCanvas = kIcon + 2 * kMargin;

// 32-bit DIB pixels as 0xRRGGBB.
constexpr DWORD kBlue = 0x0000FF;
constexpr DWORD kRed = 0xFF0000;
constexpr DWORD kGreen = 0x00FF00;  // canvas fill: shows through transparent pixels
constexpr DWORD kWhite = 0xFFFFFF;
// Near black, not black. Colours are compared exactly, so a pure black outline pixel would fail.
constexpr DWORD kOutline = 0x040404;

// Colours and version words are compared as this text, so that a failed expectation prints them in
// hexadecimal. Six digits is the minimum width; a full DWORD takes eight and still fits the
// buffer.
std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06lX", static_cast<unsigned long>(value));
    return text;
}

// An icon's 32x32 square as DrawIcon left it, row 0 at the top.
struct Square {
    // Pixels are stored row by row without a range check: x = 32 would silently read the first
    // pixel of the next row, so callers keep both coordinates within 0 to 31.
    DWORD At(int x, int y) const { return pixels[y * kIcon + x]; }
    std::vector<DWORD> pixels;
};

// Starts inside out, so the first pixel found sets all four edges through min and max, and a box
// that met no pixel stays Empty (-1 < 32). Both edges are inclusive: columns 15 to 25 are 11 wide.
struct Box {
    int left = kIcon, top = kIcon, right = -1, bottom = -1;  // inclusive
    bool Empty() const { return right < left; }
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

// Bounding box of the pixels of the square that are not `background`.
Box DrawingBox(const Square& square, DWORD background) {
    Box box;
    for (int y = 0; y < kIcon; ++y) {
        for (int x = 0; x < kIcon; ++x) {
            if (square.At(x, y) == background) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    }
    return box;
}

// Every pixel of the square has one of the allowed colours.
::testing::AssertionResult OnlyColours(const Square& square, std::vector<DWORD> allowed) {
    for (int y = 0; y < kIcon; ++y) {
        for (int x = 0; x < kIcon; ++x) {
            DWORD p = square.At(x, y);
            bool ok = false;
            for (DWORD a : allowed) ok = ok || p == a;
            if (!ok) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << Hex(p)
                       << (p == kGreen ? " (the canvas shows through: transparent)" : "");
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A memory DC holding a top-down 32-bit DIB section.
class Canvas {
public:
    // Members are initialised in the order of their declaration, not of this list. m_bits must be
    // declared before m_bitmap: CreateDib writes the pixel pointer into it, and a later default
    // initialiser would set it back to null.
    Canvas()
        : m_dc(CreateCompatibleDC(nullptr)),
          m_bitmap(CreateDib(m_dc.get(), &m_bits)),
          m_selected(m_dc.get(), m_bitmap.get()) {}

    // To be checked before Fill or At, which go through m_bits without a test of their own.
    bool Ok() const { return m_selected.Selected() && m_bits != nullptr; }
    HDC Dc() const { return m_dc.get(); }
    void Fill(DWORD colour) {
        // GDI may batch drawing calls. The queue has to be empty before the pixels are touched
        // directly, or a delayed call could land on top of the fill.
        GdiFlush();
        for (int i = 0; i < kCanvas * kCanvas; ++i) m_bits[i] = colour;
    }
    // The top byte of a 32-bit BI_RGB pixel carries no colour and its content is not dependable,
    // so it is masked off before comparing with 0xRRGGBB values. Rows of 32-bit pixels need no
    // padding, which makes the stride exactly kCanvas.
    DWORD At(int x, int y) const { return m_bits[y * kCanvas + x] & 0xFFFFFF; }

private:
    static HBITMAP CreateDib(HDC dc, DWORD** bits) {
        *bits = nullptr;
        // Without a DC the pixel pointer stays null and no bitmap is made, which Ok() then
        // reports.
        if (!dc) return nullptr;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = kCanvas;
        // A negative height makes the DIB top-down, so y = 0 is the first row in memory. A
        // positive one would turn each icon read back upside down.
        info.bmiHeader.biHeight = -kCanvas;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // With no file mapping given, the system allocates the pixels and they live as long as the
        // bitmap does; m_bits is only a view into them.
        return CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(bits), nullptr,
                                0);
    }

    DWORD* m_bits = nullptr;  // set by CreateDib, before the members below
    UniqueDC m_dc;
    UniqueBitmap m_bitmap;
    ScopedSelectObject m_selected;  // put back before the bitmap and the DC go
};

// The built module, loaded as a host loads it; shared by all tests of a suite.
class ModuleResources : public ::testing::Test {
protected:
    // Runs once per suite. A failed load is not reported here but by SetUp, for each test, with a
    // message.
    static void SetUpTestSuite() { s_module.reset(LoadLibraryW(ModulePath().c_str())); }
    static void TearDownTestSuite() { s_module.reset(); }
    static HMODULE Module() { return s_module.get(); }
    void SetUp() override { ASSERT_NE(Module(), nullptr) << "LoadLibraryW of the module failed"; }

    // Loads icon `id` as the overlay does and draws it onto a green canvas.
    // Fails the test if the icon is not 32x32 or leaves any mark outside its square.
    void Render(int id, Square* square) {
        // LoadIconW hands out a shared icon that belongs to the system's cache, so it is not
        // destroyed here.
        HICON icon = LoadIconW(Module(), MAKEINTRESOURCEW(id));
        ASSERT_NE(icon, nullptr) << "LoadIconW(" << id << ") failed: " << GetLastError();

        ICONINFO info = {};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        // GetIconInfo creates new bitmaps that the caller must delete. The two owners take them
        // before the first check that could leave the function.
        const UniqueBitmap colourBitmap(info.hbmColor), maskBitmap(info.hbmMask);
        BITMAP colour = {};
        // A monochrome icon has no colour bitmap, only a mask of double height, so hbmColor is
        // tested before it is queried.
        bool haveColour = info.hbmColor && GetObjectW(info.hbmColor, sizeof colour, &colour);
        ASSERT_TRUE(haveColour) << "icon " << id << " has no colour bitmap";
        EXPECT_EQ(colour.bmWidth, kIcon);
        EXPECT_EQ(colour.bmHeight, kIcon);

        Canvas canvas;
        ASSERT_TRUE(canvas.Ok());
        // Green is in none of the icons' expected palettes, so a green pixel inside the square
        // later means that the icon left it untouched.
        canvas.Fill(kGreen);
        ASSERT_TRUE(DrawIcon(canvas.Dc(), kMargin, kMargin, icon)) << GetLastError();
        // DrawIcon may still be queued; the pixels are read from memory next.
        GdiFlush();

        square->pixels.assign(kIcon * kIcon, 0);
        for (int y = 0; y < kCanvas; ++y) {
            for (int x = 0; x < kCanvas; ++x) {
                int ix = x - kMargin, iy = y - kMargin;
                // Canvas (8, 8) becomes square pixel 0 and (39, 39) becomes 31 * 32 + 31 = 1023.
                // Canvas (40, 8) is already margin and must still be green.
                if (ix >= 0 && ix < kIcon && iy >= 0 && iy < kIcon) {
                    square->pixels[iy * kIcon + ix] = canvas.At(x, y);
                } else {
                    ASSERT_EQ(Hex(canvas.At(x, y)), Hex(kGreen))
                        << "icon " << id << " drew outside its square at canvas (" << x << ", " << y
                        << ")";
                }
            }
        }
    }

    // One handle shared by this fixture and the fixtures derived from it. Suites run one after the
    // other, and each loads the module on entry and releases it on exit.
    static UniqueModule s_module;
};
UniqueModule ModuleResources::s_module;

// --- the stored images ---------------------------------------------------------------

#pragma pack(push, 1)
struct GroupIconHeader {
    // Start of an RT_GROUP_ICON resource; count entries follow it directly, without padding.
    WORD reserved, type, count;
};
// Packed, an entry takes 14 bytes. Default alignment would round it up to 16 because of the DWORD,
// and sizeof would no longer match the stored layout.
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    // The number of the RT_ICON resource that holds the image, used for the second lookup in the
    // test.
    WORD id;
};
#pragma pack(pop)

struct StoredCase {
    int id;
    int bits;
};
// GoogleTest finds this overload by argument type and uses it to show the parameter; otherwise it
// would print raw bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << "icon " << c.id << ", " << c.bits << "-bit";
}

// The fixture already derives from ::testing::Test, so it adds only the parameter interface.
// TestWithParam would bring in a second Test base.
class StoredIcon : public ModuleResources, public ::testing::WithParamInterface<StoredCase> {};

// The overlay relies on every pixel being opaque, which only the AND mask of the
// stored image says for sure; the depth is what the image was drawn in.
TEST_P(StoredIcon, IsOneOpaqueImageOfItsDepth) {
    const StoredCase& c = GetParam();
    HRSRC group = FindResourceW(Module(), MAKEINTRESOURCEW(c.id), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr) << "no icon group " << c.id;
    // At least 6 + 14 = 20 bytes must be there before the header and its first entry are read.
    ASSERT_GE(SizeofResource(Module(), group), sizeof(GroupIconHeader) + sizeof(GroupIconEntry));
    // LockResource returns a pointer into the loaded module. Nothing has to be freed, but the
    // pointer is good only while the module stays loaded.
    auto* header = static_cast<const GroupIconHeader*>(LockResource(LoadResource(Module(), group)));
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->count, 1) << "exactly one image per icon";
    auto* entry = reinterpret_cast<const GroupIconEntry*>(header + 1);
    EXPECT_EQ(entry->width, kIcon);
    EXPECT_EQ(entry->height, kIcon);
    EXPECT_EQ(entry->bitCount, c.bits);

    HRSRC image = FindResourceW(Module(), MAKEINTRESOURCEW(entry->id), RT_ICON);
    ASSERT_NE(image, nullptr);
    DWORD size = SizeofResource(Module(), image);
    auto* data = static_cast<const BYTE*>(LockResource(LoadResource(Module(), image)));
    ASSERT_NE(data, nullptr);
    ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER bih;
    // Copied out, so that reading the header does not depend on how the resource data is aligned.
    std::memcpy(&bih, data, sizeof bih);
    EXPECT_EQ(bih.biWidth, kIcon);
    EXPECT_EQ(bih.biHeight, 2 * kIcon) << "colour and mask, stacked";
    EXPECT_EQ(bih.biBitCount, c.bits);
    EXPECT_EQ(bih.biCompression, static_cast<DWORD>(BI_RGB));

    // A biClrUsed of 0 stands for the full palette of the depth: 16 entries at 4 bits, 256 at 8
    // bits.
    const size_t colours = bih.biClrUsed ? bih.biClrUsed : (size_t{1} << c.bits);
    // Each DIB row is padded to a multiple of 4 bytes. At 4 bits a row has 128 bits, or 16 bytes,
    // which makes 512 for the image; at 8 bits it is 32 bytes a row and 1024 in all.
    const size_t xorBytes = size_t{kIcon} * ((kIcon * c.bits + 31) / 32 * 4);
    // One bit per pixel: 32 bits are exactly 4 bytes a row, 128 for the mask.
    const size_t maskBytes = size_t{kIcon} * ((kIcon + 31) / 32 * 4);
    // The mask comes last, after header, palette and colour rows. With a 40-byte header and a full
    // palette, a 4-bit icon has it at 40 + 64 + 512 = 616 and ends at 744.
    const size_t maskAt = bih.biSize + colours * sizeof(RGBQUAD) + xorBytes;
    ASSERT_EQ(size, maskAt + maskBytes) << "image layout of icon " << c.id;
    // A 0 bit in the AND mask means opaque. Rows are stored bottom-up at 4 bytes each, so bytes 0
    // to 3 belong to row 31 counted from the top, which is what the message works out.
    for (size_t i = 0; i < maskBytes; ++i) {
        ASSERT_EQ(data[maskAt + i], 0) << "transparent pixels in mask row " << (kIcon - 1 - i / 4)
                                       << " (counted from the top)";
    }
}

INSTANTIATE_TEST_SUITE_P(Icons, StoredIcon,
                         ::testing::Values(StoredCase{IDI_CURSOR, 8}, StoredCase{IDI_CLICK1, 4},
                                           StoredCase{IDI_CLICK2, 4}, StoredCase{IDI_CLICK3, 4},
                                           StoredCase{IDI_CLICK4, 4}, StoredCase{IDI_CLICK5, 4}),
                         [](const ::testing::TestParamInfo<StoredCase>& info) {
                             return "Id" + std::to_string(info.param.id);
                         });

// --- the click rings ------------------------------------------------------------------

struct RingCase {
    // The outer size expected of the ring in pixels. Whether it is odd or even also decides how
    // exactly the ring must be centred.
    int id;
    int width;
    int height;
};
void PrintTo(const RingCase& c, std::ostream* os) {
    *os << "icon " << c.id << ", " << c.width << "x" << c.height;
}

class ClickRing : public ModuleResources, public ::testing::WithParamInterface<RingCase> {};

TEST_P(ClickRing, IsARedRingOfItsSizeOnBlue) {
    const RingCase& c = GetParam();
    Square square;
    // An ASSERT inside Render leaves only Render. This wrapper ends the test too, before it looks
    // at a square that was never filled.
    ASSERT_NO_FATAL_FAILURE(Render(c.id, &square));
    // Transparent pixels fail here as well, since they show the green canvas. From here on a pixel
    // that is not blue must be red, so the box below measures the ring alone.
    ASSERT_TRUE(OnlyColours(square, {kBlue, kRed}));

    Box box = DrawingBox(square, kBlue);
    ASSERT_FALSE(box.Empty()) << "no ring drawn";
    EXPECT_EQ(box.Width(), c.width) << "columns " << box.left << " to " << box.right;
    EXPECT_EQ(box.Height(), c.height) << "rows " << box.top << " to " << box.bottom;
    // Centred on 15.5; an odd size can only come within half a pixel of it.
    const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
    // A 24 wide ring in columns 4 to 27 has its centre at exactly 15.5. A 17 wide one can only
    // have 15 (7 to 23) or 16 (8 to 24), half a pixel off either way.
    EXPECT_LE(std::fabs(cx - 15.5), c.width % 2 ? 0.5 : 0.0) << "centre column " << cx;
    EXPECT_LE(std::fabs(cy - 15.5), c.height % 2 ? 0.5 : 0.0) << "centre row " << cy;

    // A ring, not a disc or a blot: hollow, one pixel thick, symmetric about its centre,
    // and closed (it reaches every row and column of its box).
    EXPECT_EQ(Hex(square.At(box.left + c.width / 2, box.top + c.height / 2)), Hex(kBlue))
        << "ring is filled";
    // Looks at each 2 x 2 block of the box; four red pixels in one mean a line more than one pixel
    // thick. Both loops stop one short of the edge because they read x + 1 and y + 1.
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            ASSERT_FALSE(square.At(x, y) == kRed && square.At(x + 1, y) == kRed &&
                         square.At(x, y + 1) == kRed && square.At(x + 1, y + 1) == kRed)
                << "ring is thicker than one pixel at (" << x << ", " << y << ")";
        }
    }
    for (int y = box.top; y <= box.bottom; ++y) {
        int inRow = 0;
        for (int x = box.left; x <= box.right; ++x) {
            if (square.At(x, y) != kRed) continue;
            ++inRow;
            // left + right - x reflects a column within the box, so the result stays in range:
            // with columns 4 to 27, 5 maps to 26. Rows are mirrored the same way below.
            ASSERT_EQ(Hex(square.At(box.left + box.right - x, y)), Hex(kRed))
                << "mirror of (" << x << ", " << y << ") across the vertical axis";
            ASSERT_EQ(Hex(square.At(x, box.top + box.bottom - y)), Hex(kRed))
                << "mirror of (" << x << ", " << y << ") across the horizontal axis";
        }
        ASSERT_GE(inRow, 1) << "ring is open in row " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClickRing,
                         ::testing::Values(RingCase{IDI_CLICK1, 4, 4}, RingCase{IDI_CLICK2, 10, 10},
                                           RingCase{IDI_CLICK3, 17, 16},
                                           RingCase{IDI_CLICK4, 24, 24},
                                           RingCase{IDI_CLICK5, 32, 32}),
                         [](const ::testing::TestParamInfo<RingCase>& info) {
                             return "Click" + std::to_string(info.param.id - IDI_CURSOR);
                         });

// --- the cursor -----------------------------------------------------------------------

TEST_F(ModuleResources, CursorIsAnOutlinedWhiteArrowFromTheTip) {
    Square square;
    ASSERT_NO_FATAL_FAILURE(Render(IDI_CURSOR, &square));
    ASSERT_TRUE(OnlyColours(square, {kBlue, kWhite, kOutline}));

    Box box = DrawingBox(square, kBlue);
    ASSERT_FALSE(box.Empty()) << "no arrow drawn";
    // The tip is the arrow's one topmost pixel, at its left edge.
    int inTopRow = 0;
    // Each comparison adds 0 or 1, which counts the pixels of the row that are not background.
    for (int x = 0; x < kIcon; ++x) inTopRow += square.At(x, box.top) != kBlue;
    EXPECT_EQ(inTopRow, 1) << "row " << box.top << " should hold the tip alone";
    EXPECT_EQ(box.left, 15) << "tip column";
    EXPECT_EQ(box.top, 13) << "tip row";
    EXPECT_EQ(Hex(square.At(15, 13)), Hex(kOutline)) << "tip pixel";
    // These figures depend on each other: from column 15, a width of 11 ends at 25, and from row
    // 13, a height of 19 ends at 31, the last row. If the arrow is redrawn, they have to change
    // together.
    EXPECT_EQ(box.Width(), 11) << "columns " << box.left << " to " << box.right;
    EXPECT_EQ(box.Height(), 19) << "rows " << box.top << " to " << box.bottom;
    EXPECT_EQ(box.bottom, kIcon - 1) << "the arrow runs down to the last row";

    // The outline closes the body: no white pixel touches the background.
    int white = 0, outline = 0;
    for (int y = 0; y < kIcon; ++y) {
        for (int x = 0; x < kIcon; ++x) {
            DWORD p = square.At(x, y);
            outline += p == kOutline;
            if (p != kWhite) continue;
            ++white;
            // Only the four direct neighbours count; a white pixel may meet the background
            // diagonally, as it does along a one-pixel slanted outline.
            const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto& n : next) {
                // Worked out before At is called, which has no range check. A white pixel on the
                // border of the square fails too, as no outline could close it there.
                bool edge = n[0] < 0 || n[0] >= kIcon || n[1] < 0 || n[1] >= kIcon;
                ASSERT_TRUE(!edge && square.At(n[0], n[1]) != kBlue)
                    << "white body at (" << x << ", " << y << ") touches the background";
            }
        }
    }
    EXPECT_GT(white, 0) << "no white body";
    EXPECT_GT(outline, 0) << "no outline";
    // Integer division: with 51 outline pixels at least 26 white ones are needed.
    EXPECT_GT(white, outline / 2) << "the body is mostly outline";
}

// --- the version blocks ---------------------------------------------------------------

// Every file the setup installs (the build's list, cmake/shipped.cmake), each read
// from beside this test.
std::vector<std::wstring> ShippedFiles() {
    std::vector<std::wstring> files;
    const std::wstring list = QV_SHIPPED_FILES;
    // Splits the list at each '|'. When no separator is left, find returns npos and min cuts it
    // down to the end of the list, so the last name is taken and start then passes the size. Empty
    // pieces are dropped: "a.ax||b.exe" yields two names, and an empty list yields none.
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(L'|', start), list.size());
        if (end > start) files.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

// version.dll is bound at run time so that this one test adds no library to the
// shared test link.
class VersionInfo : public ::testing::TestWithParam<std::wstring> {
protected:
    void SetUp() override {
        m_version.reset(LoadLibraryW(L"version.dll"));
        ASSERT_TRUE(m_version);
        // The first two functions are needed only to fill m_block. The query function is kept,
        // because the tests look values up later.
        auto size = Bind<decltype(&GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
        auto read = Bind<decltype(&GetFileVersionInfoW)>("GetFileVersionInfoW");
        m_query = Bind<decltype(&VerQueryValueW)>("VerQueryValueW");
        ASSERT_TRUE(size && read && m_query);

        const std::wstring path = PathBesideTest(GetParam());
        DWORD handle = 0;
        DWORD bytes = size(path.c_str(), &handle);
        // A size of 0 is how the API reports failure, be it a missing file or a file without
        // version data.
        ASSERT_GT(bytes, 0u) << "no version block, error " << GetLastError();
        m_block.assign(bytes, 0);
        ASSERT_TRUE(read(path.c_str(), 0, bytes, m_block.data())) << GetLastError();
    }
    // Taking T from the declared function keeps the signature in step with the Windows header. A
    // name that is not exported gives null, which SetUp checks before any of the pointers is
    // called.
    template <typename T>
    T Bind(const char* name) {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m_version.get(), name)));
    }
    // The value at `key`, or null when the block has none.
    const void* Query(const std::wstring& key, UINT* length) {
        // The result points into m_block and must not be freed or used after the block changes.
        // The length is in bytes for the fixed part and the translation table, but in characters
        // for a string value.
        void* value = nullptr;
        *length = 0;
        if (!m_query(m_block.data(), key.c_str(), &value, length)) return nullptr;
        return value;
    }
    // Whatever does not end in ".exe" counts as a module, so "QVScreenCapture.ax" does. The
    // comparison is case-sensitive, and a name of four characters or fewer is not a module.
    bool IsModule() const {
        const std::wstring& name = GetParam();
        return name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") != 0;
    }

    // Keeps version.dll loaded for as long as m_query may be called.
    UniqueModule m_version;
    decltype(&VerQueryValueW) m_query = nullptr;
    std::vector<BYTE> m_block;
};

// The parameterised tests below visit only what the list names, so a file dropped from it would go
// unnoticed there. This test pins the list itself, including one program that must stay out.
TEST(ShippedFiles, AreTheModuleAndTheTools) {
    const std::vector<std::wstring> files = ShippedFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), L"QVScreenCapture.ax"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), L"qvdevice.exe"), files.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), L"demoscene.exe"), files.end());
}

TEST_P(VersionInfo, FixedPartSaysTheBuildsVersion) {
    UINT length = 0;
    // The key "\\" selects the root of the block, the fixed binary part that has no language.
    auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\", &length));
    ASSERT_NE(fixed, nullptr);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit numbers, the more significant in the high word. Version 1.2.3
    // gives 0x00010002 here and 0x00030000 for the low part, whose fourth number is expected to be
    // 0.
    const DWORD high = (QV_VERSION_MAJOR << 16) | QV_VERSION_MINOR;
    const DWORD low = QV_VERSION_PATCH << 16;
    EXPECT_EQ(Hex(fixed->dwFileVersionMS), Hex(high)) << QV_VERSION_TEXT;
    EXPECT_EQ(Hex(fixed->dwFileVersionLS), Hex(low)) << QV_VERSION_TEXT;
    EXPECT_EQ(Hex(fixed->dwProductVersionMS), Hex(high));
    EXPECT_EQ(Hex(fixed->dwProductVersionLS), Hex(low));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(IsModule() ? VFT_DLL : VFT_APP));
}

TEST_P(VersionInfo, StringsNameTheFile) {
    UINT length = 0;
    // The table holds pairs of language and code page. Only the first pair is used, so two WORDs
    // are enough.
    auto* translation = static_cast<const WORD*>(Query(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(translation, nullptr);
    ASSERT_GE(length, 2 * sizeof(WORD));
    wchar_t table[16];
    // String tables are named by language and code page as eight hex digits: 0x0409 and 0x04B0
    // give "040904b0".
    std::swprintf(table, 16, L"%04x%04x", translation[0], translation[1]);

    // The module's description and internal name are checked word for word; for the other files
    // these two only have to be present and not empty.
    const bool module = GetParam() == L"QVScreenCapture.ax";
    // The empty wide literal joins with the narrow version text and makes the whole literal wide.
    // The string is kept in a variable because the table below stores pointers into it.
    const std::wstring quad = L"" QV_VERSION_QUAD;
    const struct {
        const wchar_t* name;
        const wchar_t* expected;  // null: only present and non-empty
    } strings[] = {
        {L"FileDescription", module ? L"Quorvel Screen Capture" : nullptr},
        {L"ProductName", L"QVScreenCapture"},
        {L"OriginalFilename", GetParam().c_str()},
        {L"InternalName", module ? L"QVScreenCapture" : nullptr},
        {L"CompanyName", L"Quorvel"},
        {L"FileVersion", quad.c_str()},
        {L"ProductVersion", quad.c_str()},
        {L"LegalCopyright", nullptr},
    };
    for (const auto& s : strings) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + s.name;
        auto* value = static_cast<const wchar_t*>(Query(key, &length));
        // Stops at a missing string, since the next line builds a string from the pointer.
        ASSERT_NE(value, nullptr) << "missing " << std::string(key.begin(), key.end());
        std::wstring text(value);
        const std::string shown(text.begin(), text.end());
        if (s.expected) {
            EXPECT_EQ(text, s.expected)
                << "value of " << std::string(key.begin(), key.end()) << " is \"" << shown << "\"";
        } else {
            EXPECT_FALSE(text.empty()) << std::string(key.begin(), key.end()) << " is empty";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, VersionInfo, ::testing::ValuesIn(ShippedFiles()),
                         [](const ::testing::TestParamInfo<std::wstring>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "QVScreenCapture.ax" becomes "QVScreenCapture_ax". Two files whose
                             // names differ only in such characters would collide.
                             std::string name;
                             for (wchar_t c : info.param) name += std::isalnum(c) ? char(c) : '_';
                             return name;
                         });

}  // namespace
