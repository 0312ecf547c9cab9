// Kernel-object handles and the waits on them, for the native Win32 layer.
//
// Windows semantics kept here:
//   - WaitForSingleObject returns WAIT_OBJECT_0 when the object is signalled (consuming an
//     auto-reset event's signal or one semaphore unit), WAIT_TIMEOUT when the time ran out, and
//     WAIT_FAILED with ERROR_INVALID_HANDLE for a handle that is not open.
//   - A timeout of 0 tests without blocking; INFINITE waits without limit.
//   - CloseHandle of a handle that is not open fails with ERROR_INVALID_HANDLE.
// What it cannot do: wait on several objects at once, named objects shared between processes.
#include "internal.h"

#include <cerrno>
#include <ctime>
#include <unordered_set>

namespace tcplat {
namespace {

// The table of open handles. Guards: `handles`. Taken before any object's own mutex.
pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;

std::unordered_set<KernelObject*>& table()
{
    static auto* handles = new std::unordered_set<KernelObject*>();  // never destroyed: outlives
    return *handles;                                                 // every static destructor
}

}  // namespace

KernelObject::KernelObject(ObjectKind k) : kind(k)
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &attr);
    pthread_condattr_destroy(&attr);
}

KernelObject::~KernelObject()
{
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
}

HANDLE publish(KernelObject* object)
{
    pthread_mutex_lock(&g_tableLock);
    table().insert(object);
    pthread_mutex_unlock(&g_tableLock);
    return object;
}

KernelObject* acquire(HANDLE handle)
{
    auto* object = static_cast<KernelObject*>(handle);
    pthread_mutex_lock(&g_tableLock);
    bool live = table().count(object) != 0;
    if (live) object->refs.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_tableLock);
    if (!live) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

void release(KernelObject* object)
{
    if (object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

struct timespec deadlineAfter(DWORD milliseconds)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace tcplat

using namespace tcplat;

BOOL CloseHandle(HANDLE handle)
{
    auto* object = static_cast<KernelObject*>(handle);
    pthread_mutex_lock(&g_tableLock);
    bool live = table().erase(object) != 0;
    pthread_mutex_unlock(&g_tableLock);
    if (!live) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    release(object);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    KernelObject* object = acquire(handle);
    if (!object) return WAIT_FAILED;
    struct timespec deadline = deadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
    DWORD result = WAIT_OBJECT_0;
    pthread_mutex_lock(&object->mutex);
    while (!object->tryAcquire()) {
        if (milliseconds == 0) {
            result = WAIT_TIMEOUT;
            break;
        }
        int rc = milliseconds == INFINITE
                     ? pthread_cond_wait(&object->changed, &object->mutex)
                     : pthread_cond_timedwait(&object->changed, &object->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            if (!object->tryAcquire()) result = WAIT_TIMEOUT;
            break;
        }
    }
    pthread_mutex_unlock(&object->mutex);
    release(object);
    return result;
}
