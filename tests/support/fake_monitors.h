// A staged set of displays for the monitor table: monitors with rectangles and
// DirectDraw devices that report them, installed through the table's platform seam.
// Each device that is created gets a real DirectDraw object of the real display.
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

// Installs itself on construction and puts the real calls back (and empties the
// table) on destruction. One at a time.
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
    bool withoutUserFunctions = false;  // applies at the next ResolveMonitorFunctions()
    bool withoutMonitorInfo = false;

    // What was seen.
    int enumerations = 0;
    int callbacks = 0;
    std::vector<const GUID*> created;  // GUID pointers passed to DirectDrawCreate
    std::vector<DWORD> monitorInfoSizes;

    static FakeMonitors* Current();
};

// Empties the monitor table whatever its use count, and sets the count to 0.
void ResetMonitorTable();
