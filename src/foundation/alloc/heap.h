// The library's heap: a boundary-tag allocator with 16-byte granularity over regions of
// virtual memory. The exported CV_Alloc family works on one process-wide Heap; tests make
// private instances to watch the exact reuse, split and merge rules.
#pragma once

#include "platform/win32.h"

#include <cstdint>

namespace tc {

struct HeapStats {
    std::uint32_t regions;         // regions currently committed
    std::uint64_t committedBytes;  // their sizes, region headers included
    std::uint32_t usedBlocks;
    std::uint64_t usedBytes;       // payload bytes of blocks in use
    std::uint32_t freeBlocks;
    std::uint64_t freeBytes;       // payload bytes of free blocks
};

class Heap {
public:
    // Brings the heap up: empty lists, no regions, the default region extent derived from the
    // allocation granularity, and the lock (spin count 4000).
    void initialise(std::uint32_t granularity);
    // Deletes the lock. Memory still in use is not returned.
    void terminate();
    // Gives every region back to the system (for private heaps in tests); then terminates.
    void releaseAll();

    void* alloc(std::uint32_t size);
    void* allocZeroed(std::uint32_t size);
    void free(void* payload);
    void* realloc(void* payload, std::uint32_t size);
    static std::uint32_t blockSize(const void* payload);
    void walk();

    // Walks every region and list under the lock and checks every invariant. Returns null when
    // the heap is consistent, else a description of the first violation found.
    const char* check();
    HeapStats stats();
    // Fault injection for tests: the `n`th allocation from now fails (0 switches it off).
    void failAfter(std::uint32_t n);

    std::uint32_t defaultExtent() const { return m_defaultExtent; }

    struct Block;
    struct Region;

private:
    static constexpr std::uint32_t kExactLists = 256;
    // Each exact list keeps up to this many blocks in a sorted array outside the blocks.
    static constexpr std::uint32_t kSortedCapacity = 256;
    static constexpr std::uint32_t kSortedPerChunk = 65536 / (kSortedCapacity * sizeof(void*));

    Block* findFree(std::uint32_t rounded);
    Block* newRegion(std::uint32_t rounded);
    void takeBlock(Block* block, std::uint32_t rounded);
    void releaseBlock(Block* block);
    void insertFree(Block* block);
    void unlinkFree(Block* block);
    bool injectedFailure();
    bool sortedArray(std::uint32_t list);
    Block* listHead(std::uint32_t list);

    Region* m_regions;
    // Exact-size list i: the blocks of m_sorted[i] (ascending addresses, m_sortedCount[i] of
    // them) and of the splay tree m_exact[i] together; the head is the highest of them all.
    Block* m_exact[kExactLists];
    Block** m_sorted[kExactLists];
    std::uint32_t m_sortedCount[kExactLists];
    void* m_sortedChunks[kExactLists / kSortedPerChunk];  // 64 KiB each, from the system
    Block* m_large;                   // sizes above 4096: the large tree
    std::uint64_t m_largeSequence;    // insertion numbers of the large tree
    std::uint32_t m_nonEmpty[kExactLists / 32];  // bit i set when m_exact[i] is not empty
    std::uint32_t m_defaultExtent;
    std::uint32_t m_failCountdown;
    CRITICAL_SECTION m_lock;
};

}  // namespace tc
