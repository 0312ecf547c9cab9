// The library's entry point on Windows. The run-time library has run the (trivial) static
// initialisers of the library before this is called; none of them allocates.
#include "module/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        return tc::ModuleAttach(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        tc::ModuleDetach();
        return TRUE;
    default:
        return TRUE;
    }
}
