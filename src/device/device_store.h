// Where one capture device's settings come from: its settings file when there
// is one, else its registry key. The file is for machines where users cannot
// write the registry; its values go through the same checks as the registry's.
//
// The file is %APPDATA%\QVScreenCapture\<entry.iniName>, one section [Device]
// with the registry's value names: Monitor=2, Region=0,0,640,360, Width=1280,
// Height=720, FrameRate=29.97, Cursor=1, Clicks=0, PixelFormat=rgb24,
// Follow=640x360,64, Window=title:Notepad, WindowArea=client, WindowCovered=1,
// Route=auto.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "device/device_list.h"
#include "device/device_settings.h"
#include "device/settings_file.h"

inline constexpr wchar_t kIniSection[] = L"Device";

// The values of a settings file: a whole decimal number that fits a DWORD is
// read as one, anything else as text, as if the registry held them so.
class IniSettingsSource : public SettingsSource {
public:
    // Reads the file once, whole (up to kSettingsFileMaxBytes), in any encoding
    // DecodeSettingsFile tells; a missing file has no values.
    explicit IniSettingsSource(const std::wstring& path);
    bool Read(const wchar_t* name, SettingValue* value) const override;
    // What of the file was not read, one line each, naming the file.
    const std::vector<std::wstring>& Notes() const { return m_notes; }

private:
    std::map<std::wstring, std::wstring> m_values;  // names in lower case; the last line wins
    std::vector<std::wstring> m_notes;
};

// The device's settings file, or empty when %APPDATA% is not set.
std::wstring DeviceIniPath(const DeviceEntry& entry);
bool FileExists(const std::wstring& path);

// The device's settings from its file if that exists, else from its key;
// *origin says which ("file PATH" or "registry HKCU\KEY"). The device and
// qvdevice show both read through here, with the file's own notes first.
DeviceSettings ReadDeviceSettingsOf(const DeviceEntry& entry, std::vector<std::wstring>* notes,
                                    std::wstring* origin = nullptr);

// Writes values into the file (created with its folders), all at once, and
// leaves every other line as it was; the file is then UTF-16 with its mark.
// ERROR_INVALID_DATA for a file that cannot be written back whole (see
// ApplySettingsFileWrites: its notes say why), ERROR_INVALID_PARAMETER for a
// name or text holding a line break; else Win32 error codes.
LONG WriteIniSettings(const std::wstring& path, const std::vector<SettingsFileWrite>& writes);
// One value; null text removes it.
LONG WriteIniSetting(const std::wstring& path, const wchar_t* name, const wchar_t* text);
// A new file holding a copy of what the key holds, so a file made to change one
// value keeps the others.
LONG CopyKeyToIni(const std::wstring& key, const std::wstring& path);
