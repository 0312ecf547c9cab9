// Modules for the native Win32 layer: module handles, file names, loading, export lookup.
//
// An HMODULE is the dynamic loader's handle of a shared object (glibc's link map), which is the
// same value for every lookup of the same object, like a Windows module base. Names are matched
// the Windows way where that makes sense on Linux: a bare name ignores case, and a Windows name
// "Foo.dll" (or "Foo") also finds "libfoo.so" with any version suffix, so code written with
// Windows module names runs unchanged. Paths are used as they stand.
//
// Ordinals: GetProcAddress(module, MAKEINTRESOURCEA(n)) consults the module's ordinal table, an
// array of TcOrdinalExport named "TcOrdinalExports" ended by ordinal 0 (the library generates it
// from the same list that makes the Windows .def file). Names go to dlsym.
#include "internal.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return s;
}

std::string baseName(const std::string& path)
{
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Does the loaded object at `path` answer to the Windows-style module `name`?
bool matches(const std::string& path, const std::string& name)
{
    if (path == name) return true;
    std::string base = lower(baseName(path));
    std::string want = lower(baseName(name));
    if (base == want) return true;
    std::string stem = want;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0) stem.resize(stem.size() - 4);
    std::string so = "lib" + stem + ".so";
    return base == so || (base.compare(0, so.size(), so) == 0 && base[so.size()] == '.');
}

struct Search {
    std::string name;
    std::string found;
};

int visit(struct dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_name && *info->dlpi_name && matches(info->dlpi_name, search->name)) {
        search->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

// The path of a loaded object answering to `name`, or empty.
std::string findLoaded(const char* name)
{
    Search search{name, {}};
    dl_iterate_phdr(visit, &search);
    return search.found;
}

HMODULE handleOf(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);  // GetModuleHandle does not add a reference; the object stays loaded
    return static_cast<HMODULE>(h);
}

}  // namespace

using namespace tcplat;

HMODULE GetModuleHandleA(LPCSTR name)
{
    if (!name) return static_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY));
    std::string path = findLoaded(name);
    HMODULE module = path.empty() ? nullptr : handleOf(path);
    if (!module) setLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module)
{
    if (!module) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        *module = GetModuleHandleA(nameOrAddress);
    } else {
        Dl_info info;
        struct link_map* map = nullptr;
        if (dladdr1(nameOrAddress, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map)
            *module = reinterpret_cast<HMODULE>(map);
        else
            setLastError(ERROR_MOD_NOT_FOUND);
    }
    if (*module && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        char path[4096];
        if (GetModuleFileNameA(*module, path, sizeof path)) dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    }
    return *module != nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    std::string path;
    struct link_map* map = nullptr;
    if (module && dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
        path = map->l_name;
    } else if (module && !map) {
        setLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    } else {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            setLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        path.assign(exe, static_cast<size_t>(n));
    }
    if (size == 0) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {  // truncated and terminated, result = size, as Windows does
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name || !*name) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = findLoaded(name);
    void* h = dlopen(path.empty() ? name : path.c_str(), RTLD_LAZY);
    if (!h && path.empty() && !std::strchr(name, '/')) {
        std::string stem = lower(name);
        if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".dll") == 0) stem.resize(stem.size() - 4);
        h = dlopen(("lib" + stem + ".so").c_str(), RTLD_LAZY);
    }
    if (!h) setLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(h);
}

BOOL FreeLibrary(HMODULE module)
{
    if (!module || dlclose(module) != 0) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    void* handle = module ? static_cast<void*>(module) : dlopen(nullptr, RTLD_LAZY);
    void* symbol = nullptr;
    if (IS_INTRESOURCE(name)) {
        auto ordinal = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        auto* table = static_cast<const TcOrdinalExport*>(dlsym(handle, "TcOrdinalExports"));
        for (; table && table->ordinal != 0 && ordinal != 0; ++table) {
            if (table->ordinal == ordinal) {
                symbol = table->function;
                break;
            }
        }
    } else {
        symbol = dlsym(handle, name);
    }
    if (!symbol) {
        setLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }  // there are no thread notifications
