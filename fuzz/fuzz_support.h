// Shared by the fuzz targets: a memory input stream over the fuzzer's bytes, and a registry of
// the fuzzer's own.
#pragma once

#include "tarncore/stream.h"

#include <cstddef>
#include <cstdint>

#if !defined(_WIN32)
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

// Classes that read the registry (the language table reads InstallPath from the machine hive)
// can be made by any target, so every target runs with registry stores in a temporary folder
// of its own, removed at exit: a fuzzer never touches the machine's or the user's registry.
inline std::string g_fuzzRoot;
inline const bool g_fuzzRegistryReady = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarncore-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    g_fuzzRoot = pattern;
    mkdir((g_fuzzRoot + "/registry").c_str(), 0700);
    setenv("TARNCORE_REGISTRY_DIR", (g_fuzzRoot + "/registry").c_str(), 1);
    atexit([] {
        nftw(g_fuzzRoot.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
             FTW_DEPTH | FTW_PHYS);
    });
    return true;
}();
#endif

inline CV_Ptr<CVI_IStream> FuzzInput(const std::uint8_t* data, std::size_t size, bool compressed = false)
{
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(data, static_cast<CV_UInt32>(size));
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    CV_Ptr<CVI_IStream> in;
    if (compressed) streams->OpenCompressedRead(block.Get(), in.Receive());
    else streams->OpenRead(block.Get(), in.Receive());
    return in;
}
