// The module's camera source: the pieces put together.
#include "mfsource/camera_factory.h"

#include <utility>
#include <vector>

#include "device/device_list.h"
#include "device/device_settings.h"
#include "device/device_store.h"
#include "mfsource/camera_source.h"
#include "mfsource/ring_frame_feed.h"

namespace {
// The first device's settings: what the user chose with qvdevice. In the Frame
// Server (LocalService) these are that account's, the defaults; a publishing
// writer's own format leads the menu there.
CameraPreference StoredPreference() {
    const DeviceSettings settings = ReadDeviceSettingsOf(FirstDeviceEntry(), nullptr);
    const DeviceCapture capture =
        ResolveDeviceCapture(settings, EnumerateDeviceMonitors(), nullptr);
    CameraPreference preference;
    preference.width = capture.width;
    preference.height = capture.height;
    preference.rate = settings.frameRate;
    return preference;
}
}  // namespace

CUnknown* CreateCameraSourceObject(IUnknown* outer, HRESULT* result) {
    CameraSourceSetup setup;
    *result = RealMfPlatform(&setup.platform);
    if (FAILED(*result)) return nullptr;
    setup.preference = StoredPreference();
    setup.feed = RingFrameFeed::ForCurrentUser();
    return CCameraSource::CreateInstance(outer, result, std::move(setup));
}
