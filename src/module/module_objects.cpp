// The module's shared objects. Nothing here runs before the first filter is made.
#include "module/module_objects.h"

#include "baseclasses/class_factory.h"

MonitorCtrl& ModuleMonitorCtrl() {
    // Constructed on first use; its destructor releases nothing at unload.
    static MonitorCtrl table;
    return table;
}

DisplayWatch& ModuleDisplayWatch() {
    // Polls, without a listening window: a hidden top-level window in every host
    // process would show in the hosts' own window lists (and in a search for a
    // window by title), and a poll of 0.2 ms every 100 ms sees a change within a
    // few frames.
    static DisplayWatch watch(RealDisplayPlatform(), DisplayWatch::kDefaultPollMs, false);
    return watch;
}

DuplicationController& ModuleDuplicationController() {
    // Never destroyed: at unload the Direct3D modules it would call may be gone.
    // With no grabber left it holds nothing.
    static DuplicationController* const controller =
        new DuplicationController(RealDuplicationPlatform());
    return *controller;
}

GrabberContext ModuleGrabberContext() {
    return GrabberContext{&ModuleMonitorCtrl(),  g_hModule, RealOverlayInput(),
                          &ModuleDisplayWatch(), nullptr,   &ModuleDuplicationController()};
}
