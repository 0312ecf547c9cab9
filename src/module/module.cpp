/*
 * Brings the library up and down. ModuleAttach creates the process-wide services, then the module
 * object, whose constructor registers a factory for each listed class that has one; it then seeds
 * rand and reads the OS version. ModuleDetach destroys the named cache, then the module, then the
 * remaining services, the allocator last. The module object holds the member factories and is
 * itself the file service's factory.
 */
#include "module/module.h"

#include "foundation/alloc/allocator.h"
#include "foundation/named/named_cache.h"
#include "foundation/object/catalogue.h"
#include "foundation/object/registry_instance.h"
#include "foundation/system/os_version.h"
#include "module/class_table.h"

#include <cstdlib>
#include <ctime>

namespace tc {
namespace {
HMODULE g_instance = nullptr;
CV_Module* g_module = nullptr;  // the holder: destroying or replacing it deletes the module

// The new module is stored before the old one is deleted, so g_module never names a deleted
// object; passing null just deletes the current module.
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

CV_ClassFactory* CV_Module::FactoryFor(CV_ClassId id)
{
    // The classes register here as they are built: the module object itself for the file
    // service, member factories for the others.
    switch (id) {
    case CV_CLSID_FileService: return this;
    case CV_CLSID_ObjectWriter: return &m_objectWriter;
    case CV_CLSID_ObjectReader: return &m_objectReader;
    case CV_CLSID_BufferedIStream: return &m_bufferedIStream;
    case CV_CLSID_BufferedOStream: return &m_bufferedOStream;
    case CV_CLSID_InflateStream: return &m_inflateStream;
    case CV_CLSID_DeflateStream: return &m_deflateStream;
    case CV_CLSID_XorIStream: return &m_xorIStream;
    case CV_CLSID_XorOStream: return &m_xorOStream;
    case CV_CLSID_MemoryStreamService: return &m_memoryStreams;
    case CV_CLSID_ResourceStreamService: return &m_resourceStreams;
    // The older and current data block ids, like the two file reference ids below, register the
    // same factory under both ids.
    case CV_CLSID_DataBlockOld:
    case CV_CLSID_DataBlock: return &m_dataBlock;
    case CV_CLSID_Profile: return &m_profile;
    case CV_CLSID_LanguageTable: return &m_languageTable;
    case CV_CLSID_Expression: return &m_expression;
    case CV_CLSID_ColourGradient: return &m_gradient;
    case CV_CLSID_HttpClient: return &m_httpClient;
    case CV_CLSID_CommandThread: return &m_commandThread;
    case CV_CLSID_ObjectList: return &m_objectList;
    case CV_CLSID_NamedObjectTable: return &m_namedObjectTable;
    case CV_CLSID_FileReferenceOld:
    case CV_CLSID_FileReference: return &m_fileReference;
    default: return nullptr;
    }
}

CV_Object* CV_Module::Create()
{
    // Each call makes a new file service and adds the reference the caller receives.
    CV_Object* service = new CV_FileService();
    service->AddRef();
    return service;
}

bool ModuleAttach(HMODULE instance)
{
    g_instance = instance;
    AllocatorInitialise();
    CreateClassRegistry();
    CreateClassCatalogue();
    CreateNamedCache();
    CreateFileHandlers();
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
    DestroyNamedCache();  // stops the cache thread first
    setModule(nullptr);
    DestroyClassCatalogue();
    DestroyFileHandlers();  // frees its entries only: handlers belong to their modules
    DestroyClassRegistry();
    AllocatorTerminate();
}

HMODULE ModuleInstance() { return g_instance; }

}  // namespace tc
