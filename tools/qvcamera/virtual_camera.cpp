// The system's virtual cameras: mfsensorgroup.dll and mfplat.dll are loaded at run
// time, so qvcamera starts (and publishes its ring) where neither exists.
#include "virtual_camera.h"

#include <ks.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <new>
#include <utility>

#include "common/unique_resource.h"
#include "ring/camera_link.h"

using Microsoft::WRL::ComPtr;

namespace {

using MFStartupFn = HRESULT(STDAPICALLTYPE*)(ULONG version, DWORD flags);
using MFShutdownFn = HRESULT(STDAPICALLTYPE*)();
using RtlGetVersionFn = LONG(WINAPI*)(RTL_OSVERSIONINFOW* info);

// An export as the function type it is documented with.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    // A module that did not load and an export that is not in it both come out as null, so callers
    // need one test before they call.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}

class SystemCamera final : public VirtualCamera {
public:
    explicit SystemCamera(ComPtr<IMFVirtualCamera> camera) : m_camera(std::move(camera)) {}
    // Ends a camera its user did not shut down; after an explicit Shutdown this does nothing. The
    // class is final, so the call in the destructor reaches this very method.
    ~SystemCamera() override { Shutdown(); }

    // Once Shutdown has let the camera go, this and the other calls answer E_UNEXPECTED instead of
    // using a null pointer.
    HRESULT Start() override { return m_camera ? m_camera->Start(nullptr) : E_UNEXPECTED; }
    HRESULT SetSourceProperty(const GUID& set, ULONG id, void* data, ULONG bytes) override {
        if (!m_camera) return E_UNEXPECTED;
        ULONG written = 0;
        return m_camera->SendCameraProperty(set, id, KSPROPERTY_TYPE_SET, nullptr, 0, data, bytes,
                                            &written);
    }
    HRESULT Remove() override { return m_camera ? m_camera->Remove() : E_UNEXPECTED; }
    HRESULT Shutdown() override {
        if (!m_camera) return S_OK;
        const HRESULT hr = m_camera->Shutdown();
        // The pointer is dropped even when the system's Shutdown failed, so that result is
        // reported once and later calls return S_OK.
        m_camera.Reset();
        return hr;
    }

private:
    ComPtr<IMFVirtualCamera> m_camera;
};

class SystemApi final : public VirtualCameraApi {
public:
    SystemApi() {
        // The flag limits the search to System32, so a file of the same name beside the program is
        // not picked up. Where the DLL is missing, m_create stays null and Available() says false.
        m_sensorGroup.reset(
            LoadLibraryExW(L"mfsensorgroup.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        m_create = Export<MFCreateVirtualCameraFn>(m_sensorGroup.get(), "MFCreateVirtualCamera");
    }
    ~SystemApi() override {
        // Balances a successful MFStartup. The members are destroyed after this body, so
        // mfplat.dll is still loaded while its function runs.
        if (m_started && m_shutdown) m_shutdown();
    }

    bool Available() const override { return m_create != nullptr; }

    HRESULT Create(MFVirtualCameraLifetime lifetime,
                   std::unique_ptr<VirtualCamera>* camera) override {
        if (!camera) return E_POINTER;
        if (!m_create) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        // Media Foundation has to be running before the camera is made; it is started by the first
        // Create, not by the constructor, so asking Available() costs no start.
        HRESULT hr = StartMediaFoundation();
        if (FAILED(hr)) return hr;
        ComPtr<IMFVirtualCamera> created;
        // Kept in a local so that the pointer from c_str() stays valid through the call.
        const std::wstring sourceId = CameraSourceId();
        // No categories: the camera is listed as a video camera, video and capture
        // device, so DirectShow clients see it too.
        hr = m_create(MFVirtualCameraType_SoftwareCameraSource, lifetime,
                      MFVirtualCameraAccess_CurrentUser, kCameraFriendlyName, sourceId.c_str(),
                      nullptr, 0, created.GetAddressOf());
        if (FAILED(hr)) return hr;
        // Ownership moves into the wrapper; without memory the result is null and becomes
        // E_OUTOFMEMORY rather than an exception.
        camera->reset(new (std::nothrow) SystemCamera(std::move(created)));
        return *camera ? S_OK : E_OUTOFMEMORY;
    }

private:
    HRESULT StartMediaFoundation() {
        // One start serves all cameras of this object, and the destructor undoes it once.
        if (m_started) return S_OK;
        m_mfplat.reset(LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        if (!m_mfplat) return HRESULT_FROM_WIN32(GetLastError());
        auto startup = Export<MFStartupFn>(m_mfplat.get(), "MFStartup");
        m_shutdown = Export<MFShutdownFn>(m_mfplat.get(), "MFShutdown");
        if (!startup || !m_shutdown) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        const HRESULT hr = startup(MF_VERSION, MFSTARTUP_LITE);
        // After a failed start the flag stays false: the next Create tries again, and the
        // destructor does not shut down what never started.
        m_started = SUCCEEDED(hr);
        return hr;
    }

    UniqueModule m_sensorGroup;
    UniqueModule m_mfplat;
    MFCreateVirtualCameraFn m_create = nullptr;
    MFShutdownFn m_shutdown = nullptr;
    bool m_started = false;
};

}  // namespace

std::unique_ptr<VirtualCameraApi> MakeSystemVirtualCameraApi() {
    return std::unique_ptr<VirtualCameraApi>(new (std::nothrow) SystemApi());
}

DWORD WindowsBuildNumber() {
    // ntdll.dll is loaded in every Windows process, so its handle is taken without loading it and
    // needs no release.
    auto getVersion = Export<RtlGetVersionFn>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (!getVersion) return 0;
    RTL_OSVERSIONINFOW info = {};
    // RtlGetVersion expects the caller to fill in the structure's size; it returns 0 for success.
    info.dwOSVersionInfoSize = sizeof(info);
    return getVersion(&info) == 0 ? info.dwBuildNumber : 0;
}

std::wstring CameraSourceId() {
    // A GUID in braces has 38 characters; the 39th holds the ending null.
    wchar_t text[39] = {};
    StringFromGUID2(CLSID_QVCameraSource, text, 39);
    return text;
}
