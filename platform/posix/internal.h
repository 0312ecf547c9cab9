// Shared pieces of the native Win32 layer: the last-error slot and kernel-object handles.
//
// A HANDLE on the native target is the address of a KernelObject. Every live handle value is
// kept in one table so that CloseHandle and the waits can tell a live handle from garbage and
// fail with ERROR_INVALID_HANDLE as Windows does, instead of touching freed memory. Handles are
// reference counted: a thread object stays alive while both the thread runs and a handle to it
// is open.
//
// Lock order: the handle table lock, then an object's own mutex; never the reverse.
#pragma once

#include "platform/win32.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

namespace tcplat {

#define TC_HIDDEN __attribute__((visibility("hidden")))

void setLastError(DWORD code) TC_HIDDEN;
// GetCurrentThreadId without the trip through the exported symbol.
DWORD currentThreadId() TC_HIDDEN;

enum class ObjectKind { Event, Semaphore, Thread, File, Process };

struct KernelObject {
    explicit KernelObject(ObjectKind k);
    virtual ~KernelObject();
    // Called with `mutex` held: true when a wait on the object succeeds now, taking what the
    // wait consumes (an auto-reset event's signal, a semaphore unit).
    virtual bool tryAcquire() = 0;

    ObjectKind kind;
    std::atomic<int> refs{1};
    pthread_mutex_t mutex;
    pthread_cond_t changed;  // broadcast whenever the object may have become signalled
};

// Registers a new object and returns its handle.
HANDLE publish(KernelObject* object) TC_HIDDEN;
// Looks a handle up and takes a reference on the object, or returns null (last error 6).
KernelObject* acquire(HANDLE handle) TC_HIDDEN;
// Drops a reference taken by acquire() or held by the table.
void release(KernelObject* object) TC_HIDDEN;

// acquire() for an object of one kind: another kind of handle fails as an invalid handle.
template <class T>
T* acquireAs(HANDLE handle, ObjectKind kind)
{
    KernelObject* object = acquire(handle);
    if (object && object->kind != kind) {
        release(object);
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(object);
}

// Absolute CLOCK_MONOTONIC deadline for a timeout in milliseconds.
struct timespec deadlineAfter(DWORD milliseconds) TC_HIDDEN;

// A path from the library as the file system takes it: backslashes become '/'.
std::string nativePath(const char* path) TC_HIDDEN;
// FILETIME values count 100-ns intervals since 1601-01-01 UTC; the Unix epoch is this many
// seconds later.
constexpr std::int64_t kUnixEpochInFileTime = 11644473600LL;

inline std::uint64_t fileTimeOf(std::int64_t seconds, std::uint32_t nanoseconds)
{
    return static_cast<std::uint64_t>(seconds + kUnixEpochInFileTime) * 10000000ull + nanoseconds / 100;
}

inline void setFileTime(FILETIME* target, std::uint64_t value)
{
    if (!target) return;
    target->dwLowDateTime = static_cast<DWORD>(value);
    target->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// The creation, last-access and last-write times of a statx result (asked with STATX_BTIME).
// Not every file system records a birth time; the last write is then the nearest stand-in.
inline void setFileTimes(const struct statx& sx, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    const struct statx_timestamp& born = sx.stx_mask & STATX_BTIME ? sx.stx_btime : sx.stx_mtime;
    setFileTime(creation, fileTimeOf(born.tv_sec, born.tv_nsec));
    setFileTime(access, fileTimeOf(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec));
    setFileTime(write, fileTimeOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec));
}

// The folder part of a native path: "." when it has none, "/" for an entry of the root.
std::string parentOf(const std::string& path) TC_HIDDEN;
// The Windows error for a failed file-system call on `path` (ENOENT gives 2 when the folder
// exists and 3 when it does not, as Windows tells a missing file from a missing folder).
DWORD errorFromErrno(int error, const std::string& path) TC_HIDDEN;
// The user's folders: $HOME, the XDG base folders ($XDG_CONFIG_HOME else ~/.config,
// $XDG_DATA_HOME else ~/.local/share, $XDG_CACHE_HOME else ~/.cache) and the XDG user folders
// named in user-dirs.dirs (XDG_DESKTOP_DIR, ...; `fallback` under $HOME when not named).
std::string homeFolder() TC_HIDDEN;
std::string configHome() TC_HIDDEN;
std::string dataHome() TC_HIDDEN;
std::string cacheHome() TC_HIDDEN;
std::string userFolder(const char* name, const char* fallback) TC_HIDDEN;
// Delete access on the regular file at `path` (a final symbolic link is not followed: it is
// the link that goes), sharing everything, as removing or moving a file takes it. True with
// `probe` holding the claim until it is closed (-1 when the entry takes no part in sharing: not
// a regular file, or not readable); false when an open handle does not share delete. With
// `alone`, the claim shares nothing: refused while any handle has the file open (a file in a
// folder that moves, which Windows refuses whatever the handle shares).
bool claimDeleteAccess(const std::string& path, int& probe, bool alone = false) TC_HIDDEN;
// The folder that holds this library (no trailing separator).
std::string libraryFolder() TC_HIDDEN;

}  // namespace tcplat
