// What the module owns on behalf of its filters: the one monitor table of the
// process, shared by every pin's grabbers. Made on first use, never at load.
#pragma once

#include "duplication/duplication_controller.h"
#include "grabber/screen_grabber.h"
#include "monitor/display_watch.h"
#include "monitor/monitor_table.h"

// The process's monitor table, with the real platform calls.
MonitorCtrl& ModuleMonitorCtrl();

// The process's watch of display changes, polled by the grabs.
DisplayWatch& ModuleDisplayWatch();

// The process's Desktop Duplication, shared by every grabber (an output is
// duplicated once a process).
DuplicationController& ModuleDuplicationController();

// What every grabber of a filter made by this module borrows: the table, the
// module's own icons, the real mouse, the display watch and the duplication.
GrabberContext ModuleGrabberContext();
