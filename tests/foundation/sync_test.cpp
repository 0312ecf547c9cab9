/*
 * Tests the synchronisation wrappers in tc: Event, Semaphore, CriticalSection with ScopedLock, and
 * Thread. Single-threaded tests check signal and count rules with zero or short waits. The
 * SyncThreads tests pass a Shared or Handoff struct to __stdcall thread functions. They check
 * results through the thread's exit code and through state written under the lock, with a bounded
 * wait on every Join.
 */
#include "foundation/sync/sync.h"
#include "support/test_support.h"

#include <atomic>

namespace {

TEST(Sync, EventWaitsReportOnlyASignal)
{
    tc::Event autoReset(nullptr, false, false);
    ASSERT_NE(autoReset.Handle(), nullptr);
    EXPECT_FALSE(autoReset.Wait(0));
    // A 20 ms wait on an unsignalled event must come back false rather than block.
    EXPECT_FALSE(autoReset.Wait(20));  // times out
    autoReset.Set();
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_FALSE(autoReset.Wait(0));  // the signal was consumed

    tc::Event manual(nullptr, true, true);
    // The second event stays signalled across waits until Reset clears it.
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    // A default-built Event has no handle, so both Wait and Set report failure.
    tc::Event closed;
    EXPECT_FALSE(closed.Wait(0));
    EXPECT_FALSE(closed.Set());
}

TEST(Sync, SemaphoreCountsUpToItsMaximum)
{
    // The semaphore starts with a count of 1 and a maximum of 2. The first Wait takes the only
    // unit, and Release(2) then fills it to the maximum.
    tc::Semaphore semaphore(1, 2);
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Release(2));
    EXPECT_FALSE(semaphore.Release(1));  // beyond the maximum: refused, nothing added
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(0));
}

TEST(Sync, CriticalSectionIsReentrant)
{
    tc::CriticalSection section;
    // The same thread takes the section twice; if it were not reentrant the inner lock would
    // deadlock here.
    tc::ScopedLock outer(section);
    tc::ScopedLock inner(section);
    SUCCEED();
}

// State handed to a worker thread. counter is a plain long, so a correct total depends on the
// section alone.
struct Shared {
    tc::CriticalSection section;
    tc::Event ready{nullptr, false, false};
    std::atomic<bool> entered{false};
    long counter = 0;
};

unsigned __stdcall enterAndSignal(void* p)
{
    auto* shared = static_cast<Shared*>(p);
    // Signalled before taking the lock, so the main thread knows the worker is running and is
    // about to block.
    shared->ready.Set();
    tc::ScopedLock lock(shared->section);
    shared->entered = true;
    // The exit code 3 lets the test confirm this function ran to its end.
    return 3;
}

TEST(SyncThreads, ScopedLockReleasedByAnExceptionFreesTheSection)
{
    Shared shared;
    tc::Thread thread;
    try {
        tc::ScopedLock lock(shared.section);
        ASSERT_TRUE(thread.Start(enterAndSignal, &shared));
        ASSERT_TRUE(shared.ready.Wait(10000));
        // Join(50) must time out, because the worker is still blocked on the section held here.
        EXPECT_FALSE(thread.Join(50));  // blocked on the section we hold
        EXPECT_FALSE(shared.entered);
        // The throw unwinds the ScopedLock. Only that release lets the worker enter.
        CV_Throw(CV_E_FAIL);
    } catch (long e) {
        EXPECT_EQ(e, CV_E_FAIL);
    }
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_TRUE(shared.entered);
    EXPECT_EQ(thread.ExitCode(), 3u);
}

unsigned __stdcall countUnderLock(void* p)
{
    auto* shared = static_cast<Shared*>(p);
    for (int i = 0; i < 20000; ++i) {
        tc::ScopedLock lock(shared->section);
        // Each iteration nests two locks, so both exclusion and reentrancy are exercised on every
        // increment.
        tc::ScopedLock again(shared->section);
        ++shared->counter;
    }
    return 0;
}

TEST(SyncThreads, CriticalSectionExcludesOtherThreads)
{
    Shared shared;
    tc::Thread a, b;
    ASSERT_TRUE(a.Start(countUnderLock, &shared));
    ASSERT_TRUE(b.Start(countUnderLock, &shared));
    ASSERT_TRUE(a.Join(tc::kInfinite));
    ASSERT_TRUE(b.Join(tc::kInfinite));
    // Two threads times 20000 increments must give 40000; any lost update would show a smaller
    // total.
    EXPECT_EQ(shared.counter, 40000);
}

struct Handoff {
    tc::Semaphore slots{0, 16};
    tc::Event done{nullptr, false, true};  // not signalled, manual reset
    std::atomic<int> taken{0};
};

unsigned __stdcall consume(void* p)
{
    auto* h = static_cast<Handoff*>(p);
    while (h->slots.Wait(tc::kInfinite)) {
        // fetch_add returns the old value, so adding one gives this take's number. The tenth take
        // sets done and ends the thread with code 10.
        if (h->taken.fetch_add(1) + 1 == 10) {
            h->done.Set();
            return 10;
        }
    }
    return 0;
}

TEST(SyncThreads, SemaphoreWakesAWaitingThread)
{
    Handoff h;
    tc::Thread consumer;
    ASSERT_TRUE(consumer.Start(consume, &h));
    // No slot has been released yet, so the consumer is still waiting and reports 259.
    EXPECT_EQ(consumer.ExitCode(), 259u);  // STILL_ACTIVE
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.slots.Release(1));
    EXPECT_TRUE(h.done.Wait(10000));
    ASSERT_TRUE(consumer.Join(10000));
    EXPECT_EQ(consumer.ExitCode(), 10u);
    // Joining a finished thread again with no wait still succeeds.
    EXPECT_TRUE(consumer.Join(0));  // a finished thread stays signalled
}

// Adds 100 so that the priority level, which may be negative, fits the unsigned exit code; normal
// priority is 0 and reads back as 100.
unsigned __stdcall reportPriority(void*) { return static_cast<unsigned>(GetThreadPriority(GetCurrentThread()) + 100); }

unsigned __stdcall becomeIdle(void*)
{
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE)) return 1;
    return static_cast<unsigned>(GetThreadPriority(GetCurrentThread()) + 100);
}

TEST(SyncThreads, ThreadPriorityIsKept)
{
    tc::Thread normal;
    ASSERT_TRUE(normal.Start(reportPriority, nullptr));
    ASSERT_TRUE(normal.Join(10000));
    EXPECT_EQ(normal.ExitCode(), 100u);
    tc::Thread idle;
    ASSERT_TRUE(idle.Start(becomeIdle, nullptr));
    ASSERT_TRUE(idle.Join(10000));
    // The idle level read back inside the thread must equal the level that was set, offset by 100.
    EXPECT_EQ(idle.ExitCode(), static_cast<unsigned>(100 + THREAD_PRIORITY_IDLE));
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));  // not a priority level
}

}  // namespace
