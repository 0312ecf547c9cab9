// Hooks into the library for its own tests, exported by name only from builds configured with
// TARNCORE_TEST_HOOKS. Product builds have none of this.
#pragma once

#include "foundation/alloc/heap.h"
#include "tarncore/base.h"

struct TcTestHooks {
    // The `n`th allocation from now fails (0 switches failures off).
    void (*allocFailAfter)(CV_UInt32 n);
    // Checks every invariant of the process heap: null when consistent, else what is wrong.
    const char* (*heapCheck)();
    tc::HeapStats (*heapStats)();
    // The OS version the library reports to its own code.
    void (*overrideOsVersion)(CV_UInt32 major, CV_UInt32 minor, CV_UInt32 build, CV_UInt32 platform);
    void (*resetOsVersion)();
    void (*osVersion)(CV_UInt32* major, CV_UInt32* minor, CV_UInt32* build, CV_UInt32* platform);
    // The class registry's slot of a class number (0xFFFFFFFF when not registered).
    CV_UInt32 (*registrySlotOf)(CV_UInt32 classId);
    // The named-object cache's clock (null: the system's tick count), a sweep pass run now by
    // the cache thread (false when none runs), and the number of cached entries.
    void (*cacheTickSource)(CV_UInt32 (*tick)());
    bool (*cacheSweepNow)();
    CV_Int32 (*cacheEntries)();
};

TARNCORE_API const TcTestHooks* TcGetTestHooks(void);
