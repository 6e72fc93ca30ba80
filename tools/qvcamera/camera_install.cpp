// The Run value and the system camera's mark.
#include "camera_install.h"

#include "common/unique_resource.h"

// The quotes keep a path with spaces, such as C:\Program Files\x\qvcamera.exe, one argument, so
// that wmain finds --logon as the sole argument and lets its console go.
std::wstring LogonCommand(const std::wstring& exePath) {
    return L"\"" + exePath + L"\" --logon";
}

LONG WriteLogonStart(const std::wstring& command) {
    // RegSetKeyValueW takes a size in bytes with the ending null: a command of 10 characters gives
    // (10 + 1) * 2 = 22.
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_SZ, command.c_str(), bytes);
}

LONG DeleteLogonStart() {
    const LONG status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    // A value that is not there is the state wanted, so deleting twice succeeds both times.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

bool ReadLogonStart(std::wstring* command) {
    wchar_t text[2048] = {};
    // The last character of the zeroed buffer is held back; a longer command makes the read fail
    // and counts as none.
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS)
        return false;
    if (command) *command = text;
    return true;
}

LONG MarkSystemCamera(bool installed) {
    if (!installed) {
        const LONG status =
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kCameraStateKey, kSystemCameraValue);
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    const DWORD one = 1;
    return RegSetKeyValueW(HKEY_CURRENT_USER, kCameraStateKey, kSystemCameraValue, REG_DWORD, &one,
                           sizeof(one));
}

bool SystemCameraMarked() {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    // Another registry type, or a number other than 1, counts as not marked.
    return RegGetValueW(HKEY_CURRENT_USER, kCameraStateKey, kSystemCameraValue, RRF_RT_REG_DWORD,
                        nullptr, &value, &bytes) == ERROR_SUCCESS &&
           value == 1;
}

std::wstring StopEventName(const std::wstring& ownerSid) {
    return L"Local\\QVScreenCapture.Camera.Stop." + ownerSid;
}
