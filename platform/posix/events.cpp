// Events and semaphores for the native Win32 layer.
//
// An event is a flag guarded by its object's mutex: SetEvent raises it and wakes every waiter; a
// successful wait lowers it again when the event is auto-reset, so exactly one waiter gets each
// signal. A semaphore is a counter between 0 and its maximum; ReleaseSemaphore beyond the
// maximum fails with ERROR_TOO_MANY_POSTS and changes nothing, as on Windows.
// Names are accepted only as null: named objects shared between processes are not provided.
#include "internal.h"

namespace tcplat {
namespace {

struct Event final : KernelObject {
    Event(bool manual, bool initial) : KernelObject(ObjectKind::Event), manualReset(manual), signalled(initial) {}
    bool tryAcquire() override
    {
        if (!signalled) return false;
        if (!manualReset) signalled = false;
        return true;
    }
    const bool manualReset;
    bool signalled;  // guarded by mutex
};

struct Semaphore final : KernelObject {
    Semaphore(LONG initial, LONG maximum) : KernelObject(ObjectKind::Semaphore), count(initial), max(maximum) {}
    bool tryAcquire() override
    {
        if (count == 0) return false;
        --count;
        return true;
    }
    LONG count;  // guarded by mutex
    const LONG max;
};

BOOL setEventState(HANDLE handle, bool state)
{
    Event* event = acquireAs<Event>(handle, ObjectKind::Event);
    if (!event) return FALSE;
    pthread_mutex_lock(&event->mutex);
    event->signalled = state;
    if (state) pthread_cond_broadcast(&event->changed);
    pthread_mutex_unlock(&event->mutex);
    release(event);
    return TRUE;
}

}  // namespace
}  // namespace tcplat

using namespace tcplat;

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    setLastError(ERROR_SUCCESS);
    return publish(new Event(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) { return setEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return setEventState(event, false); }

HANDLE CreateSemaphoreA(void*, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    if (name || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    setLastError(ERROR_SUCCESS);
    return publish(new Semaphore(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount)
{
    if (releaseCount < 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Semaphore* semaphore = acquireAs<Semaphore>(handle, ObjectKind::Semaphore);
    if (!semaphore) return FALSE;
    pthread_mutex_lock(&semaphore->mutex);
    BOOL ok = releaseCount <= semaphore->max - semaphore->count;
    if (ok) {
        if (previousCount) *previousCount = semaphore->count;
        semaphore->count += releaseCount;
        pthread_cond_broadcast(&semaphore->changed);
    }
    pthread_mutex_unlock(&semaphore->mutex);
    release(semaphore);
    if (!ok) setLastError(ERROR_TOO_MANY_POSTS);
    return ok;
}
