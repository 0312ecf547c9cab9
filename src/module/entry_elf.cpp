// The library's entry point on ELF systems: a constructor and a destructor of the highest
// priority, so that start-up runs before any other initialiser of the library (none of which
// allocates) and shut-down after every static destructor, the heap going last.
#include "module/module.h"

#include <cstdlib>

namespace {

__attribute__((constructor(101))) void processAttach()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&processAttach), &self);
    DisableThreadLibraryCalls(self);
    if (!tc::ModuleAttach(self)) std::abort();  // a loader cannot be told that start-up failed
}

__attribute__((destructor(101))) void processDetach() { tc::ModuleDetach(); }

}  // namespace
