// Module start-up and shut-down, shared by the Windows entry point and the ELF constructors.
#pragma once

#include "expression/expression.h"
#include "file/file_reference.h"
#include "file/file_service.h"
#include "filter/filters.h"
#include "foundation/gradient/gradient.h"
#include "foundation/object/collections.h"
#include "foundation/object/singleton.h"
#include "localisation/language_table.h"
#include "foundation/sync/command_thread.h"
#include "net/http_client.h"
#include "platform/win32.h"
#include "profile/profile.h"
#include "stream/data_block.h"
#include "stream/memory_streams.h"
#include "stream/object_io.h"
#include "tarncore/object.h"

namespace tc {

// Process attach, in order: remember the instance handle, bring up the heap, build the
// library's static objects (the class registry), build the module object (which registers the
// library's classes), seed the run-time library's random generator, read the OS version.
// Returns false when start-up could not complete.
bool ModuleAttach(HMODULE instance);
// Process detach: the module object, then the static objects, and the heap last.
void ModuleDetach();
HMODULE ModuleInstance();

// The module object: owns the factories of the library's classes and registers them. It is
// itself the factory of the file service, the first class registered.
class CV_Module final : public CV_ClassFactory {
public:
    CV_Module();
    ~CV_Module();
    CV_Object* Create() override;

    static void* operator new(std::size_t size) { return CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(size))); }
    static void operator delete(void* p) noexcept { CV_Free(p); }

private:
    // The factory that makes `id` in this build, or null when its class is not built yet.
    CV_ClassFactory* FactoryFor(CV_ClassId id);

    CV_Factory<CV_ObjectWriter> m_objectWriter;
    CV_Factory<CV_ObjectReader> m_objectReader;
    CV_Factory<CV_BufferedIStream> m_bufferedIStream;
    CV_Factory<CV_BufferedOStream> m_bufferedOStream;
    CV_Factory<CV_InflateStream> m_inflateStream;
    CV_Factory<CV_DeflateStream> m_deflateStream;
    CV_Factory<CV_XorIStream> m_xorIStream;
    CV_Factory<CV_XorOStream> m_xorOStream;
    CV_Factory<CV_MemoryStreamService> m_memoryStreams;
    CV_Factory<CV_ResourceStreamService> m_resourceStreams;
    CV_Factory<CV_DataBlock> m_dataBlock;  // both layouts: the ClassId tells Load which to read
    CV_Factory<CV_Profile> m_profile;
    CV_SingletonFactory<CV_LanguageTable> m_languageTable;
    CV_Factory<CV_Expression> m_expression;
    CV_Factory<CV_ColourGradient> m_gradient;
    CV_Factory<CV_HttpClient> m_httpClient;
    CV_Factory<CV_CommandThread> m_commandThread;
    CV_Factory<CV_ObjectList> m_objectList;
    CV_Factory<CV_NamedObjectTable> m_namedObjectTable;
    CV_Factory<CV_FileReference> m_fileReference;  // both layouts: the ClassId tells Load which to read
};

}  // namespace tc
