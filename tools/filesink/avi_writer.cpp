#include "avi_writer.h"

// FOURCC, which aviriff.h needs, comes from mmsystem.h.
#include <mmsystem.h>

#include <aviriff.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

constexpr DWORD kVideoChunk = AviFourcc("00db");
constexpr DWORD kOldIndexKeyFrame = 0x10;  // AVIIF_KEYFRAME: every uncompressed frame is one
// Entries of the super index: what fits the SDK's AVISUPERINDEX, 1022 segments.
constexpr size_t kSuperIndexEntries =
    sizeof(AVISUPERINDEX::aIndex) / sizeof(AVISUPERINDEX::aIndex[0]);
// Where the first movi list starts: the header below plus a JUNK pad, rounded so
// that the frames start at a fixed place in every file.
constexpr ULONGLONG kFirstMovi = 0x4800;
constexpr ULONG kListHeader = 12;  // LIST or RIFF, size, type
constexpr ULONG kChunkHeader = 8;
constexpr ULONGLONG kMaxFrameBytes = 256ull * 1024 * 1024;
// Longest run of skipped slots filled at once, so that a stamp far off (a
// source that jumps its clock) cannot bloat the file.
constexpr LONGLONG kMaxGapTime = 60ll * 10000000;
// Standard index: the delta-frame bit, set on the empty chunks of skipped slots.
constexpr DWORD kDeltaFrame = 0x80000000u;

// Little-endian bytes with back-patched list sizes.
class Bytes {
public:
    void U16(WORD v) { Raw(&v, 2); }
    void U32(DWORD v) { Raw(&v, 4); }
    void U64(ULONGLONG v) { Raw(&v, 8); }
    void Raw(const void* data, size_t size) {
        const BYTE* p = static_cast<const BYTE*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    void Zeros(size_t size) { m_bytes.resize(m_bytes.size() + size, 0); }
    // Opens a LIST (or RIFF) and answers where its size goes.
    size_t OpenList(const char (&id)[5], const char (&type)[5]) {
        U32(AviFourcc(id));
        const size_t at = m_bytes.size();
        U32(0);
        U32(AviFourcc(type));
        return at;
    }
    void CloseList(size_t at) { Patch(at, static_cast<DWORD>(m_bytes.size() - at - 4)); }
    void Chunk(const char (&id)[5], DWORD size) {
        U32(AviFourcc(id));
        U32(size);
    }
    void Patch(size_t at, DWORD v) { memcpy(&m_bytes[at], &v, 4); }
    size_t Size() const { return m_bytes.size(); }
    const std::vector<BYTE>& Get() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

DWORD Clamp32(ULONGLONG v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v);
}

ULONG Padded(ULONG size) {
    return size + (size & 1);
}

constexpr ULONGLONG kUnitsPerSecond = 10000000;

// In the family of rates n * step / scale (n a whole number from 1): the one whose
// frame time, 10000000 * scale / (n * step) rounded to a unit, is frameTime, the
// nearest to it when two are.
bool RateInFamily(ULONGLONG frameTime, ULONGLONG step, ULONGLONG scale, AviRate* found) {
    const ULONGLONG guess = (kUnitsPerSecond * scale + frameTime * step / 2) / (frameTime * step);
    bool have = false;
    double bestError = 0;
    for (ULONGLONG n = guess > 1 ? guess - 1 : 1; n <= guess + 1; ++n) {
        const ULONGLONG rate = n * step;
        if ((2 * kUnitsPerSecond * scale + rate) / (2 * rate) != frameTime) continue;
        const double error = std::abs(static_cast<double>(kUnitsPerSecond * scale) / rate -
                                      static_cast<double>(frameTime));
        const ULONGLONG divisor = std::gcd(rate, scale);
        if (rate / divisor > 0xFFFFFFFFull || scale / divisor > 0xFFFFFFFFull) continue;
        if (have && error >= bestError) continue;
        *found = {static_cast<DWORD>(rate / divisor), static_cast<DWORD>(scale / divisor)};
        bestError = error;
        have = true;
    }
    return have;
}

}  // namespace

AviRate AviRateOf(LONGLONG frameTime) {
    if (frameTime <= 0 || frameTime > 0xFFFFFFFFll) return {0, 0};
    const auto t = static_cast<ULONGLONG>(frameTime);
    AviRate rate = {};
    // Whole rates first, then NTSC's, then what people type with decimals.
    if (RateInFamily(t, 1, 1, &rate) || RateInFamily(t, 1000, 1001, &rate) ||
        RateInFamily(t, 1, 1000, &rate))
        return rate;
    const ULONGLONG divisor = std::gcd(t, kUnitsPerSecond);
    return {static_cast<DWORD>(kUnitsPerSecond / divisor), static_cast<DWORD>(t / divisor)};
}

ULONGLONG AviWriter::SlotsBefore(LONGLONG endTime, LONGLONG frameTime) {
    if (endTime <= 0 || frameTime <= 0) return 0;
    // Slot k starts k frame times after the first. The frame time is a rate
    // rounded to whole 100 ns units, so slot k may lie up to k / 2 units from
    // where the rate puts it: a slot is before the end when it starts earlier
    // by more than that, k * frameTime + k / 2 < endTime. So 30 fps (333333)
    // gives 10 s 300 slots, not a 301st that starts 10 us before the end.
    const ULONGLONG twiceEnd = 2 * static_cast<ULONGLONG>(endTime);
    const ULONGLONG step = 2 * static_cast<ULONGLONG>(frameTime) + 1;
    return (twiceEnd + step - 1) / step;
}

HRESULT AviWriter::CheckFormat(const AviVideoFormat& format) {
    const BITMAPINFOHEADER& b = format.bitmap;
    if (b.biWidth <= 0 || b.biHeight == 0 || b.biWidth > 65535 || b.biHeight > 65535 ||
        b.biHeight < -65535)
        return E_INVALIDARG;
    if (b.biSizeImage == 0 || b.biSizeImage > kMaxFrameBytes) return E_INVALIDARG;
    if (format.frameTime <= 0 || format.frameTime > 0xFFFFFFFFll) return E_INVALIDARG;
    return S_OK;
}

HRESULT AviWriter::Begin(AviOutput* output, const AviVideoFormat& format, const AviLimits& limits) {
    if (!output) return E_POINTER;
    HRESULT hr = CheckFormat(format);
    if (FAILED(hr)) return hr;
    if (limits.segmentBytes < kFirstMovi + 4096 || limits.segmentBytes > 0xFFFFFFFFull ||
        limits.refreshTime <= 0 || limits.endTime < 0)
        return E_INVALIDARG;
    m_output = output;
    m_format = format;
    m_limits = limits;
    m_frameBytes = format.bitmap.biSizeImage;
    m_frames = 0;
    m_skipped = 0;
    m_endSlots = SlotsBefore(limits.endTime, format.frameTime);
    m_endReached = false;
    m_cut = 0;
    m_haveOrigin = false;
    m_origin = 0;
    m_framesAtRefresh = 0;
    m_refreshFrames = static_cast<ULONGLONG>(limits.refreshTime / format.frameTime);
    if (m_refreshFrames == 0) m_refreshFrames = 1;
    m_segments.assign(1, Segment());
    m_segments[0].moviList = kFirstMovi;
    m_entries.clear();
    m_firstIndexed = false;
    m_failure = S_OK;
    m_end = kFirstMovi + kListHeader;
    static_assert(kFirstMovi + kListHeader == kFirstChunk,
                  "the header's size is part of the interface");
    hr = m_output->Truncate(0);
    if (SUCCEEDED(hr)) hr = WriteHeader();
    if (FAILED(hr)) {
        m_output = nullptr;
        return hr;
    }
    return S_OK;
}

HRESULT AviWriter::Fail(HRESULT hr) {
    if (SUCCEEDED(m_failure)) m_failure = hr;
    return hr;
}

HRESULT AviWriter::Write(ULONGLONG offset, const std::vector<BYTE>& bytes) {
    return m_output->WriteAt(offset, bytes.data(), static_cast<ULONG>(bytes.size()));
}

HRESULT AviWriter::AddFrame(const BYTE* data, ULONG size) {
    if (!m_output) return E_UNEXPECTED;
    if (FAILED(m_failure)) return m_failure;
    if (!data && size) return E_POINTER;
    if (size > kMaxFrameBytes) return E_INVALIDARG;
    return AddPlaced(0, data, size);
}

HRESULT AviWriter::AddFrameAt(LONGLONG start, const BYTE* data, ULONG size) {
    if (!m_output) return E_UNEXPECTED;
    if (FAILED(m_failure)) return m_failure;
    if (!data && size) return E_POINTER;
    if (size > kMaxFrameBytes) return E_INVALIDARG;
    if (!m_haveOrigin) {
        m_haveOrigin = true;
        m_origin = start;
    }
    const LONGLONG frameTime = m_format.frameTime;
    LONGLONG gap = 0;
    if (start > m_origin && start - m_origin < LLONG_MAX / 2) {
        const LONGLONG slot = (start - m_origin + frameTime / 2) / frameTime;
        const LONGLONG next = static_cast<LONGLONG>(m_frames);
        gap = std::max(0ll, std::min(slot - next, kMaxGapTime / frameTime));
    }
    return AddPlaced(static_cast<ULONGLONG>(gap), data, size);
}

HRESULT AviWriter::AddPlaced(ULONGLONG gap, const BYTE* data, ULONG size) {
    // The frame's slot is the one after the gap; past the end only the skipped
    // slots before it still count, as time the recording kept.
    const bool cut = m_endSlots && m_frames + gap >= m_endSlots;
    if (cut) gap = m_frames < m_endSlots ? m_endSlots - m_frames : 0;
    for (ULONGLONG i = 0; i < gap; ++i) {
        const HRESULT hr = AddChunk(nullptr, 0);
        if (FAILED(hr)) return hr;
        ++m_skipped;
    }
    if (cut) {
        m_endReached = true;
        ++m_cut;
        return S_FALSE;
    }
    return AddChunk(data, size);
}

HRESULT AviWriter::AddChunk(const BYTE* data, ULONG size) {
    // A new segment when this frame and the index would not fit the open one.
    const Segment& open = m_segments.back();
    const bool first = m_segments.size() == 1;
    const ULONGLONG entries = m_entries.size() + 1;
    const ULONGLONG indexBytes =
        kChunkHeader + 24 + 8 * entries + (first ? kChunkHeader + 16 * entries : 0);
    if (!m_entries.empty() &&
        m_end + kChunkHeader + Padded(size) + indexBytes - open.start > m_limits.segmentBytes) {
        HRESULT hr = CloseSegment();
        if (SUCCEEDED(hr)) hr = StartSegment();
        if (FAILED(hr)) return hr;
    }

    const ULONGLONG chunk = m_end;
    BYTE header[kChunkHeader];
    const DWORD id = kVideoChunk;
    memcpy(header, &id, 4);
    memcpy(header + 4, &size, 4);
    HRESULT hr = m_output->WriteAt(chunk, header, kChunkHeader);
    if (SUCCEEDED(hr) && size) hr = m_output->WriteAt(chunk + kChunkHeader, data, size);
    if (SUCCEEDED(hr) && (size & 1)) {
        const BYTE pad = 0;
        hr = m_output->WriteAt(chunk + kChunkHeader + size, &pad, 1);
    }
    if (FAILED(hr)) {
        // Whatever part of the chunk got through is not a frame.
        m_output->Truncate(m_end);
        return Fail(hr);
    }
    m_end = chunk + kChunkHeader + Padded(size);
    m_entries.push_back({static_cast<ULONG>(chunk + kChunkHeader - m_segments.back().start), size});
    ++m_segments.back().frames;
    ++m_frames;
    if (m_frames - m_framesAtRefresh >= m_refreshFrames) {
        hr = WriteHeader();
        if (FAILED(hr)) return Fail(hr);
    }
    return S_OK;
}

HRESULT AviWriter::StartSegment() {
    // About 1 TB: the super index has no room for more segments.
    if (m_segments.size() >= kSuperIndexEntries)
        return Fail(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    Segment next;
    next.start = m_end;
    next.moviList = m_end + kListHeader;
    Bytes b;
    const size_t riff = b.OpenList("RIFF", "AVIX");
    const size_t movi = b.OpenList("LIST", "movi");
    b.CloseList(movi);
    b.CloseList(riff);
    const HRESULT hr = Write(next.start, b.Get());
    if (FAILED(hr)) {
        m_output->Truncate(m_end);
        return Fail(hr);
    }
    m_segments.push_back(next);
    m_entries.clear();
    m_end = next.start + b.Size();
    return S_OK;
}

HRESULT AviWriter::CloseSegment() {
    Segment& segment = m_segments.back();
    const bool first = m_segments.size() == 1;

    Bytes b;
    b.Chunk("ix00", static_cast<DWORD>(24 + 8 * m_entries.size()));
    b.U16(2);        // longs per entry
    b.Raw("\0", 1);  // index sub-type
    const BYTE type = AVI_INDEX_OF_CHUNKS;
    b.Raw(&type, 1);
    b.U32(static_cast<DWORD>(m_entries.size()));
    b.U32(kVideoChunk);
    b.U64(segment.start);
    b.U32(0);
    for (const Entry& e : m_entries) {
        b.U32(e.offset);
        // Every frame is a key frame; only the empty chunks of skipped slots are not.
        b.U32(e.size ? e.size : kDeltaFrame);
    }
    const ULONG indexBytes = static_cast<ULONG>(b.Size());
    const ULONGLONG moviEnd = m_end + indexBytes;
    if (first) {
        b.Chunk("idx1", static_cast<DWORD>(16 * m_entries.size()));
        // Offsets from the movi list's type field, as the original format has them.
        const ULONGLONG moviType = segment.moviList + kChunkHeader;
        for (const Entry& e : m_entries) {
            b.U32(kVideoChunk);
            b.U32(e.size ? kOldIndexKeyFrame : 0);
            b.U32(static_cast<DWORD>(segment.start + e.offset - kChunkHeader - moviType));
            b.U32(e.size);
        }
    }
    const ULONGLONG segmentEnd = m_end + b.Size();
    HRESULT hr = Write(m_end, b.Get());
    if (SUCCEEDED(hr) && !first) {
        // The AVIX segment's own sizes; the first segment's are in the header.
        const DWORD sizes[] = {static_cast<DWORD>(segmentEnd - segment.start - kChunkHeader),
                               static_cast<DWORD>(moviEnd - segment.moviList - kChunkHeader)};
        hr = m_output->WriteAt(segment.start + 4, &sizes[0], 4);
        if (SUCCEEDED(hr)) hr = m_output->WriteAt(segment.moviList + 4, &sizes[1], 4);
    }
    if (FAILED(hr)) {
        m_output->Truncate(m_end);
        return Fail(hr);
    }
    segment.indexAt = m_end;
    segment.indexBytes = indexBytes;
    if (first) m_firstIndexed = true;
    m_end = segmentEnd;
    return S_OK;
}

HRESULT AviWriter::WriteHeader() {
    const BITMAPINFOHEADER& bmi = m_format.bitmap;
    const DWORD width = static_cast<DWORD>(bmi.biWidth);
    const DWORD height = static_cast<DWORD>(bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight);
    const ULONGLONG frameTime = static_cast<ULONGLONG>(m_format.frameTime);
    const AviRate rate = AviRateOf(m_format.frameTime);
    const Segment& first = m_segments.front();
    const ULONGLONG firstEnd = m_segments.size() > 1 ? m_segments[1].start : m_end;
    const ULONGLONG firstMoviEnd = first.indexBytes ? first.indexAt + first.indexBytes : m_end;

    Bytes b;
    const size_t riff = b.OpenList("RIFF", "AVI ");
    const size_t hdrl = b.OpenList("LIST", "hdrl");
    b.Chunk("avih", 56);
    b.U32(static_cast<DWORD>((frameTime + 5) / 10));
    b.U32(Clamp32(static_cast<ULONGLONG>(m_frameBytes) * 10000000ull / frameTime));
    b.U32(0);
    b.U32(m_firstIndexed ? AVIF_HASINDEX : 0);
    b.U32(first.frames);
    b.U32(0);
    b.U32(1);
    b.U32(m_frameBytes + kChunkHeader);
    b.U32(width);
    b.U32(height);
    b.Zeros(16);
    const size_t strl = b.OpenList("LIST", "strl");
    b.Chunk("strh", 56);
    b.U32(AviFourcc("vids"));
    b.U32(0);  // no codec: BI_RGB frames
    b.U32(0);
    b.U32(0);  // priority, language
    b.U32(0);
    b.U32(rate.scale);
    b.U32(rate.rate);
    b.U32(0);
    b.U32(Clamp32(m_frames));
    b.U32(m_frameBytes + kChunkHeader);
    b.U32(0xFFFFFFFFu);  // default quality
    b.U32(0);
    b.U16(0);
    b.U16(0);
    b.U16(static_cast<WORD>(width));
    b.U16(static_cast<WORD>(height));
    b.Chunk("strf", sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER stored = bmi;
    stored.biSize = sizeof(BITMAPINFOHEADER);
    b.Raw(&stored, sizeof(stored));
    // The super index: one entry per closed segment's ix00.
    b.Chunk("indx", static_cast<DWORD>(24 + 16 * kSuperIndexEntries));
    b.U16(4);
    b.Raw("\0", 1);
    const BYTE type = AVI_INDEX_OF_INDEXES;
    b.Raw(&type, 1);
    size_t indexed = 0;
    for (const Segment& s : m_segments) indexed += s.indexBytes ? 1 : 0;
    b.U32(static_cast<DWORD>(indexed));
    b.U32(kVideoChunk);
    b.Zeros(12);
    for (const Segment& s : m_segments) {
        if (!s.indexBytes) continue;
        b.U64(s.indexAt);
        b.U32(s.indexBytes);
        b.U32(s.frames);
    }
    b.Zeros(16 * (kSuperIndexEntries - indexed));
    b.CloseList(strl);
    const size_t odml = b.OpenList("LIST", "odml");
    b.Chunk("dmlh", 248);
    b.U32(Clamp32(m_frames));
    b.Zeros(244);
    b.CloseList(odml);
    b.CloseList(hdrl);
    b.Chunk("JUNK", static_cast<DWORD>(kFirstMovi - b.Size() - kChunkHeader));
    b.Zeros(kFirstMovi - b.Size());
    const size_t movi = b.OpenList("LIST", "movi");
    b.Patch(movi, static_cast<DWORD>(firstMoviEnd - kFirstMovi - kChunkHeader));
    b.Patch(riff, static_cast<DWORD>(firstEnd - kChunkHeader));

    HRESULT hr = Write(0, b.Get());
    if (FAILED(hr)) return hr;
    if (m_segments.size() > 1 && !m_segments.back().indexBytes) {
        // The open AVIX segment, as far as it goes.
        const Segment& open = m_segments.back();
        const DWORD sizes[] = {static_cast<DWORD>(m_end - open.start - kChunkHeader),
                               static_cast<DWORD>(m_end - open.moviList - kChunkHeader)};
        hr = m_output->WriteAt(open.start + 4, &sizes[0], 4);
        if (SUCCEEDED(hr)) hr = m_output->WriteAt(open.moviList + 4, &sizes[1], 4);
        if (FAILED(hr)) return hr;
    }
    m_framesAtRefresh = m_frames;
    return S_OK;
}

HRESULT AviWriter::Finish() {
    if (!m_output) return m_failure;
    if (SUCCEEDED(m_failure)) CloseSegment();
    if (FAILED(m_failure)) m_output->Truncate(m_end);
    const HRESULT hr = WriteHeader();
    if (FAILED(hr)) Fail(hr);
    m_output = nullptr;
    return m_failure;
}
