// Threads for the native Win32 layer: _beginthreadex, exit codes, priorities, thread ids.
//
// A thread object is a kernel object that becomes signalled, for good, when its thread returns.
// It holds two references while the thread runs: the handle's and the running thread's, so the
// thread may outlive its handle and the handle its thread, as on Windows.
//
// Thread ids are the Linux thread ids (gettid), which are unique among live threads like
// Windows ids. Priorities: THREAD_PRIORITY_IDLE maps to SCHED_IDLE; the others map to nice
// values of the thread (raising above normal needs CAP_SYS_NICE; where the system refuses,
// the priority is still recorded and reported, and the thread keeps running normally).
// Not provided: CREATE_SUSPENDED, TerminateThread.
#include "internal.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tcplat {
namespace {

#define TC_CURRENT_THREAD ((HANDLE)(std::intptr_t)-2)

struct Thread final : KernelObject {
    Thread() : KernelObject(ObjectKind::Thread) {}
    bool tryAcquire() override { return finished; }  // never reset: every wait succeeds
    unsigned (*start)(void*) = nullptr;
    void* arg = nullptr;
    bool finished = false;   // guarded by mutex
    DWORD exitCode = STILL_ACTIVE;
    DWORD tid = 0;           // set by the thread before the creator returns
    int priority = THREAD_PRIORITY_NORMAL;
};

// initial-exec: these are read on every critical-section entry, and the general TLS model of a
// shared object would cost a call each time.
__attribute__((tls_model("initial-exec"))) thread_local DWORD t_tid = 0;
thread_local int t_priority = THREAD_PRIORITY_NORMAL;
thread_local Thread* t_self = nullptr;

void* trampoline(void* p)
{
    auto* thread = static_cast<Thread*>(p);
    t_self = thread;
    pthread_mutex_lock(&thread->mutex);
    thread->tid = currentThreadId();
    pthread_cond_broadcast(&thread->changed);
    pthread_mutex_unlock(&thread->mutex);

    unsigned code = thread->start(thread->arg);

    pthread_mutex_lock(&thread->mutex);
    thread->exitCode = code;
    thread->finished = true;
    pthread_cond_broadcast(&thread->changed);
    pthread_mutex_unlock(&thread->mutex);
    t_self = nullptr;
    release(thread);
    return nullptr;
}

int niceFor(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    case THREAD_PRIORITY_TIME_CRITICAL: return -20;
    default: return 0;
    }
}

bool validPriority(int p)
{
    return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL ||
           (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST);
}

void applyPriority(DWORD tid, int priority)
{
    struct sched_param param = {};
    int policy = priority == THREAD_PRIORITY_IDLE ? SCHED_IDLE : SCHED_OTHER;
    sched_setscheduler(static_cast<pid_t>(tid), policy, &param);  // per thread on Linux
    if (policy == SCHED_OTHER) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceFor(priority));
}

}  // namespace

DWORD currentThreadId()
{
    if (__builtin_expect(t_tid == 0, 0)) t_tid = static_cast<DWORD>(syscall(SYS_gettid));
    return t_tid;
}

}  // namespace tcplat

using namespace tcplat;

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg,
                              unsigned initFlag, unsigned* threadId)
{
    if (!start || initFlag != 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* thread = new Thread();
    thread->start = start;
    thread->arg = arg;
    thread->refs.store(2);  // the handle's and the running thread's

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize) pthread_attr_setstacksize(&attr, stackSize < 65536 ? 65536 : stackSize);
    HANDLE handle = publish(thread);
    pthread_t pt;
    int rc = pthread_create(&pt, &attr, trampoline, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        thread->refs.store(1);
        CloseHandle(handle);
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    pthread_mutex_lock(&thread->mutex);
    while (thread->tid == 0) pthread_cond_wait(&thread->changed, &thread->mutex);
    DWORD tid = thread->tid;
    pthread_mutex_unlock(&thread->mutex);
    if (threadId) *threadId = tid;
    return reinterpret_cast<std::uintptr_t>(handle);
}

HANDLE GetCurrentThread(void) { return TC_CURRENT_THREAD; }

DWORD GetCurrentThreadId(void) { return currentThreadId(); }

namespace {

// Runs `use(thread)` with the thread object of `handle` (or the calling thread's own object, for
// the pseudo handle) locked. False, with last error 6, when there is no such thread object.
template <class F>
bool withThread(HANDLE handle, F use)
{
    Thread* thread = handle == TC_CURRENT_THREAD ? t_self : acquireAs<Thread>(handle, ObjectKind::Thread);
    if (!thread) return false;
    pthread_mutex_lock(&thread->mutex);
    use(*thread);
    pthread_mutex_unlock(&thread->mutex);
    if (handle != TC_CURRENT_THREAD) release(thread);
    return true;
}

}  // namespace

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode)
{
    return withThread(handle, [&](Thread& thread) {
        if (exitCode) *exitCode = thread.exitCode;
    });
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    if (!validPriority(priority)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (handle == TC_CURRENT_THREAD) {  // also a thread not started by _beginthreadex
        t_priority = priority;
        withThread(handle, [&](Thread& thread) { thread.priority = priority; });
        applyPriority(currentThreadId(), priority);
        return TRUE;
    }
    return withThread(handle, [&](Thread& thread) {
        thread.priority = priority;
        if (!thread.finished) applyPriority(thread.tid, priority);
    });
}

int GetThreadPriority(HANDLE handle)
{
    int priority = handle == TC_CURRENT_THREAD ? t_priority : THREAD_PRIORITY_ERROR_RETURN;
    withThread(handle, [&](Thread& thread) { priority = thread.priority; });
    return priority;
}
