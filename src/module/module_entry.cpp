// The module's entry points: DllMain keeps the instance handle and hands over to the
// base-class layer; QVSetHost attaches the host the log writes to. Neither does any
// other work: the monitor table is made on first use, the host link is a plain value.
#include <windows.h>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "log/host_link.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    g_hModule = instance;
    return DllEntryPoint(instance, reason, reserved);
}

extern "C" HRESULT STDAPICALLTYPE QVSetHost(IUnknown* host, LONG /*reserved*/) {
    return g_pHost.Attach(host);
}
