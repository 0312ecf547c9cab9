// File references: 10,000 references to 100 files resolved by 8 threads at once. Every file
// must be loaded exactly once per round (the run fails otherwise); the time is that of the
// whole round, from the first GetObject to the last.
#include "tarncore/file_reference.h"
#include "tarncore/named.h"
#include "tarncore/stream.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFiles = 100;
constexpr int kReferences = 10000;
constexpr int kThreads = 8;

// LoadShared reads a file into a data block and counts the call. CreateObject returns that shared
// object as it is. The load count therefore shows how many times a file was actually read.
class BenchHandler final : public CV_FileHandler {
public:
    void LoadShared(CV_Object** out, const char* path) override
    {
        // The counter is atomic because the resolving threads may reach this handler concurrently.
        ++loads;
        std::ifstream in(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->SetData(content.data(), static_cast<CV_UInt32>(content.size()));
        CV_StoreInSlot(out, static_cast<CV_Object*>(block->QueryInterface(0)));
    }
    void CreateObject(CV_Object** out, CV_Object* shared, const char*, CV_FileChildList*) override
    {
        CV_StoreInSlot(out, shared);
    }
    void Prepare(CV_Object*, const char*, CV_FileChildList*) override {}
    std::atomic<int> loads{0};
};

// Registers the handler for ".benchref" on the first call only. Each call returns the same
// instance.
BenchHandler& handler()
{
    static BenchHandler h;
    static bool registered = false;
    if (!registered) RegisterFileHandler(".benchref", &h);
    registered = true;
    return h;
}

void ResolveReferences(benchmark::State& state)
{
    handler();
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("tarncore-bench-refs-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back((folder / ("file" + std::to_string(i) + ".benchref")).string());
        // Each file holds 4096 copies of one letter, 'a' + i % 26. For example, file27 holds only
        // 'b'.
        std::ofstream(paths.back(), std::ios::binary) << std::string(4096, static_cast<char>('a' + i % 26));
    }
    double total = 0;
    for (auto _ : state) {
        // New references are made every round, before the clock starts, so their creation is not
        // timed.
        std::vector<CV_Ptr<CVI_FileReference>> references;
        references.reserve(kReferences);
        for (int i = 0; i < kReferences; ++i) {
            CVI_FileReference* slot = nullptr;
            CreateFileReference(&slot, paths[i % kFiles].c_str());
            references.push_back(CV_Ptr<CVI_FileReference>::Adopt(slot));
        }
        // The count is reset after the references exist, so it counts only loads caused by
        // GetObject. The check after the join then demands all 100 loads again in every round.
        handler().loads = 0;
        std::atomic<int> ready{0};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Each thread spins until all 8 have started, so they contend at once rather than
                // the early threads finishing first.
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                // Thread t takes references t, t+8, t+16 and so on. Since 8 and 100 share the
                // factor 4, thread 0 reaches the files with indices 0, 4, 8 … 96 (25 files). Each
                // file is therefore requested by two threads, t and t+4.
                for (int i = t; i < kReferences; i += kThreads) {
                    CV_Ptr<CV_Object> object;
                    references[i]->GetObject(object.Receive());
                    if (!object) std::abort();
                }
            });
        for (auto& thread : threads) thread.join();
        // The time runs from before the threads are spawned to after the last join, so thread
        // start-up is included.
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (handler().loads != kFiles) {
            // The text "expected 100" matches kFiles. The break leaves the loop at once, so no
            // further rounds run after the error.
            state.SkipWithError(("loads: " + std::to_string(handler().loads.load()) + ", expected 100").c_str());
            break;
        }
    }
    state.counters["loads"] = handler().loads.load();
    state.counters["ms per round"] = total * 1e3 / static_cast<double>(state.iterations());
    std::filesystem::remove_all(folder);
}
// Real time is used because the work runs on other threads, which the main thread's CPU time would
// not show.
BENCHMARK(ResolveReferences)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
