// The module's shared objects. Nothing here runs before the first filter is made.
#include "module/module_objects.h"

#include "baseclasses/class_factory.h"

MonitorCtrl& ModuleMonitorCtrl() {
    // Constructed on first use; its destructor releases nothing at unload.
    static MonitorCtrl table;
    return table;
}

DisplayWatch& ModuleDisplayWatch() {
    // Listens for display-change messages while a grabber exists, so that a
    // change is seen at the next frame rather than at the next poll.
    static DisplayWatch watch(RealDisplayPlatform(), DisplayWatch::kDefaultPollMs, true);
    return watch;
}

GrabberContext ModuleGrabberContext() {
    return GrabberContext{&ModuleMonitorCtrl(), g_hModule, RealOverlayInput(),
                          &ModuleDisplayWatch()};
}
