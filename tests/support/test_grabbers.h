// What a test's grabber borrows, as the module hands it to its pins: the table a
// test installed (FakeMonitors installs its own; else the module's table), the icons
// of the ModuleIcons alive (else none) and the FakeMouse alive (else the real mouse).
// Taken when the grabber is made.
#pragma once

#include <windows.h>

#include "grabber/screen_grabber.h"
#include "monitor/monitor_table.h"

GrabberContext TestGrabbers();

// The table TestGrabbers hands out; null puts the module's table back.
void SetTestMonitors(MonitorCtrl* table);
MonitorCtrl& TestMonitors();

// The module TestGrabbers names for the icons; ModuleIcons sets it while alive.
void SetTestIconModule(HMODULE module);
HMODULE TestIconModule();
