// Seeded generators of malformed input for the capture pin: media types for the
// entries that take one, and CaptureSettings records. Every generated format block
// ends against an inaccessible page, so a reader that goes past cbFormat faults.
// The same seed gives the same cases on every machine.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <memory>
#include <string>

#include "QVScreenCapture.h"
#include "guard_alloc.h"

// splitmix64: small, portable, and good enough to spread cases.
class FuzzRng {
public:
    explicit FuzzRng(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    uint32_t Below(uint32_t bound);  // 0 .. bound-1
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    int32_t Int32() { return static_cast<int32_t>(Next()); }

private:
    uint64_t m_state;
};

// One generated media type. type.pbFormat points into block, or is null, or is a
// dangling address (with cbFormat 0, or, as a buggy host might send, not).
struct MediaTypeCase {
    AM_MEDIA_TYPE type = {};
    std::unique_ptr<GuardedBlock> block;
    std::string text;  // a one-line description for failure messages

    // The block is real and at least `bytes` long.
    bool BlockCovers(size_t bytes) const {
        return block && type.pbFormat == block->data() && block->size() >= bytes;
    }
    // Width and height, read only when the block holds them.
    bool HasSize() const;
    LONG Width() const;
    LONG Height() const;
    const VIDEOINFOHEADER* Header() const;  // null unless a whole header is there
};

// Offsets of the bitmap header fields in a VIDEOINFOHEADER block.
constexpr size_t kWidthEnd = 56;   // biWidth ends here
constexpr size_t kHeightEnd = 60;  // biHeight ends here

class MediaTypeFuzzer {
public:
    // width, height: the pin's current size, so that a share of the cases carries
    // it and gets past the size test to the checks behind it.
    MediaTypeFuzzer(uint64_t seed, LONG width, LONG height);

    std::unique_ptr<MediaTypeCase> Next();
    uint64_t Index() const { return m_index; }

private:
    GUID PickMajor();
    GUID PickSubtype();
    GUID PickFormatType();
    size_t PickFormatSize();
    LONG PickDimension(LONG current);
    REFERENCE_TIME PickFrameTime();
    RECT PickRect();

    FuzzRng m_rng;
    LONG m_width, m_height;
    uint64_t m_index = 0;
};

// A proper FORMAT_VideoInfo type in a guarded block of exactly one VIDEOINFOHEADER.
std::unique_ptr<MediaTypeCase> ProperVideoType(const GUID& subtype, LONG width, LONG height,
                                               REFERENCE_TIME frameTime);

// Records for IQVStatus::SetStatus: inverted, empty, huge and off-screen rectangles,
// switch values other than 0 and 1, and now and then a sane one.
class SettingsFuzzer {
public:
    SettingsFuzzer(uint64_t seed, LONG desktopWidth, LONG desktopHeight);
    CaptureSettings Next();
    static std::string Describe(const CaptureSettings& s);

private:
    LONG PickEdge(LONG extent);
    LONG PickSwitch();

    FuzzRng m_rng;
    LONG m_desktopWidth, m_desktopHeight;
};

// Case counts: QV_FUZZ_CASES overrides; QV_FUZZ_NIGHTLY=1 gives nightly instead of
// the default. QV_FUZZ_SEED overrides the seed.
size_t FuzzCaseCount(size_t defaultCount, size_t nightlyCount);
uint64_t FuzzSeed(uint64_t defaultSeed);
bool FuzzNightly();

// "RGB24", "Video", "VideoInfo" or the GUID in braces.
std::string GuidName(const GUID& guid);
