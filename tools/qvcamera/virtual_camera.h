// Windows 11's software camera (mfsensorgroup.dll, build 22000 and later), found
// at run time: mingw-w64 has no header or import library for it, so the function,
// the enumerations and IMFVirtualCamera are declared here from Microsoft's
// documentation of mfvirtualcamera.h. Behind a small interface of our own, so the
// commands run against a test double where the system has no such camera.
#pragma once

#include <windows.h>
#include <devpropdef.h>
#include <mfidl.h>
#include <mfobjects.h>

#include <memory>
#include <string>

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime {
    MFVirtualCameraLifetime_Session = 0,  // gone when its object is released
    MFVirtualCameraLifetime_System = 1,   // stays across logons and restarts
};
enum MFVirtualCameraAccess {
    MFVirtualCameraAccess_CurrentUser = 0,
    MFVirtualCameraAccess_AllUsers = 1,  // needs an administrator
};

struct IMFCameraSyncObject;

// {1C08A864-EF6C-4C75-AF59-5F2D68DA9563}. The methods follow IMFAttributes' in
// the documented order (vtable slots 33 to 43). Not checked against a Windows 11
// system here: mingw-w64 and Wine have none.
inline constexpr IID IID_IMFVirtualCamera = {
    0x1c08a864, 0xef6c, 0x4c75, {0xaf, 0x59, 0x5f, 0x2d, 0x68, 0xda, 0x95, 0x63}};
struct IMFVirtualCamera : public IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE AddDeviceSourceInfo(LPCWSTR deviceSourceInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddProperty(const DEVPROPKEY* key, DEVPROPTYPE type,
                                                  const BYTE* data, ULONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddRegistryEntry(LPCWSTR entryName, LPCWSTR subkeyPath,
                                                       DWORD regType, const BYTE* data,
                                                       ULONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFAsyncCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendCameraProperty(REFGUID propertySet, ULONG propertyId,
                                                         ULONG propertyFlags, void* payload,
                                                         ULONG payloadBytes, void* data,
                                                         ULONG dataBytes, ULONG* written) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncEvent(REFGUID eventSet, ULONG eventId,
                                                      ULONG eventFlags, HANDLE event,
                                                      IMFCameraSyncObject** sync) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSyncSemaphore(REFGUID eventSet, ULONG eventId,
                                                          ULONG eventFlags, HANDLE semaphore,
                                                          LONG adjustment,
                                                          IMFCameraSyncObject** sync) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

using MFCreateVirtualCameraFn = HRESULT(STDAPICALLTYPE*)(
    MFVirtualCameraType type, MFVirtualCameraLifetime lifetime, MFVirtualCameraAccess access,
    LPCWSTR friendlyName, LPCWSTR sourceId, const GUID* categories, ULONG categoryCount,
    IMFVirtualCamera** camera);

inline constexpr DWORD kVirtualCameraMinBuild = 22000;

// One camera as the commands use it.
class VirtualCamera {
public:
    virtual ~VirtualCamera() = default;
    // Registers and enables it: apps list it from now on.
    virtual HRESULT Start() = 0;
    // A property set on the camera's media source (its IKsControl::KsProperty).
    virtual HRESULT SetSourceProperty(const GUID& set, ULONG id, void* data, ULONG bytes) = 0;
    // Disables and unregisters it (a system camera too).
    virtual HRESULT Remove() = 0;
    // Releases it; a session camera disappears with it.
    virtual HRESULT Shutdown() = 0;
};

// Where cameras come from: mfsensorgroup.dll, or a test's double.
class VirtualCameraApi {
public:
    virtual ~VirtualCameraApi() = default;
    // False where the system has no MFCreateVirtualCamera (Windows 10, Wine).
    virtual bool Available() const = 0;
    // The camera of our media source with this lifetime, for the current user.
    virtual HRESULT Create(MFVirtualCameraLifetime lifetime,
                           std::unique_ptr<VirtualCamera>* camera) = 0;
};

// The system's: mfsensorgroup.dll loaded from System32 and MFCreateVirtualCamera
// looked up in it on first use; Media Foundation started while a camera lives.
std::unique_ptr<VirtualCameraApi> MakeSystemVirtualCameraApi();

// The build number of the running Windows (RtlGetVersion, which tells the truth
// to a program without a compatibility manifest); 0 when it cannot be read.
DWORD WindowsBuildNumber();
// "{2B5577A7-...}": the source id MFCreateVirtualCamera takes.
std::wstring CameraSourceId();
