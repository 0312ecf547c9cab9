// Virtual memory for the native Win32 layer.
//
// Windows hands out reservations aligned to the allocation granularity (64 KiB) and releases a
// reservation only whole, by its base address, with size 0. mmap gives page alignment and
// munmap needs the length, so each reservation is mapped with one granule of slack, trimmed to
// an aligned base, and remembered in a table (base -> length) consulted by VirtualFree.
// Committed memory reads as zeros, as on Windows. Only MEM_RESERVE|MEM_COMMIT of a new region
// and MEM_RELEASE of a whole region are provided; that is all the library asks for.
#include "internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <map>

namespace {

constexpr std::uintptr_t kGranularity = 65536;

// Guards `regions`. A leaf lock: nothing else is taken while it is held.
pthread_mutex_t g_regionLock = PTHREAD_MUTEX_INITIALIZER;

std::map<std::uintptr_t, std::size_t>& regions()
{
    static auto* table = new std::map<std::uintptr_t, std::size_t>();  // never destroyed
    return *table;
}

}  // namespace

using namespace tcplat;

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect)
{
    if (address || size == 0 || allocationType != (MEM_RESERVE | MEM_COMMIT) || protect != PAGE_READWRITE ||
        size > (SIZE_T(1) << 46)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::size_t length = (size + kGranularity - 1) & ~(kGranularity - 1);
    void* raw = mmap(nullptr, length + kGranularity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t base = (start + kGranularity - 1) & ~(kGranularity - 1);
    if (base > start) munmap(raw, base - start);
    std::uintptr_t end = start + length + kGranularity;
    if (end > base + length) munmap(reinterpret_cast<void*>(base + length), end - (base + length));

    pthread_mutex_lock(&g_regionLock);
    regions()[base] = length;
    pthread_mutex_unlock(&g_regionLock);
    return reinterpret_cast<LPVOID>(base);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType)
{
    if (freeType != MEM_RELEASE || size != 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pthread_mutex_lock(&g_regionLock);
    auto it = regions().find(reinterpret_cast<std::uintptr_t>(address));
    std::size_t length = 0;
    if (it != regions().end()) {
        length = it->second;
        regions().erase(it);
    }
    pthread_mutex_unlock(&g_regionLock);
    if (length == 0) {  // not the base of a live reservation
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    munmap(address, length);
    return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info)
{
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = 9;  // PROCESSOR_ARCHITECTURE_AMD64
    info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(kGranularity);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>((std::uintptr_t(1) << 47) - kGranularity - 1);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
    info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0)
                                                                  : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
    info->dwProcessorType = 8664;  // PROCESSOR_AMD_X8664
    info->dwAllocationGranularity = static_cast<DWORD>(kGranularity);
    info->wProcessorLevel = 6;
}
