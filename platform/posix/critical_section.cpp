// Critical sections for the native Win32 layer.
//
// The record (declared in platform/win32.h) holds a futex word, the owning thread id and the
// recursion count. Invariants:
//   - State is 0 when free, 1 when held, 2 when held and some thread may sleep on the futex.
//   - OwningThread is the owner's id while State != 0, and 0 otherwise; only the owner writes
//     it, and other threads read it only to learn that they are not the owner.
//   - RecursionCount is the number of times the owner entered; only the owner touches it.
// Entering spins up to SpinCount times on a held section before sleeping, like Windows on a
// multiprocessor machine. Leaving wakes one sleeper when State was 2.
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
    DWORD self = GetCurrentThreadId();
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
            // Announce a sleeper (2) and sleep until the exchange finds the section free.
            while (__atomic_exchange_n(&cs->State, 2, __ATOMIC_ACQUIRE) != 0) futexWait(&cs->State, 2);
        }
    }
    becomeOwner(cs, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    DWORD self = GetCurrentThreadId();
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
    if (__atomic_exchange_n(&cs->State, 0, __ATOMIC_RELEASE) == 2) futexWake(&cs->State);
}
