// A staged set of displays: monitors with rectangles and DirectDraw devices that
// report them, and a monitor table of its own whose platform calls read them. Each
// device that is created gets a real DirectDraw object of the real display.
#pragma once

#include <windows.h>

#include <ddraw.h>

#include <vector>

#include "monitor/monitor_table.h"

struct FakeMonitor {
    HMONITOR handle;
    RECT rect;
    bool infoFails;
};

struct FakeDevice {
    const GUID* guid;   // null: the primary display driver
    HMONITOR reported;  // as the enumeration reports it (null for the primary driver)
    bool createFails;
};

// Installs its table for TestGrabbers() while alive and empties it on destruction.
// One at a time.
class FakeMonitors {
public:
    FakeMonitors();
    ~FakeMonitors();
    FakeMonitors(const FakeMonitors&) = delete;
    FakeMonitors& operator=(const FakeMonitors&) = delete;

    // Monitor i gets the handle MonitorHandle(i); monitor 0 is the primary.
    static HMONITOR MonitorHandle(int i);
    static const GUID* DeviceGuid(int i);

    std::vector<FakeMonitor> monitors;
    std::vector<FakeDevice> devices;
    HRESULT enumerateResult = DD_OK;
    // Both apply when the table first resolves user32, or at its next
    // ResolveMonitorFunctions().
    bool withoutUserFunctions = false;
    bool withoutMonitorInfo = false;

    // What was seen.
    int enumerations = 0;
    int callbacks = 0;
    std::vector<const GUID*> created;  // GUID pointers passed to DirectDrawCreate
    std::vector<DWORD> monitorInfoSizes;

    // The table over the staged displays.
    MonitorCtrl table;

    static FakeMonitors* Current();
};

// Empties a monitor table whatever its use count, and sets the count to 0.
void ResetMonitorTable(MonitorCtrl& table);
