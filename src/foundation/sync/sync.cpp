// The synchronisation wrappers.
#include "foundation/sync/sync.h"

namespace tc {

bool Event::Create(const char* name, bool initiallySignalled, bool manualReset)
{
    // Closing first lets Create be called again on a live wrapper. The system call takes manual
    // reset before the initial state, the reverse of this method's order.
    Close();
    m_handle = CreateEventA(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, name);
    return m_handle != nullptr;
}

void Event::Close()
{
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
}

// A null handle gives false without calling the system.
bool Event::Set() { return m_handle && SetEvent(m_handle); }

bool Event::Reset() { return m_handle && ResetEvent(m_handle); }

bool Event::Wait(CV_UInt32 milliseconds)
{
    return m_handle && WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

bool Semaphore::Create(CV_Int32 initialCount, CV_Int32 maximumCount)
{
    Close();
    m_handle = CreateSemaphoreA(nullptr, initialCount, maximumCount, nullptr);
    return m_handle != nullptr;
}

void Semaphore::Close()
{
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
}

// Fails when the count would pass the maximum set at creation; for JobQueue that maximum is the
// slot count of 16.
bool Semaphore::Release(CV_Int32 count) { return m_handle && ReleaseSemaphore(m_handle, count, nullptr); }

bool Semaphore::Wait(CV_UInt32 milliseconds)
{
    return m_handle && WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

bool Thread::Start(unsigned (__stdcall* start)(void*), void* arg)
{
    Close();
    unsigned id = 0;
    // _beginthreadex returns 0 on failure, which leaves the handle null; the thread id is not
    // kept.
    m_handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, start, arg, 0, &id));
    return m_handle != nullptr;
}

bool Thread::Join(CV_UInt32 milliseconds)
{
    return m_handle && WaitForSingleObject(m_handle, milliseconds) == WAIT_OBJECT_0;
}

CV_UInt32 Thread::ExitCode() const
{
    DWORD code = 0;
    // 0 also stands for no handle or a failed query, so it cannot be told apart from a thread that
    // exited with 0.
    if (!m_handle || !GetExitCodeThread(m_handle, &code)) return 0;
    return code;
}

bool Thread::SetPriority(int priority) { return m_handle && SetThreadPriority(m_handle, priority); }

void Thread::Close()
{
    if (m_handle) CloseHandle(m_handle);
    m_handle = nullptr;
}

}  // namespace tc
