// Settings files as text: decoded in one pass, split into lines, written back
// whole. Sizes are bounded where they enter, so a hostile file costs at most one
// pass over kSettingsFileMaxBytes.
#include "device/settings_file.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <sstream>

namespace {

// What a line too long to read keeps, to name it in a note.
constexpr size_t kLongLinePrefixChars = 64;

const wchar_t kNoteUnreadable[] =
    L"it holds zero bytes but is not UTF-16 text: not read; every setting takes its default";
const wchar_t kNoteNoSection[] =
    L"it has no [Device] section: its values are not read; every setting takes its default";

std::wstring Trim(const std::wstring& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(text[begin])) ++begin;
    while (end > begin && std::iswspace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The encoding a byte-order mark names, and the bytes it takes.
bool FromMark(const BYTE* b, size_t size, SettingsFileEncoding* encoding, size_t* skip) {
    if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        *encoding = SettingsFileEncoding::kUtf16Le;
        *skip = 2;
        return true;
    }
    if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        *encoding = SettingsFileEncoding::kUtf16Be;
        *skip = 2;
        return true;
    }
    if (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *encoding = SettingsFileEncoding::kUtf8;
        *skip = 3;
        return true;
    }
    return false;
}

// Without a mark: text in UTF-16 has the zero high bytes of its ASCII characters
// on one side (about every second byte); text in 8-bit encodings has none, or a
// stray one.
SettingsFileEncoding FromZeroBytes(const BYTE* b, size_t size, bool* narrow) {
    size_t even = 0, odd = 0;
    for (size_t i = 0; i < size; ++i) {
        if (b[i] != 0) continue;
        if (i % 2)
            ++odd;
        else
            ++even;
    }
    *narrow = even + odd == 0 || (even + odd) * 8 < size;
    if (*narrow) return SettingsFileEncoding::kAnsi;
    if (odd > even) return SettingsFileEncoding::kUtf16Le;
    if (even > odd) return SettingsFileEncoding::kUtf16Be;
    return SettingsFileEncoding::kUnreadable;
}

bool IsWide(SettingsFileEncoding e) {
    return e == SettingsFileEncoding::kUtf16Le || e == SettingsFileEncoding::kUtf16Be;
}

// Bytes up to and with the last line break, for a file cut in the middle of a line
// (or of a character).
size_t CompleteLinesBytes(const BYTE* b, size_t size, SettingsFileEncoding e) {
    if (IsWide(e)) {
        const size_t low = e == SettingsFileEncoding::kUtf16Le ? 0 : 1;
        for (size_t i = size - size % 2; i >= 2; i -= 2) {
            if (b[i - 2 + low] == '\n' && b[i - 1 - low] == 0) return i;
        }
        return 0;
    }
    for (size_t i = size; i > 0; --i) {
        if (b[i - 1] == '\n') return i;
    }
    return 0;
}

std::wstring DecodeWide(const BYTE* b, size_t size, bool littleEndian) {
    std::wstring text(size / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const BYTE first = b[2 * i], second = b[2 * i + 1];
        text[i] = static_cast<wchar_t>(littleEndian ? first | second << 8 : second | first << 8);
    }
    return text;
}

// False when flags refuse the bytes (MB_ERR_INVALID_CHARS and bytes that are not
// valid in the code page).
bool DecodeNarrow(const BYTE* b, size_t size, UINT codePage, DWORD flags, std::wstring* text) {
    text->clear();
    if (size == 0) return true;
    if (size > INT_MAX) return false;
    const char* in = reinterpret_cast<const char*>(b);
    const int chars = MultiByteToWideChar(codePage, flags, in, static_cast<int>(size), nullptr, 0);
    if (chars <= 0) return false;
    text->resize(static_cast<size_t>(chars));
    return MultiByteToWideChar(codePage, flags, in, static_cast<int>(size), &(*text)[0], chars) ==
           chars;
}

void SplitLines(const std::wstring& text, bool lastIsWhole, std::vector<SettingsFileLine>* lines) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find(L'\n', begin);
        const bool broken = end != std::wstring::npos;
        if (!broken && !lastIsWhole) break;
        if (!broken) end = text.size();
        size_t stop = end;
        if (stop > begin && text[stop - 1] == L'\r') --stop;
        SettingsFileLine line;
        line.length = stop - begin;
        line.tooLong = line.length > kSettingsLineMaxChars;
        line.text = text.substr(begin, line.tooLong ? kLongLinePrefixChars : line.length);
        lines->push_back(std::move(line));
        begin = end + 1;
    }
}

// "[Name]": true with the section's name in lower case.
bool SectionHeading(const std::wstring& line, std::wstring* name) {
    const std::wstring t = Trim(line);
    if (t.empty() || t[0] != L'[') return false;
    const size_t close = t.find(L']');
    if (close == std::wstring::npos) return false;
    *name = Lower(Trim(t.substr(1, close - 1)));
    return true;
}

bool IsDeviceHeading(const std::wstring& line) {
    std::wstring name;
    return SectionHeading(line, &name) && name == L"device";
}

// A name=value line that is not a comment: true with the name in lower case.
bool ValueLine(const std::wstring& line, std::wstring* name, std::wstring* value) {
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) return false;
    const std::wstring key = Trim(line.substr(0, equals));
    if (key.empty() || key[0] == L';') return false;
    *name = Lower(key);
    if (value) *value = Trim(line.substr(equals + 1));
    return true;
}

// For each line, the [Device] section it lies in: 0 for none (and for headings),
// n for the n-th.
std::vector<int> DeviceSectionOf(const SettingsFile& file) {
    std::vector<int> of(file.lines.size(), 0);
    int count = 0;
    bool inside = false;
    std::wstring name;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        const SettingsFileLine& line = file.lines[i];
        if (!line.tooLong && SectionHeading(line.text, &name)) {
            inside = name == L"device";
            if (inside) ++count;
            continue;
        }
        if (inside) of[i] = count;
    }
    return of;
}

bool HoldsLineBreak(const std::wstring& text) {
    return text.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos;
}

}  // namespace

SettingsFile DecodeSettingsFile(const BYTE* bytes, size_t size, ULONGLONG fileBytes) {
    SettingsFile file;
    if (!bytes) size = 0;
    file.fileBytes = std::max<ULONGLONG>(fileBytes, size);
    file.cut = file.fileBytes > size;
    size_t skip = 0;
    bool narrow = false;
    if (!FromMark(bytes, size, &file.encoding, &skip))
        file.encoding = FromZeroBytes(bytes, size, &narrow);
    if (file.encoding == SettingsFileEncoding::kUnreadable) return file;
    const BYTE* text = bytes + skip;
    size_t textBytes = size - skip;
    if (file.cut) textBytes = CompleteLinesBytes(text, textBytes, file.encoding);

    std::wstring decoded;
    if (IsWide(file.encoding)) {
        decoded = DecodeWide(text, textBytes, file.encoding == SettingsFileEncoding::kUtf16Le);
    } else if (narrow && DecodeNarrow(text, textBytes, CP_UTF8, MB_ERR_INVALID_CHARS, &decoded)) {
        file.encoding = SettingsFileEncoding::kUtf8;
    } else if (narrow) {
        // Not UTF-8: text in the code page, as the profile functions read it.
        file.encoding = SettingsFileEncoding::kAnsi;
        DecodeNarrow(text, textBytes, CP_ACP, 0, &decoded);
    } else {
        // A UTF-8 mark: bytes that are not valid UTF-8 become replacement characters.
        DecodeNarrow(text, textBytes, CP_UTF8, 0, &decoded);
    }
    SplitLines(decoded, !file.cut, &file.lines);
    return file;
}

std::vector<std::pair<std::wstring, std::wstring>> DeviceSectionValues(const SettingsFile& file) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    const std::vector<int> of = DeviceSectionOf(file);
    for (size_t i = 0; i < file.lines.size(); ++i) {
        if (!of[i] || file.lines[i].tooLong) continue;
        std::wstring name, value;
        if (ValueLine(file.lines[i].text, &name, &value)) values.emplace_back(name, value);
    }
    return values;
}

std::vector<std::wstring> SettingsFileNotes(const SettingsFile& file) {
    std::vector<std::wstring> notes;
    if (file.encoding == SettingsFileEncoding::kUnreadable) {
        notes.push_back(kNoteUnreadable);
        return notes;
    }
    bool section = false, values = false;
    for (size_t i = 0; i < file.lines.size(); ++i) {
        const SettingsFileLine& line = file.lines[i];
        std::wstring name;
        if (line.tooLong) {
            // Named as written, from the part the line keeps.
            const size_t equals = line.text.find(L'=');
            std::wstring shown =
                equals == std::wstring::npos ? L"" : Trim(line.text.substr(0, equals));
            if (shown.empty()) shown = L"no setting";
            std::wostringstream text;
            text << L"line " << i + 1 << L" (" << shown << L") is " << line.length
                 << L" characters long, more than " << kSettingsLineMaxChars << L": not read";
            notes.push_back(text.str());
            values = true;
            continue;
        }
        section = section || IsDeviceHeading(line.text);
        values = values || ValueLine(line.text, &name, nullptr);
    }
    if (file.cut) {
        std::wostringstream text;
        text << L"it is " << file.fileBytes << L" bytes, more than the " << kSettingsFileMaxBytes
             << L" read: what follows line " << file.lines.size() << L" is not read";
        notes.push_back(text.str());
    }
    if (!section && values) notes.push_back(kNoteNoSection);
    return notes;
}

bool SettingsFileRewritable(const SettingsFile& file) {
    if (file.encoding == SettingsFileEncoding::kUnreadable || file.cut) return false;
    for (const SettingsFileLine& line : file.lines)
        if (line.tooLong) return false;
    return true;
}

bool ApplySettingsFileWrites(SettingsFile* file, const std::vector<SettingsFileWrite>& writes) {
    if (!SettingsFileRewritable(*file)) return false;
    for (const SettingsFileWrite& w : writes) {
        if (Trim(w.name).empty() || w.name.find_first_of(L"=[;") != std::wstring::npos ||
            HoldsLineBreak(w.name) || HoldsLineBreak(w.text) ||
            w.text.size() > kSettingsLineMaxChars - w.name.size() - 1)
            return false;
    }
    for (const SettingsFileWrite& w : writes) {
        const std::wstring key = Lower(Trim(w.name));
        const SettingsFileLine written = {w.name + L"=" + w.text, w.name.size() + 1 + w.text.size(),
                                          false};
        const std::vector<int> of = DeviceSectionOf(*file);
        std::vector<SettingsFileLine> kept;
        kept.reserve(file->lines.size() + 2);
        bool replaced = false, first = false;
        size_t insertAt = SIZE_MAX;  // after the first section's last non-blank line
        for (size_t i = 0; i < file->lines.size(); ++i) {
            const SettingsFileLine& line = file->lines[i];
            std::wstring name;
            if (of[i] && ValueLine(line.text, &name, nullptr) && name == key) {
                if (w.remove || replaced) continue;
                replaced = true;
                kept.push_back(written);
                if (of[i] == 1) insertAt = kept.size();
                continue;
            }
            kept.push_back(line);
            if (!first && of[i] == 0 && !line.tooLong && IsDeviceHeading(line.text)) {
                first = true;
                insertAt = kept.size();
            } else if (of[i] == 1 && !Trim(line.text).empty()) {
                insertAt = kept.size();
            }
        }
        if (!w.remove && !replaced) {
            if (insertAt == SIZE_MAX) {
                kept.push_back({L"[Device]", 8, false});
                kept.push_back(written);
            } else {
                kept.insert(kept.begin() + static_cast<ptrdiff_t>(insertAt), written);
            }
        }
        file->lines = std::move(kept);
    }
    return true;
}

std::vector<BYTE> EncodeSettingsFile(const SettingsFile& file) {
    std::vector<BYTE> bytes = {0xFF, 0xFE};
    const auto put = [&bytes](wchar_t c) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>((c >> 8) & 0xFF));
    };
    for (const SettingsFileLine& line : file.lines) {
        for (wchar_t c : line.text) put(c);
        put(L'\r');
        put(L'\n');
    }
    return bytes;
}
