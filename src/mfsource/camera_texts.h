// The camera source's own texts, in one place where tests can compare them.
#pragma once

// The still picture shown while no writer publishes the screen, one line each.
inline constexpr wchar_t kWaitingTitle[] = L"QVScreenCapture Camera";
inline constexpr wchar_t kWaitingLine[] = L"Waiting for qvcamera";
inline constexpr wchar_t kWaitingHint[] =
    L"Run qvcamera.exe in your Windows session to show the screen here.";
