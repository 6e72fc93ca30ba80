// What qvcamera --install leaves on the machine besides the system camera: the
// publisher's start at logon (a value of the user's Run key, which needs no
// administrator and which Task Manager lists under startup apps) and a mark that
// the system camera is ours. Per user, under HKEY_CURRENT_USER.
#pragma once

#include <windows.h>

#include <string>

inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kRunValue[] = L"QVScreenCapture Camera";
inline constexpr wchar_t kCameraStateKey[] = L"Software\\QVScreenCapture\\Camera";
inline constexpr wchar_t kSystemCameraValue[] = L"SystemCamera";  // REG_DWORD 1: installed

// The command the Run value holds: the publisher, started without a console.
std::wstring LogonCommand(const std::wstring& exePath);
LONG WriteLogonStart(const std::wstring& command);
LONG DeleteLogonStart();  // ERROR_SUCCESS when there was none
bool ReadLogonStart(std::wstring* command);

LONG MarkSystemCamera(bool installed);
bool SystemCameraMarked();

// The event a publisher of this user's session ends at (qvcamera --uninstall sets it).
std::wstring StopEventName(const std::wstring& ownerSid);
