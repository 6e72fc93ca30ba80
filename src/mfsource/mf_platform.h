// The Media Foundation calls of the camera source, one table resolved from
// mfplat.dll at run time: the module must load, and its DirectShow filter and
// device work, on Windows editions without Media Foundation (the N editions).
// Tests hand the source a table of their own to make a call fail.
#pragma once

#include "mfsource/mf_declarations.h"

struct MfPlatform {
    HRESULT(WINAPI* startup)(ULONG version, DWORD flags);
    HRESULT(WINAPI* shutdown)();
    HRESULT(WINAPI* createEventQueue)(IMFMediaEventQueue** queue);
    HRESULT(WINAPI* createAttributes)(IMFAttributes** attributes, UINT32 initialSize);
    HRESULT(WINAPI* createMediaType)(IMFMediaType** type);
    HRESULT(WINAPI* createStreamDescriptor)
    (DWORD id, DWORD typeCount, IMFMediaType** types, IMFStreamDescriptor** descriptor);
    HRESULT(WINAPI* createPresentationDescriptor)
    (DWORD count, IMFStreamDescriptor** streams, IMFPresentationDescriptor** descriptor);
    HRESULT(WINAPI* createVideoSampleAllocatorEx)(REFIID riid, void** allocator);
    MFTIME(WINAPI* getSystemTime)();
};

// The real calls, resolved once per process; mfplat.dll stays loaded from then on.
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) or (ERROR_PROC_NOT_FOUND) where it is
// missing or lacks a call.
HRESULT RealMfPlatform(const MfPlatform** platform);
