// The queue discipline the library's worker threads share (the command thread; the download
// worker): 16 job slots in a ring, a counting semaphore of free slots, an auto-reset "work
// available" event and a critical section over the ring and its indexes.
//
// Producers wait on the semaphore (without limit) for a free slot, then store the job under the
// lock and signal the event. The single consumer waits on the event, takes the job at the read
// index under the lock, frees the slot (one semaphore unit) and, when more jobs wait, signals
// the event again: the auto-reset event may have folded several signals into one.
//
// The ring is empty when the slot at the read index holds no job. (With 16 jobs queued the two
// indexes are equal again, so comparing them would take a full ring for an empty one.)
#pragma once

#include "foundation/sync/sync.h"
#include "tarncore/container.h"
#include "tarncore/object.h"

namespace tc {

// A queued job: type 1 ends the worker's thread; the other types are the worker's own. The
// target is what the job works on (a task, a request), borrowed.
class CVI_WorkerJob : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10043;
    static constexpr CV_Int32 kQuit = 1;
    virtual CV_Int32 GetType() = 0;
    virtual CV_Object* GetTarget() = 0;
};

// A job of a type holding one reference to its target (null for a quit job).
class CV_Job final : public CVI_WorkerJob {
public:
    CV_Job(CV_Int32 type, CV_Object* target) : m_type(type), m_target(target) { Publish<CVI_WorkerJob>(this); }
    CV_Int32 GetType() override { return m_type; }
    CV_Object* GetTarget() override { return m_target.Get(); }

private:
    CV_Int32 m_type;
    CV_Ptr<CV_Object> m_target;
};

class JobQueue {
public:
    static constexpr CV_UInt32 kSlots = 16;
    // E_FAIL when the system gives no event or semaphore; E_OUTOFMEMORY.
    JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Waits for a free slot, then queues `job` (the slot takes a reference of its own).
    void Post(CVI_WorkerJob* job);
    // Waits for the work-available event without limit; false when the wait failed.
    bool WaitForWork() { return m_workAvailable.Wait(kInfinite); }
    // The job at the read index with a reference, its slot freed; null when the ring is empty.
    CV_Ptr<CVI_WorkerJob> Take();
    // Releases every queued job, freeing their slots.
    void DropAll();

private:
    bool EmptyLocked() const { return !m_ring[static_cast<CV_UInt32>(m_read)]; }

    Event m_workAvailable;
    Semaphore m_freeSlots;
    CriticalSection m_lock;  // guards the ring and both indexes; nothing is waited for under it
    CV_TypedArray<CV_Ptr<CVI_WorkerJob>> m_ring;
    CV_Int32 m_read = 0;
    CV_Int32 m_write = 0;
};

}  // namespace tc
