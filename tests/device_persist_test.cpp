// The capture device's saved state: the record round trip for a table of
// settings (followed regions, windows of both kinds, covered or not), records
// of the first and second versions still read, every kind of damage refused
// with the settings untouched, a stream read that never goes past the record,
// and IPersistStream on the device itself: a state saved from one device makes
// another deliver the saved settings, a format chosen with SetFormat among
// them, and a damaged one changes nothing.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "device/device_identity.h"
#include "device/device_persist.h"
#include "device/device_settings_store.h"
#include "device_helpers.h"
#include "grabber/yuv_frame.h"
#include "graph_helpers.h"
#include "test_sink.h"

namespace {

// Every field, those of a choice not made too: a decoded record leaves them at
// their defaults, as the registry's parser does.
bool Same(const DeviceSettings& a, const DeviceSettings& b) {
    // The rate is compared exactly because the record stores the double's own bytes, so no
    // rounding is allowed. RECT has no operator==, and memcmp works on it since its four LONGs
    // leave no padding.
    return a.haveWindow == b.haveWindow && a.windowTitle == b.windowTitle &&
           a.windowHandle == b.windowHandle && a.windowClient == b.windowClient &&
           a.windowCovered == b.windowCovered && a.follow == b.follow &&
           a.followWidth == b.followWidth && a.followHeight == b.followHeight &&
           a.followDeadZone == b.followDeadZone && a.monitor == b.monitor &&
           a.haveRegion == b.haveRegion && std::memcmp(&a.region, &b.region, sizeof(RECT)) == 0 &&
           a.width == b.width && a.height == b.height && a.frameRate == b.frameRate &&
           a.cursor == b.cursor && a.clicks == b.clicks && a.pixelFormat == b.pixelFormat &&
           a.route == b.route;
}

// The base case for most tests. Its left edge is negative, as on a monitor to the left of the
// primary one, and with no window it encodes to a record of the fixed size.
DeviceSettings Sample() {
    DeviceSettings s;
    s.haveRegion = true;
    // 1280 by 720, twice the output size in each direction. The left edge -1280 is 0xFFFFFB00,
    // seen as 00 FB FF FF at offset 20 of the stored record below.
    s.region = {-1280, 10, 0, 730};
    s.width = 640;
    s.height = 360;
    // About 29.97, which no double holds exactly, so a record that rounded the rate or kept it as
    // text with few digits would fail the comparison.
    s.frameRate = 30000.0 / 1001.0;
    // The cursor is off and clicks are on so that swapped bits show. With the region bit the flags
    // are 1 + 4 = 5, the byte at offset 16 of the stored record.
    s.cursor = false;
    s.clicks = true;
    s.pixelFormat = DevicePixelFormat::kRgb24;
    return s;
}

// Takes the settings by value and returns the changed copy, so calls can be nested. A plain region
// already in the settings stays, which lets tests carry both in one record.
DeviceSettings Following(DeviceSettings s, LONG width, LONG height, LONG deadZone) {
    s.follow = true;
    s.followWidth = width;
    s.followHeight = height;
    s.followDeadZone = deadZone;
    return s;
}

// A handle of 0 means that the title picks the window. The decoder refuses a record with both a
// title and a handle, or with neither, so callers give exactly one of them.
DeviceSettings Window(DeviceSettings s, const std::wstring& title, ULONGLONG handle, bool client) {
    s.haveWindow = true;
    s.windowTitle = title;
    s.windowHandle = handle;
    s.windowClient = client;
    return s;
}

// Sample() following the pointer and capturing a window by title: every part
// of a current record in use.
DeviceSettings Full() {
    // The dead zone of 20 is below half the smaller side (180 / 2 = 90), as the decoder demands.
    // The dash is outside ASCII, so a title narrowed to bytes would not come back equal.
    return Window(Following(Sample(), 320, 180, 20), L"Notes \u2014 draft", 0, false);
}

// The decoder accepts this flag only together with a window, so valid records come from wrapping
// the result of Window() or Full().
DeviceSettings Covered(DeviceSettings s) {
    s.windowCovered = true;
    return s;
}

// Recomputes the checksum in the last four bytes over everything before them. It goes by the
// vector's current size, so it must run after any resize and after the last change. The record
// must hold at least four bytes, or the subtraction wraps.
void Reseal(std::vector<BYTE>* record) {
    const DWORD crc = Crc32(record->data(), record->size() - 4);
    std::memcpy(record->data() + record->size() - 4, &crc, 4);
}

// Writes in the machine's byte order, which on Windows is the record's little-endian one. The copy
// avoids a cast to DWORD* on a byte buffer. The four bytes at the offset must lie inside the
// record.
void Set32(std::vector<BYTE>* record, size_t at, DWORD value) {
    std::memcpy(record->data() + at, &value, 4);
}

// The counterpart of Set32, with the same condition on the offset.
DWORD Get32(const std::vector<BYTE>& record, size_t at) {
    DWORD value = 0;
    std::memcpy(&value, record.data() + at, 4);
    return value;
}

// A record the first version wrote for Sample(), as files and ffmpeg's saved
// states hold it.
const BYTE kStoredV1[72] = {0x51, 0x56, 0x44, 0x53, 0x01, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0xFB, 0xFF, 0xFF,
                            0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xDA, 0x02, 0x00, 0x00,
                            0x80, 0x02, 0x00, 0x00, 0x68, 0x01, 0x00, 0x00, 0x28, 0x6B, 0x55, 0xE2,
                            0x53, 0xF8, 0x3D, 0x40, 0x72, 0x67, 0x62, 0x32, 0x34, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB3, 0xA6, 0x7D, 0xD6};

// The first version's layout, for records of other settings.
std::vector<BYTE> EncodeV1(const DeviceSettings& s) {
    // Zero filling matters: the bytes after the format's text are never written below, and the
    // stored record has zeros there.
    std::vector<BYTE> r(72, 0);
    std::memcpy(r.data(), "QVDS", 4);
    Set32(&r, 4, 1);
    Set32(&r, 8, 72);
    Set32(&r, 12, static_cast<DWORD>(s.monitor));
    // Only the three flags this version knows are written. A followed region, a window or a route
    // in the settings is dropped without notice, so callers pass settings that have none.
    Set32(&r, 16, (s.haveRegion ? 1u : 0u) | (s.cursor ? 2u : 0u) | (s.clicks ? 4u : 0u));
    // Left, top, right and bottom, four bytes each, at offsets 20 to 35. They are written even
    // when the region flag is clear.
    std::memcpy(r.data() + 20, &s.region, 16);
    Set32(&r, 36, static_cast<DWORD>(s.width));
    Set32(&r, 40, static_cast<DWORD>(s.height));
    // Offset 44 is not a multiple of 8, so the double is copied bytewise.
    std::memcpy(r.data() + 44, &s.frameRate, 8);
    const wchar_t* format = PixelFormatText(s.pixelFormat);
    // One byte for each character, without a terminator of its own. The text has offsets 52 to 67,
    // 16 bytes, before the checksum at 68; "rgb24" fills five of them.
    for (size_t i = 0; format[i]; ++i) r[52 + i] = static_cast<BYTE>(format[i]);
    // Last, because the checksum covers every byte written above.
    Reseal(&r);
    return r;
}

// Encodes each case, checks the size, decodes into settings filled with other values and encodes
// again. The second encoding must give the same bytes, so equal settings have one record only,
// which the device tests rely on when they compare saved states bytewise.
TEST(DeviceState, RoundTripOfEverySetting) {
    struct Case {
        const char* what;
        DeviceSettings settings;
    };
    DeviceSettings monitor3;
    monitor3.monitor = 3;
    monitor3.frameRate = 100;
    DeviceSettings largest;
    largest.frameRate = 1;
    largest.width = 7680;
    largest.height = 4320;
    largest.pixelFormat = DevicePixelFormat::kNv12;
    DeviceSettings widest;
    widest.haveRegion = true;
    // Each side is 131072 pixels long, with the left and top edges as far below zero as the others
    // are above it.
    widest.region = {-65536, -65536, 65536, 65536};
    DeviceSettings wholeWindowOnly;
    wholeWindowOnly.windowClient = false;  // kept for a window set later
    DeviceSettings duplication = Sample();
    duplication.route = DeviceReadRoute::kDuplication;
    DeviceSettings gdi = Full();
    gdi.route = DeviceReadRoute::kGdi;
    // Three Japanese characters, a colon and a space make 5, so the filler of the maximum less 5
    // brings the title to exactly the largest length. The length counts UTF-16 units, not bytes.
    const std::wstring longest =
        std::wstring(L"\u65e5\u672c\u8a9e: ") + std::wstring(kDeviceStateMaxTitle - 5, L'x');
    // Limits sit beside ordinary values. For instance, a followed height of 4320 allows a dead
    // zone below 2160, so 2159 is the largest that passes. The handle of all ones shows that the
    // full 64 bits are kept.
    const Case cases[] = {
        {"the defaults", DeviceSettings()},
        {"a region, size, rate, switches and format", Sample()},
        {"monitor 3 at 100 fps", monitor3},
        {"the largest size at 1 fps", largest},
        {"the widest region", widest},
        {"the whole-window switch alone", wholeWindowOnly},
        {"the duplication route", duplication},
        {"the gdi route, with everything else", gdi},
        {"following the pointer", Following(DeviceSettings(), 640, 360, 64)},
        {"following with no dead zone, region kept", Following(Sample(), 64, 36, 0)},
        {"following the largest region", Following(DeviceSettings(), 7680, 4320, 2159)},
        {"a window by title, client area",
         Window(DeviceSettings(), L"Untitled - Notepad", 0, true)},
        {"a window by handle, whole window",
         Window(DeviceSettings(), L"", 0xFFFFFFFFFFFFFFFFull, false)},
        {"a title of the largest length", Window(Sample(), longest, 0, true)},
        {"a title with a leading space and a colon", Window(Sample(), L" a: b", 0, true)},
        {"a covered window by title", Covered(Window(Sample(), L"Editor", 0, true))},
        {"a covered window by handle, whole",
         Covered(Window(DeviceSettings(), L"", 0x2a0b4, false))},
        {"both a followed region and a window", Full()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> record = EncodeDeviceState(c.settings);
        // Only a window found by title adds to the fixed size, two bytes a character. A window
        // found by handle has its handle in the fixed part and takes no more room.
        const bool titled = c.settings.haveWindow && c.settings.windowHandle == 0;
        ASSERT_EQ(record.size(),
                  kDeviceStateFixedBytes + (titled ? 2 * c.settings.windowTitle.size() : 0));
        ASSERT_LE(record.size(), kDeviceStateMaxBytes);
        EXPECT_EQ(Get32(record, 8), record.size());
        // Starts from a followed region, a window and another monitor, so a decoder that skipped
        // the fields of a choice not made would leave these values behind and fail the comparison.
        DeviceSettings back = Window(Following(DeviceSettings(), 100, 100, 1), L"other", 0, true);
        back.monitor = 99;
        ASSERT_EQ(Hex(S_OK), Hex(DecodeDeviceState(record.data(), record.size(), &back)));
        EXPECT_TRUE(Same(back, c.settings));
        // Settings that compare equal must also encode equally, byte for byte.
        EXPECT_EQ(EncodeDeviceState(back), record);
    }
    // The record's header as documented, and CRC-32's check value.
    const std::vector<BYTE> record = EncodeDeviceState(Sample());
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "QVDS");
    EXPECT_EQ(Get32(record, 4), kDeviceStateVersion);
    // Sample() has no window, so there is no title and the size field holds just the fixed part.
    EXPECT_EQ(Get32(record, 8), kDeviceStateFixedBytes);
    EXPECT_EQ(Crc32(reinterpret_cast<const BYTE*>("123456789"), 9), 0xCBF43926u);
}

// Records of the first version load as before: no followed region, no window.
TEST(DeviceState, FirstVersionRecordsStillLoad) {
    const std::vector<BYTE> stored(std::begin(kStoredV1), std::end(kStoredV1));
    // Ties EncodeV1 to the stored bytes. Without this the remaining cases would only show that the
    // decoder agrees with a layout made up in the test.
    ASSERT_EQ(EncodeV1(Sample()), stored) << "the test's layout is the stored one";
    DeviceSettings monitor3;
    monitor3.monitor = 3;
    monitor3.frameRate = 100;
    monitor3.pixelFormat = DevicePixelFormat::kI420;
    DeviceSettings largest;
    largest.frameRate = 1;
    largest.width = 7680;
    largest.height = 4320;
    largest.cursor = false;
    DeviceSettings widest;
    widest.haveRegion = true;
    widest.region = {-65536, -65536, 65536, 65536};
    widest.pixelFormat = DevicePixelFormat::kYuy2;
    // The cases use values the first version could hold: regions, monitors, sizes, rates and pixel
    // formats, with no follow, window or route, which EncodeV1 would lose.
    const DeviceSettings cases[] = {DeviceSettings(), Sample(), monitor3, largest, widest};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        SCOPED_TRACE(i);
        const std::vector<BYTE> record = EncodeV1(cases[i]);
        // Full() leaves a followed region and a window in the target. The old record says nothing
        // about them, so the decoder has to reset them by itself.
        DeviceSettings back = Full();
        ASSERT_EQ(Hex(S_OK), Hex(DecodeDeviceState(record.data(), record.size(), &back)));
        EXPECT_TRUE(Same(back, cases[i]));
    }
}

// Records of the second version (this layout, no route, windows read from the
// screen) load with the route auto and covered off, as those windows were
// captured.
TEST(DeviceState, SecondVersionRecordsStillLoad) {
    // None of these settings has a route or a covered window, so the current encoder leaves those
    // flag bits clear and the bytes are valid for the second version once the number is changed.
    for (const DeviceSettings& settings : {DeviceSettings(), Sample(), Full()}) {
        std::vector<BYTE> record = EncodeDeviceState(settings);
        // The version is a little-endian DWORD at offset 4 with a small value, so changing its
        // lowest byte changes the whole number. The checksum covers it and has to be renewed.
        record[4] = 2;
        Reseal(&record);
        // Both newer settings start at values other than the expected ones, so the decoder must
        // set them and not just leave them alone.
        DeviceSettings back = Covered(Full());
        back.route = DeviceReadRoute::kGdi;
        ASSERT_EQ(Hex(S_OK), Hex(DecodeDeviceState(record.data(), record.size(), &back)));
        EXPECT_TRUE(Same(back, settings));
        EXPECT_FALSE(back.windowCovered);
        EXPECT_EQ(back.route, DeviceReadRoute::kAuto);
    }
}

// One table of damage for records of both versions, then the damage only the
// current version's parts can have. Each leaves the settings as they were.
TEST(DeviceState, DamagedShortOrNewerRecordsAreRefusedAndChangeNothing) {
    // The damage is a plain function pointer, which is enough because none of the lambdas captures
    // anything. Each gets a copy of a good record to spoil in place.
    struct Case {
        const char* what;
        void (*damage)(std::vector<BYTE>*);
        HRESULT expected;
    };
    // The fields changed here lie below offset 68, where both layouts agree, so the same edits fit
    // a 72-byte first-version record and a current one. Cases without a reseal leave the checksum
    // wrong as well.
    const Case either[] = {
        {"another magic", [](std::vector<BYTE>* r) { (*r)[0] = 'X'; }, STG_E_INVALIDHEADER},
        {"a newer version", [](std::vector<BYTE>* r) { (*r)[4] = kDeviceStateVersion + 1; },
         STG_E_OLDDLL},
        {"a newer version, resealed",
         [](std::vector<BYTE>* r) {
             (*r)[4] = kDeviceStateVersion + 1;
             // With a valid checksum or without one the answer is the same "newer" code, so the
             // version is judged before the checksum. A newer layout might not keep its checksum
             // in the same place.
             Reseal(r);
         },
         STG_E_OLDDLL},
        {"version 0", [](std::vector<BYTE>* r) { (*r)[4] = 0; }, STG_E_DOCFILECORRUPT},
        {"bits above the version, resealed",
         [](std::vector<BYTE>* r) {
             (*r)[6] = 1;
             // Byte 6 is in the upper half of the version, so 1 becomes 0x00010001. That is larger
             // than the current version, yet it counts as corruption and not as a newer record.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a flipped field bit", [](std::vector<BYTE>* r) { (*r)[37] ^= 1; }, STG_E_DOCFILECORRUPT},
        {"a flipped checksum bit", [](std::vector<BYTE>* r) { r->back() ^= 0x80; },
         STG_E_DOCFILECORRUPT},
        {"cut short", [](std::vector<BYTE>* r) { r->resize(40); }, STG_E_DOCFILECORRUPT},
        {"only a header", [](std::vector<BYTE>* r) { r->resize(12); }, STG_E_DOCFILECORRUPT},
        {"too short for a header", [](std::vector<BYTE>* r) { r->resize(5); },
         STG_E_DOCFILECORRUPT},
        {"longer than it says", [](std::vector<BYTE>* r) { r->push_back(0); },
         STG_E_DOCFILECORRUPT},
        {"a wrong size field",
         [](std::vector<BYTE>* r) {
             (*r)[8] = 80;
             // The true sizes are 72 and 122, so 80 is wrong for both. The checksum is valid,
             // which leaves the size comparison to find it.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        // Resealed, so only the field checks can find these.
        {"an unknown flag",
         [](std::vector<BYTE>* r) {
             (*r)[17] |= 0x02;
             // Byte 17 holds flag bits 8 to 15. Its lowest bit marks a covered window, and the
             // next one up, 0x200 in the whole DWORD, has no meaning.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a rate of 500",
         [](std::vector<BYTE>* r) {
             // Rates of 1 and 100 load in the tests above, and 500 is outside the accepted range.
             const double rate = 500;
             std::memcpy(r->data() + 44, &rate, 8);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a width of 1",
         [](std::vector<BYTE>* r) {
             (*r)[36] = 1;
             (*r)[37] = 0;
             // 640 is stored as 80 02, so both low bytes have to be written to make the width 1;
             // changing only the first would give 513.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"an empty region",
         [](std::vector<BYTE>* r) {
             // Copies the left edge over the right one, so the region runs from -1280 to -1280 and
             // has no width, while the region flag is still set.
             std::memcpy(r->data() + 28, r->data() + 20, 4);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"an unknown pixel format",
         [](std::vector<BYTE>* r) {
             // Both base records hold "rgb24", which has the same length, so the zeros after the
             // text stay as they were and only the name is wrong.
             std::memcpy(r->data() + 52, "rgb99", 5);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a monitor of 65",
         [](std::vector<BYTE>* r) {
             (*r)[12] = 65;
             // Both records have monitor 0, so the low byte alone makes the number 65.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
    };
    // Full()'s title is 13 characters: its record is 96 + 26 bytes.
    const Case current[] = {
        {"a first-version record with a later flag",
         [](std::vector<BYTE>* r) {
             // Throws the current record away and starts from the stored one. Flag 8 marks a
             // followed region in later versions. The first version has no such field, so the bit
             // cannot be valid there.
             r->assign(std::begin(kStoredV1), std::end(kStoredV1));
             (*r)[16] |= 8;
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a second-version record with a covered window",
         [](std::vector<BYTE>* r) {
             (*r)[4] = 2;
             (*r)[17] |= 0x01;
             // Full() does have a window, so the flag would be fine in a current record. Only the
             // version makes it wrong.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"covered without a window",
         [](std::vector<BYTE>* r) {
             *r = EncodeDeviceState(Sample());
             (*r)[17] |= 0x01;
             // Sample() has no window that could be covered. The version is current here, so the
             // flag itself is known and the combination is what fails.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a current record that says version 1",
         [](std::vector<BYTE>* r) {
             (*r)[4] = 1;
             // A first-version record is always 72 bytes long, and this one has 122.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a second-version record with a route",
         [](std::vector<BYTE>* r) {
             (*r)[4] = 2;
             (*r)[16] |= 64;
             // Bit 64 marks one of the two routes besides auto. The second version had no route,
             // so its records must have the bit clear.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"both routes",
         [](std::vector<BYTE>* r) {
             (*r)[16] |= 64 | 128;
             // Each route other than auto has a bit of its own, and a record can name only one, so
             // 64 and 128 together are refused.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title length past the bound",
         [](std::vector<BYTE>* r) {
             // The length is too large and also disagrees with the size, so this case alone does
             // not show which check caught it. The next one keeps the two in step.
             Set32(r, 88, kDeviceStateMaxTitle + 1);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title length past the bound, the size and bytes to match",
         [](std::vector<BYTE>* r) {
             // One character more than the longest title takes 2 bytes more than the largest
             // record. Size, length and bytes all agree here, so the bound itself has to refuse
             // it. The old checksum ends up inside the title, which does no harm to the case.
             r->resize(kDeviceStateMaxBytes + 2, 'x');
             Set32(r, 8, kDeviceStateMaxBytes + 2);
             Set32(r, 88, kDeviceStateMaxTitle + 1);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title length of 4G",
         [](std::vector<BYTE>* r) {
             // Doubled in 32 bits this length wraps to 0xFFFFFFFE, and adding the fixed 96 bytes
             // gives just 94. A size computed that way looks small, so the length has to be
             // bounded first.
             Set32(r, 88, 0xFFFFFFFFu);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title length the size disagrees with",
         [](std::vector<BYTE>* r) {
             // 12 characters need 96 + 24 = 120 bytes, but the record has 122 and says so.
             Set32(r, 88, 12);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a size field larger than the record",
         [](std::vector<BYTE>* r) {
             // The record has 122 bytes. Trusting the field would mean reading 78 bytes past the
             // end of the buffer.
             Set32(r, 8, 200);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a size field of 4G",
         [](std::vector<BYTE>* r) {
             Set32(r, 8, 0xFFFFFFFFu);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a size field one character short, bytes to match",
         [](std::vector<BYTE>* r) {
             // The record shrinks to 120 bytes and its size field follows, but the title length
             // still says 13 characters, which need 122. Resealing puts the checksum into the new
             // last four bytes.
             r->resize(r->size() - 2);
             Set32(r, 8, static_cast<DWORD>(r->size()));
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"an odd size, bytes to match",
         [](std::vector<BYTE>* r) {
             // 123 bytes cannot be the fixed part plus whole characters of two bytes each.
             r->resize(r->size() + 1);
             Set32(r, 8, static_cast<DWORD>(r->size()));
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title holding a NUL",
         [](std::vector<BYTE>* r) {
             (*r)[92] = 0;
             (*r)[93] = 0;
             // The title starts at offset 92, so its first character becomes NUL. The length is
             // counted and not found from a terminator, so the decoder has to look for such
             // characters itself.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title the registry could not hold (a trailing space)",
         [](std::vector<BYTE>* r) {
             (*r)[r->size() - 6] = ' ';
             (*r)[r->size() - 5] = 0;
             // The last character is just before the four checksum bytes, at offsets 116 and 117
             // of 122, so the final "t" of "draft" becomes a space.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a window with both a title and a handle",
         [](std::vector<BYTE>* r) {
             // Sets the low half of the 64-bit handle at offset 80 and leaves the title in place,
             // so the record names its window in two ways.
             Set32(r, 80, 0x1234);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a window with neither title nor handle",
         [](std::vector<BYTE>* r) {
             *r = EncodeDeviceState(Window(Sample(), L"", 0x1234, true));
             // Starts from a record whose window has only a handle. Clearing the low half is
             // enough because 0x1234 leaves the high half zero, and then nothing names the window.
             Set32(r, 80, 0);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a title without the window flag",
         [](std::vector<BYTE>* r) {
             (*r)[16] &= static_cast<BYTE>(~16);
             // Bit 16 says that the record has a window. The complement is an int, so the cast
             // back to BYTE keeps the compound assignment free of a narrowing warning. The 13
             // characters stay behind with no window to belong to.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a handle without the window flag",
         [](std::vector<BYTE>* r) {
             *r = EncodeDeviceState(Window(Sample(), L"", 0x1234, true));
             (*r)[16] &= static_cast<BYTE>(~16);
             // The same for a window found by handle: the value at offset 80 must be zero when the
             // flag is clear.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a followed region without the follow flag",
         [](std::vector<BYTE>* r) {
             (*r)[16] &= static_cast<BYTE>(~8);
             // Bit 8 is the follow flag. The fields at 68, 72 and 76 still hold 320, 180 and 20,
             // and a record without the flag must have zeros or defaults there, not leftovers.
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a followed width of 1",
         [](std::vector<BYTE>* r) {
             Set32(r, 68, 1);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a followed region of no size",
         [](std::vector<BYTE>* r) {
             // The follow flag stays set, so zeros here are a followed region without an area and
             // not the absence of one.
             Set32(r, 68, 0);
             Set32(r, 72, 0);
             Set32(r, 76, 0);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a dead zone of half the smaller side",
         [](std::vector<BYTE>* r) {
             // The smaller side is 180, and exactly half of it is already too much; 89 would be
             // the largest allowed value.
             Set32(r, 76, 90);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
        {"a negative dead zone",
         [](std::vector<BYTE>* r) {
             // Read back as a LONG this is -1. An unsigned comparison would find it too large, a
             // signed one needs a check of its own for values below zero.
             Set32(r, 76, 0xFFFFFFFFu);
             Reseal(r);
         },
         STG_E_DOCFILECORRUPT},
    };
    // Differs from both base records, so even a partly applied decode shows up in the comparison.
    const DeviceSettings before = Window(DeviceSettings(), L"before", 0, true);
    // Works on a copy, as the good record is used again for the next case. The settings start
    // equal to "before" and must still be equal after the failed decode.
    auto check = [&before](const std::vector<BYTE>& good, const Case& c) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> record = good;
        c.damage(&record);
        DeviceSettings settings = before;
        EXPECT_EQ(Hex(c.expected), Hex(DecodeDeviceState(record.data(), record.size(), &settings)));
        EXPECT_TRUE(Same(settings, before));
    };
    const std::vector<BYTE> v1(std::begin(kStoredV1), std::end(kStoredV1));
    const std::vector<BYTE> v2 = EncodeDeviceState(Full());
    // The edits above use fixed offsets and count on the 13-character title. If the encoder's
    // layout changed they would hit other fields, so the test stops here first.
    ASSERT_EQ(v2.size(), kDeviceStateFixedBytes + 26);
    // The trace for the version and the one inside check() are both printed on a failure, so a
    // shared case can be told apart between the two runs.
    for (const Case& c : either) {
        SCOPED_TRACE("first version");
        check(v1, c);
    }
    for (const Case& c : either) {
        SCOPED_TRACE("current version");
        check(v2, c);
    }
    for (const Case& c : current) check(v2, c);
    DeviceSettings settings;
    // Null pointers are reported as such and not as a damaged record, for the target as well as
    // for the bytes.
    EXPECT_EQ(Hex(E_POINTER), Hex(DecodeDeviceState(v2.data(), v2.size(), nullptr)));
    EXPECT_EQ(Hex(E_POINTER), Hex(DecodeDeviceState(nullptr, 10, &settings)));
}

// A stream over a copy of the bytes, at its start.
ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    // TRUE hands the memory block to the stream, which frees it with its last reference. The
    // result is null if the stream could not be created.
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
    ULONG written = 0;
    // An empty vector may have a null data pointer, so nothing is written in that case and the
    // stream keeps its size of zero.
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero = {};
    // Writing leaves the position at the end, where a reader would find nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// Returns the whole stream from its start, wherever the position was, and leaves the position at
// the end.
std::vector<BYTE> BytesOf(IStream* stream) {
    STATSTG stat = {};
    // Without this flag Stat may allocate a name that the caller has to free.
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    return bytes;
}

ULONGLONG PositionOf(IStream* stream) {
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER at = {};
    // Moving by zero from the current position changes nothing and reports where the stream is.
    stream->Seek(zero, STREAM_SEEK_CUR, &at);
    return at.QuadPart;
}

// Records inside longer streams (as in a file of several objects): the read
// stops at the record's end, and a header whose size cannot be ours stops it
// right after the header.
TEST(DeviceState, StreamReadsExactlyTheRecord) {
    // These bytes give a reader that goes too far something to read, so the mistake shows in the
    // stream's position and not as a failed read.
    const std::vector<BYTE> trailer(700, 'T');
    auto then = [&trailer](std::vector<BYTE> record) {
        record.insert(record.end(), trailer.begin(), trailer.end());
        return record;
    };
    std::vector<BYTE> huge = EncodeDeviceState(Full());
    // Not resealed, as the size in the 12-byte header must stop the read before there is a
    // checksum to look at.
    Set32(&huge, 8, 0xFFFFFFF0u);
    std::vector<BYTE> overBound = EncodeDeviceState(Full());
    // The smallest size above the bound that still fits whole characters.
    Set32(&overBound, 8, kDeviceStateMaxBytes + 2);
    std::vector<BYTE> newer = EncodeDeviceState(Full());
    newer[4] = kDeviceStateVersion + 1;
    // The stream holds only 122 + 700 bytes, so 5000 are not there. The result is still "newer"
    // and not "corrupt", which shows that the version in the header decides before the size is
    // used.
    Set32(&newer, 8, 5000);
    std::vector<BYTE> cut = EncodeDeviceState(Full());
    // The size field still says 122. This case gets no trailer, so the read takes the 50 bytes
    // there are and ends at the end of the stream.
    cut.resize(50);
    const DeviceSettings longest =
        Window(Sample(), std::wstring(kDeviceStateMaxTitle, L'w'), 0, true);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT expected;
        ULONGLONG position;  // of the stream afterwards
        DeviceSettings loaded;
    };
    const DeviceSettings before;
    // A refused header leaves the position at 12, the length of magic, version and size together.
    // An accepted one is followed by exactly the rest of the record.
    const Case cases[] = {
        {"a current record", then(EncodeDeviceState(Full())), S_OK, kDeviceStateFixedBytes + 26,
         Full()},
        {"the longest record", then(EncodeDeviceState(longest)), S_OK, kDeviceStateMaxBytes,
         longest},
        {"a first-version record",
         then(std::vector<BYTE>(std::begin(kStoredV1), std::end(kStoredV1))), S_OK,
         kDeviceStateV1Bytes, Sample()},
        {"a size field of nearly 4G", then(huge), STG_E_DOCFILECORRUPT, 12, before},
        {"a size field past the bound", then(overBound), STG_E_DOCFILECORRUPT, 12, before},
        {"a newer, longer record", then(newer), STG_E_OLDDLL, 12, before},
        {"a record cut short", cut, STG_E_DOCFILECORRUPT, 50, before},
        {"an empty stream", {}, STG_E_DOCFILECORRUPT, 0, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IStream> stream = StreamOf(c.bytes);
        ASSERT_TRUE(stream);
        // Fresh settings for each case, so the refused ones can be compared with "before" and the
        // good ones with what they encode.
        DeviceSettings settings = before;
        EXPECT_EQ(Hex(c.expected), Hex(ReadDeviceState(stream.Get(), &settings)));
        EXPECT_EQ(PositionOf(stream.Get()), c.position);
        EXPECT_TRUE(Same(settings, c.loaded));
    }
}

// What a pin reports as its format. The zeros stay when the format cannot be read, so the caller's
// comparison fails with visible values.
struct Delivered {
    LONG width = 0, height = 0;
    REFERENCE_TIME frameTime = 0;
    GUID subtype = GUID_NULL;
};

// Copies the numbers out before freeing the format block and the type, both of which belong to the
// caller after GetFormat. The block is read as a VIDEOINFOHEADER, so this is for pins that use
// that format.
Delivered FormatOf(IAMStreamConfig* config) {
    Delivered d;
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(config->GetFormat(&type)) || !type) return d;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    d = {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame, type->subtype};
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
    return d;
}

// The width of the first type the pin offers, as a client connecting without
// SetFormat gets it.
LONG FirstOfferedWidth(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(&types))) return 0;
    AM_MEDIA_TYPE* first = nullptr;
    // Zero stands for a failure, since no offered type has that width. The type from Next belongs
    // to the caller and is freed below.
    if (types->Next(1, &first, nullptr) != S_OK || !first) return 0;
    const LONG width = reinterpret_cast<const VIDEOINFOHEADER*>(first->pbFormat)->bmiHeader.biWidth;
    CoTaskMemFree(first->pbFormat);
    CoTaskMemFree(first);
    return width;
}

// Leaves the dirty state alone unless told otherwise, so tests can look at the saved bytes without
// changing what IsDirty answers. A failure gives an empty vector, which equals no real record.
std::vector<BYTE> SavedState(IBaseFilter* filter, BOOL clearDirty = FALSE) {
    ComPtr<IPersistStream> persist;
    if (FAILED(filter->QueryInterface(IID_PPV_ARGS(&persist)))) return {};
    ComPtr<IStream> stream = StreamOf({});
    if (FAILED(persist->Save(stream.Get(), clearDirty))) return {};
    return BytesOf(stream.Get());
}

class DevicePersist : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so COM is ready before the others
    // and is left last. Devices are locals of the tests and are gone before all three.
    ScopedComApartment m_com{COINIT_APARTMENTTHREADED};
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
};

// Follows one state from a device with its settings in the store, through a stream, to a second
// device created while the store says something else. The dirty state is checked at each step: set
// before the first save, clear after saving and loading, set again by new settings.
TEST_F(DevicePersist, SavedStateMakesAnotherDeviceDeliverTheSavedSettings) {
    m_settings.SetDword(L"Width", 320);
    m_settings.SetDword(L"Height", 180);
    m_settings.SetText(L"FrameRate", L"10");
    m_settings.SetText(L"PixelFormat", L"rgb24");
    DevicePin saved;
    ASSERT_EQ(Hex(S_OK), Hex(saved.Create(m_module)));
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(Hex(S_OK), Hex(saved.filter.As(&persist)));
    CLSID clsid = {};
    EXPECT_EQ(Hex(S_OK), Hex(persist->GetClassID(&clsid)));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QVScreenCaptureDevice));
    ULARGE_INTEGER size = {};
    EXPECT_EQ(Hex(S_OK), Hex(persist->GetSizeMax(&size)));
    EXPECT_EQ(size.QuadPart, kDeviceStateMaxBytes) << "the largest record, with a title";
    EXPECT_EQ(Hex(S_OK), Hex(persist->IsDirty())) << "never saved";
    ComPtr<IStream> stream = StreamOf({});
    ASSERT_EQ(Hex(S_OK), Hex(persist->Save(stream.Get(), TRUE)));
    EXPECT_EQ(Hex(S_FALSE), Hex(persist->IsDirty()));
    const std::vector<BYTE> state = BytesOf(stream.Get());
    // No window is set, so the record has no title and is shorter than the maximum that GetSizeMax
    // reports.
    EXPECT_EQ(state.size(), kDeviceStateFixedBytes);

    // Other settings in the store now: the loaded device runs with the saved ones.
    m_settings.SetDword(L"Width", 1280);
    m_settings.SetDword(L"Height", 720);
    m_settings.SetText(L"FrameRate", L"50");
    m_settings.SetText(L"PixelFormat", L"rgb32");
    DevicePin loaded;
    ASSERT_EQ(Hex(S_OK), Hex(loaded.Create(m_module)));
    ComPtr<IPersistStream> loader;
    ASSERT_EQ(Hex(S_OK), Hex(loaded.filter.As(&loader)));
    // Shows that the new store values were in force before the load, so the 320 checked afterwards
    // can only come from the saved state.
    EXPECT_EQ(FormatOf(loaded.config.Get()).width, 1280);
    // The temporary stream lives until the end of the full expression, so the raw pointer stays
    // valid during Load.
    ASSERT_EQ(Hex(S_OK), Hex(loader->Load(StreamOf(state).Get())));
    EXPECT_EQ(Hex(S_FALSE), Hex(loader->IsDirty()));
    const Delivered d = FormatOf(loaded.config.Get());
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 180);
    // Ten frames a second is 10,000,000 / 10 = 1,000,000 units of 100 ns for each frame.
    EXPECT_EQ(d.frameTime, 1000000);
    EXPECT_TRUE(IsEqualGUID(d.subtype, MEDIASUBTYPE_RGB24));
    // The first offered type follows, as a client that connects without SetFormat sees it.
    EXPECT_EQ(FirstOfferedWidth(loaded.pin.Get()), 320);
    // Saving the loaded device gives the same record.
    EXPECT_EQ(SavedState(loaded.filter.Get()), state);

    // Settings the page saves make the device dirty again.
    ComPtr<IDeviceSettingsStore> store;
    ASSERT_EQ(Hex(S_OK), Hex(loaded.filter.As(&store)));
    DeviceSettings changed;
    ASSERT_EQ(Hex(S_OK), Hex(store->ReadSettings(&changed)));
    // Changing one field of the settings just read keeps the rest as loaded, so the rate alone
    // makes the device dirty.
    changed.frameRate = 25;
    ASSERT_EQ(Hex(S_OK), Hex(store->SaveSettings(&changed)));
    EXPECT_EQ(Hex(S_OK), Hex(loader->IsDirty()));
}

// A followed region and a window, set in the saving device's store, reach a
// device whose store has neither; the saved record holds every stored field.
TEST_F(DevicePersist, FollowAndWindowSettingsReachTheLoadedDevice) {
    struct Case {
        const char* what;
        const wchar_t* follow;
        const wchar_t* window;
        const wchar_t* area;
        DeviceRegionKind kind;
        bool covered = false;
    };
    const Case cases[] = {
        {"a followed region", L"320x180,10", L"", L"", DeviceRegionKind::kFollow},
        {"a window by title", L"", L"title:Untitled - Notepad", L"client",
         DeviceRegionKind::kWindow},
        {"a window by handle, whole", L"", L"handle:0x2a0b4", L"window", DeviceRegionKind::kWindow},
        {"both: the window is captured", L"640x360", L"title:Notes", L"window",
         DeviceRegionKind::kWindow},
        {"a covered window", L"", L"title:Notes", L"client", DeviceRegionKind::kWindow, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every value is written in each round, as the previous round left a plain region in the
        // store.
        m_settings.SetText(L"Region", L"");
        m_settings.SetText(L"Follow", c.follow);
        m_settings.SetText(L"Window", c.window);
        m_settings.SetText(L"WindowArea", c.area);
        m_settings.SetDword(L"WindowCovered", c.covered ? 1 : 0);
        DevicePin saved;
        ASSERT_EQ(Hex(S_OK), Hex(saved.Create(m_module)));
        ComPtr<IDeviceSettingsStore> savedStore;
        ASSERT_EQ(Hex(S_OK), Hex(saved.filter.As(&savedStore)));
        DeviceSettings stored;
        ASSERT_EQ(Hex(S_OK), Hex(savedStore->ReadSettings(&stored)));
        DeviceCapture expected;
        ASSERT_EQ(Hex(S_OK), Hex(savedStore->GetActiveCapture(&expected)));
        // Makes sure the store's text was understood as the case intends. With both a followed
        // region and a window set, the window is the one captured.
        ASSERT_EQ(expected.kind, c.kind);
        ASSERT_EQ(expected.windowCovered, c.covered);
        const std::vector<BYTE> state = SavedState(saved.filter.Get());
        DeviceSettings decoded;
        ASSERT_EQ(Hex(S_OK), Hex(DecodeDeviceState(state.data(), state.size(), &decoded)));
        // Compares with everything in the store, not only with the active choice: in the case with
        // both, the followed region is saved although the window hides it.
        EXPECT_TRUE(Same(decoded, stored));

        // A store with a plain region: the loaded device captures what was saved.
        m_settings.SetText(L"Region", L"0,0,320,180");
        m_settings.SetText(L"Follow", L"");
        m_settings.SetText(L"Window", L"");
        m_settings.SetText(L"WindowArea", L"");
        DevicePin loaded;
        ASSERT_EQ(Hex(S_OK), Hex(loaded.Create(m_module)));
        ComPtr<IDeviceSettingsStore> loadedStore;
        ASSERT_EQ(Hex(S_OK), Hex(loaded.filter.As(&loadedStore)));
        ComPtr<IPersistStream> loader;
        ASSERT_EQ(Hex(S_OK), Hex(loaded.filter.As(&loader)));
        DeviceCapture active;
        // The starting point for the load: this device captures the plain region, so a different
        // kind afterwards comes from the state.
        ASSERT_EQ(Hex(S_OK), Hex(loadedStore->GetActiveCapture(&active)));
        EXPECT_EQ(active.kind, DeviceRegionKind::kRegion);
        ASSERT_EQ(Hex(S_OK), Hex(loader->Load(StreamOf(state).Get())));
        ASSERT_EQ(Hex(S_OK), Hex(loadedStore->GetActiveCapture(&active)));
        EXPECT_EQ(active.kind, expected.kind);
        EXPECT_EQ(active.followWidth, expected.followWidth);
        EXPECT_EQ(active.followHeight, expected.followHeight);
        EXPECT_EQ(active.followDeadZone, expected.followDeadZone);
        EXPECT_TRUE(active.windowTitle == expected.windowTitle);
        EXPECT_EQ(active.windowHandle, expected.windowHandle);
        EXPECT_EQ(active.windowClient, expected.windowClient);
        EXPECT_EQ(active.windowCovered, expected.windowCovered);
        // The size is compared too, since it must come from the saved state and not from the
        // region in the loading device's store.
        EXPECT_EQ(active.width, expected.width);
        EXPECT_EQ(active.height, expected.height);
        EXPECT_EQ(SavedState(loaded.filter.Get()), state);
    }
}

// A format chosen with SetFormat is what the device saves; a device that loads
// the state drops a choice of its own and delivers the saved format (in the
// device's own row order: settings do not keep a top-down choice).
TEST_F(DevicePersist, AChosenFormatIsSavedAndDeliveredAfterLoad) {
    struct Case {
        const char* what;
        GUID subtype;
        LONG width, height;
        REFERENCE_TIME frameTime;
        DevicePixelFormat pixelFormat;
        size_t frameBytes;
    };
    // Frame times are rounded to whole units: 10,000,000 / 60 is 166666.67 and becomes 166667. The
    // planar formats take 12 bits a pixel, so 320 x 180 gives 86400 bytes. The RGB24 row of 3840
    // bytes is already a multiple of 4 and needs no padding.
    const Case cases[] = {
        {"I420 at 30 fps", YuvSubtype(YuvFormat::I420), 320, 180, 333333, DevicePixelFormat::kI420,
         320 * 180 * 3 / 2},
        {"RGB24 at 60 fps", MEDIASUBTYPE_RGB24, 1280, 720, 166667, DevicePixelFormat::kRgb24,
         1280 * 720 * 3},
        {"RGB32 top-down at 20 fps", MEDIASUBTYPE_RGB32, 640, -360, 500000,
         DevicePixelFormat::kRgb32, 640 * 360 * 4},
        {"NV12, the smallest, at 100 fps", YuvSubtype(YuvFormat::Nv12), 64, 36, 100000,
         DevicePixelFormat::kNv12, 64 * 36 * 3 / 2},
    };
    m_settings.SetText(L"Region", L"0,0,320,180");
    m_settings.SetDword(L"Width", 640);
    m_settings.SetDword(L"Height", 360);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A negative height means rows from the top down. The saved and the delivered height are
        // both positive, so they are compared with this.
        const LONG rows = c.height < 0 ? -c.height : c.height;
        DevicePin saved;
        ASSERT_EQ(Hex(S_OK), Hex(saved.Create(m_module)));
        ComPtr<IPersistStream> persist;
        ASSERT_EQ(Hex(S_OK), Hex(saved.filter.As(&persist)));
        // Clears the dirty state, so that the check after SetDeviceFormat can only be answered by
        // the chosen format.
        const std::vector<BYTE> before = SavedState(saved.filter.Get(), TRUE);
        EXPECT_EQ(Hex(S_FALSE), Hex(persist->IsDirty()));
        ASSERT_EQ(Hex(S_OK), Hex(SetDeviceFormat(saved.config.Get(), c.subtype, c.width, c.height,
                                                 c.frameTime)));
        EXPECT_EQ(Hex(S_OK), Hex(persist->IsDirty())) << "the choice changes the saved state";
        const std::vector<BYTE> state = SavedState(saved.filter.Get());
        EXPECT_NE(state, before);
        DeviceSettings decoded;
        ASSERT_EQ(Hex(S_OK), Hex(DecodeDeviceState(state.data(), state.size(), &decoded)));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, rows);
        // The record keeps a rate and not a frame time, so the conversion has to be reversible:
        // 333333 becomes about 30.00003 frames a second and must return as 333333, not 333334.
        EXPECT_EQ(FrameTimeFromRate(decoded.frameRate), c.frameTime);
        EXPECT_EQ(decoded.pixelFormat, c.pixelFormat);
        EXPECT_TRUE(decoded.haveRegion) << "the rest as stored";

        DevicePin loaded;
        ASSERT_EQ(Hex(S_OK), Hex(loaded.Create(m_module)));
        // A choice of its own at 800 by 600 and 25 fps. If it outlived the load, the size and
        // frame time below would still be these.
        ASSERT_EQ(Hex(S_OK),
                  Hex(SetDeviceFormat(loaded.config.Get(), MEDIASUBTYPE_RGB24, 800, 600, 400000)));
        ComPtr<IPersistStream> loader;
        ASSERT_EQ(Hex(S_OK), Hex(loaded.filter.As(&loader)));
        ASSERT_EQ(Hex(S_OK), Hex(loader->Load(StreamOf(state).Get())));
        const Delivered d = FormatOf(loaded.config.Get());
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, rows);
        EXPECT_EQ(d.frameTime, c.frameTime);
        EXPECT_TRUE(IsEqualGUID(d.subtype, c.subtype));
        EXPECT_EQ(FirstOfferedWidth(loaded.pin.Get()), c.width);
        EXPECT_EQ(SavedState(loaded.filter.Get()), state);

        // Delivered so, to a client that connects without SetFormat.
        GrabberGraph graph;
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(loaded.filter.Get())));
        // Without a reference clock the graph does not hold samples back until their times, so the
        // wait below does not depend on them.
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        // Waits up to ten seconds for three frames, and a failure prints how many arrived.
        EXPECT_TRUE(graph.Collector().WaitFor(3, 10000)) << graph.Collector().Count();
        // Stopped before the samples are copied, so none arrives while they are examined.
        graph.Stop();
        const std::vector<SampleCollector::Sample> samples = graph.Collector().Samples();
        EXPECT_GE(samples.size(), 3u);
        // The size of a frame shows which format really went through the connection, not just what
        // the pin reports.
        for (const SampleCollector::Sample& sample : samples)
            ASSERT_EQ(sample.data.size(), c.frameBytes);
    }
}

// A connected pin keeps its type; the loaded format is what the next connection
// gets, whether or not a client chose one with SetFormat before.
TEST_F(DevicePersist, LoadedSettingsWaitForTheNextConnection) {
    m_settings.SetDword(L"Width", 640);
    m_settings.SetDword(L"Height", 360);
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "a format chosen before" : "the stored format");
        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
        // The width the first connection must have: the client's choice if there is one, else the
        // stored setting. Neither equals the 320 loaded later.
        const LONG connectedWidth = chosen ? 480 : 640;
        if (chosen) {
            ASSERT_EQ(Hex(S_OK), Hex(SetDeviceFormat(device.config.Get(), MEDIASUBTYPE_RGB32, 480,
                                                     270, 333333)));
        }
        // Built by hand because the test has to disconnect and connect the same two pins again.
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(Hex(S_OK), Hex(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(&graph))));
        // A plain pointer used to reach the input pin; sinkFilter holds the reference and must
        // outlive its use.
        CTestSink* sink = nullptr;
        ComPtr<IBaseFilter> sinkFilter = CreateTestSink(&sink);
        ASSERT_TRUE(sinkFilter);
        ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(device.filter.Get(), L"Device")));
        ASSERT_EQ(Hex(S_OK), Hex(graph->AddFilter(sinkFilter.Get(), L"Sink")));
        // No type is given, so the pins agree on one by themselves and the device's current format
        // decides.
        ASSERT_EQ(Hex(S_OK),
                  Hex(graph->ConnectDirect(device.pin.Get(), sink->InputPin(), nullptr)));
        EXPECT_EQ(FormatOf(device.config.Get()).width, connectedWidth);

        ComPtr<IPersistStream> persist;
        ASSERT_EQ(Hex(S_OK), Hex(device.filter.As(&persist)));
        DeviceSettings other;
        other.width = 320;
        other.height = 180;
        // Loading while connected succeeds. The settings are taken, but the check after it shows
        // the connection's type unchanged.
        ASSERT_EQ(Hex(S_OK), Hex(persist->Load(StreamOf(EncodeDeviceState(other)).Get())));
        EXPECT_EQ(FormatOf(device.config.Get()).width, connectedWidth);

        // Disconnect releases only the pin it is given, so it is called for both ends. A pin left
        // connected would refuse the next connection.
        ASSERT_EQ(Hex(S_OK), Hex(graph->Disconnect(device.pin.Get())));
        ASSERT_EQ(Hex(S_OK), Hex(graph->Disconnect(sink->InputPin())));
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(Hex(S_OK), Hex(device.pin->EnumMediaTypes(&types)));
        AM_MEDIA_TYPE* first = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(types->Next(1, &first, nullptr)));
        // Connects with exactly the first type offered, which now comes from the loaded settings
        // even if a format was chosen before.
        ASSERT_EQ(Hex(S_OK), Hex(graph->ConnectDirect(device.pin.Get(), sink->InputPin(), first)));
        // The type from Next belongs to this test, so it is freed here, after its last use.
        CoTaskMemFree(first->pbFormat);
        CoTaskMemFree(first);
        EXPECT_EQ(FormatOf(device.config.Get()).width, 320);
        graph->RemoveFilter(sinkFilter.Get());
        graph->RemoveFilter(device.filter.Get());
    }
}

// One device goes through all the bad states in turn, so a change made by any of them would also
// show in the later cases.
TEST_F(DevicePersist, BadStatesAreRefusedAndTheDeviceKeepsItsSettings) {
    m_settings.SetDword(L"Width", 640);
    m_settings.SetDword(L"Height", 360);
    m_settings.SetText(L"Follow", L"320x180");
    DevicePin device;
    ASSERT_EQ(Hex(S_OK), Hex(device.Create(m_module)));
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(Hex(S_OK), Hex(device.filter.As(&persist)));
    ComPtr<IDeviceSettingsStore> store;
    ASSERT_EQ(Hex(S_OK), Hex(device.filter.As(&store)));
    // Saved without clearing the dirty state, so IsDirty must go on answering S_OK through the
    // loop. A load that wrongly counted as done would clear it.
    const std::vector<BYTE> original = SavedState(device.filter.Get());
    const DeviceSettings other = Full();
    std::vector<BYTE> damaged = EncodeDeviceState(other);
    // Turns the width's low byte from 80 to 84, so 640 becomes 644. That is a plausible width, and
    // the checksum is what gives the damage away.
    damaged[36] ^= 4;
    std::vector<BYTE> newer = EncodeDeviceState(other);
    newer[4] = kDeviceStateVersion + 1;
    // Size field, length and checksum all agree, so the version is the only reason for the
    // refusal.
    newer.resize(200, 0);  // a newer record may be longer
    Set32(&newer, 8, 200);
    Reseal(&newer);
    std::vector<BYTE> cut = EncodeDeviceState(other);
    cut.resize(30);
    std::vector<BYTE> lying = EncodeDeviceState(other);
    // Nearly 2 GB claimed by a record of 122 bytes, and a reader that believed it would try to
    // allocate that much.
    Set32(&lying, 8, 0x7FFFFFF0);
    Reseal(&lying);
    std::vector<BYTE> longTitle = EncodeDeviceState(other);
    Set32(&longTitle, 88, kDeviceStateMaxTitle + 1);
    Reseal(&longTitle);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT expected;
    };
    // The last case is 72 bytes of "A", so its version and size are nonsense as well. The result
    // still names the header, which puts the magic first among the checks.
    const Case cases[] = {
        {"damaged", damaged, STG_E_DOCFILECORRUPT},
        {"newer", newer, STG_E_OLDDLL},
        {"short", cut, STG_E_DOCFILECORRUPT},
        {"a lying size", lying, STG_E_DOCFILECORRUPT},
        {"a title past the bound", longTitle, STG_E_DOCFILECORRUPT},
        {"empty", {}, STG_E_DOCFILECORRUPT},
        {"not ours", std::vector<BYTE>(72, 'A'), STG_E_INVALIDHEADER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(c.expected), Hex(persist->Load(StreamOf(c.bytes).Get())));
        const Delivered d = FormatOf(device.config.Get());
        EXPECT_EQ(d.width, 640);
        EXPECT_EQ(d.height, 360);
        DeviceCapture active;
        ASSERT_EQ(Hex(S_OK), Hex(store->GetActiveCapture(&active)));
        // The followed region was set in the store, while the spoiled records ask for a window.
        // The kind would change if any part of them were applied.
        EXPECT_EQ(active.kind, DeviceRegionKind::kFollow);
        EXPECT_EQ(SavedState(device.filter.Get()), original);
        EXPECT_EQ(Hex(S_OK), Hex(persist->IsDirty())) << "nothing was loaded";
    }
    // Null arguments are answered with an error before anything is read or written.
    EXPECT_EQ(Hex(E_POINTER), Hex(persist->Load(nullptr)));
    EXPECT_EQ(Hex(E_POINTER), Hex(persist->Save(nullptr, TRUE)));
    EXPECT_EQ(Hex(E_POINTER), Hex(persist->GetSizeMax(nullptr)));
}

}  // namespace
