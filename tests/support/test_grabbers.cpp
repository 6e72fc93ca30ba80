/*
 * Keeps two borrowed globals without a lock and looks the fake mouse up anew for each context.
 * Whoever installs a table must put null back before destroying it, or later contexts would point
 * at it.
 */
#include "test_grabbers.h"

#include "fake_mouse.h"
#include "module/module_objects.h"

namespace {
MonitorCtrl* g_monitors = nullptr;
HMODULE g_iconModule = nullptr;
}  // namespace

void SetTestMonitors(MonitorCtrl* table) {
    g_monitors = table;
}

MonitorCtrl& TestMonitors() {
    return g_monitors ? *g_monitors : ModuleMonitorCtrl();
}

void SetTestIconModule(HMODULE module) {
    g_iconModule = module;
}

HMODULE TestIconModule() {
    return g_iconModule;
}

GrabberContext TestGrabbers() {
    FakeMouse* mouse = FakeMouse::Current();
    return GrabberContext{&TestMonitors(), g_iconModule,
                          mouse ? mouse->Input() : RealOverlayInput()};
}
