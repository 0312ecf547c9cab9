// Critical sections for the native Win32 layer.
//
// The record (declared in platform/win32.h) holds a futex word, a count of sleepers, the owning
// thread id and the recursion count. Invariants:
//   - State is 0 when free and 1 when held; it changes 0 -> 1 only by a compare-and-swap.
//   - Waiters counts the threads between announcing that they will sleep and leaving the slow
//     path; a leaving owner wakes one sleeper only when it is non-zero, so an uncontended
//     leave makes no system call. Both sides use sequentially consistent operations, so either
//     the leaver sees the announced sleeper, or the sleeper's compare-and-swap (or the
//     futex's own check of State) sees the section free.
//   - OwningThread is the owner's id while State is 1, and 0 otherwise; only the owner writes
//     it, and other threads read it only to learn that they are not the owner.
//   - RecursionCount is the number of times the owner entered; only the owner touches it.
// Entering spins up to SpinCount times on a held section before sleeping, like Windows on a
// multiprocessor machine.
#include "internal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

void futexWait(volatile std::int32_t* word, std::int32_t expected)
{
    syscall(SYS_futex, const_cast<std::int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(volatile std::int32_t* word)
{
    syscall(SYS_futex, const_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool tryLock(LPCRITICAL_SECTION cs)
{
    std::int32_t expected = 0;
    return __atomic_compare_exchange_n(&cs->State, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void becomeOwner(LPCRITICAL_SECTION cs, DWORD self)
{
    __atomic_store_n(&cs->OwningThread, self, __ATOMIC_RELAXED);
    cs->RecursionCount = 1;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    InitializeCriticalSectionAndSpinCount(cs, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount)
{
    cs->State = 0;
    cs->Waiters = 0;
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
    cs->SpinCount = spinCount & 0x00FFFFFFu;  // the high byte carries flags on Windows
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    cs->State = 0;
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    DWORD self = tcplat::currentThreadId();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == self) {
        ++cs->RecursionCount;
        return;
    }
    if (!tryLock(cs)) {
        bool acquired = false;
        for (DWORD i = 0; i < cs->SpinCount && !acquired; ++i) {
            __builtin_ia32_pause();
            acquired = __atomic_load_n(&cs->State, __ATOMIC_RELAXED) == 0 && tryLock(cs);
        }
        if (!acquired) {
            __atomic_add_fetch(&cs->Waiters, 1, __ATOMIC_SEQ_CST);
            for (;;) {
                std::int32_t expected = 0;
                if (__atomic_compare_exchange_n(&cs->State, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
                    break;
                futexWait(&cs->State, 1);
            }
            __atomic_sub_fetch(&cs->Waiters, 1, __ATOMIC_RELAXED);
        }
    }
    becomeOwner(cs, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    DWORD self = tcplat::currentThreadId();
    if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == self) {
        ++cs->RecursionCount;
        return TRUE;
    }
    if (!tryLock(cs)) return FALSE;
    becomeOwner(cs, self);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    if (--cs->RecursionCount > 0) return;
    __atomic_store_n(&cs->OwningThread, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&cs->State, 0, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&cs->Waiters, __ATOMIC_SEQ_CST) != 0) futexWake(&cs->State);
}
