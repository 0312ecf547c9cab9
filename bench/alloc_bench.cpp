// The heap against glibc malloc, mimalloc and jemalloc on the same workloads.
#include "peers.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Random sizes 16..4096 over a live set of 10,000 blocks: each step frees one block of the
// set and allocates a new one in its place, touching it as a program would.
void RandomSizes(benchmark::State& state, const bench::Heap& heap)
{
    constexpr std::size_t kLive = 10000;
    constexpr std::size_t kSteps = 1 << 16;
    std::mt19937 random(42 + static_cast<unsigned>(state.thread_index()));
    std::vector<std::size_t> sizes(kSteps), slots(kSteps);
    for (std::size_t i = 0; i < kSteps; ++i) {
        sizes[i] = 16 + random() % (4096 - 16 + 1);
        slots[i] = random() % kLive;
    }
    std::vector<void*> live(kLive);
    for (std::size_t i = 0; i < kLive; ++i) live[i] = heap.alloc(sizes[i]);
    std::size_t step = 0;
    for (auto _ : state) {
        std::size_t slot = slots[step];
        heap.release(live[slot]);
        void* p = heap.alloc(sizes[step]);
        *static_cast<char*>(p) = 1;
        live[slot] = p;
        step = (step + 1) & (kSteps - 1);
    }
    for (void* p : live) heap.release(p);
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

// The same small size allocated and released in a tight loop.
void FixedSize(benchmark::State& state, const bench::Heap& heap)
{
    for (auto _ : state) {
        void* p = heap.alloc(64);
        benchmark::DoNotOptimize(p);
        heap.release(p);
    }
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

// Blocks larger than one of the library's regions (640 KiB): each gets a region of its own.
void LargeBlocks(benchmark::State& state, const bench::Heap& heap)
{
    for (auto _ : state) {
        auto* p = static_cast<char*>(heap.alloc(1 << 20));
        p[0] = 1;
        p[(1 << 20) - 1] = 1;
        benchmark::DoNotOptimize(p);
        heap.release(p);
    }
    state.counters["items"] = benchmark::Counter(static_cast<double>(state.iterations()));
}

const bool registered = [] {
    for (const bench::Heap& heap : bench::Heaps()) {
        std::string name = heap.name;
        benchmark::RegisterBenchmark(("RandomSizes16to4096/" + name).c_str(), RandomSizes, heap);
        benchmark::RegisterBenchmark(("FixedSize64/" + name).c_str(), FixedSize, heap);
        benchmark::RegisterBenchmark(("LargeBlocks1MiB/" + name).c_str(), LargeBlocks, heap);
        benchmark::RegisterBenchmark(("RandomSizesContended/" + name).c_str(), RandomSizes, heap)->Threads(2)->UseRealTime();
    }
    return true;
}();

}  // namespace
