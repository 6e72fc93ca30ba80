// Settings files of the capture devices: read whole into the same values the
// registry holds, then checked by the one parser; written back whole, through a
// file beside it that replaces it, so a reader never sees half a file.
#include "device/device_store.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/unique_resource.h"

namespace {

constexpr wchar_t kAppFolder[] = L"QVScreenCapture";
// Written first, then moved over the file.
constexpr wchar_t kNewFileSuffix[] = L".new";

// Read folds the asked name with this because the map's keys are in lower case; "Width" and
// "WIDTH" then find the same entry.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Accepts digits only, so a sign, a space or a decimal point makes the value text. Ten digits at
// most keep the sum far below the 64-bit limit, and *out is untouched on failure.
bool ReadDwordText(const std::wstring& text, DWORD* out) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    // 4294967295 still passes; 4294967296 also has ten digits but is refused here and stays text.
    if (value > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(value);
    return true;
}

// Creates each missing folder of a file's path.
void CreateFoldersOf(const std::wstring& path) {
    // The search starts at index 3 to step over a drive root such as C:\. The part after the last
    // backslash is the file name and gets no folder. Results are ignored: an existing folder fails
    // harmlessly, and one that could not be made shows when the file is created.
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
}

std::wstring DwordText(DWORD value) {
    return std::to_wstring(value);
}

}  // namespace

namespace {

// The file's first kSettingsFileMaxBytes; false when it cannot be opened.
bool ReadSettingsFile(const std::wstring& path, SettingsFile* file) {
    // Full sharing lets other programs write, rename or delete the file while it is being read.
    UniqueFile handle(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(handle.get(), &size) || size.QuadPart < 0) return false;
    // The real size is kept apart from the capped buffer size, so DecodeSettingsFile gets a total
    // larger than the bytes read when the cap cut the file. If the file shrank during the read,
    // the bytes read stand for both.
    const ULONGLONG fileBytes = static_cast<ULONGLONG>(size.QuadPart);
    std::vector<BYTE> bytes(
        static_cast<size_t>(fileBytes < kSettingsFileMaxBytes ? fileBytes : kSettingsFileMaxBytes));
    size_t got = 0;
    // ReadFile may return fewer bytes than asked for, so it is repeated until the buffer is full
    // or the file ends.
    while (got < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(handle.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got),
                      &read, nullptr))
            return false;
        if (read == 0) break;  // shorter than it was a moment ago
        got += read;
    }
    *file = DecodeSettingsFile(bytes.data(), got, got < bytes.size() ? got : fileBytes);
    return true;
}

// The new file lies in the same folder, so the last step is a rename on one volume. Until that
// succeeds the old file at path is untouched.
LONG WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& bytes) {
    const std::wstring fresh = path + kNewFileSuffix;
    {
        // No sharing: a second writer fails to open the file instead of mixing its bytes in.
        // CREATE_ALWAYS overwrites one left from an interrupted write.
        UniqueFile file(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return static_cast<LONG>(GetLastError());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size()) {
            // Taken before the clean-up calls, which can change the last error. The handle must be
            // closed before the delete, since it shares nothing.
            const DWORD error = GetLastError();
            file.reset();
            DeleteFileW(fresh.c_str());
            // A short write may leave no error code; without this it would be reported as success.
            return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : static_cast<LONG>(error);
        }
    }
    // The block above has closed the handle, which would otherwise stop the move.
    if (!MoveFileExW(fresh.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        DeleteFileW(fresh.c_str());
        return static_cast<LONG>(error);
    }
    return ERROR_SUCCESS;
}

// Writes into file (an empty one when null) and stores it at path.
LONG StoreWrites(const std::wstring& path, SettingsFile file,
                 const std::vector<SettingsFileWrite>& writes) {
    // Both refusals come before the disk is touched, so rejected content creates neither folders
    // nor a file.
    if (!SettingsFileRewritable(file)) return ERROR_INVALID_DATA;
    if (!ApplySettingsFileWrites(&file, writes)) return ERROR_INVALID_PARAMETER;
    CreateFoldersOf(path);
    return WriteWholeFile(path, EncodeSettingsFile(file));
}

}  // namespace

IniSettingsSource::IniSettingsSource(const std::wstring& path) {
    if (!FileExists(path)) return;
    SettingsFile file;
    if (!ReadSettingsFile(path, &file)) {
        m_notes.push_back(L"settings file " + path + L": cannot be read (error " +
                          std::to_wstring(GetLastError()) + L"); every setting takes its default");
        return;
    }
    for (const std::wstring& note : SettingsFileNotes(file))
        m_notes.push_back(L"settings file " + path + L": " + note);
    // Assigning rather than inserting lets a later value of the same name replace the earlier one.
    for (const auto& value : DeviceSectionValues(file)) m_values[value.first] = value.second;
}

// Gives the value the bytes and type the registry would, so ParseDeviceSettings treats both
// sources alike.
bool IniSettingsSource::Read(const wchar_t* name, SettingValue* value) const {
    const auto found = m_values.find(Lower(name));
    if (found == m_values.end()) return false;
    const std::wstring& text = found->second;
    DWORD number = 0;
    if (ReadDwordText(text, &number)) {
        value->type = REG_DWORD;
        value->data.resize(sizeof(DWORD));
        std::memcpy(value->data.data(), &number, sizeof(DWORD));
        return true;
    }
    value->type = REG_SZ;
    // The terminator is counted, as in registry strings: "rgb24" takes (5 + 1) * 2 = 12 bytes.
    value->data.resize((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(value->data.data(), text.c_str(), value->data.size());
    return true;
}

// A folder of that name does not count, and neither does a path whose attributes cannot be read.
bool FileExists(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring DeviceIniPath(const DeviceEntry& entry) {
    wchar_t folder[MAX_PATH] = {};
    const DWORD chars = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs and no usable path. The
    // empty result then makes FileExists false, which leads callers to the registry.
    if (chars == 0 || chars >= MAX_PATH) return L"";
    std::wstring path(folder);
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path + kAppFolder + L"\\" + entry.iniName;
}

DeviceSettings ReadDeviceSettingsOf(const DeviceEntry& entry, std::vector<std::wstring>* notes,
                                    std::wstring* origin) {
    const std::wstring ini = DeviceIniPath(entry);
    // The same test as in WriteDeviceSettingsOf, so reading and writing choose the same store.
    if (FileExists(ini)) {
        if (origin) *origin = L"file " + ini;
        const IniSettingsSource file(ini);
        if (notes) notes->insert(notes->end(), file.Notes().begin(), file.Notes().end());
        return ParseDeviceSettings(file, notes);
    }
    if (origin) *origin = L"registry HKCU\\" + entry.settingsKey;
    return ParseDeviceSettings(RegistrySettingsSource(entry.settingsKey), notes);
}

LONG WriteIniSettings(const std::wstring& path, const std::vector<SettingsFileWrite>& writes) {
    SettingsFile file;
    // A missing file starts out empty, but an existing one that cannot be read ends the call;
    // going on would replace it with the new values alone.
    if (FileExists(path) && !ReadSettingsFile(path, &file))
        return static_cast<LONG>(GetLastError());
    return StoreWrites(path, std::move(file), writes);
}

LONG WriteIniSetting(const std::wstring& path, const wchar_t* name, const wchar_t* text) {
    // Null and empty differ: null sets the removal flag, while L"" is passed on as an empty value.
    return WriteIniSettings(path, {{name, text == nullptr, text ? text : L""}});
}

// Whatever stands at path is not read, only replaced. A key that cannot be opened counts as an
// empty one.
LONG CopyKeyToIni(const std::wstring& key, const std::wstring& path) {
    // The section's heading alone makes the file present even when the key
    // holds nothing.
    SettingsFile file;
    file.lines.push_back({L"[Device]", 8, false});
    std::vector<SettingsFileWrite> writes;
    UniqueRegKey source;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, source.put()) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            BYTE data[1024] = {};
            // Set anew in each round, because the call overwrites both lengths. Holding back one
            // character of the zeroed buffer, 1022 of 1024 bytes, keeps a string that was stored
            // without a terminator terminated.
            DWORD chars = 256, type = 0, bytes = sizeof(data) - sizeof(wchar_t);
            const LONG read =
                RegEnumValueW(source.get(), i, name, &chars, nullptr, &type, data, &bytes);
            if (read == ERROR_MORE_DATA) continue;  // far too long for a setting
            // The end of the list and any other error both end the loop, and the values gathered
            // so far are still written.
            if (read != ERROR_SUCCESS) break;
            if (type == REG_DWORD && bytes == sizeof(DWORD)) {
                DWORD number = 0;
                std::memcpy(&number, data, sizeof(number));
                // Written as plain decimal, which ReadDwordText turns back into the same DWORD.
                writes.push_back({name, false, DwordText(number)});
            } else if (type == REG_SZ) {
                // The text ends at its first zero character. Values of types other than REG_DWORD
                // and REG_SZ are left out of the copy.
                const std::wstring text = reinterpret_cast<const wchar_t*>(data);
                // A line break would split the value into lines of its own.
                if (text.find_first_of(L"\r\n") == std::wstring::npos)
                    writes.push_back({name, false, text});
            }
        }
    }
    return StoreWrites(path, std::move(file), writes);
}
