// Media-type ownership, the bitmap helpers and CRefTime.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <climits>
#include <cstring>

#include "baseclasses/media_type.h"
#include "baseclasses/reftime.h"
#include "common/com_object.h"
#include "ref_count.h"

namespace {

// A media type's pUnk, whose references the tests count.
class CountedUnknown : public ComObject<IUnknown> {
public:
    CountedUnknown() = default;
    ~CountedUnknown() override = default;
};

// Builds a video type whose format block is raw bytes of one value. The block is not a real
// VIDEOINFOHEADER despite its format type, so use it only in tests that compare, copy or count
// bytes.
CMediaType TypeWithFormat(ULONG length, BYTE fill) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    BYTE* block = mt.AllocFormatBuffer(length);
    if (block) std::memset(block, fill, length);
    return mt;
}

TEST(MediaType, StartsFixedSizeOfOneWithoutFormat) {
    CMediaType mt;
    // A default type has no major type and so is not valid; as the last check shows, setting the
    // major type alone is enough to change that.
    EXPECT_FALSE(mt.IsValid());
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_TRUE(CMediaType(&MEDIATYPE_Video).IsValid());
}

TEST(MediaType, CopiesAreDeepAndIndependent) {
    const Microsoft::WRL::ComPtr<CountedUnknown> unk = MakeComObject<CountedUnknown>();
    ASSERT_TRUE(unk);
    CMediaType original = TypeWithFormat(88, 0x5A);
    original.pUnk = unk.Get();
    unk->AddRef();  // the reference original now owns

    CMediaType copied(original);
    CMediaType assigned;
    assigned = original;
    CMediaType fromRecord(static_cast<const AM_MEDIA_TYPE&>(original));
    // The five are the ComPtr's own reference, the original's, and one for each of the three
    // copies made by copy constructor, assignment and construction from a plain record.
    EXPECT_EQ(RefCount(unk.Get()), 5u) << "each copy owns its own pUnk reference";

    // The loop goes over pointers so that it changes the three copies themselves and not
    // temporaries.
    for (CMediaType* copy : {&copied, &assigned, &fromRecord}) {
        ASSERT_NE(copy->Format(), nullptr);
        EXPECT_NE(copy->Format(), original.Format()) << "format block shared";
        EXPECT_TRUE(*copy == original);
        // Changing one byte must leave the original at 0x5A and make the two types unequal, which
        // shows that comparison reads the block's contents and not just its length.
        copy->Format()[0] = 0x11;
        EXPECT_EQ(original.Format()[0], 0x5A);
        EXPECT_TRUE(*copy != original);
    }
    original = original;  // self-assignment keeps everything
    ASSERT_NE(original.Format(), nullptr);
    // Index 87 is the last byte of the 88, so the whole block has to survive the self-assignment.
    EXPECT_EQ(original.Format()[87], 0x5A);
    EXPECT_EQ(RefCount(unk.Get()), 5u);

    // With the block already gone, FreeMediaType still has to release pUnk, taking the count from
    // 5 to 4. It also nulls the pointer, so the destructor of copied does not release a second
    // time.
    copied.ResetFormatBuffer();
    FreeMediaType(copied);
    EXPECT_EQ(RefCount(unk.Get()), 4u);
    EXPECT_EQ(copied.pUnk, nullptr);
}

TEST(MediaType, DestructionReleasesPunk) {
    const Microsoft::WRL::ComPtr<CountedUnknown> unk = MakeComObject<CountedUnknown>();
    ASSERT_TRUE(unk);
    {
        CMediaType mt;
        mt.pUnk = unk.Get();
        unk->AddRef();
        CMediaType copy(mt);
        // One reference each for the ComPtr, mt and copy; leaving the scope must give back the
        // last two.
        EXPECT_EQ(RefCount(unk.Get()), 3u);
    }
    EXPECT_EQ(RefCount(unk.Get()), 1u);
}

TEST(MediaType, AllocFormatBufferReusesABlockOfTheSameSize) {
    CMediaType mt;
    BYTE* first = mt.AllocFormatBuffer(1128);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(mt.FormatLength(), 1128u);
    // An equal size hands back the same pointer, so what a caller wrote to the block earlier is
    // not moved.
    EXPECT_EQ(mt.AllocFormatBuffer(1128), first);
    // A new size replaces the block, so first must not be used from here on.
    BYTE* other = mt.AllocFormatBuffer(88);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(mt.FormatLength(), 88u);
    // A null result does not mean that the type has no block: after this refused request the 88
    // bytes are still attached.
    EXPECT_EQ(mt.AllocFormatBuffer(0), nullptr);
    EXPECT_EQ(mt.FormatLength(), 88u) << "a refused request keeps the block";
}

TEST(MediaType, ReallocFormatBufferKeepsTheLeadingBytes) {
    CMediaType mt = TypeWithFormat(4, 0x42);
    // Only the four old bytes are checked, since nothing here defines what the four added ones
    // hold. Callers must go on with the returned pointer, not the earlier one.
    BYTE* grown = mt.ReallocFormatBuffer(8);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(mt.FormatLength(), 8u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grown[i], 0x42) << "byte " << i;
    BYTE* shrunk = mt.ReallocFormatBuffer(2);
    ASSERT_NE(shrunk, nullptr);
    // Index 1 is the last byte left after shrinking to 2.
    EXPECT_EQ(shrunk[1], 0x42);
}

TEST(MediaType, SetFormatCopiesAndZeroLengthClears) {
    CMediaType mt;
    BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(mt.SetFormat(bytes, sizeof(bytes)));
    ASSERT_NE(mt.Format(), bytes);
    EXPECT_EQ(std::memcmp(mt.Format(), bytes, sizeof(bytes)), 0);
    // The source lies inside the block being replaced, so the bytes must be copied out before that
    // block is freed. Skipping two of {1, 2, 3, 4, 5, 6} leaves {3, 4}.
    EXPECT_TRUE(mt.SetFormat(mt.Format() + 2, 2)) << "copying from its own block";
    EXPECT_EQ(mt.Format()[0], 3);
    // A null source with a length is refused and the 2-byte block stays; a null source with length
    // 0 is a valid request to drop the block.
    EXPECT_FALSE(mt.SetFormat(nullptr, 4));
    EXPECT_EQ(mt.FormatLength(), 2u);
    EXPECT_TRUE(mt.SetFormat(nullptr, 0));
    EXPECT_EQ(mt.Format(), nullptr);
}

TEST(MediaType, SampleSizeSetters) {
    CMediaType mt;
    mt.SetSampleSize(921600);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 921600u);
    // Zero marks the type as variable-sized. GetSampleSize then answers 0 whatever lSampleSize
    // still holds, so code that reads the field directly must check the fixed-size flag first.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 0u);
    EXPECT_EQ(mt.lSampleSize, 921600u) << "a variable size leaves the old value";
    mt.SetTemporalCompression(TRUE);
    EXPECT_TRUE(mt.IsTemporalCompressed());
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_TRUE(*mt.Type() == MEDIATYPE_Video);
    EXPECT_TRUE(*mt.Subtype() == MEDIASUBTYPE_RGB32);
    EXPECT_TRUE(*mt.FormatType() == FORMAT_VideoInfo);
}

TEST(MediaType, CreateAndDeleteMediaType) {
    const Microsoft::WRL::ComPtr<CountedUnknown> unk = MakeComObject<CountedUnknown>();
    ASSERT_TRUE(unk);
    CMediaType source = TypeWithFormat(40, 7);
    source.pUnk = unk.Get();
    unk->AddRef();
    AM_MEDIA_TYPE* created = CreateMediaType(&source);
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->pbFormat, source.pbFormat);
    EXPECT_EQ(created->cbFormat, 40u);
    EXPECT_EQ(created->pbFormat[39], 7);
    // The ComPtr, source and the created record hold one reference each.
    EXPECT_EQ(RefCount(unk.Get()), 3u);
    // This frees the format block, the pUnk reference and the record itself, so created must not
    // be touched afterwards.
    DeleteMediaType(created);
    EXPECT_EQ(RefCount(unk.Get()), 2u);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
}

TEST(MediaType, CopyOfARecordClaimingAMissingBlockHasNoBlock) {
    AM_MEDIA_TYPE broken = {};
    broken.majortype = MEDIATYPE_Video;
    broken.cbFormat = 1128;  // but no pbFormat
    // Left uninitialised on purpose of the check: CopyMediaType has to write the fields read below
    // and may not rely on what the target held.
    AM_MEDIA_TYPE copy;
    ASSERT_EQ(CopyMediaType(&copy, &broken), S_OK);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(CopyMediaType(nullptr, &broken), E_POINTER);
    EXPECT_EQ(CopyMediaType(&copy, nullptr), E_POINTER);
    // Construction from a record follows the same rule as CopyMediaType and drops the claimed
    // length.
    CMediaType mt(broken);
    EXPECT_EQ(mt.FormatLength(), 0u);

    // Compared as records, a claimed but missing block is an empty one.
    CMediaType claims(&MEDIATYPE_Video);
    claims.SetFormatType(&FORMAT_VideoInfo);
    claims.cbFormat = 1128;
    CMediaType empty(&MEDIATYPE_Video);
    empty.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_TRUE(claims == empty);
    EXPECT_TRUE(empty.MatchesPartial(&claims));
    claims.cbFormat = 0;  // the destructor frees nothing either way
}

TEST(MediaType, PartialMatching) {
    CMediaType full = TypeWithFormat(8, 1);
    // Only the major type is set; the subtype and format left empty act as wildcards in
    // MatchesPartial.
    CMediaType partial(&MEDIATYPE_Video);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
    EXPECT_TRUE(full.MatchesPartial(&partial));
    EXPECT_TRUE(full.MatchesPartial(nullptr));
    // Once a subtype is given it must agree, and full is RGB24.
    partial.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_FALSE(full.MatchesPartial(&partial));
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_FALSE(full.MatchesPartial(&audio));
}

// One row of the table: the header fields to fill in and the two results expected from them.
struct BitmapCase {
    WORD bits;
    LONG width, height;
    DWORD compression;
    DWORD sizeImage;  // header's own value
    DWORD expectedSize;
    const GUID* expectedSubtype;
};

class BitmapHelpers : public ::testing::TestWithParam<BitmapCase> {};

TEST_P(BitmapHelpers, SizeAndSubtype) {
    const BitmapCase& c = GetParam();
    BITMAPINFOHEADER h = {};
    h.biSize = sizeof(h);
    h.biBitCount = c.bits;
    h.biWidth = c.width;
    h.biHeight = c.height;
    h.biPlanes = 1;
    h.biCompression = c.compression;
    h.biSizeImage = c.sizeImage;
    // Rows are rounded up to a multiple of 4 bytes before multiplying by the height. At 24 bits,
    // 641 pixels take 1923 bytes, padded to 1924, and 1924 * 480 = 923520.
    EXPECT_EQ(GetBitmapSize(&h), c.expectedSize)
        << c.bits << " bits, " << c.width << " x " << c.height;
    EXPECT_TRUE(GetBitmapSubtype(&h) == *c.expectedSubtype) << c.bits << " bits";
}

// The narrow rows test rounding from bits: 33 pixels at 1 bit need 5 bytes, padded to 8, so two
// rows take 16. A negative height counts by its magnitude, sizes that do not fit give 0, and the
// MJPG row returns the header's own biSizeImage.
INSTANTIATE_TEST_SUITE_P(
    Table, BitmapHelpers,
    ::testing::Values(
        BitmapCase{24, 640, 480, BI_RGB, 0, 921600, &MEDIASUBTYPE_RGB24},
        BitmapCase{32, 640, 480, BI_RGB, 0, 1228800, &MEDIASUBTYPE_RGB32},
        BitmapCase{24, 641, 480, BI_RGB, 0, 923520, &MEDIASUBTYPE_RGB24},  // rows padded to 1924
        BitmapCase{32, 641, 480, BI_RGB, 0, 1230720, &MEDIASUBTYPE_RGB32},
        BitmapCase{24, 641, -480, BI_RGB, 0, 923520, &MEDIASUBTYPE_RGB24},  // top-down
        BitmapCase{16, 3, 2, BI_RGB, 0, 16, &MEDIASUBTYPE_RGB555},
        BitmapCase{8, 5, 1, BI_RGB, 0, 8, &MEDIASUBTYPE_RGB8},
        BitmapCase{4, 9, 1, BI_RGB, 0, 8, &MEDIASUBTYPE_RGB4},
        BitmapCase{1, 33, 2, BI_RGB, 0, 16, &MEDIASUBTYPE_RGB1},
        BitmapCase{24, 0, 0, BI_RGB, 0, 0, &MEDIASUBTYPE_RGB24},
        BitmapCase{24, -4, 4, BI_RGB, 0, 0, &MEDIASUBTYPE_RGB24},         // negative width
        BitmapCase{32, 65536, 65536, BI_RGB, 0, 0, &MEDIASUBTYPE_RGB32},  // 16 GiB: no 32-bit size
        BitmapCase{32, LONG_MAX, LONG_MIN, BI_RGB, 0, 0, &MEDIASUBTYPE_RGB32},
        BitmapCase{12, 4, 4, BI_RGB, 0, 32, &GUID_NULL},
        BitmapCase{16, 4, 4, BI_BITFIELDS, 0, 32, &GUID_NULL},
        BitmapCase{24, 16, 16, MAKEFOURCC('M', 'J', 'P', 'G'), 1234, 1234, &GUID_NULL}));

TEST(BitmapHelpersNull, NullHeader) {
    EXPECT_EQ(GetBitmapSize(nullptr), 0u);
    EXPECT_TRUE(GetBitmapSubtype(nullptr) == GUID_NULL);
}

TEST(RefTime, MillisecondsAreTenThousandUnits) {
    struct Case {
        LONG ms;
        REFERENCE_TIME units;
    };
    // The LONG_MAX row needs the multiplication done in 64 bits, since the product is far beyond a
    // 32-bit LONG.
    for (Case c : {Case{0, 0}, Case{1, 10000}, Case{40, 400000}, Case{-7, -70000},
                   Case{LONG_MAX, LONGLONG(LONG_MAX) * 10000}}) {
        CRefTime t(c.ms);
        EXPECT_EQ(REFERENCE_TIME(t), c.units) << c.ms << " ms";
        EXPECT_EQ(t.Millisecs(), c.ms);
        EXPECT_EQ(MILLISECONDS_TO_100NS_UNITS(c.ms), c.units);
    }
    // 333333 / 10000 is 33.3, and the fraction is dropped.
    EXPECT_EQ(CRefTime(REFERENCE_TIME(333333)).Millisecs(), 33);
    EXPECT_EQ(CRefTime(REFERENCE_TIME(-19999)).Millisecs(), -1) << "truncates toward zero";
    EXPECT_EQ(CRefTime(REFERENCE_TIME(MAXLONGLONG)).Millisecs(), LONG_MAX) << "saturates";
    CRefTime sum(REFERENCE_TIME(400000));
    // The L suffix picks the constructor taking milliseconds, while the cast above picks the one
    // taking units: 400000 + 10 * 10000 = 500000.
    sum += CRefTime(10L);
    EXPECT_EQ(sum.m_time, 500000);
    CRefTime copy;
    copy = sum;
    EXPECT_EQ(REFERENCE_TIME(copy), 500000);
}

}  // namespace
