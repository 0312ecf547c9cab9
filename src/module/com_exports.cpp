// The two entry points that the system's component model looks for by name. The library
// serves no class through it: its classes are reached through CV_CreateObject.
#include "platform/win32.h"
#include "tarncore/base.h"
#include "tarncore/errors.h"

TARNCORE_API HRESULT WINAPI DllCanUnloadNow(void) { return CV_S_OK; }

TARNCORE_API HRESULT WINAPI DllGetClassObject(const CLSID&, const IID&, void** object)
{
    if (object) *object = nullptr;
    return CV_E_NOTIMPL;
}
