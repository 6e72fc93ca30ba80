// Whether a monitor's screen would be read through Desktop Duplication, asked
// as the device asks: the module's own duplication code, in per-monitor DPI
// awareness, on the real system.
#pragma once

#include <windows.h>

struct DuplicationCheck {
    HRESULT result;  // S_OK: it opens
};

DuplicationCheck CheckDuplication(const RECT& monitor);
// What a refusal means, for people.
const wchar_t* DuplicationRefusalText(HRESULT hr);
