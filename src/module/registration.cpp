// Self-registration entry points, called by a registration tool such as regsvr32.
// They only hand over to the base-class layer's registration routine.
#include <windows.h>

#include "baseclasses/dll_setup.h"

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
