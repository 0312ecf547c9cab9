// Heaps to compare: the library's, glibc malloc, and mimalloc and jemalloc loaded privately
// (RTLD_LOCAL) so that they do not replace malloc for the rest of the process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Heap {
    const char* name;
    void* (*alloc)(std::size_t);
    void (*release)(void*);
};

// The library first, glibc second (the baseline of every ratio), then whichever peers load.
const std::vector<Heap>& Heaps();

// Records a result for the ratio table printed after the run.
void Record(const std::string& workload, const std::string& heap, double nanosecondsPerItem);

}  // namespace bench
