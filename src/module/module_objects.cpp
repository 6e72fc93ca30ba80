// The module's shared objects. Nothing here runs before the first filter is made.
#include "module/module_objects.h"

#include "baseclasses/class_factory.h"

MonitorCtrl& ModuleMonitorCtrl() {
    // Constructed on first use; its destructor releases nothing at unload.
    static MonitorCtrl table;
    return table;
}

GrabberContext ModuleGrabberContext() {
    return GrabberContext{&ModuleMonitorCtrl(), g_hModule, RealOverlayInput()};
}
