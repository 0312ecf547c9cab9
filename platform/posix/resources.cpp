// Resources for the native Win32 layer.
//
// A Windows module carries its resources in the image; a shared object here carries them as a
// table: an array of TcResource named "TcResources", ended by an entry with a null type, which
// the build generates from the module's resource script (see cmake/resources.cmake). The
// handles are plain pointers: an HRSRC is the table entry, an HGLOBAL the resource's bytes,
// which live as long as the module, so LoadResource and LockResource never fail for a found
// resource. Only integer ids and named types are supported (all the library uses).
#include "internal.h"

#include <dlfcn.h>
#include <strings.h>

using namespace tcplat;

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    void* handle = module ? static_cast<void*>(module) : dlopen(nullptr, RTLD_LAZY);
    auto* table = static_cast<const TcResource*>(dlsym(handle, "TcResources"));
    if (!table || !type || IS_INTRESOURCE(type)) {
        setLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    bool typeFound = false;
    for (const TcResource* r = table; r->type; ++r) {
        if (strcasecmp(r->type, type) != 0) continue;
        typeFound = true;
        if (IS_INTRESOURCE(name) && r->id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)))
            return reinterpret_cast<HRSRC>(const_cast<TcResource*>(r));
    }
    setLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return reinterpret_cast<const TcResource*>(resource)->size;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<void*>(reinterpret_cast<const TcResource*>(resource)->data);
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }
