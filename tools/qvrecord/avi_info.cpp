/*
 * Walks a RIFF file's tree of chunks and gathers header fields, frame positions and index counts
 * into an AviInfo. ReadAviInfo checks the first twelve bytes, then hands the file to Walker, which
 * calls itself for nested lists and fetches bytes through Reader, where each offset is checked
 * against the file size. ReadAviFrame opens the file anew and relies on the offsets and sizes of
 * an earlier ReadAviInfo, so both must be given the same file.
 */
#include "avi_info.h"

#include <cstring>
#include <sstream>

#include "avi_writer.h"
#include "common/unique_resource.h"

namespace {

// Takes the file size once, on opening; bytes appended later by another writer are out of reach
// for this object.
class Reader {
public:
    explicit Reader(const std::wstring& path) {
        m_file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size = {};
        if (m_file && GetFileSizeEx(m_file.get(), &size)) m_size = size.QuadPart;
    }

    bool Open() const { return m_file.valid(); }
    ULONGLONG Size() const { return m_size; }
    bool Read(ULONGLONG offset, void* data, DWORD size) {
        // Subtracting instead of adding keeps the test free of overflow: in a 100-byte file,
        // offset 96 allows size 4 but not 5, and offset 101 is refused before the subtraction
        // could wrap.
        if (offset > m_size || size > m_size - offset) return false;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD done = 0;
        // A short read counts as a failure, so callers never go on with a partly filled buffer.
        return SetFilePointerEx(m_file.get(), at, nullptr, FILE_BEGIN) &&
               ReadFile(m_file.get(), data, size, &done, nullptr) && done == size;
    }
    bool Dword(ULONGLONG offset, DWORD* value) { return Read(offset, value, 4); }

private:
    UniqueFile m_file;
    ULONGLONG m_size = 0;
};

HRESULT Bad(std::wstring* error, const std::wstring& text) {
    if (error) *error = text;
    return E_FAIL;
}

bool IsVideoChunk(DWORD id) {
    // The id is read little-endian, so its last two characters are in the high word. The stream
    // number in the low word is ignored: "00dc" and "01dc" both match.
    const DWORD kind = id >> 16;
    return kind == ('d' | ('b' << 8)) || kind == ('d' | ('c' << 8));
}

// The two flags outlive each recursive call: inVideoStream links a strf to the strh before it, and
// sawVideoStream lets only the first video stream fill the header fields.
struct Walker {
    Reader& reader;
    AviInfo& info;
    bool inVideoStream = false;
    bool sawVideoStream = false;

    // Walks the chunks in [begin, end); lists are entered.
    bool Walk(ULONGLONG begin, ULONGLONG end, bool inMovi, int depth) {
        // Bounds the recursion whatever the file claims; deeper nesting makes the whole walk fail.
        if (depth > 8) return false;
        ULONGLONG at = begin;
        while (at < end && end - at >= 8) {
            DWORD id = 0, size = 0;
            if (!reader.Dword(at, &id) || !reader.Dword(at + 4, &size)) return false;
            const ULONGLONG data = at + 8;
            // Chunks are padded to an even length: data at 100 with size 5 puts the next chunk at
            // 106. The sum is 64-bit, so a size near 4 GB does not wrap.
            const ULONGLONG next = data + size + (size & 1);
            // A chunk cut short (a recording that was not finished): a list is
            // walked as far as it goes, so its whole frames count; anything else ends the walk.
            const bool cut = data + size > end;
            const ULONGLONG stop = cut ? end : data + size;
            if (id == AviFourcc("LIST") || id == AviFourcc("RIFF")) {
                DWORD type = 0;
                if (stop - data < 4 || !reader.Dword(data, &type)) return false;
                // A new stream list starts undecided, so a strf without its own strh is not taken
                // for video.
                if (type == AviFourcc("strl")) inVideoStream = false;
                if (id == AviFourcc("RIFF") &&
                    (type == AviFourcc("AVI ") || type == AviFourcc("AVIX")))
                    ++info.segments;
                // inMovi is passed down, so frames in lists nested inside movi count as well.
                if (!Walk(data + 4, stop, inMovi || type == AviFourcc("movi"), depth + 1))
                    return false;
                if (cut) return true;
            } else if (cut) {
                return true;
            } else if (inMovi && id == AviFourcc("ix00") && size >= 24) {
                DWORD entries = 0;
                if (!reader.Dword(data + 4, &entries)) return false;
                // Only as many entries as the chunk holds count.
                const DWORD room = (size - 24) / 8;
                // Entries of 8 bytes follow a 24-byte header: a chunk of size 56 has room for 4,
                // so a claim of 1000 adds 4.
                info.segmentIndexEntries += entries < room ? entries : room;
            } else if (inMovi) {
                if (IsVideoChunk(id)) {
                    info.frameOffsets.push_back(data);
                    info.frameSizes.push_back(size);
                }
            } else if (id == AviFourcc("avih") && size >= 40) {
                DWORD v[10] = {};
                if (!reader.Read(data, v, sizeof(v))) return false;
                info.microSecPerFrame = v[0];
                info.totalFrames = v[4];
            } else if (id == AviFourcc("strh") && size >= 36) {
                DWORD v[9] = {};
                if (!reader.Read(data, v, sizeof(v))) return false;
                inVideoStream = v[0] == AviFourcc("vids") && !sawVideoStream;
                if (inVideoStream) {
                    sawVideoStream = true;
                    info.scale = v[5];
                    info.rate = v[6];
                    info.length = v[8];
                }
            } else if (id == AviFourcc("strf") && inVideoStream && size >= 40) {
                BITMAPINFOHEADER bmi = {};
                if (!reader.Read(data, &bmi, sizeof(bmi))) return false;
                info.width = bmi.biWidth;
                info.height = bmi.biHeight;
                info.bitCount = bmi.biBitCount;
                info.compression = bmi.biCompression;
            } else if (id == AviFourcc("dmlh") && size >= 4) {
                if (!reader.Dword(data, &info.grandFrames)) return false;
            } else if (id == AviFourcc("idx1")) {
                // Each entry takes 16 bytes and starts with its chunk id; a partial entry at the
                // end is skipped.
                for (ULONGLONG e = data; e + 16 <= data + size; e += 16) {
                    DWORD entry = 0;
                    if (!reader.Dword(e, &entry)) return false;
                    if (IsVideoChunk(entry)) ++info.indexEntries;
                }
            }
            at = next;
        }
        return true;
    }
};

}  // namespace

HRESULT ReadAviInfo(const std::wstring& path, AviInfo* info, std::wstring* error) {
    if (!info) return E_POINTER;
    *info = AviInfo();
    Reader reader(path);
    if (!reader.Open()) return Bad(error, L"cannot open " + path);
    info->fileSize = reader.Size();
    DWORD head[3] = {};
    if (!reader.Read(0, head, sizeof(head)) || head[0] != AviFourcc("RIFF") ||
        head[2] != AviFourcc("AVI "))
        return Bad(error, path + L" is not an AVI file (no RIFF AVI header)");
    Walker walker{reader, *info};
    if (!walker.Walk(0, reader.Size(), false, 0))
        return Bad(error, path + L": malformed chunk structure");
    if (!walker.sawVideoStream) return Bad(error, path + L": no video stream header");
    return S_OK;
}

HRESULT ReadAviFrame(const std::wstring& path, const AviInfo& info, size_t index,
                     std::vector<BYTE>* frame) {
    if (!frame) return E_POINTER;
    if (index >= info.frameOffsets.size() || index >= info.frameSizes.size()) return E_INVALIDARG;
    Reader reader(path);
    if (!reader.Open()) return HRESULT_FROM_WIN32(GetLastError());
    frame->assign(info.frameSizes[index], 0);
    if (!reader.Read(info.frameOffsets[index], frame->data(), info.frameSizes[index]))
        return E_FAIL;
    return S_OK;
}
