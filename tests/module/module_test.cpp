// The library as a loaded module: its export table, its start-up state and the error
// convention across the module boundary.
#include "module/exports.h"
#include "support/test_support.h"

#include <string>

// The address this executable was linked against for each ordinal export: on Windows the
// import address table slot that the loader filled, elsewhere the function itself.
#if defined(_WIN32)
#define TC_EXPORT(ordinal, name) extern "C" void* _imp__##name;
#include "export_list.inc"
#undef TC_EXPORT
#define TC_LINKED_ADDRESS(name) _imp__##name
#else
#define TC_LINKED_ADDRESS(name) reinterpret_cast<void*>(&name)
#endif

namespace {

struct Export {
    unsigned ordinal;
    const char* name;
    void* linked;
};

const Export kExports[] = {
#define TC_EXPORT(ordinal, name) {ordinal, #name, TC_LINKED_ADDRESS(name)},
#include "export_list.inc"
#undef TC_EXPORT
};

HMODULE library() { return GetModuleHandleA("TARNCORE.dll"); }

// A function of the library looked up by ordinal or name, as type F.
template <class F>
F lookup(LPCSTR what)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library(), what)));
}

TEST(Module, EveryOrdinalLeadsToItsFunction)
{
    ASSERT_NE(library(), nullptr);
    EXPECT_GE(sizeof kExports / sizeof kExports[0], 15u);
    for (const Export& e : kExports) {
        FARPROC byOrdinal = GetProcAddress(library(), MAKEINTRESOURCEA(e.ordinal));
        EXPECT_EQ(reinterpret_cast<void*>(byOrdinal), e.linked) << e.ordinal << " " << e.name;
    }
}

TEST(Module, FunctionsCalledByOrdinalBehave)
{
    auto alloc = lookup<void* (*)(CV_UInt32)>(MAKEINTRESOURCEA(910));
    auto blockSize = lookup<CV_UInt32 (*)(const void*)>(MAKEINTRESOURCEA(917));
    auto release = lookup<void (*)(void*)>(MAKEINTRESOURCEA(913));
    auto registered = lookup<bool (*)(CV_ClassId)>(MAKEINTRESOURCEA(536));
    ASSERT_TRUE(alloc && blockSize && release && registered);
    void* p = alloc(100);
    EXPECT_EQ(blockSize(p), 112u);
    release(p);
    EXPECT_FALSE(registered(0x7D000));
}

TEST(Module, ComponentModelEntryPointsAreExportedByName)
{
    typedef HRESULT(WINAPI * CanUnload)();
    typedef HRESULT(WINAPI * GetClassObject)(const void*, const void*, void**);
    auto canUnload = lookup<CanUnload>("DllCanUnloadNow");
    auto getClassObject = lookup<GetClassObject>("DllGetClassObject");
    ASSERT_NE(canUnload, nullptr);
    ASSERT_NE(getClassObject, nullptr);
    EXPECT_EQ(canUnload(), CV_S_OK);
    void* object = &object;
    unsigned char id[16] = {};
    EXPECT_EQ(getClassObject(id, id, &object), CV_E_NOTIMPL);
    EXPECT_EQ(object, nullptr);
    // They have fixed ordinals too.
    EXPECT_EQ(lookup<CanUnload>(MAKEINTRESOURCEA(1)), canUnload);
    EXPECT_EQ(lookup<GetClassObject>(MAKEINTRESOURCEA(2)), getClassObject);
    // Library functions are not reachable by name on Windows (ordinal only).
#if defined(_WIN32)
    EXPECT_EQ(GetProcAddress(library(), "CV_Alloc"), nullptr);
#endif
}

TEST(Module, ErrorsCrossTheModuleBoundaryAsSignExtendedCodes)
{
    try {
        CV_CreateObject(0x7D001);
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_CLASS_NOT_REGISTERED);
        EXPECT_LT(e, 0);
        EXPECT_EQ(static_cast<unsigned long>(e) & 0xFFFFFFFFul, 0x80110002ul);
    }
}

TEST(Module, StartUpLeavesAConsistentHeapAndAnOsVersion)
{
    EXPECT_EQ(tctest::Hooks().heapCheck(), nullptr);
    EXPECT_GE(tctest::Hooks().heapStats().regions, 1u);  // the start-up already allocated
    CV_UInt32 major = 0, minor = 0, build = 0, platform = 0;
    tctest::Hooks().osVersion(&major, &minor, &build, &platform);
    EXPECT_EQ(platform, 2u);
    EXPECT_GE(major, 5u);

    tctest::Hooks().overrideOsVersion(5, 1, 2600, 2);
    tctest::Hooks().osVersion(&major, &minor, &build, &platform);
    EXPECT_EQ(major, 5u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(build, 2600u);
    tctest::Hooks().resetOsVersion();
    tctest::Hooks().osVersion(&major, &minor, &build, &platform);
    EXPECT_NE(build, 2600u);
}

TEST(Module, TheLibraryKnowsItsOwnFile)
{
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(library(), path, sizeof path), 0u);
    std::string file(path);
#if defined(_WIN32)
    EXPECT_NE(file.find("TARNCORE.dll"), std::string::npos) << file;
#else
    EXPECT_NE(file.find("libtarncore.so"), std::string::npos) << file;
#endif
}

}  // namespace
