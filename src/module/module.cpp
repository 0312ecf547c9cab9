#include "module/module.h"

#include "foundation/alloc/allocator.h"
#include "foundation/object/registry_instance.h"
#include "foundation/system/os_version.h"
#include "module/class_table.h"

#include <cstdlib>
#include <ctime>

namespace tc {
namespace {
HMODULE g_instance = nullptr;
CV_Module* g_module = nullptr;  // the holder: destroying or replacing it deletes the module

void setModule(CV_Module* module)
{
    CV_Module* old = g_module;
    g_module = module;
    delete old;
}
}  // namespace

CV_Module::CV_Module()
{
    for (const LibraryClass& entry : kLibraryClasses)
        if (CV_ClassFactory* factory = FactoryFor(entry.id)) CV_RegisterClass(factory, entry.id, 0);
}

CV_Module::~CV_Module() = default;

CV_ClassFactory* CV_Module::FactoryFor(CV_ClassId)
{
    // The classes register here as they are built: the module object itself for the file
    // service, member factories for the others.
    return nullptr;
}

CV_Object* CV_Module::Create()
{
    CV_Throw(CV_E_CLASS_NOT_REGISTERED);  // the file service is not part of this build yet
}

bool ModuleAttach(HMODULE instance)
{
    g_instance = instance;
    AllocatorInitialise();
    CreateClassRegistry();
    try {
        setModule(new CV_Module());
    } catch (long) {
        return false;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    ReadOsVersion();
    return true;
}

void ModuleDetach()
{
    setModule(nullptr);
    DestroyClassRegistry();
    AllocatorTerminate();
}

HMODULE ModuleInstance() { return g_instance; }

}  // namespace tc
