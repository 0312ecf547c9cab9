// The heap's rules, on private heaps (so that every block and region is ours to watch) and on
// the process heap behind the exported functions.
#include "foundation/alloc/heap.h"
#include "support/test_support.h"
#include "tarncore/alloc.h"
#include "tarncore/string.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t kGranule = 65536;
constexpr std::uint32_t kDefaultRegion = 10 * kGranule;              // committed bytes
constexpr std::uint32_t kDefaultBlock = kDefaultRegion - 32;          // its single block

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override { heap.initialise(kGranule); }
    void TearDown() override
    {
        const char* problem = heap.check();
        EXPECT_EQ(problem, nullptr) << problem;
        heap.releaseAll();
    }
    static std::uintptr_t address(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

    tc::Heap heap;
};

TEST_F(HeapTest, ZeroSizesYieldNull)
{
    EXPECT_EQ(heap.alloc(0), nullptr);
    EXPECT_EQ(heap.allocZeroed(0), nullptr);
    EXPECT_EQ(heap.realloc(nullptr, 0), nullptr);
    EXPECT_EQ(heap.stats().regions, 0u);
}

TEST_F(HeapTest, SmallestBlockIsAlignedAndSixteenBytes)
{
    void* p = heap.alloc(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(address(p) % 16, 0u);
    EXPECT_EQ(tc::Heap::blockSize(p), 16u);
    heap.free(p);
}

TEST_F(HeapTest, FirstAllocationCommitsOneDefaultRegionAndFreeingReleasesIt)
{
    EXPECT_EQ(heap.defaultExtent(), 655344u);
    void* p = heap.alloc(100);
    tc::HeapStats s = heap.stats();
    EXPECT_EQ(s.regions, 1u);
    EXPECT_EQ(s.committedBytes, 655360u);
    heap.free(p);
    EXPECT_EQ(heap.stats().regions, 0u);
}

// Which requests get a region of their own, and of what size (committed bytes).
struct RegionCase {
    std::uint32_t request;
    std::uint64_t committed;
    std::uint32_t blockSize;
};

class HeapRegionTest : public HeapTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(HeapRegionTest, RequestGetsTheRightRegion)
{
    const RegionCase& c = GetParam();
    void* p = heap.alloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap.stats().committedBytes, c.committed);
    EXPECT_EQ(tc::Heap::blockSize(p), c.blockSize);
    std::memset(p, 0x5A, c.request);  // the whole request is usable
    heap.free(p);
    EXPECT_EQ(heap.stats().regions, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeapRegionTest,
                         ::testing::Values(RegionCase{kDefaultBlock, kDefaultRegion, kDefaultBlock},
                                           // Too big for a default region's block: a region of its own.
                                           RegionCase{kDefaultBlock + 1, kDefaultBlock + 16 + 32, kDefaultBlock + 16},
                                           RegionCase{655344, 655344 + 32, 655344},
                                           RegionCase{655345, 655360 + 32, 655360},
                                           RegionCase{1000000, 1000000 + 32, 1000000}));

TEST_F(HeapTest, SurplusOfThirtyTwoStaysWithTheBlock)
{
    void* a = heap.alloc(96);
    void* guard = heap.alloc(16);
    heap.free(a);
    void* b = heap.alloc(64);
    EXPECT_EQ(b, a);
    EXPECT_EQ(tc::Heap::blockSize(b), 96u);
    heap.free(b);
    heap.free(guard);
}

TEST_F(HeapTest, SurplusOfFortyEightIsSplitOff)
{
    void* a = heap.alloc(112);
    void* guard = heap.alloc(16);
    heap.free(a);
    void* b = heap.alloc(64);
    EXPECT_EQ(b, a);
    EXPECT_EQ(tc::Heap::blockSize(b), 64u);
    void* rest = heap.alloc(32);  // the 32-byte remainder behind b, in its exact list
    EXPECT_EQ(address(rest), address(b) + 64 + 16);
    EXPECT_EQ(tc::Heap::blockSize(rest), 32u);
    heap.free(rest);
    heap.free(b);
    heap.free(guard);
}

class HeapMergeTest : public HeapTest, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(HeapMergeTest, ThreeNeighboursMergeInAnyOrder)
{
    void* blocks[3] = {heap.alloc(48), heap.alloc(48), heap.alloc(48)};
    void* guard = heap.alloc(16);
    for (int i : GetParam()) heap.free(blocks[i]);
    ASSERT_EQ(heap.check(), nullptr);
    void* merged = heap.alloc(3 * 48 + 32);  // exact list of 176
    EXPECT_EQ(merged, blocks[0]);
    EXPECT_EQ(tc::Heap::blockSize(merged), 176u);
    heap.free(merged);
    heap.free(guard);
}

INSTANTIATE_TEST_SUITE_P(Orders, HeapMergeTest,
                         ::testing::Values(std::vector<int>{0, 1, 2}, std::vector<int>{0, 2, 1}, std::vector<int>{1, 0, 2},
                                           std::vector<int>{1, 2, 0}, std::vector<int>{2, 0, 1}, std::vector<int>{2, 1, 0}));

TEST_F(HeapTest, ExactListReusesTheHighestAddressFirst)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(heap.alloc(32));
    void* guard = heap.alloc(16);
    // Free 0, 2, 4 (not neighbours of each other) in a mixed order.
    heap.free(blocks[2]);
    heap.free(blocks[0]);
    heap.free(blocks[4]);
    EXPECT_EQ(heap.alloc(32), blocks[4]);
    EXPECT_EQ(heap.alloc(32), blocks[2]);
    EXPECT_EQ(heap.alloc(32), blocks[0]);
    for (void* p : blocks) heap.free(p);
    heap.free(guard);
}

// More free blocks of one size than the list keeps in its sorted array: the rest go to its
// overflow tree, and reuse still takes the highest address first, across both parts.
TEST_F(HeapTest, LongExactListsStillReuseTheHighestAddressFirst)
{
    constexpr int kBlocks = 1500;
    std::vector<void*> blocks(kBlocks), guards(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        blocks[i] = heap.alloc(48);
        guards[i] = heap.alloc(16);  // keeps the 48-byte blocks from merging
    }
    std::vector<int> order(kBlocks);
    for (int i = 0; i < kBlocks; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) heap.free(blocks[i]);
    ASSERT_EQ(heap.check(), nullptr);
    std::vector<void*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(), [](void* a, void* b) { return a > b; });
    for (int i = 0; i < kBlocks; ++i) {
        // Free an already reused block now and then: it goes back in its place.
        void* p = heap.alloc(48);
        ASSERT_EQ(p, sorted[i]) << i;
        if (i % 100 == 99) {
            heap.free(p);
            ASSERT_EQ(heap.alloc(48), p);
        }
    }
    ASSERT_EQ(heap.check(), nullptr);
    for (void* p : blocks) heap.free(p);
    for (void* p : guards) heap.free(p);
    EXPECT_EQ(heap.stats().regions, 0u);
}

TEST_F(HeapTest, SmallRequestTakesTheFirstNonEmptyLargerList)
{
    void* a = heap.alloc(256);
    void* g1 = heap.alloc(16);
    void* b = heap.alloc(4096);
    void* g2 = heap.alloc(16);
    heap.free(b);
    heap.free(a);
    void* p = heap.alloc(100);  // 112: lists 112..240 are empty, 256 is the first that is not
    EXPECT_EQ(p, a);
    EXPECT_EQ(tc::Heap::blockSize(p), 112u);
    for (void* q : {p, g1, g2}) heap.free(q);
}

TEST_F(HeapTest, LargeListGivesTheSmallestFitMostRecentFirst)
{
    void* big1 = heap.alloc(8192);
    void* g1 = heap.alloc(16);
    void* mid1 = heap.alloc(6000);
    void* g2 = heap.alloc(16);
    void* mid2 = heap.alloc(6000);
    void* g3 = heap.alloc(16);
    heap.free(big1);
    heap.free(mid1);
    heap.free(mid2);
    EXPECT_EQ(heap.alloc(5000), mid2);  // equal sizes: the most recently inserted
    EXPECT_EQ(heap.alloc(6000), mid1);
    void* p = heap.alloc(5000);  // only the 8192 block fits: it is split
    EXPECT_EQ(p, big1);
    for (void* q : {mid1, mid2, p, g1, g2, g3}) heap.free(q);
}

TEST_F(HeapTest, ReallocKeepsSameRoundingAndContents)
{
    auto* p = static_cast<unsigned char*>(heap.alloc(20));
    for (int i = 0; i < 20; ++i) p[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(heap.realloc(p, 32), p);  // same rounding: unchanged
    auto* q = static_cast<unsigned char*>(heap.realloc(p, 5000));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], i);
    auto* r = static_cast<unsigned char*>(heap.realloc(q, 8));
    EXPECT_EQ(r, p);  // the 32-byte block released above, too small a surplus to split
    EXPECT_EQ(tc::Heap::blockSize(r), 32u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], i);
    EXPECT_EQ(heap.realloc(r, 0), nullptr);
    EXPECT_EQ(heap.stats().usedBlocks, 0u);
}

TEST_F(HeapTest, FailedReallocReleasesTheOldBlock)
{
    void* keep = heap.alloc(16);
    void* p = heap.alloc(64);
    heap.failAfter(1);
    EXPECT_EQ(heap.realloc(p, 4000), nullptr);
    EXPECT_EQ(heap.stats().usedBlocks, 1u);
    heap.free(keep);
}

TEST_F(HeapTest, ZeroedAllocationClearsExactlyTheRequest)
{
    auto* p = static_cast<unsigned char*>(heap.alloc(32));
    void* guard = heap.alloc(16);
    std::memset(p, 0xAA, 32);
    heap.free(p);  // a free block keeps its list links in its first 16 bytes
    auto* z = static_cast<unsigned char*>(heap.allocZeroed(20));
    ASSERT_EQ(z, p);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(z[i], 0) << i;
    for (int i = 20; i < 32; ++i) EXPECT_EQ(z[i], 0xAA) << i;
    heap.free(z);
    heap.free(guard);
}

TEST_F(HeapTest, RequestsNearFourGigabytesFailInsteadOfWrapping)
{
    EXPECT_EQ(heap.alloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(heap.alloc(0xFFFFFFF1u), nullptr);
    EXPECT_EQ(heap.allocZeroed(0xFFFFFFF0u), nullptr);
    EXPECT_EQ(heap.stats().regions, 0u);
}

TEST_F(HeapTest, FailureInjectionFailsExactlyTheNthAllocation)
{
    heap.failAfter(3);
    void* a = heap.alloc(16);
    void* b = heap.alloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(heap.alloc(16), nullptr);
    void* c = heap.alloc(16);
    EXPECT_NE(c, nullptr);
    for (void* p : {a, b, c}) heap.free(p);
}

// Random work against a model: contents survive, every invariant holds throughout, and all
// regions go back to the system at the end.
TEST_F(HeapTest, RandomWorkKeepsEveryInvariant)
{
    std::mt19937 random(12345);
    struct Live {
        unsigned char* p;
        std::uint32_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    auto sizeOf = [&] {
        std::uint32_t pick = random() % 100;
        if (pick < 70) return 1 + random() % 256;
        if (pick < 95) return 1 + random() % 4096;
        return 4097 + random() % 700000;
    };
    for (int step = 0; step < 20000; ++step) {
        std::uint32_t action = random() % 10;
        if (action < 5 || live.empty()) {
            std::uint32_t size = sizeOf();
            auto* p = static_cast<unsigned char*>(heap.alloc(size));
            ASSERT_NE(p, nullptr);
            unsigned char fill = static_cast<unsigned char>(random());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        } else {
            std::size_t i = random() % live.size();
            Live& l = live[i];
            for (std::uint32_t k : {0u, l.size / 2, l.size - 1}) ASSERT_EQ(l.p[k], l.fill);
            if (action < 8) {
                heap.free(l.p);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                std::uint32_t size = sizeOf();
                auto* q = static_cast<unsigned char*>(heap.realloc(l.p, size));
                ASSERT_NE(q, nullptr);
                for (std::uint32_t k = 0; k < std::min(size, l.size); k += 97) ASSERT_EQ(q[k], l.fill);
                std::memset(q, l.fill, size);
                l.p = q;
                l.size = size;
            }
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(heap.check(), nullptr) << "after step " << step;
        }
    }
    for (Live& l : live) heap.free(l.p);
    EXPECT_EQ(heap.stats().regions, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the heap poisons what callers must not touch.
TEST(HeapDeathTest, UseAfterFreeAndOverrunsAreCaught)
{
    EXPECT_DEATH(
        {
            auto* p = static_cast<char*>(CV_Alloc(32));
            CV_Free(p);
            p[3] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            auto* p = static_cast<char*>(CV_Alloc(32));
            p[-4] = 1;  // the block header
        },
        "use-after-poison");
}
#endif

// The exported functions work on the process heap with the same rules.
class ExportedHeap : public tctest::HeapChecked {};

TEST_F(ExportedHeap, ExportedFunctionsFollowTheSameRules)
{
    EXPECT_EQ(CV_Alloc(0), nullptr);
    EXPECT_EQ(CV_AllocZeroed(0), nullptr);
    EXPECT_EQ(CV_Realloc(nullptr, 0), nullptr);
    CV_Free(nullptr);
    void* p = CV_Alloc(1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(CV_BlockSize(p), 16u);
    p = CV_Realloc(p, 700);
    EXPECT_EQ(CV_BlockSize(p), 704u);
    CV_HeapWalk();
    CV_Free(p);
}

TEST_F(ExportedHeap, BlockAllocatedHereCanBeFreedByTheLibrary)
{
    // Memory crosses module boundaries: the library frees what this module allocated.
    auto* text = static_cast<char*>(CV_Alloc(6));
    std::memcpy(text, "hello", 6);
    CV_String owned;
    owned = text;
    CV_Free(text);
    EXPECT_STREQ(owned.Text(), "hello");
}

}  // namespace
