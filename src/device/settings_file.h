// The text of a capture device's settings file: its encoding told from its bytes,
// its lines, the values of its [Device] section, and the file written back.
// Pure: bytes in, text and notes out; never reads past the bytes it is given,
// and every step is one pass over them.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// More than any settings file holds: what lies past it is not read.
constexpr size_t kSettingsFileMaxBytes = 4 * 1024 * 1024;
// A setting's value is short (a window title at most 256 characters); a longer
// line is no setting and is not read.
constexpr size_t kSettingsLineMaxChars = 4096;

enum class SettingsFileEncoding { kUtf16Le, kUtf16Be, kUtf8, kAnsi, kUnreadable };

struct SettingsFileLine {
    std::wstring text;  // without its line break; empty for a line too long to read
    size_t length = 0;  // in characters
    bool tooLong = false;
};

struct SettingsFile {
    SettingsFileEncoding encoding = SettingsFileEncoding::kAnsi;
    std::vector<SettingsFileLine> lines;  // the complete lines read
    bool cut = false;                     // the file went on past what was read
    ULONGLONG fileBytes = 0;              // its whole size
};

// bytes are the file's first size bytes; fileBytes its whole size (more than size
// when it was cut at kSettingsFileMaxBytes). A byte-order mark names the encoding;
// without one, zero bytes (an eighth of the bytes or more) mostly at odd offsets
// mean UTF-16 LE, mostly at even ones UTF-16 BE; fewer, 8-bit text: UTF-8 where the
// bytes are valid UTF-8, else the ANSI code page. Of a cut file only the lines
// before the cut are kept.
SettingsFile DecodeSettingsFile(const BYTE* bytes, size_t size, ULONGLONG fileBytes);

// The name=value lines of every [Device] section (names in lower case, both sides
// trimmed; lines starting with ';' are comments), in file order.
std::vector<std::pair<std::wstring, std::wstring>> DeviceSectionValues(const SettingsFile& file);

// One line each for what of the file is not read (an unreadable file, a line too
// long, the part past the cut, no [Device] section though there are values), for
// the device's log and qvdevice show.
std::vector<std::wstring> SettingsFileNotes(const SettingsFile& file);

// A value to set (text) or remove, under its name as the registry spells it.
struct SettingsFileWrite {
    std::wstring name;
    bool remove = false;
    std::wstring text;
};

// Whether the file can be written back whole: readable, not cut, no line too long.
bool SettingsFileRewritable(const SettingsFile& file);

// Applies the writes to the first [Device] section (made at the end when there is
// none): a value replaces the first line of its name and removes the others, a
// removal removes them all; every other line stays as it was. False, with the
// file unchanged, when it cannot be written back whole (unreadable, cut, a line
// too long) or a name or text holds a line break or a terminator.
bool ApplySettingsFileWrites(SettingsFile* file, const std::vector<SettingsFileWrite>& writes);

// The file as the tools write it: UTF-16 LE with its byte-order mark, CR LF after
// each line, so a window title in any script survives.
std::vector<BYTE> EncodeSettingsFile(const SettingsFile& file);
