// The module's entry point: keeps the instance handle and hands over to the
// base-class layer. Does no other work; the monitor table and the host link are
// set up by static initialisation.
#include <windows.h>

#include "baseclasses/class_factory.h"
#include "module/host_link.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    g_hModule = instance;
    return DllEntryPoint(instance, reason, reserved);
}
