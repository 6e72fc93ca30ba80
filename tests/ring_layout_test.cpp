// The frame ring's layout arithmetic and the check of a header another process
// wrote: the frame sizes of every pixel layout, where the slots lie, every lie of
// the hostile table refused for the reason it tells, and the owner record.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <ostream>

#include "hostile_headers.h"
#include "ring/camera_link.h"
#include "ring/ring_layout.h"

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

namespace {

struct SizeCase {
    const char* name;
    uint32_t subtype;
    int32_t width, height, stride;
    uint64_t frameBytes;     // 0: refused
    int32_t expectedStride;  // what RingTightFormat fills in
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class RingFrameSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RingFrameSize, IsTheLayoutsBytes) {
    const SizeCase& c = GetParam();
    RingFormat f;
    f.subtype = c.subtype;
    f.width = c.width;
    f.height = c.height;
    f.stride = c.stride;
    f.frameTime = 333333;
    EXPECT_EQ(RingFrameBytes(f), c.frameBytes);
    if (c.frameBytes != 0) {
        EXPECT_EQ(RingTightFormat(f).stride, c.expectedStride);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RingFrameSize,
    ::testing::Values(
        SizeCase{"rgb32_1080p", kRingRgb32, 1920, 1080, 0, 1920ull * 4 * 1080, 1920 * 4},
        // RGB24 rows are padded to 4 bytes, as the grabber writes them.
        SizeCase{"rgb24_odd", kRingRgb24, 641, 480, 0, 1924ull * 480, 1924},
        SizeCase{"yuy2_720p", kRingYuy2, 1280, 720, 0, 1280ull * 2 * 720, 2560},
        SizeCase{"nv12_1080p", kRingNv12, 1920, 1080, 0, 1920ull * 1080 * 3 / 2, 1920},
        SizeCase{"i420_360p", kRingI420, 640, 360, 0, 640ull * 360 * 3 / 2, 640},
        SizeCase{"rgb32_wide_stride", kRingRgb32, 100, 50, 512, 512ull * 50, 512},
        SizeCase{"nv12_wide_stride", kRingNv12, 100, 50, 128, 128ull * 50 * 3 / 2, 128},
        SizeCase{"nv12_odd_width", kRingNv12, 101, 50, 0, 0, 0},
        SizeCase{"i420_odd_height", kRingI420, 100, 51, 0, 0, 0},
        SizeCase{"yuy2_odd_width", kRingYuy2, 101, 50, 0, 0, 0},
        SizeCase{"nv12_odd_stride", kRingNv12, 100, 50, 101, 0, 0},
        SizeCase{"stride_below_row", kRingRgb32, 100, 50, 396, 0, 0},
        SizeCase{"unknown_subtype", 0x34363248, 100, 50, 0, 0, 0},
        SizeCase{"zero_width", kRingRgb32, 0, 50, 0, 0, 0},
        SizeCase{"beyond_max_dimension", kRingRgb32, kRingMaxDimension + 1, 2, 0, 0, 0},
        // 16384 x 16384 x 4 is 1 GiB: within the dimensions, beyond the frame bound.
        SizeCase{"beyond_max_frame", kRingRgb32, 16384, 16384, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(RingLayout, SlotsLieOnTheirOwnPagesAfterTheHeaderPage) {
    RingFormat f;
    f.subtype = kRingNv12;
    f.width = 1920;
    f.height = 1080;
    f.frameTime = 166667;
    RingLayout layout;
    ASSERT_TRUE(ComputeRingLayout(f, kRingSlots, &layout));
    const uint64_t slotBytes =
        (layout.frameBytes + kRingPageBytes - 1) / kRingPageBytes * kRingPageBytes;
    EXPECT_EQ(layout.layoutBytes, kRingPageBytes + kRingSlots * slotBytes);
    for (uint32_t i = 0; i < kRingSlots; ++i) {
        EXPECT_EQ(layout.slotOffsets[i] % kRingPageBytes, 0u) << "slot " << i;
        EXPECT_GE(layout.slotOffsets[i], kRingPageBytes) << "slot " << i;
        EXPECT_LE(layout.slotOffsets[i] + layout.frameBytes, layout.layoutBytes) << "slot " << i;
        if (i > 0) {
            EXPECT_GE(layout.slotOffsets[i], layout.slotOffsets[i - 1] + layout.frameBytes);
        }
    }
    EXPECT_FALSE(ComputeRingLayout(f, 0, &layout));
    EXPECT_FALSE(ComputeRingLayout(f, kRingMaxSlots + 1, &layout));
}

// The header is checked against the section it lies in, never its own word.
TEST(RingHeaderCheck, AcceptsExactlyTheSectionItNeeds) {
    RingHeader header;
    WriteValidHeader(&header, 1);
    const RingLayout expected = HostileBaseLayout();
    RingLayout layout;
    ASSERT_EQ(CheckRingHeader(header, expected.layoutBytes, &layout), RingLayoutError::kOk);
    EXPECT_EQ(layout.frameBytes, expected.frameBytes);
    EXPECT_EQ(layout.slotCount, expected.slotCount);
    for (uint32_t i = 0; i < layout.slotCount; ++i)
        EXPECT_EQ(layout.slotOffsets[i], expected.slotOffsets[i]);
    EXPECT_EQ(CheckRingHeader(header, expected.layoutBytes - kRingPageBytes, &layout),
              RingLayoutError::kLayoutBytes);
    EXPECT_EQ(CheckRingHeader(header, sizeof(RingHeader) - 1, &layout),
              RingLayoutError::kSectionTooSmall);
}

class RingHeaderLie : public ::testing::TestWithParam<HostileCase> {};

TEST_P(RingHeaderLie, IsRefusedForWhatItTells) {
    const HostileCase& c = GetParam();
    const uint64_t sectionBytes = HostileBaseLayout().layoutBytes;
    RingHeader header;
    WriteValidHeader(&header, 1);
    c.lie(&header, sectionBytes);
    RingLayout layout;
    const RingLayoutError error = CheckRingHeader(header, sectionBytes, &layout);
    EXPECT_EQ(error, c.expected) << c.name << ": " << RingLayoutErrorText(error);
    if (error != RingLayoutError::kOk) return;
    // What is accepted stays inside the section.
    for (uint32_t i = 0; i < layout.slotCount; ++i)
        EXPECT_LE(layout.slotOffsets[i] + layout.frameBytes, sectionBytes);
}

INSTANTIATE_TEST_SUITE_P(Hostile, RingHeaderLie, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The record the publisher sends the media source, read back as the source reads
// bytes another process sent.
TEST(RingOwnerRecordParse, TakesOnlyAWholeRecordOfASid) {
    const std::wstring sid = L"S-1-5-21-1004336348-1177238915-682003330-512";
    RingOwnerRecord record;
    ASSERT_TRUE(MakeRingOwnerRecord(sid, 40960, &record));
    std::wstring parsedSid;
    uint64_t bytes = 0;
    ASSERT_TRUE(ParseRingOwnerRecord(&record, sizeof(record), &parsedSid, &bytes));
    EXPECT_EQ(parsedSid, sid);
    EXPECT_EQ(bytes, 40960u);

    struct Lie {
        const char* name;
        void (*apply)(RingOwnerRecord* r);
    };
    const Lie lies[] = {
        {"version", [](RingOwnerRecord* r) { r->version = 2; }},
        {"no sid", [](RingOwnerRecord* r) { r->sidChars = 0; }},
        {"sid longer than its field", [](RingOwnerRecord* r) { r->sidChars = kMaxSidChars + 1; }},
        {"sid not terminated", [](RingOwnerRecord* r) { r->sid[r->sidChars] = L'7'; }},
        {"sid length short of the text", [](RingOwnerRecord* r) { r->sidChars -= 3; }},
        {"not a sid", [](RingOwnerRecord* r) { std::memcpy(r->sid, L"X-1-5", 10); }},
        {"layout below a page", [](RingOwnerRecord* r) { r->layoutBytes = 100; }},
        {"layout beyond any ring", [](RingOwnerRecord* r) { r->layoutBytes = 1ull << 40; }},
    };
    for (const Lie& lie : lies) {
        RingOwnerRecord bad = record;
        lie.apply(&bad);
        EXPECT_FALSE(ParseRingOwnerRecord(&bad, sizeof(bad), nullptr, nullptr)) << lie.name;
    }
    EXPECT_FALSE(ParseRingOwnerRecord(&record, sizeof(record) - 1, nullptr, nullptr));
    EXPECT_FALSE(ParseRingOwnerRecord(nullptr, sizeof(record), nullptr, nullptr));
    EXPECT_FALSE(MakeRingOwnerRecord(L"Everyone", 40960, &record));
}

}  // namespace
