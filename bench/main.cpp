// Runs every benchmark, then prints each workload's heaps as throughput ratios to glibc malloc.
#include "peers.h"

#include "tarncore/alloc.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace bench {
namespace {

// Adapts CV_Alloc, which takes a CV_UInt32, to the size_t signature of the heap table.
void* tcAlloc(std::size_t n) { return CV_Alloc(static_cast<CV_UInt32>(n)); }

// A sorted map, so the final table lists workloads, and peers within each, alphabetically.
std::map<std::string, std::map<std::string, double>>& results()
{
    static std::map<std::string, std::map<std::string, double>> table;
    return table;
}

// Collects the time per item of each run as it is reported.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A name such as "RandomSizes16to4096/glibc/threads:2" gives workload RandomSizes16to4096 and
    // heap glibc, then " (2 threads)" is appended; aggregates, failed runs and runs without an
    // items counter are skipped.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.benchmark_name();
            std::size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            std::string workload = name.substr(0, slash);
            std::string rest = name.substr(slash + 1);
            std::string heap = rest.substr(0, rest.find('/'));
            double items = run.counters.count("items") ? static_cast<double>(run.counters.at("items")) : 0;
            // Time per iteration times the iteration count gives the run's total seconds.
            double seconds = run.GetAdjustedRealTime() * 1e-9 * static_cast<double>(run.iterations);
            if (run.threads > 1) heap += " (" + std::to_string(run.threads) + " threads)";
            if (items > 0) Record(workload, heap, seconds * 1e9 / items);
            // In the jemalloc child the same figure also goes to stderr as a tab-separated line,
            // which runJemallocChild parses.
            if (items > 0 && std::getenv("TC_BENCH_MALLOC_CHILD"))
                std::fprintf(stderr, "RESULT\t%s\t%s\t%f\n", workload.c_str(), heap.c_str(), seconds * 1e9 / items);
        }
    }
};

}  // namespace

const std::vector<Heap>& Heaps()
{
    static std::vector<Heap> heaps = [] {
        // mimalloc joins only when its library loads and exports both functions.
        std::vector<Heap> list = {{"tarncore", tcAlloc, CV_Free}, {"glibc", std::malloc, std::free}};
        if (void* mi = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL)) {
            auto a = reinterpret_cast<void* (*)(std::size_t)>(dlsym(mi, "mi_malloc"));
            auto f = reinterpret_cast<void (*)(void*)>(dlsym(mi, "mi_free"));
            if (a && f) list.push_back({"mimalloc", a, f});
        }
        // jemalloc needs its thread-local storage when the process starts, so it cannot be
        // opened here; it runs in a child process that preloads it (see main).
        if (const char* child = std::getenv("TC_BENCH_MALLOC_CHILD")) list = {{child, std::malloc, std::free}};
        return list;
    }();
    return heaps;
}

// A later run of the same workload and peer overwrites the earlier value.
void Record(const std::string& workload, const std::string& heap, double nanosecondsPerItem)
{
    results()[workload][heap] = nanosecondsPerItem;
}

}  // namespace bench

namespace {

// Runs the heap workloads again in a child process with jemalloc preloaded as its malloc, and
// records the child's results under "jemalloc".
void runJemallocChild(const std::vector<std::string>& args)
{
    const char* library = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2";
    // The child has the variable set, so it never spawns another; a missing library skips jemalloc
    // silently.
    if (std::getenv("TC_BENCH_MALLOC_CHILD") || access(library, R_OK) != 0) return;
    // Each argument is single-quoted for the shell.
    std::string command = std::string("TC_BENCH_MALLOC_CHILD=jemalloc LD_PRELOAD=") + library + " '" + args[0] + "'";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A run narrowed to other benchmarks leaves jemalloc out.
        if (arg.rfind("--benchmark_filter=", 0) == 0 && arg.find("jemalloc") == std::string::npos) return;
        command += " '" + arg + "'";
    }
    // The redirections send stderr into the pipe and discard stdout, so the parent reads only the
    // child's RESULT lines and messages.
    command += " --benchmark_filter='/jemalloc' 2>&1 >/dev/null";
    std::printf("\nRunning the heap workloads with jemalloc in a child process...\n");
    std::fflush(stdout);
    FILE* child = popen(command.c_str(), "r");
    if (!child) return;
    char line[512];
    // Lines that do not match the RESULT format are ignored; the field widths of 199 fit the
    // 200-byte buffers.
    while (std::fgets(line, sizeof line, child)) {
        char workload[200], heap[200];
        double ns;
        if (std::sscanf(line, "RESULT\t%199[^\t]\t%199[^\t]\t%lf", workload, heap, &ns) == 3) bench::Record(workload, heap, ns);
    }
    pclose(child);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);  // before Initialize takes its flags out
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Runs after the parent's own benchmarks so the child's figures join the table before it is
    // printed.
    runJemallocChild(args);
    std::printf("\nThroughput as a ratio to the baseline of each workload: glibc malloc for the heaps, stdio for\n"
                "plain files, zlib's gz* for compressed files, inih for profile loads, INIReader for profile lookups,\n"
                "muparser for formulas, libcurl for the network workloads (above 1.00 is faster than the baseline):\n");
    for (const auto& [workload, heaps] : bench::results()) {
        std::printf("  %s\n", workload.c_str());
        // The baseline is the first of these peers present in the workload, so "compressed write"
        // compares against "zlib gz*" and heap workloads fall back to glibc.
        std::string baselineName = heaps.count("stdio")     ? "stdio"
                                   : heaps.count("zlib gz*")  ? "zlib gz*"
                                   : heaps.count("inih")      ? "inih"
                                   : heaps.count("INIReader") ? "INIReader"
                                   : heaps.count("muparser")  ? "muparser"
                                   : heaps.count("libcurl")   ? "libcurl"
                                                              : "glibc";
        for (const auto& [heap, ns] : heaps) {
            std::string baseline = baselineName;
            std::size_t paren = heap.find(" (");
            // A threaded entry such as "tarncore (2 threads)" is compared with "glibc (2
            // threads)", never with the single-thread baseline.
            if (paren != std::string::npos) baseline += heap.substr(paren);
            auto base = heaps.find(baseline);
            if (base == heaps.end()) {
                std::printf("    %-28s %9.1f ns/op\n", heap.c_str(), ns);
            } else {
                // Baseline time over this time: 100 ns against 50 ns prints x2.00, and the
                // baseline itself prints x1.00.
                std::printf("    %-28s %9.1f ns/op   x%.2f\n", heap.c_str(), ns, base->second / ns);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
