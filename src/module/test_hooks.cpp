/*
 * Gathers test-only operations into one constant table of function pointers and hands tests its
 * address. Each entry forwards straight to the process heap, the OS-version override, the class
 * registry or the named-object cache, adding no logic of its own.
 */
#include "module/test_hooks.h"

#include "foundation/alloc/allocator.h"
#include "foundation/named/named_cache.h"
#include "foundation/object/registry_instance.h"
#include "foundation/system/os_version.h"

namespace {

void allocFailAfter(CV_UInt32 n) { tc::ProcessHeap().failAfter(n); }
const char* heapCheck() { return tc::ProcessHeap().check(); }
tc::HeapStats heapStats() { return tc::ProcessHeap().stats(); }
void overrideOsVersion(CV_UInt32 major, CV_UInt32 minor, CV_UInt32 build, CV_UInt32 platform)
{
    tc::OverrideOsVersion(major, minor, build, platform);
}
void resetOsVersion() { tc::ResetOsVersionOverride(); }
void osVersion(CV_UInt32* major, CV_UInt32* minor, CV_UInt32* build, CV_UInt32* platform)
{
    const OSVERSIONINFOA& v = tc::OsVersion();
    *major = v.dwMajorVersion;
    *minor = v.dwMinorVersion;
    *build = v.dwBuildNumber;
    *platform = v.dwPlatformId;
}
CV_UInt32 registrySlotOf(CV_UInt32 classId) { return tc::ClassRegistry().SlotOf(classId); }
void cacheTickSource(CV_UInt32 (*tick)()) { tc::TheNamedCache().SetTickSource(tick); }
bool cacheSweepNow() { return tc::TheNamedCache().SweepNow(); }
CV_Int32 cacheEntries() { return tc::TheNamedCache().Entries(); }

// The initializer is positional, so its order must match the field order of TcTestHooks exactly; a
// reordered field would silently bind the wrong function.
const TcTestHooks g_hooks = {allocFailAfter, heapCheck,      heapStats,      overrideOsVersion, resetOsVersion,
                             osVersion,      registrySlotOf, cacheTickSource, cacheSweepNow,    cacheEntries};

}  // namespace

// Returns the address of one static table, the same on every call.
const TcTestHooks* TcGetTestHooks(void) { return &g_hooks; }
