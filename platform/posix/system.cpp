// Small system services for the native Win32 layer: the last error, the tick count, sleeping,
// interlocked arithmetic, version information and the run-time library functions the library
// calls under their Windows names.
//
// Version: the native target reports itself as Windows 7 SP1 (6.1.7601, NT platform), the
// version Wine reports by default, so that code branching on the version takes the same road
// on both targets.
#include "internal.h"

#include <strings.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tcplat {
namespace {
thread_local DWORD t_lastError = 0;
}
void setLastError(DWORD code) { t_lastError = code; }
}  // namespace tcplat

using namespace tcplat;

DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD GetTickCount(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<DWORD>(static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u);
}

// There is no debugger channel on Linux: the message goes to standard error, one line, whole.
void OutputDebugStringA(LPCSTR text)
{
    if (!text) return;
    std::string line(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        for (;;) pause();
    }
    struct timespec t = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strcpy(info->szCSDVersion, "Service Pack 1");
    return TRUE;
}

// msvcrt's _vsnprintf: writes at most `count` characters; when the text does not fit it returns
// -1 (and, when the text is exactly `count` long, leaves it unterminated), unlike C99 vsnprintf.
int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) return -1;
    if (static_cast<std::size_t>(needed) > count) {
        if (count) {
            char* scratch = static_cast<char*>(std::malloc(static_cast<std::size_t>(needed) + 1));
            if (!scratch) return -1;
            std::vsnprintf(scratch, static_cast<std::size_t>(needed) + 1, format, args);
            std::memcpy(buffer, scratch, count);
            std::free(scratch);
        }
        return -1;
    }
    if (static_cast<std::size_t>(needed) == count) {
        char* scratch = static_cast<char*>(std::malloc(count + 1));
        if (!scratch) return -1;
        std::vsnprintf(scratch, count + 1, format, args);
        std::memcpy(buffer, scratch, count);
        std::free(scratch);
        return needed;
    }
    return std::vsnprintf(buffer, count, format, args);
}

int _stricmp(const char* a, const char* b) { return strcasecmp(a, b); }
int _strnicmp(const char* a, const char* b, std::size_t count) { return strncasecmp(a, b, count); }
