// The file calls through which the sink writes, so that a test can make them
// fail (a full disk, a failing device) without filling a real one.
#pragma once

#include <windows.h>

struct FileOps {
    static BOOL RealWrite(void*, HANDLE file, const void* data, DWORD size, DWORD* written) {
        return WriteFile(file, data, size, written, nullptr);
    }
    static BOOL RealSetEnd(void*, HANDLE file) { return SetEndOfFile(file); }

    void* context = nullptr;  // handed to every call
    // WriteFile at the handle's current position.
    BOOL(*write)
    (void* context, HANDLE file, const void* data, DWORD size, DWORD* written) = RealWrite;
    // SetEndOfFile at the handle's current position.
    BOOL (*setEnd)(void* context, HANDLE file) = RealSetEnd;
};
