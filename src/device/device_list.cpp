// The list of added capture devices and their registration: a list entry, a COM
// class whose server is this module, and the category entry clients enumerate.
#include "device/device_list.h"

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "common/unique_resource.h"
#include "device/device_identity.h"
#include "device/device_registration.h"

namespace {

// Keeps the list of added devices in the registry and derives a device's identifiers from its name
// and class id. The list stores just a subkey per name with its CLSID; the other texts are rebuilt
// by AddedDeviceEntry at each read, so list and registration can't disagree on them. Adding writes
// the list entry first, then the COM class, then the category entry; removing goes the other way
// round. Lookups read the registry afresh, as nothing is cached between calls.
constexpr wchar_t kClsidValue[] = L"CLSID";
// Names Windows keeps for devices: a settings file "NUL.ini" would be no file.
const wchar_t* const kReservedNames[] = {L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1",   L"COM2",
                                         L"COM3", L"COM4", L"COM5", L"COM6", L"COM7",   L"COM8",
                                         L"COM9", L"LPT1", L"LPT2", L"LPT3", L"LPT4",   L"LPT5",
                                         L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"Desktop"};

HRESULT Win32(LONG status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// 38 characters, braces and hyphens included, plus the terminator make the 39. Class keys and the
// list's CLSID value both use this form, which CLSIDFromString reads back.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring ClassKey(REFCLSID clsid) {
    return L"CLSID\\" + GuidText(clsid);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and counts the terminator, as REG_SZ data should: "abc" is stored as (3
    // + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Gives an empty string for a value that is missing, of another type or too long for the buffer,
// so callers can't tell these cases apart. A null value name reads the key's default value.
std::wstring ReadText(HKEY root, const std::wstring& key, const wchar_t* value) {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &bytes) !=
        ERROR_SUCCESS)
        return L"";
    return data;
}

// A key that is already gone counts as deleted, so a removal that stopped halfway can be repeated.
LONG DeleteTree(HKEY root, const std::wstring& key) {
    const LONG status = RegDeleteTreeW(root, key.c_str());
    if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    // The tree call empties the key; the key itself goes separately.
    const LONG removed = RegDeleteKeyW(root, key.c_str());
    return removed == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : removed;
}

// The COM class of an added device: its name and this module as its server.
HRESULT RegisterClassKey(const DeviceEntry& entry, const std::wstring& modulePath) {
    UniqueRegKey classKey, serverKey;
    // Each later step runs only while status is still success, so the first failure is the one
    // returned. Existing keys are opened and their values overwritten, which lets the same entry
    // be registered again with a new module path.
    LONG status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKey(entry.clsid).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, classKey.put(), nullptr);
    if (status == ERROR_SUCCESS) status = SetText(classKey.get(), nullptr, entry.friendlyName);
    if (status == ERROR_SUCCESS)
        status = RegCreateKeyExW(classKey.get(), L"InprocServer32", 0, nullptr, 0, KEY_SET_VALUE,
                                 nullptr, serverKey.put(), nullptr);
    if (status == ERROR_SUCCESS) status = SetText(serverKey.get(), nullptr, modulePath);
    // "Both" lets COM create the object directly in a single-threaded or a multithreaded
    // apartment.
    if (status == ERROR_SUCCESS) status = SetText(serverKey.get(), L"ThreadingModel", L"Both");
    return Win32(status);
}

// The class comes first, so the category entry never names a class that has yet to be written.
HRESULT RegisterEntry(const DeviceEntry& entry, const std::wstring& modulePath) {
    const HRESULT hr = RegisterClassKey(entry, modulePath);
    if (FAILED(hr)) return hr;
    return RegisterDeviceEntry(entry.clsid, entry.friendlyName.c_str(), entry.devicePath.c_str());
}

// The category entry first, while the class it names still exists.
HRESULT UnregisterEntry(const DeviceEntry& entry) {
    const HRESULT hr = UnregisterDeviceEntry(entry.clsid);
    if (FAILED(hr)) return hr;
    return Win32(DeleteTree(HKEY_CLASSES_ROOT, ClassKey(entry.clsid)));
}

std::wstring ListEntryKey(const std::wstring& name) {
    return std::wstring(kDeviceListKey) + L"\\" + name;
}

}  // namespace

// name and devicePath stay empty, which marks the first device.
DeviceEntry FirstDeviceEntry() {
    DeviceEntry e;
    e.clsid = CLSID_QVScreenCaptureDevice;
    e.friendlyName = kDeviceFriendlyName;
    e.settingsKey = kDeviceSettingsKey;
    e.iniName = L"Device.ini";
    return e;
}

// Name "Left" gives the friendly name "QVScreenCapture Left", the path "qvscreencapture:Left" and
// the file "Devices\Left.ini". The name goes in unchecked, so callers pass it through
// DeviceNameProblem first.
DeviceEntry AddedDeviceEntry(const std::wstring& name, REFCLSID clsid) {
    DeviceEntry e;
    e.name = name;
    e.clsid = clsid;
    e.friendlyName = L"QVScreenCapture " + name;
    e.devicePath = L"qvscreencapture:" + name;
    e.settingsKey = std::wstring(kAddedSettingsRoot) + L"\\" + name;
    e.iniName = L"Devices\\" + name + L".ini";
    return e;
}

std::wstring DeviceNameProblem(const std::wstring& name) {
    if (name.empty()) return L"a device name cannot be empty";
    if (name.size() > kMaxDeviceName)
        return L"a device name is at most " + std::to_wstring(kMaxDeviceName) + L" characters";
    // The name becomes part of a registry path and a file name, so a backslash or a dot must not
    // get in: "a\b" would name a nested key.
    for (wchar_t c : name) {
        const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                        (c >= L'0' && c <= L'9') || c == L' ' || c == L'-' || c == L'_';
        if (!ok) return L"a device name may hold only letters, digits, spaces, '-' and '_'";
    }
    if (name.front() == L' ' || name.back() == L' ')
        return L"a device name cannot start or end with a space";
    // Whole names are compared, ignoring case: "com1" is refused, "COM10" passes.
    for (const wchar_t* reserved : kReservedNames) {
        if (SameName(name, reserved)) return L"the name " + name + L" is reserved";
    }
    return L"";
}

std::vector<DeviceEntry> ReadAddedDevices() {
    std::vector<DeviceEntry> devices;
    UniqueRegKey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceListKey, 0, KEY_READ, list.put()) != ERROR_SUCCESS)
        return devices;
    // Registry key names have at most 255 characters, so 256 holds one with its terminator. chars
    // is both input and output, hence set anew on each pass. Any status but success or
    // ERROR_MORE_DATA ends the loop, keeping the entries read so far.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        const LONG status =
            RegEnumKeyExW(list.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        // A hand-made entry with a name the tool would refuse is not a device.
        if (!DeviceNameProblem(name).empty()) continue;
        CLSID clsid;
        const std::wstring text = ReadText(HKEY_LOCAL_MACHINE, ListEntryKey(name), kClsidValue);
        if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid))) continue;
        devices.push_back(AddedDeviceEntry(name, clsid));
    }
    // Registry enumeration promises no order, so the sort gives callers a stable one.
    std::sort(devices.begin(), devices.end(), [](const DeviceEntry& a, const DeviceEntry& b) {
        return _wcsicmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return devices;
}

bool FindAddedDevice(REFCLSID clsid, DeviceEntry* entry) {
    for (const DeviceEntry& e : ReadAddedDevices()) {
        if (IsEqualCLSID(e.clsid, clsid)) {
            if (entry) *entry = e;
            return true;
        }
    }
    return false;
}

bool FindAddedDeviceByName(const std::wstring& name, DeviceEntry* entry) {
    for (const DeviceEntry& e : ReadAddedDevices()) {
        if (SameName(e.name, name)) {
            if (entry) *entry = e;
            return true;
        }
    }
    return false;
}

HRESULT AddDevice(const std::wstring& name, const std::wstring& modulePath, DeviceEntry* added) {
    if (!DeviceNameProblem(name).empty() || modulePath.empty()) return E_INVALIDARG;
    // The test ignores case because registry keys and Windows file names do: "Left" and "left"
    // would share one list entry and one settings file.
    if (FindAddedDeviceByName(name, nullptr)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    CLSID clsid;
    HRESULT hr = CoCreateGuid(&clsid);
    if (FAILED(hr)) return hr;
    const DeviceEntry entry = AddedDeviceEntry(name, clsid);

    UniqueRegKey key;
    DWORD disposition = 0;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ListEntryKey(name).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, key.put(), &disposition);
    if (status != ERROR_SUCCESS) return Win32(status);
    status = SetText(key.get(), kClsidValue, GuidText(clsid));
    // Closes the list entry before the rollback below might delete it.
    key.reset();
    hr = Win32(status);
    if (SUCCEEDED(hr)) hr = RegisterEntry(entry, modulePath);
    if (FAILED(hr)) {
        // The results of the rollback are ignored so that the caller gets the error that caused
        // it.
        UnregisterEntry(entry);
        DeleteTree(HKEY_LOCAL_MACHINE, ListEntryKey(name));
        return hr;
    }
    if (added) *added = entry;
    return S_OK;
}

HRESULT RemoveDevice(const std::wstring& name) {
    DeviceEntry entry;
    if (!FindAddedDeviceByName(name, &entry)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // The list entry holds the CLSID needed to find the class, so it goes only after
    // unregistration succeeds; after a failure the device can still be found by name and removed
    // again.
    HRESULT hr = UnregisterEntry(entry);
    if (FAILED(hr)) return hr;
    hr = Win32(DeleteTree(HKEY_LOCAL_MACHINE, ListEntryKey(entry.name)));
    if (FAILED(hr)) return hr;
    return Win32(DeleteTree(HKEY_CURRENT_USER, entry.settingsKey));
}

// Stops at the first failure; devices handled before it stay registered at modulePath.
HRESULT RegisterAddedDevices(const std::wstring& modulePath) {
    for (const DeviceEntry& entry : ReadAddedDevices()) {
        const HRESULT hr = RegisterEntry(entry, modulePath);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterAddedDevices() {
    for (const DeviceEntry& entry : ReadAddedDevices()) {
        const HRESULT hr = UnregisterEntry(entry);
        if (FAILED(hr)) return hr;
    }
    // Reached only when every device read was unregistered, since the list is the record of their
    // class ids. Per-user settings are left alone.
    return Win32(DeleteTree(HKEY_LOCAL_MACHINE, kDeviceListKey));
}

std::wstring RegisteredModulePath() {
    return ReadText(HKEY_CLASSES_ROOT, ClassKey(CLSID_QVScreenCaptureDevice) + L"\\InprocServer32",
                    nullptr);
}
