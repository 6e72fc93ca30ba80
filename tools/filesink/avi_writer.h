// Writes one uncompressed video stream as an AVI 2.0 (OpenDML) file that stays
// playable while it grows: the header is written before the first frame and
// rewritten every half second of video with the sizes and counts so far, so a
// file cut by a kill or a power loss plays up to its last refresh. Past the size
// of one RIFF segment the file goes on in AVIX segments, each with its own
// index, so there is no 2 GB limit. Knows nothing of DirectShow or of files:
// it writes through AviOutput.
#pragma once

#include <windows.h>

#include <vector>

// A chunk or list id as the file stores it: four characters, the first lowest.
constexpr DWORD AviFourcc(const char (&s)[5]) {
    return static_cast<DWORD>(static_cast<BYTE>(s[0])) |
           (static_cast<DWORD>(static_cast<BYTE>(s[1])) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(s[2])) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(s[3])) << 24);
}

// Where the writer puts its bytes. Every call either succeeds whole or fails.
class AviOutput {
public:
    virtual HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size) = 0;
    // Cuts (or extends) the output to size bytes.
    virtual HRESULT Truncate(ULONGLONG size) = 0;

protected:
    ~AviOutput() = default;
};

struct AviVideoFormat {
    BITMAPINFOHEADER bitmap;  // as the frames are laid out (biSizeImage: bytes of a frame)
    LONGLONG frameTime;       // 100 ns units, more than 0
};

// A stream header's rate: rate / scale frames per second, in lowest terms.
struct AviRate {
    DWORD rate;
    DWORD scale;
};

// The rate a frame time (100 ns units, more than 0) stands for: a whole rate
// (60/1), an NTSC one (30000/1001) or a decimal of up to three places (2997/125
// for 23.976) whose frame time, rounded to 100 ns, is this one; a frame time that
// is none of these gives 10000000 / frameTime.
AviRate AviRateOf(LONGLONG frameTime);

struct AviLimits {
    // Largest RIFF segment, index included. 1 GB keeps the first segment
    // readable by players that know only the original AVI format.
    ULONGLONG segmentBytes = 1ull << 30;
    // Header refresh interval in 100 ns units of video.
    LONGLONG refreshTime = 5000000;
    // Length of the recording in 100 ns units of video from its first frame, or
    // 0 for none: the file holds the slots that start before it (by more than
    // the frame time's rounding to 100 ns adds up to), and frames of later
    // slots are left out, so a recording is as long as asked whenever the
    // writer is told to stop.
    LONGLONG endTime = 0;
};

class AviWriter {
public:
    AviWriter() = default;
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Where the first frame's chunk starts: the header is always this long.
    static constexpr ULONGLONG kFirstChunk = 0x4800 + 12;

    // The frame slots of a recording that ends at endTime (both in 100 ns units,
    // frameTime more than 0): those that start before it by more than the frame
    // time's rounding to 100 ns adds up to. 0 for no end (endTime 0).
    static ULONGLONG SlotsBefore(LONGLONG endTime, LONGLONG frameTime);

    // E_INVALIDARG for a format whose frame size or time is not usable.
    static HRESULT CheckFormat(const AviVideoFormat& format);

    // Starts a file: writes the header of an empty recording at offset 0 and
    // cuts anything beyond it.
    HRESULT Begin(AviOutput* output, const AviVideoFormat& format,
                  const AviLimits& limits = AviLimits());
    // Appends one frame. After the first failure every call answers it again
    // without writing: the file ends at the last whole frame. A frame whose slot
    // starts at or after the end time is left out with S_FALSE.
    HRESULT AddFrame(const BYTE* data, ULONG size);
    // Appends a frame stamped start (100 ns units; the first stamp of the
    // recording is its origin). Frame slots the source skipped before it are
    // written as empty chunks, which players show as the frame before, so the
    // file's duration stays the time recorded. A stamp at or before the next
    // slot appends the frame as AddFrame does. A frame whose slot starts at or
    // after the end time is left out with S_FALSE, after the empty chunks of
    // the skipped slots before the end.
    HRESULT AddFrameAt(LONGLONG start, const BYTE* data, ULONG size);
    // Writes the indexes and the final header. After a failed write it still
    // leaves the file playable up to the last whole frame: cut there, with the
    // header (and, where there was room, the index) saying so. Answers the
    // first failure of the recording, or S_OK.
    HRESULT Finish();

    bool Active() const { return m_output != nullptr; }
    // Frames of the file, the empty ones of skipped slots included.
    ULONGLONG Frames() const { return m_frames; }
    ULONGLONG SkippedFrames() const { return m_skipped; }
    // A frame at or after the end time has come: the file is as long as asked.
    // Kept after Finish, until the next Begin.
    bool EndReached() const { return m_endReached; }
    // Frames left out because their slot starts at or after the end time.
    ULONGLONG CutFrames() const { return m_cut; }
    // Bytes of the file up to the end of its last whole frame.
    ULONGLONG End() const { return m_end; }
    HRESULT Failure() const { return m_failure; }

private:
    struct Segment {
        ULONGLONG start = 0;     // the RIFF chunk's header
        ULONGLONG moviList = 0;  // the movi LIST's header
        ULONGLONG indexAt = 0;   // its ix00 chunk, once written
        ULONG indexBytes = 0;
        ULONG frames = 0;
    };
    struct Entry {
        ULONG offset;  // of the chunk data, from the segment's start
        ULONG size;
    };

    // Appends gap empty chunks and then the frame, or as many of them as lie
    // before the end time.
    HRESULT AddPlaced(ULONGLONG gap, const BYTE* data, ULONG size);
    HRESULT AddChunk(const BYTE* data, ULONG size);
    HRESULT StartSegment();
    // Appends the segment's ix00 (and, for the first segment, idx1) and fixes
    // its sizes; on failure the file is cut back to the last frame.
    HRESULT CloseSegment();
    HRESULT WriteHeader();
    HRESULT Write(ULONGLONG offset, const std::vector<BYTE>& bytes);
    HRESULT Fail(HRESULT hr);

    AviOutput* m_output = nullptr;  // borrowed for the recording
    AviVideoFormat m_format = {};
    AviLimits m_limits;
    ULONG m_frameBytes = 0;
    ULONGLONG m_frames = 0;
    ULONGLONG m_skipped = 0;
    ULONGLONG m_endSlots = 0;  // slots starting before the end time; 0: no end
    bool m_endReached = false;
    ULONGLONG m_cut = 0;
    bool m_haveOrigin = false;
    LONGLONG m_origin = 0;  // stamp of the recording's first frame
    ULONGLONG m_end = 0;
    ULONGLONG m_framesAtRefresh = 0;
    ULONGLONG m_refreshFrames = 1;
    std::vector<Segment> m_segments;  // the last one is open
    std::vector<Entry> m_entries;     // frames of the open segment
    bool m_firstIndexed = false;      // idx1 of the first segment is in the file
    HRESULT m_failure = S_OK;
};
