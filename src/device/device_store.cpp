// Settings files of the capture devices: read through the profile calls into the
// same values the registry holds, then checked by the one parser.
#include "device/device_store.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/unique_resource.h"

namespace {

constexpr wchar_t kAppFolder[] = L"QVScreenCapture";
// A section larger than this is not a settings file; the profile call cuts it.
constexpr DWORD kSectionChars = 16384;

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring Trim(const std::wstring& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::iswspace(text[begin])) ++begin;
    while (end > begin && std::iswspace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool ReadDwordText(const std::wstring& text, DWORD* out) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(value);
    return true;
}

// Creates each missing folder of a file's path.
void CreateFoldersOf(const std::wstring& path) {
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
}

std::wstring DwordText(DWORD value) {
    return std::to_wstring(value);
}

}  // namespace

IniSettingsSource::IniSettingsSource(const std::wstring& path) {
    if (!FileExists(path)) return;
    std::wstring section(kSectionChars, L'\0');
    const DWORD chars =
        GetPrivateProfileSectionW(kIniSection, &section[0], kSectionChars, path.c_str());
    section.resize(chars);
    // "name=value" strings, each ended by a terminator.
    size_t begin = 0;
    while (begin < section.size()) {
        size_t end = section.find(L'\0', begin);
        if (end == std::wstring::npos) end = section.size();
        const std::wstring line = section.substr(begin, end - begin);
        begin = end + 1;
        const size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        const std::wstring name = Lower(Trim(line.substr(0, equals)));
        if (!name.empty() && name[0] != L';') m_values[name] = Trim(line.substr(equals + 1));
    }
}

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
    value->data.resize((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(value->data.data(), text.c_str(), value->data.size());
    return true;
}

bool FileExists(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring DeviceIniPath(const DeviceEntry& entry) {
    wchar_t folder[MAX_PATH] = {};
    const DWORD chars = GetEnvironmentVariableW(L"APPDATA", folder, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH) return L"";
    std::wstring path(folder);
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path + kAppFolder + L"\\" + entry.iniName;
}

DeviceSettings ReadDeviceSettingsOf(const DeviceEntry& entry, std::vector<std::wstring>* notes,
                                    std::wstring* origin) {
    const std::wstring ini = DeviceIniPath(entry);
    if (FileExists(ini)) {
        if (origin) *origin = L"file " + ini;
        return ParseDeviceSettings(IniSettingsSource(ini), notes);
    }
    if (origin) *origin = L"registry HKCU\\" + entry.settingsKey;
    return ParseDeviceSettings(RegistrySettingsSource(entry.settingsKey), notes);
}

LONG WriteIniSetting(const std::wstring& path, const wchar_t* name, const wchar_t* text) {
    CreateFoldersOf(path);
    if (!WritePrivateProfileStringW(kIniSection, name, text, path.c_str())) {
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : static_cast<LONG>(error);
    }
    return ERROR_SUCCESS;
}

LONG CopyKeyToIni(const std::wstring& key, const std::wstring& path) {
    // The section's heading alone makes the file present even when the key
    // holds nothing. The file starts as UTF-16 with its byte-order mark: the
    // profile functions then keep writing it in UTF-16, so a window title in any
    // script survives (an ANSI file would turn it into the code page's '?').
    CreateFoldersOf(path);
    {
        UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return static_cast<LONG>(GetLastError());
        const wchar_t heading[] = L"\xFEFF[Device]\r\n";
        const DWORD bytes = sizeof(heading) - sizeof(wchar_t);
        DWORD written = 0;
        if (!WriteFile(file.get(), heading, bytes, &written, nullptr) || written != bytes)
            return ERROR_WRITE_FAULT;
    }
    LONG status = ERROR_SUCCESS;
    UniqueRegKey source;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, source.put()) != ERROR_SUCCESS)
        return status;
    for (DWORD i = 0; status == ERROR_SUCCESS; ++i) {
        wchar_t name[256];
        BYTE data[1024] = {};
        DWORD chars = 256, type = 0, bytes = sizeof(data) - sizeof(wchar_t);
        const LONG read =
            RegEnumValueW(source.get(), i, name, &chars, nullptr, &type, data, &bytes);
        if (read == ERROR_MORE_DATA) continue;  // far too long for a setting
        if (read != ERROR_SUCCESS) break;
        if (type == REG_DWORD && bytes == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data, sizeof(number));
            status = WriteIniSetting(path, name, DwordText(number).c_str());
        } else if (type == REG_SZ) {
            status = WriteIniSetting(path, name, reinterpret_cast<const wchar_t*>(data));
        }
    }
    return status;
}
