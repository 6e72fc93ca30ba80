// mfplat.dll's entries, looked up by name once. Never loads the DLL at module load.
#include "mfsource/mf_platform.h"

#include <mutex>

namespace {
constexpr wchar_t kMfPlatDll[] = L"mfplat.dll";

template <typename F>
bool Resolve(HMODULE module, const char* name, F* entry) {
    *entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *entry != nullptr;
}

HRESULT Load(MfPlatform* table) {
    // Never freed: the source's objects and Media Foundation's own threads use it
    // for as long as the process lives.
    HMODULE module = LoadLibraryExW(kMfPlatDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        module = LoadLibraryW(kMfPlatDll);  // a system without the search flags
    }
    if (!module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    const bool all =
        Resolve(module, "MFStartup", &table->startup) &&
        Resolve(module, "MFShutdown", &table->shutdown) &&
        Resolve(module, "MFCreateEventQueue", &table->createEventQueue) &&
        Resolve(module, "MFCreateAttributes", &table->createAttributes) &&
        Resolve(module, "MFCreateMediaType", &table->createMediaType) &&
        Resolve(module, "MFCreateStreamDescriptor", &table->createStreamDescriptor) &&
        Resolve(module, "MFCreatePresentationDescriptor", &table->createPresentationDescriptor) &&
        Resolve(module, "MFCreateVideoSampleAllocatorEx", &table->createVideoSampleAllocatorEx) &&
        Resolve(module, "MFGetSystemTime", &table->getSystemTime);
    return all ? S_OK : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}
}  // namespace

HRESULT RealMfPlatform(const MfPlatform** platform) {
    static MfPlatform table = {};
    static HRESULT loaded = E_UNEXPECTED;
    static std::once_flag once;
    std::call_once(once, [] { loaded = Load(&table); });
    *platform = SUCCEEDED(loaded) ? &table : nullptr;
    return loaded;
}
