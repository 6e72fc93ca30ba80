// The capture devices of this module: the first one, registered with the module,
// and the ones a user added by name (qvdevice add). Each added device has a class
// of its own, made when it was added, so a client that opens it by moniker reaches
// a device that knows its name, its settings key and its settings file.
//
// The list is per machine and per registry view (HKLM\kDeviceListKey), like the
// COM keys it goes with; settings stay per user.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Under HKEY_LOCAL_MACHINE: one subkey per added device, its value "CLSID".
inline constexpr wchar_t kDeviceListKey[] = L"Software\\QVScreenCapture\\Devices";
// Under HKEY_CURRENT_USER: one subkey per added device with its settings.
inline constexpr wchar_t kAddedSettingsRoot[] = L"Software\\QVScreenCapture\\Devices";
// Added devices' names are at most this long (characters).
constexpr size_t kMaxDeviceName = 32;

struct DeviceEntry {
    std::wstring name;  // empty for the first device
    CLSID clsid = {};
    std::wstring friendlyName;  // what clients list
    std::wstring devicePath;    // empty for the first device, which never had one
    std::wstring settingsKey;   // under HKEY_CURRENT_USER
    std::wstring iniName;       // relative to %APPDATA%\QVScreenCapture
};

DeviceEntry FirstDeviceEntry();
DeviceEntry AddedDeviceEntry(const std::wstring& name, REFCLSID clsid);

// Empty when name can name a new device; else why not, as one sentence. A
// name is 1 to kMaxDeviceName letters, digits, spaces, '-' or '_', neither
// starting nor ending with a space, and not one that Windows keeps for
// devices in file names (CON, NUL, COM1...) or "Desktop" (the first device).
// Duplicates are the list's business (AddDevice).
std::wstring DeviceNameProblem(const std::wstring& name);

// The added devices in the list, in name order. Entries without a readable
// CLSID are left out.
std::vector<DeviceEntry> ReadAddedDevices();
// The added device of that class or that name (case-insensitive); false when none.
bool FindAddedDevice(REFCLSID clsid, DeviceEntry* entry);
bool FindAddedDeviceByName(const std::wstring& name, DeviceEntry* entry);

// Adds a device of that name served by the module at modulePath: its list entry,
// its COM class and its entry in the video-capture category. Nothing stays
// behind when a step fails. E_INVALIDARG for a bad name,
// HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) for a duplicate.
HRESULT AddDevice(const std::wstring& name, const std::wstring& modulePath, DeviceEntry* added);
// Removes an added device's category entry, class and list entry, and this
// user's settings of it. HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when there is none.
HRESULT RemoveDevice(const std::wstring& name);

// Registration of the whole module: every listed device again at modulePath
// (a module that moved takes its devices along), or all of them removed,
// list included.
HRESULT RegisterAddedDevices(const std::wstring& modulePath);
HRESULT UnregisterAddedDevices();

// The module path the first device is registered with, empty when it is not.
std::wstring RegisteredModulePath();
