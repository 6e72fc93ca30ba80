#include "media_type_fuzzer.h"

#include <uuids.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {
const GUID kRandomishGuid = {
    0x3f1c0a2e, 0x77d4, 0x4b19, {0x90, 0x6e, 0x51, 0xa8, 0x2c, 0xe4, 0x0b, 0x7d}};

struct NamedGuid {
    const GUID* guid;
    const char* name;
};
const NamedGuid kNames[] = {
    {&MEDIATYPE_Video, "Video"},
    {&MEDIATYPE_Audio, "Audio"},
    {&MEDIASUBTYPE_RGB24, "RGB24"},
    {&MEDIASUBTYPE_RGB32, "RGB32"},
    {&MEDIASUBTYPE_RGB565, "RGB565"},
    {&MEDIASUBTYPE_RGB8, "RGB8"},
    {&MEDIASUBTYPE_YUY2, "YUY2"},
    {&MEDIASUBTYPE_ARGB32, "ARGB32"},
    {&FORMAT_VideoInfo, "VideoInfo"},
    {&FORMAT_VideoInfo2, "VideoInfo2"},
    {&FORMAT_WaveFormatEx, "WaveFormatEx"},
    {&FORMAT_None, "None"},
    {&GUID_NULL, "null"},
};

template <typename T, size_t N>
T PickFrom(FuzzRng& rng, const T (&values)[N]) {
    return values[rng.Below(static_cast<uint32_t>(N))];
}

GUID RandomGuid(FuzzRng& rng) {
    GUID g;
    uint64_t a = rng.Next(), b = rng.Next();
    std::memcpy(&g, &a, 8);
    std::memcpy(reinterpret_cast<BYTE*>(&g) + 8, &b, 8);
    return g;
}

template <typename T>
void Put(BYTE* block, size_t blockSize, size_t offset, T value) {
    // Only what fits: a short block gets the leading part of its header.
    for (size_t i = 0; i < sizeof(T) && offset + i < blockSize; ++i)
        block[offset + i] = reinterpret_cast<const BYTE*>(&value)[i];
}

template <typename T>
T Get(const BYTE* block, size_t offset) {
    T value;
    std::memcpy(&value, block + offset, sizeof(T));
    return value;
}

const char* EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}
}  // namespace

uint64_t FuzzRng::Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t FuzzRng::Below(uint32_t bound) {
    return bound ? static_cast<uint32_t>(Next() % bound) : 0;
}

std::string GuidName(const GUID& guid) {
    for (const auto& named : kNames) {
        if (*named.guid == guid) return named.name;
    }
    char text[48];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-...}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1]);
    return text;
}

bool MediaTypeCase::HasSize() const {
    return BlockCovers(kHeightEnd);
}

LONG MediaTypeCase::Width() const {
    return HasSize() ? Get<LONG>(block->data(), offsetof(VIDEOINFOHEADER, bmiHeader.biWidth)) : 0;
}

LONG MediaTypeCase::Height() const {
    return HasSize() ? Get<LONG>(block->data(), offsetof(VIDEOINFOHEADER, bmiHeader.biHeight)) : 0;
}

const VIDEOINFOHEADER* MediaTypeCase::Header() const {
    return BlockCovers(sizeof(VIDEOINFOHEADER))
               ? reinterpret_cast<const VIDEOINFOHEADER*>(block->data())
               : nullptr;
}

MediaTypeFuzzer::MediaTypeFuzzer(uint64_t seed, LONG width, LONG height)
    : m_rng(seed), m_width(width), m_height(height) {}

GUID MediaTypeFuzzer::PickMajor() {
    uint32_t roll = m_rng.Below(100);
    if (roll < 75) return MEDIATYPE_Video;
    if (roll < 83) return MEDIATYPE_Audio;
    if (roll < 91) return GUID_NULL;
    return roll < 95 ? kRandomishGuid : RandomGuid(m_rng);
}

GUID MediaTypeFuzzer::PickSubtype() {
    uint32_t roll = m_rng.Below(100);
    if (roll < 38) return MEDIASUBTYPE_RGB24;
    if (roll < 76) return MEDIASUBTYPE_RGB32;
    static const GUID* const others[] = {&MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB8,
                                         &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_ARGB32, &GUID_NULL};
    if (roll < 94) return *PickFrom(m_rng, others);
    return RandomGuid(m_rng);
}

GUID MediaTypeFuzzer::PickFormatType() {
    uint32_t roll = m_rng.Below(100);
    if (roll < 75) return FORMAT_VideoInfo;
    static const GUID* const others[] = {&FORMAT_VideoInfo2, &FORMAT_WaveFormatEx, &FORMAT_None,
                                         &GUID_NULL};
    if (roll < 94) return *PickFrom(m_rng, others);
    return RandomGuid(m_rng);
}

size_t MediaTypeFuzzer::PickFormatSize() {
    static const size_t sizes[] = {0,  1,  4,  16,  40,   52,   56,   59,   60,   61,   64,  84,
                                   87, 88, 89, 100, 1127, 1128, 1129, 4095, 4096, 4097, 8192};
    uint32_t roll = m_rng.Below(100);
    if (roll < 40) return sizeof(VIDEOINFOHEADER);
    if (roll < 55) return 1128;
    if (roll < 90) return PickFrom(m_rng, sizes);
    return m_rng.Below(9000);
}

LONG MediaTypeFuzzer::PickDimension(LONG current) {
    static const LONG values[] = {0,           1,     -1,     2,         INT_MIN,    INT_MAX,
                                  INT_MIN + 1, 65536, -65536, 46341,     0x40000000, 0x7FFFFFF,
                                  32768,       7681,  -1080,  0x55555556};
    uint32_t roll = m_rng.Below(100);
    if (roll < 45) return current;
    if (roll < 52) return -current;
    if (roll < 90) return PickFrom(m_rng, values);
    return m_rng.Int32();
}

REFERENCE_TIME MediaTypeFuzzer::PickFrameTime() {
    static const REFERENCE_TIME values[] = {0,
                                            -1,
                                            1,
                                            9999,
                                            10000,
                                            166666,
                                            333333,
                                            400000,
                                            10000000,
                                            -400000,
                                            LLONG_MAX,
                                            LLONG_MIN,
                                            21474836480000,
                                            -21474836480000,
                                            0x7FFFFFFF,
                                            0x80000000LL * 10000};
    if (m_rng.Chance(50)) return 400000;
    if (m_rng.Chance(85)) return PickFrom(m_rng, values);
    return static_cast<REFERENCE_TIME>(m_rng.Next());
}

RECT MediaTypeFuzzer::PickRect() {
    if (m_rng.Chance(40)) return RECT{0, 0, m_width, m_height};
    if (m_rng.Chance(30)) return RECT{};
    return RECT{m_rng.Int32(), m_rng.Int32(), m_rng.Int32(), m_rng.Int32()};
}

std::unique_ptr<MediaTypeCase> MediaTypeFuzzer::Next() {
    auto c = std::make_unique<MediaTypeCase>();
    AM_MEDIA_TYPE& t = c->type;
    const uint64_t index = m_index++;
    t.majortype = PickMajor();
    t.subtype = PickSubtype();
    t.formattype = PickFormatType();
    static const BOOL flags[] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, 2, -1};
    t.bFixedSizeSamples = PickFrom(m_rng, flags);
    t.bTemporalCompression = m_rng.Chance(80) ? FALSE : PickFrom(m_rng, flags);
    static const ULONG sampleSizes[] = {0, 1, 0xFFFFFFFF, 0x80000000, 921600};
    t.lSampleSize =
        m_rng.Chance(70) ? PickFrom(m_rng, sampleSizes) : static_cast<ULONG>(m_rng.Next());
    t.pUnk = nullptr;

    const char* pointerKind = "block";
    const uint32_t shape = m_rng.Below(100);
    if (shape < 5) {
        t.pbFormat = nullptr;
        t.cbFormat = 0;
        pointerKind = "null";
    } else if (shape < 10) {
        t.pbFormat = static_cast<BYTE*>(const_cast<void*>(DanglingAddress()));
        t.cbFormat = 0;
        pointerKind = "dangling";
    } else if (shape < 13) {
        // A buggy host: a size without a block.
        t.pbFormat = nullptr;
        t.cbFormat = m_rng.Chance(50) ? sizeof(VIDEOINFOHEADER) : 1128;
        pointerKind = "null-with-size";
    } else {
        const size_t size = PickFormatSize();
        c->block = std::make_unique<GuardedBlock>(size);
        t.pbFormat = c->block->data();
        t.cbFormat = static_cast<ULONG>(size);
        BYTE* b = c->block->data();
        if (m_rng.Chance(30)) {
            for (size_t i = 0; i < size; ++i) b[i] = static_cast<BYTE>(m_rng.Next());
        } else if (size > 0) {
            std::memset(b, 0, size);
        }
        const RECT source = PickRect();
        const RECT target = m_rng.Chance(70) ? source : PickRect();
        Put(b, size, offsetof(VIDEOINFOHEADER, rcSource), source);
        Put(b, size, offsetof(VIDEOINFOHEADER, rcTarget), target);
        Put<DWORD>(b, size, offsetof(VIDEOINFOHEADER, dwBitRate),
                   m_rng.Chance(80) ? 0 : static_cast<DWORD>(m_rng.Next()));
        Put<REFERENCE_TIME>(b, size, offsetof(VIDEOINFOHEADER, AvgTimePerFrame), PickFrameTime());
        static const DWORD headerSizes[] = {40, 40, 40, 0, 1, 124, 0xFFFFFFFF};
        Put<DWORD>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biSize),
                   PickFrom(m_rng, headerSizes));
        const LONG width = PickDimension(m_width);
        const LONG height = PickDimension(m_height);
        Put<LONG>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biWidth), width);
        Put<LONG>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biHeight), height);
        static const WORD planes[] = {1, 1, 1, 0, 2, 0xFFFF};
        Put<WORD>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biPlanes), PickFrom(m_rng, planes));
        static const WORD bits[] = {24, 24, 32, 32, 0, 1, 8, 16, 48, 0xFFFF};
        const WORD bitCount = PickFrom(m_rng, bits);
        Put<WORD>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biBitCount), bitCount);
        static const DWORD compressions[] = {BI_RGB,       BI_RGB,     BI_RGB,
                                             BI_BITFIELDS, 0x32595559, 0xFFFFFFFF};
        Put<DWORD>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biCompression),
                   PickFrom(m_rng, compressions));
        // The honest size in 64 bits, and the 32-bit product a careless writer gets.
        const int64_t stride = ((static_cast<int64_t>(bitCount) * width + 31) / 32) * 4;
        const int64_t honest = stride * (height < 0 ? -static_cast<int64_t>(height) : height);
        const DWORD wrapped =
            static_cast<DWORD>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3u);
        const DWORD imageSizes[] = {static_cast<DWORD>(honest),      0, 1, wrapped, 0xFFFFFFFF,
                                    static_cast<DWORD>(m_rng.Next())};
        Put<DWORD>(b, size, offsetof(VIDEOINFOHEADER, bmiHeader.biSizeImage),
                   PickFrom(m_rng, imageSizes));
    }

    std::ostringstream text;
    text << "case " << index << ": major " << GuidName(t.majortype) << ", sub "
         << GuidName(t.subtype) << ", format " << GuidName(t.formattype) << ", fixed "
         << t.bFixedSizeSamples << ", sample size " << t.lSampleSize << ", cbFormat " << t.cbFormat
         << " (" << pointerKind << ")";
    if (c->HasSize()) text << ", " << c->Width() << " x " << c->Height();
    if (c->Header()) {
        const auto* h = c->Header();
        text << ", bits " << h->bmiHeader.biBitCount << ", image " << h->bmiHeader.biSizeImage
             << ", frame time " << h->AvgTimePerFrame;
    }
    c->text = text.str();
    return c;
}

std::unique_ptr<MediaTypeCase> ProperVideoType(const GUID& subtype, LONG width, LONG height,
                                               REFERENCE_TIME frameTime) {
    auto c = std::make_unique<MediaTypeCase>();
    c->block = std::make_unique<GuardedBlock>(sizeof(VIDEOINFOHEADER));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(c->block->data());
    std::memset(vih, 0, sizeof(*vih));
    const WORD bits = subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
    vih->rcSource = RECT{0, 0, width, height};
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = frameTime;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = BI_RGB;
    const int64_t stride = ((static_cast<int64_t>(bits) * width + 31) / 32) * 4;
    vih->bmiHeader.biSizeImage =
        static_cast<DWORD>(stride * (height < 0 ? -int64_t{height} : height));
    AM_MEDIA_TYPE& t = c->type;
    t.majortype = MEDIATYPE_Video;
    t.subtype = subtype;
    t.formattype = FORMAT_VideoInfo;
    t.bFixedSizeSamples = TRUE;
    t.bTemporalCompression = FALSE;
    t.lSampleSize = vih->bmiHeader.biSizeImage;
    t.cbFormat = sizeof(VIDEOINFOHEADER);
    t.pbFormat = c->block->data();
    std::ostringstream text;
    text << "proper " << GuidName(subtype) << " " << width << " x " << height << ", frame time "
         << frameTime;
    c->text = text.str();
    return c;
}

SettingsFuzzer::SettingsFuzzer(uint64_t seed, LONG desktopWidth, LONG desktopHeight)
    : m_rng(seed), m_desktopWidth(desktopWidth), m_desktopHeight(desktopHeight) {}

LONG SettingsFuzzer::PickEdge(LONG extent) {
    static const LONG values[] = {0,     1,      -1,    INT_MIN, INT_MAX,
                                  65536, -65536, 46341, 100000,  -100000};
    uint32_t roll = m_rng.Below(100);
    if (roll < 40) return static_cast<LONG>(m_rng.Below(static_cast<uint32_t>(extent) + 1));
    if (roll < 55) return extent;
    if (roll < 90) return PickFrom(m_rng, values);
    return m_rng.Int32();
}

LONG SettingsFuzzer::PickSwitch() {
    static const LONG values[] = {0, 1, 0, 1, 2, -1, INT_MIN, INT_MAX, 0x100, 0x101};
    return PickFrom(m_rng, values);
}

CaptureSettings SettingsFuzzer::Next() {
    CaptureSettings s = {};
    if (m_rng.Chance(15)) {
        // A sane record now and then, so the stream goes on showing the desktop.
        s.sourceRect = RECT{0, 0, m_desktopWidth, m_desktopHeight};
        s.destRect = s.sourceRect;
        s.hold = 0;
        s.drawCursor = static_cast<LONG>(m_rng.Below(2));
        s.showClicks = static_cast<LONG>(m_rng.Below(2));
        s.multiMonitor = static_cast<LONG>(m_rng.Below(2));
        return s;
    }
    s.sourceRect = RECT{PickEdge(m_desktopWidth), PickEdge(m_desktopHeight),
                        PickEdge(m_desktopWidth), PickEdge(m_desktopHeight)};
    s.destRect = m_rng.Chance(30) ? s.sourceRect
                                  : RECT{PickEdge(m_desktopWidth), PickEdge(m_desktopHeight),
                                         PickEdge(m_desktopWidth), PickEdge(m_desktopHeight)};
    s.drawCursor = PickSwitch();
    s.multiMonitor = PickSwitch();
    s.hold = PickSwitch();
    s.showClicks = PickSwitch();
    return s;
}

std::string SettingsFuzzer::Describe(const CaptureSettings& s) {
    std::ostringstream text;
    auto rect = [&](const RECT& r) {
        text << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    };
    text << "source ";
    rect(s.sourceRect);
    text << ", dest ";
    rect(s.destRect);
    text << ", cursor " << s.drawCursor << ", multi " << s.multiMonitor << ", hold " << s.hold
         << ", clicks " << s.showClicks;
    return text.str();
}

bool FuzzNightly() {
    const char* nightly = EnvText("QV_FUZZ_NIGHTLY");
    return nightly && std::strcmp(nightly, "0") != 0;
}

size_t FuzzCaseCount(size_t defaultCount, size_t nightlyCount) {
    if (const char* cases = EnvText("QV_FUZZ_CASES")) return std::strtoull(cases, nullptr, 10);
    return FuzzNightly() ? nightlyCount : defaultCount;
}

uint64_t FuzzSeed(uint64_t defaultSeed) {
    if (const char* seed = EnvText("QV_FUZZ_SEED")) return std::strtoull(seed, nullptr, 0);
    return defaultSeed;
}
