// The exported face of the process-wide class registry.
#include "foundation/object/registry_instance.h"

#include <new>

namespace tc {
namespace {
// Built and destroyed by module start-up and shut-down; between the two it is always there.
alignas(CV_ClassRegistry) unsigned char g_storage[sizeof(CV_ClassRegistry)];
CV_ClassRegistry* g_registry = nullptr;

CV_ClassRegistry& registry()
{
    if (!g_registry) CV_Throw(CV_E_UNEXPECTED);  // called before start-up or after shut-down
    return *g_registry;
}
}  // namespace

void CreateClassRegistry() { g_registry = ::new (g_storage) CV_ClassRegistry(); }

void DestroyClassRegistry()
{
    if (g_registry) g_registry->~CV_ClassRegistry();
    g_registry = nullptr;
}

CV_ClassRegistry& ClassRegistry() { return registry(); }

}  // namespace tc

void CV_RegisterClass(CV_ClassFactory* factory, CV_ClassId classId, CV_UInt32 requiredMask)
{
    tc::registry().Register(factory, classId, requiredMask);
}

CV_Object* CV_CreateObject(CV_ClassId classId) { return tc::registry().Create(classId); }

bool CV_IsClassRegistered(CV_ClassId classId) { return tc::registry().IsRegistered(classId); }

bool CV_IsClassEnabled(CV_ClassId classId) { return tc::registry().IsEnabled(classId); }

CV_UInt32 CV_SetFeatureMask(CV_UInt32 clearBits, CV_UInt32 setBits)
{
    return tc::registry().SetFeatureMask(clearBits, setBits);
}

CV_UInt32 CV_GetFeatureMask(void) { return tc::registry().FeatureMask(); }
