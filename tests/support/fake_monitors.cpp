#include "fake_monitors.h"

#include <cstring>

#include "test_grabbers.h"

namespace {

FakeMonitors* g_fake = nullptr;

const GUID kDeviceGuids[8] = {
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 0}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 1}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 2}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 3}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 4}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 5}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 6}},
    {0x51a0e1c0, 0x1111, 0x4000, {1, 2, 3, 4, 5, 6, 7, 7}},
};

HRESULT FakeEnumerate(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD) {
    ++g_fake->enumerations;
    if (g_fake->enumerateResult != DD_OK) return g_fake->enumerateResult;
    char description[] = "fake device";
    char driver[] = "display";
    for (const FakeDevice& device : g_fake->devices) {
        ++g_fake->callbacks;
        if (callback(const_cast<GUID*>(device.guid), description, driver, context,
                     device.reported) == DDENUMRET_CANCEL) {
            break;
        }
    }
    return DD_OK;
}

HRESULT WINAPI FakeDirectDrawCreate(GUID* guid, LPDIRECTDRAW* out, IUnknown* outer) {
    g_fake->created.push_back(guid);
    for (const FakeDevice& device : g_fake->devices) {
        if (device.guid == guid && device.createFails) return DDERR_NODIRECTDRAWHW;
    }
    // The real display stands in for every staged one.
    return DirectDrawCreate(nullptr, out, outer);
}

HMONITOR WINAPI FakeMonitorFromWindow(HWND, DWORD flags) {
    if (flags != MONITOR_DEFAULTTOPRIMARY || g_fake->monitors.empty()) return nullptr;
    return g_fake->monitors[0].handle;
}

BOOL WINAPI FakeGetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
    g_fake->monitorInfoSizes.push_back(info->cbSize);
    if (info->cbSize != sizeof(MONITORINFO)) return FALSE;
    for (const FakeMonitor& m : g_fake->monitors) {
        if (m.handle != monitor) continue;
        if (m.infoFails) return FALSE;
        info->rcMonitor = m.rect;
        info->rcWork = m.rect;
        info->dwFlags = &m == &g_fake->monitors[0] ? MONITORINFOF_PRIMARY : 0;
        return TRUE;
    }
    return FALSE;
}

FARPROC FakeResolveUser32(const char* name) {
    if (g_fake->withoutUserFunctions) return nullptr;
    if (std::strcmp(name, "MonitorFromWindow") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeMonitorFromWindow));
    }
    if (std::strcmp(name, "GetMonitorInfoA") == 0 && !g_fake->withoutMonitorInfo) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FakeGetMonitorInfoA));
    }
    return nullptr;
}

const MonitorPlatform kFakePlatform = {FakeEnumerate, FakeDirectDrawCreate, FakeResolveUser32};

}  // namespace

void ResetMonitorTable(MonitorCtrl& table) {
    CAutoLock lock(&table.Lock());
    // A release at a count of 1 or below empties the table; then back to 0.
    while (table.UseCount() > 1) table.ReleaseMonitors();
    table.ReleaseMonitors();
    while (table.UseCount() < 0) table.AcquireMonitors();
}

FakeMonitors::FakeMonitors() : table(kFakePlatform) {
    g_fake = this;
    SetTestMonitors(&table);
}

FakeMonitors::~FakeMonitors() {
    ResetMonitorTable(table);
    SetTestMonitors(nullptr);
    g_fake = nullptr;
}

HMONITOR FakeMonitors::MonitorHandle(int i) {
    return reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x7100 + i));
}

const GUID* FakeMonitors::DeviceGuid(int i) {
    return &kDeviceGuids[i];
}

FakeMonitors* FakeMonitors::Current() {
    return g_fake;
}
