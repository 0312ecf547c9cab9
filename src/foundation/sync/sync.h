// Owning wrappers around the system's critical sections, events and semaphores, and the scoped
// lock through which every lock of the library is taken.
//
// They fix the argument orders and the meaning of a wait result for the whole library: a wait
// returns true only when it obtained the object; a time-out, an abandoned wait or a failure
// give false. A timeout of CV_Infinite waits without limit. Nothing here throws: a failed
// creation leaves a null handle, which the owner tests where it matters.
#pragma once

#include "platform/win32.h"
#include "tarncore/base.h"

namespace tc {

constexpr CV_UInt32 kInfinite = 0xFFFFFFFFu;

// A critical section, re-entrant for its owning thread. Embedded by value in its owner.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_section); }
    ~CriticalSection() { DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }
    CRITICAL_SECTION* Native() { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// Holds a critical section from construction to destruction, exceptions included.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& section) : m_section(&section) { m_section->Enter(); }
    ~ScopedLock() { m_section->Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection* m_section;
};

class Event {
public:
    Event() = default;
    // Note the order: name (may be null), initially signalled, manual reset.
    Event(const char* name, bool initiallySignalled, bool manualReset) { Create(name, initiallySignalled, manualReset); }
    ~Event() { Close(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Create(const char* name, bool initiallySignalled, bool manualReset);
    void Close();
    bool Set();
    bool Reset();
    bool Wait(CV_UInt32 milliseconds);
    HANDLE Handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

class Semaphore {
public:
    Semaphore() = default;
    Semaphore(CV_Int32 initialCount, CV_Int32 maximumCount) { Create(initialCount, maximumCount); }
    ~Semaphore() { Close(); }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool Create(CV_Int32 initialCount, CV_Int32 maximumCount);
    void Close();
    bool Release(CV_Int32 count);
    bool Wait(CV_UInt32 milliseconds);
    HANDLE Handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// A thread handle that is closed when the wrapper goes; Join waits for the thread's end.
class Thread {
public:
    Thread() = default;
    ~Thread() { Close(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `start(arg)` on a new thread; false (and no handle) when the system refuses.
    bool Start(unsigned (__stdcall* start)(void*), void* arg);
    bool Join(CV_UInt32 milliseconds);
    // The thread's exit code, or STILL_ACTIVE while it runs.
    CV_UInt32 ExitCode() const;
    bool SetPriority(int priority);
    void Close();
    HANDLE Handle() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace tc
