// The exported face of the process-wide heap.
#include "foundation/alloc/allocator.h"

#include "tarncore/alloc.h"

namespace tc {
namespace {
Heap g_heap;  // plain data: usable before any constructor of the library has run
}

void AllocatorInitialise()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    g_heap.initialise(info.dwAllocationGranularity);
}

void AllocatorTerminate() { g_heap.terminate(); }

Heap& ProcessHeap() { return g_heap; }

}  // namespace tc

void* CV_Alloc(CV_UInt32 size) { return tc::g_heap.alloc(size); }
void* CV_AllocZeroed(CV_UInt32 size) { return tc::g_heap.allocZeroed(size); }
void CV_Free(void* block) { tc::g_heap.free(block); }
void* CV_Realloc(void* block, CV_UInt32 size) { return tc::g_heap.realloc(block, size); }
CV_UInt32 CV_BlockSize(const void* block) { return tc::Heap::blockSize(block); }
void CV_HeapWalk(void) { tc::g_heap.walk(); }
