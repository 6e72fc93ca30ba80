// Factories of the devices added by name: their classes are made when they are
// added, so the table cannot list them; the device list says which device a
// class is.
#include <windows.h>

#include <new>

#include "baseclasses/class_factory.h"
#include "device/capture_device.h"
#include "device/device_list.h"
#include "module/module_objects.h"

namespace {

class CAddedDeviceFactory : public CClassFactory {
public:
    explicit CAddedDeviceFactory(const DeviceEntry& entry)
        : CClassFactory(nullptr), m_entry(entry) {}

protected:
    CUnknown* NewObject(IUnknown* outer, HRESULT* result) override {
        return CCaptureDevice::CreateInstance(outer, result, ModuleGrabberContext(), m_entry);
    }

private:
    const DeviceEntry m_entry;
};

}  // namespace

HRESULT GetRuntimeClassFactory(REFCLSID clsid, IClassFactory** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    DeviceEntry entry;
    if (!FindAddedDevice(clsid, &entry)) return CLASS_E_CLASSNOTAVAILABLE;
    CAddedDeviceFactory* made = new (std::nothrow) CAddedDeviceFactory(entry);
    if (!made) return E_OUTOFMEMORY;
    *factory = made;
    return S_OK;
}
