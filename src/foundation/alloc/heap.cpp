// The library's heap.
//
// A region is one virtual-memory reservation, committed read/write in one piece and aligned to
// the allocation granularity. Regions form a singly linked list, newest first.
//
//   region base
//   +----------------+----------------+---------------------+----------------+-------------
//   | region header  | block header   | payload             | block header   | payload ...
//   | next, extent   | size, prevSize | size bytes          | ...            |
//   +----------------+----------------+---------------------+----------------+-------------
//   |<---- 16 ------>|<---- 16 ------>|
//                    |<----------------------- extent ---------------------------------->|
//
// Block header (16 bytes, directly in front of its payload):
//   size      payload bytes, a multiple of 16, at least 16
//   prevSize  payload bytes of the block physically in front; 0 marks the first block
//   flags     bit 0 free, bit 1 in use, bit 2 cleared on every change of state, bit 3 last block
//   where     for a free block of an exact list: in its sorted array (0) or in its tree (1)
// A free block in a tree or in the large list keeps its links in the first 16 bytes of its
// payload (two pointers), so the header stays 16 bytes on 32- and 64-bit targets.
//
// Free lists. Each of the 256 exact-size lists is, by its order, a sequence of blocks in
// descending address order whose head (the highest address) is the block reused next. It is
// kept in two parts whose union is that sequence: a sorted array of up to 256 block addresses
// outside the blocks (so finding a block's place reads no block memory), and, for blocks that
// do not fit there (or when the array's memory cannot be had), a splay tree keyed by address
// (links: lower, higher). The head is the highest block of the two. The large list, ascending
// by size with the most recently inserted first among equal sizes, is a splay tree keyed by
// (size, insertion number descending), the insertion number being a 64-bit counter kept in the
// block's payload behind its links; best fit is the first entry not below the request.
//
// Invariants (check() verifies every one of them):
//   - walking a region from its first header by size + 16 visits every block and ends exactly
//     at the region's end; only the final block has the last bit; prevSize matches;
//   - flags & 7 is 1 (free) or 2 (in use); no two free blocks are neighbours (release merges);
//   - no region is entirely free (it is given back to the system at once);
//   - every free block is in exactly one list: exact list size/16 - 1 for sizes up to 4096
//     (its sorted array, strictly ascending, or its tree, a binary search tree by address, as
//     its `where` says), else the large tree, a binary search tree in ascending size order, the
//     most recently inserted first among equal sizes; bit i of m_nonEmpty is set exactly when list i is not
//     empty, so the scan for the first usable exact list is a bitmap search.
//
// Lock: m_lock (a critical section, spin count 4000) guards everything above. It is a leaf: the
// heap takes no other lock while holding it. It is re-entrant; realloc holds it across its
// nested alloc and free.
//
// Under AddressSanitizer, headers, region headers and free payloads are poisoned, so a caller
// that writes outside its block or touches a freed block is caught; the heap's own code reads
// them through functions that are not instrumented.
#include "foundation/alloc/heap.h"

#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TC_ASAN 1
#endif

#if TC_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define TC_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TC_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define TC_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define TC_POISON(p, n) ((void)(p), (void)(n))
#define TC_UNPOISON(p, n) ((void)(p), (void)(n))
#define TC_NO_ASAN
#endif

namespace tc {

namespace {

constexpr std::uint32_t kFree = 1;
constexpr std::uint32_t kInUse = 2;
constexpr std::uint32_t kChanged = 4;
constexpr std::uint32_t kLast = 8;
constexpr std::uint32_t kHeader = 16;
constexpr std::uint32_t kMaxExact = 4096;
// Requests above this cannot be rounded and given a region without 32-bit overflow.
constexpr std::uint32_t kMaxRequest = 0xFFFFFFFFu - 64;
constexpr std::uint32_t kInArray = 0;
constexpr std::uint32_t kInTree = 1;

class Guard {
public:
    explicit Guard(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
    ~Guard() { LeaveCriticalSection(m_cs); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

std::uint32_t roundUp(std::uint32_t n) { return (n & 15) ? (n & ~15u) + 16 : n; }

}  // namespace

struct Heap::Block {
    std::uint32_t size;
    std::uint32_t prevSize;
    std::uint32_t flags;
    std::uint32_t where;

    TC_NO_ASAN unsigned char* payload() { return reinterpret_cast<unsigned char*>(this) + kHeader; }
    TC_NO_ASAN static Block* of(const void* payload)
    {
        return reinterpret_cast<Block*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(payload)) - kHeader);
    }
    TC_NO_ASAN Block* behind() { return reinterpret_cast<Block*>(payload() + size); }
    TC_NO_ASAN Block* inFront() { return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(this) - prevSize - kHeader); }
    TC_NO_ASAN bool isLast() const { return (flags & kLast) != 0; }
    TC_NO_ASAN bool isMergeable() const { return (flags & 7) == kFree; }
    // Tree links (exact-list overflow trees and the large tree): the lower and higher subtrees.
    TC_NO_ASAN Block*& lower() { return reinterpret_cast<Block**>(payload())[0]; }
    TC_NO_ASAN Block*& higher() { return reinterpret_cast<Block**>(payload())[1]; }
    // The large tree's insertion number (payloads there are above 4096 bytes).
    TC_NO_ASAN std::uint64_t& sequence() { return *reinterpret_cast<std::uint64_t*>(payload() + 16); }
};

struct alignas(16) Heap::Region {
    Region* next;
    std::uint32_t extent;  // bytes from the first block header to the end of the region
    TC_NO_ASAN Block* first() { return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(this) + kHeader); }
    TC_NO_ASAN unsigned char* end() { return reinterpret_cast<unsigned char*>(this) + kHeader + extent; }
};

static_assert(sizeof(Heap::Block) == 16, "block header must be 16 bytes");
static_assert(sizeof(Heap::Region) == 16, "region header must be 16 bytes");

void Heap::initialise(std::uint32_t granularity)
{
    m_regions = nullptr;
    std::memset(m_exact, 0, sizeof m_exact);
    std::memset(m_sorted, 0, sizeof m_sorted);
    std::memset(m_sortedCount, 0, sizeof m_sortedCount);
    std::memset(m_sortedChunks, 0, sizeof m_sortedChunks);
    m_large = nullptr;
    m_largeSequence = 0;
    std::memset(m_nonEmpty, 0, sizeof m_nonEmpty);
    m_defaultExtent = granularity * 10 - 16;
    m_failCountdown = 0;
    InitializeCriticalSectionAndSpinCount(&m_lock, 4000);
}

void Heap::terminate() { DeleteCriticalSection(&m_lock); }

TC_NO_ASAN void Heap::releaseAll()
{
    while (m_regions) {
        Region* region = m_regions;
        m_regions = region->next;
#if TC_ASAN
        TC_UNPOISON(region, region->extent + kHeader);
        __lsan_unregister_root_region(region, region->extent + kHeader);
#endif
        VirtualFree(region, 0, MEM_RELEASE);
    }
    for (void*& chunk : m_sortedChunks) {
        if (chunk) VirtualFree(chunk, 0, MEM_RELEASE);
        chunk = nullptr;
    }
    terminate();
}

bool Heap::injectedFailure()
{
    if (m_failCountdown == 0) return false;
    return --m_failCountdown == 0;
}

void Heap::failAfter(std::uint32_t n)
{
    Guard guard(&m_lock);
    m_failCountdown = n;
}

namespace {

// Orders of the trees. Exact-list trees: by address. The large tree: by size, then the most
// recently inserted first. A key is what a block is compared by.
struct ByAddress {
    typedef std::uintptr_t Key;
    TC_NO_ASAN static Key keyOf(Heap::Block* b) { return reinterpret_cast<std::uintptr_t>(b); }
    static bool less(const Key& a, const Key& b) { return a < b; }
};

struct BySize {
    struct Key {
        std::uint32_t size;
        std::uint64_t sequence;
    };
    TC_NO_ASAN static Key keyOf(Heap::Block* b) { return Key{b->size, b->sequence()}; }
    static bool less(const Key& a, const Key& b) { return a.size < b.size || (a.size == b.size && a.sequence > b.sequence); }
};

// Top-down splay of the tree `root` around `key`: returns the new root, which is the block
// with that key when there is one, else a neighbour of the key (all lower blocks on its lower
// side, all higher ones on its higher side). Only the two links of each block are used.
template <class Order>
TC_NO_ASAN Heap::Block* splay(Heap::Block* root, const typename Order::Key& key)
{
    if (!root) return root;
    struct {
        Heap::Block* lower = nullptr;
        Heap::Block* higher = nullptr;
    } assembled;  // stands in for the header node of the two side trees
    Heap::Block** lowMax = &assembled.higher;   // where the next block below the key goes
    Heap::Block** highMin = &assembled.lower;   // where the next block above the key goes
    Heap::Block* t = root;
    for (;;) {
        if (Order::less(key, Order::keyOf(t))) {
            Heap::Block* y = t->lower();
            if (!y) break;
            if (Order::less(key, Order::keyOf(y))) {  // rotate right
                t->lower() = y->higher();
                y->higher() = t;
                t = y;
                if (!t->lower()) break;
            }
            *highMin = t;  // link right
            highMin = &t->lower();
            t = t->lower();
        } else if (Order::less(Order::keyOf(t), key)) {
            Heap::Block* y = t->higher();
            if (!y) break;
            if (Order::less(Order::keyOf(y), key)) {  // rotate left
                t->higher() = y->lower();
                y->lower() = t;
                t = y;
                if (!t->higher()) break;
            }
            *lowMax = t;  // link left
            lowMax = &t->higher();
            t = t->higher();
        } else {
            break;
        }
    }
    *lowMax = t->lower();
    *highMin = t->higher();
    t->lower() = assembled.higher;
    t->higher() = assembled.lower;
    return t;
}

// Adds `block` (whose key is not in the tree) and returns the new root.
template <class Order>
TC_NO_ASAN Heap::Block* treeInsert(Heap::Block* root, Heap::Block* block)
{
    root = splay<Order>(root, Order::keyOf(block));
    if (!root) {
        block->lower() = block->higher() = nullptr;
    } else if (Order::less(Order::keyOf(block), Order::keyOf(root))) {
        block->lower() = root->lower();
        block->higher() = root;
        root->lower() = nullptr;
    } else {
        block->higher() = root->higher();
        block->lower() = root;
        root->higher() = nullptr;
    }
    return block;
}

// Takes `block` out of the tree and returns the new root.
template <class Order>
TC_NO_ASAN Heap::Block* treeRemove(Heap::Block* root, Heap::Block* block)
{
    root = splay<Order>(root, Order::keyOf(block));  // == block
    if (!root->lower()) return root->higher();
    if (!root->higher()) return root->lower();  // the highest block: no join needed
    Heap::Block* higher = root->higher();
    root = splay<Order>(root->lower(), Order::keyOf(block));  // the highest of the lower side
    root->higher() = higher;
    return root;
}

constexpr std::uintptr_t kHighest = ~std::uintptr_t(0);

}  // namespace

// Makes sure exact list `list` has its sorted array; false when the system has no memory for it
// (the list then lives in its tree alone).
bool Heap::sortedArray(std::uint32_t list)
{
    if (m_sorted[list]) return true;
    void*& chunk = m_sortedChunks[list / kSortedPerChunk];
    if (!chunk) chunk = VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!chunk) return false;
    m_sorted[list] = static_cast<Block**>(chunk) + (list % kSortedPerChunk) * kSortedCapacity;
    return true;
}

TC_NO_ASAN void Heap::insertFree(Block* block)
{
    std::uint32_t size = block->size;
    if (size <= kMaxExact) {
        std::uint32_t index = size / 16 - 1;
        m_nonEmpty[index / 32] |= 1u << (index % 32);
        std::uint32_t count = m_sortedCount[index];
        if (count < kSortedCapacity && sortedArray(index)) {
            Block** sorted = m_sorted[index];
            std::uint32_t at = count;  // first entry above the block (often: none, append)
            if (count && sorted[count - 1] > block) {
                std::uint32_t low = 0;
                while (low < at) {
                    std::uint32_t mid = (low + at) / 2;
                    if (sorted[mid] > block) at = mid;
                    else low = mid + 1;
                }
            }
            std::memmove(sorted + at + 1, sorted + at, (count - at) * sizeof(Block*));
            sorted[at] = block;
            m_sortedCount[index] = count + 1;
            block->where = kInArray;
            return;
        }
        m_exact[index] = treeInsert<ByAddress>(m_exact[index], block);
        block->where = kInTree;
        return;
    }
    block->sequence() = ++m_largeSequence;
    m_large = treeInsert<BySize>(m_large, block);
}

TC_NO_ASAN void Heap::unlinkFree(Block* block)
{
    if (block->size <= kMaxExact) {
        std::uint32_t index = block->size / 16 - 1;
        if (block->where == kInArray) {
            Block** sorted = m_sorted[index];
            std::uint32_t count = m_sortedCount[index];
            std::uint32_t at = count - 1;  // often the head, taken by an allocation
            if (sorted[at] != block) {
                std::uint32_t low = 0, high = count;
                while (low < high) {
                    std::uint32_t mid = (low + high) / 2;
                    if (sorted[mid] < block) low = mid + 1;
                    else high = mid;
                }
                at = low;
            }
            std::memmove(sorted + at, sorted + at + 1, (count - at - 1) * sizeof(Block*));
            m_sortedCount[index] = count - 1;
        } else {
            m_exact[index] = treeRemove<ByAddress>(m_exact[index], block);
        }
        if (!m_exact[index] && m_sortedCount[index] == 0) m_nonEmpty[index / 32] &= ~(1u << (index % 32));
        return;
    }
    m_large = treeRemove<BySize>(m_large, block);
}

// The head of a non-empty exact list: the highest block of its array and its tree.
TC_NO_ASAN Heap::Block* Heap::listHead(std::uint32_t list)
{
    Block* best = m_sortedCount[list] ? m_sorted[list][m_sortedCount[list] - 1] : nullptr;
    if (m_exact[list]) {
        m_exact[list] = splay<ByAddress>(m_exact[list], kHighest);
        if (m_exact[list] > best) best = m_exact[list];
    }
    return best;
}

TC_NO_ASAN Heap::Block* Heap::findFree(std::uint32_t rounded)
{
    std::uint32_t index = rounded / 16 - 1;
    if (index < kExactLists) {
        // The first non-empty exact list at or above `index`, by bitmap.
        std::uint32_t word = index / 32;
        std::uint32_t bits = m_nonEmpty[word] & (~0u << (index % 32));
        while (!bits && ++word < kExactLists / 32) bits = m_nonEmpty[word];
        if (bits) return listHead(word * 32 + static_cast<std::uint32_t>(__builtin_ctz(bits)));
    }
    // Best fit: the first entry of the large tree whose size is at least `rounded` (among equal
    // sizes the most recently inserted). The search key sorts before every entry of that size.
    if (!m_large) return nullptr;
    m_large = splay<BySize>(m_large, BySize::Key{rounded, ~std::uint64_t(0)});
    if (m_large->size >= rounded) return m_large;
    Block* fit = m_large->higher();  // everything there is above the key: its lowest entry
    if (!fit) return nullptr;
    while (fit->lower()) fit = fit->lower();
    return fit;
}

TC_NO_ASAN Heap::Block* Heap::newRegion(std::uint32_t rounded)
{
    // A default region's single block holds extent - 16 bytes; a larger request gets a region
    // sized to fit it exactly.
    std::uint32_t extent = rounded > m_defaultExtent - kHeader ? rounded + kHeader : m_defaultExtent;
    auto* region = static_cast<Region*>(VirtualAlloc(nullptr, SIZE_T(extent) + kHeader, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!region) return nullptr;
#if TC_ASAN
    __lsan_register_root_region(region, SIZE_T(extent) + kHeader);
#endif
    region->next = m_regions;
    region->extent = extent;
    m_regions = region;
    Block* block = region->first();
    block->size = extent - kHeader;
    block->prevSize = 0;
    block->flags = kFree | kLast;
    TC_POISON(region, SIZE_T(extent) + kHeader);
    insertFree(block);
    return block;
}

TC_NO_ASAN void Heap::takeBlock(Block* block, std::uint32_t rounded)
{
    block->flags = (block->flags & ~(kFree | kChanged)) | kInUse;
    unlinkFree(block);
    if (block->size > rounded + 32) {
        auto* rest = reinterpret_cast<Block*>(block->payload() + rounded);
        rest->size = block->size - rounded - kHeader;
        rest->prevSize = rounded;
        rest->flags = kFree | (block->flags & kLast);
        block->flags &= ~kLast;
        block->size = rounded;
        insertFree(rest);
        if (!rest->isLast()) rest->behind()->prevSize = rest->size;
    }
    TC_UNPOISON(block->payload(), block->size);
}

void* Heap::alloc(std::uint32_t size)
{
    if (size == 0) return nullptr;
    if (size > kMaxRequest) return nullptr;
    std::uint32_t rounded = roundUp(size);
    Guard guard(&m_lock);
    if (injectedFailure()) return nullptr;
    Block* block = findFree(rounded);
    if (!block) block = newRegion(rounded);
    if (!block) return nullptr;
    takeBlock(block, rounded);
    return block->payload();
}

void* Heap::allocZeroed(std::uint32_t size)
{
    void* p = alloc(size);
    if (p) std::memset(p, 0, size);  // exactly the bytes asked for, outside the lock
    return p;
}

TC_NO_ASAN void Heap::releaseBlock(Block* block)
{
    block->flags = (block->flags & ~(kInUse | kChanged)) | kFree;
    TC_POISON(block->payload(), block->size);

    if (block->prevSize != 0) {
        Block* front = block->inFront();
        if (front->isMergeable()) {
            unlinkFree(front);
            front->size += block->size + kHeader;
            if (block->isLast()) front->flags |= kLast;
            else front->behind()->prevSize = front->size;
            block = front;
        }
    }
    if (!block->isLast()) {
        Block* back = block->behind();
        if (back->isMergeable()) {
            unlinkFree(back);
            block->size += back->size + kHeader;
            if (back->isLast()) block->flags |= kLast;
            else block->behind()->prevSize = block->size;
        }
    }
    insertFree(block);

    if (block->prevSize == 0 && block->isLast()) {
        unlinkFree(block);
        auto* region = reinterpret_cast<Region*>(reinterpret_cast<unsigned char*>(block) - kHeader);
        for (Region** link = &m_regions; *link; link = &(*link)->next) {
            if (*link == region) {
                *link = region->next;
                break;
            }
        }
#if TC_ASAN
        TC_UNPOISON(region, SIZE_T(region->extent) + kHeader);
        __lsan_unregister_root_region(region, SIZE_T(region->extent) + kHeader);
#endif
        VirtualFree(region, 0, MEM_RELEASE);
    }
}

void Heap::free(void* payload)
{
    if (!payload) return;  // releasing null is a no-op
    Guard guard(&m_lock);
    releaseBlock(Block::of(payload));
}

void* Heap::realloc(void* payload, std::uint32_t size)
{
    if (!payload) return alloc(size);
    if (size == 0) {
        free(payload);
        return nullptr;
    }
    std::uint32_t current = blockSize(payload);
    if (size <= kMaxRequest && roundUp(size) == current) return payload;
    Guard guard(&m_lock);
    void* fresh = alloc(size);
    if (fresh) std::memcpy(fresh, payload, current < size ? current : size);
    free(payload);  // also when the allocation failed: callers store null over their pointer
    return fresh;
}

TC_NO_ASAN std::uint32_t Heap::blockSize(const void* payload) { return Block::of(payload)->size; }

TC_NO_ASAN void Heap::walk()
{
    Guard guard(&m_lock);
    volatile std::uint32_t visited = 0;
    for (Region* region = m_regions; region; region = region->next) {
        for (auto* p = reinterpret_cast<unsigned char*>(region->first()); p < region->end();
             p += reinterpret_cast<Block*>(p)->size + kHeader)
            visited = visited + 1;
    }
    (void)visited;
}

namespace {

// Visits a tree in order (Morris traversal: threads are made and undone on the way, so no stack
// is needed however deep the tree is), checking that the order holds and that every block is
// free, of a size from `minSize` to `maxSize`, and (for exact-list trees) marked as in its tree.
// Counts the blocks into `count`. Returns the first problem found, or null.
template <class Order>
TC_NO_ASAN const char* walkInOrder(Heap::Block* root, std::uint32_t minSize, std::uint32_t maxSize, bool marked,
                                   std::uint32_t& count)
{
    Heap::Block* previous = nullptr;
    const char* problem = nullptr;
    for (Heap::Block* node = root; node;) {
        Heap::Block* current = nullptr;
        if (!node->lower()) {
            current = node;
            node = node->higher();
        } else {
            Heap::Block* pred = node->lower();
            while (pred->higher() && pred->higher() != node) pred = pred->higher();
            if (!pred->higher()) {
                pred->higher() = node;  // thread back to node
                node = node->lower();
                continue;
            }
            pred->higher() = nullptr;  // undo the thread
            current = node;
            node = node->higher();
        }
        if (problem) continue;  // finish the walk to undo every thread
        if (previous && !Order::less(Order::keyOf(previous), Order::keyOf(current))) problem = "tree out of order";
        else if (current->size < minSize || current->size > maxSize) problem = "block in the wrong list";
        else if ((current->flags & 7) != kFree) problem = "listed block is not free";
        else if (marked && current->where != kInTree) problem = "block in a tree says it is elsewhere";
        previous = current;
        ++count;
    }
    return problem;
}

}  // namespace

TC_NO_ASAN const char* Heap::check()
{
    Guard guard(&m_lock);
    std::uint32_t freeInRegions = 0;
    for (Region* region = m_regions; region; region = region->next) {
        if ((reinterpret_cast<std::uintptr_t>(region) & 15) != 0) return "region not aligned";
        std::uint32_t prevSize = 0;
        bool prevFree = false;
        Block* block = region->first();
        for (;;) {
            if (block->size < 16 || (block->size & 15)) return "block size not a positive multiple of 16";
            if (block->prevSize != prevSize) return "previous size does not match the block in front";
            std::uint32_t state = block->flags & 7;
            if (state != kFree && state != kInUse) return "block neither free nor in use";
            if (state == kFree && prevFree) return "two free neighbours were not merged";
            unsigned char* next = block->payload() + block->size;
            if (next > region->end()) return "block runs past the end of its region";
            if (block->isLast() != (next == region->end())) return "last bit does not match the region's end";
            if (state == kFree) {
                ++freeInRegions;
                if (block->prevSize == 0 && block->isLast()) return "entirely free region was kept";
            }
            if (block->isLast()) break;
            prevFree = state == kFree;
            prevSize = block->size;
            block = reinterpret_cast<Block*>(next);
        }
    }
    std::uint32_t freeInLists = 0;
    for (std::uint32_t i = 0; i < kExactLists; ++i) {
        bool bit = (m_nonEmpty[i / 32] >> (i % 32)) & 1;
        if (bit != (m_exact[i] != nullptr || m_sortedCount[i] != 0)) return "list bitmap does not match the lists";
        for (std::uint32_t k = 0; k < m_sortedCount[i]; ++k) {
            Block* block = m_sorted[i][k];
            if (block->size != (i + 1) * 16) return "block in the wrong exact list";
            if ((block->flags & 7) != kFree) return "listed block is not free";
            if (block->where != kInArray) return "block in a sorted array says it is elsewhere";
            if (k && !(m_sorted[i][k - 1] < block)) return "sorted array not in address order";
            ++freeInLists;
        }
        const char* problem = walkInOrder<ByAddress>(m_exact[i], (i + 1) * 16, (i + 1) * 16, true, freeInLists);
        if (problem) return problem;
    }
    if (const char* problem = walkInOrder<BySize>(m_large, kMaxExact + 16, 0xFFFFFFFFu, false, freeInLists)) return problem;
    if (freeInLists != freeInRegions) return "free blocks and list entries differ in number";
    return nullptr;
}

TC_NO_ASAN HeapStats Heap::stats()
{
    Guard guard(&m_lock);
    HeapStats s = {};
    for (Region* region = m_regions; region; region = region->next) {
        ++s.regions;
        s.committedBytes += std::uint64_t(region->extent) + kHeader;
        for (Block* block = region->first();; block = block->behind()) {
            if ((block->flags & 7) == kInUse) {
                ++s.usedBlocks;
                s.usedBytes += block->size;
            } else {
                ++s.freeBlocks;
                s.freeBytes += block->size;
            }
            if (block->isLast()) break;
        }
    }
    return s;
}

}  // namespace tc
