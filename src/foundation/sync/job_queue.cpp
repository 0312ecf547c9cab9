/*
 * Keeps the queue's ring of job pointers. A slot that holds null is empty, so taking a job must
 * clear its slot. Every slot emptied by Take or DropAll gives back one semaphore unit, which keeps
 * the semaphore count equal to the number of null slots.
 */
#include "foundation/sync/job_queue.h"

namespace tc {

JobQueue::JobQueue() : m_workAvailable(nullptr, false, false), m_freeSlots(kSlots, kSlots), m_ring(8)
{
    if (!m_workAvailable.Handle() || !m_freeSlots.Handle()) CV_Throw(CV_E_FAIL);
    // Sixteen null slots: the ring starts empty with both indexes at 0.
    m_ring.AppendDefaults(kSlots);
}

void JobQueue::Post(CVI_WorkerJob* job)
{
    CV_Ptr<CVI_WorkerJob> held(job);  // the poster's reference, while it waits
    // A failed wait is retried.
    while (!m_freeSlots.Wait(kInfinite)) {
    }
    ScopedLock lock(m_lock);
    m_ring[static_cast<CV_UInt32>(m_write)] = held;
    m_workAvailable.Set();
    m_write = (m_write + 1) % static_cast<CV_Int32>(kSlots);
}

CV_Ptr<CVI_WorkerJob> JobQueue::Take()
{
    CV_Ptr<CVI_WorkerJob> job;
    bool more;
    {
        ScopedLock lock(m_lock);
        if (EmptyLocked()) return job;
        job = m_ring[static_cast<CV_UInt32>(m_read)];
        m_ring.ResetAt(static_cast<CV_UInt32>(m_read));
        m_freeSlots.Release(1);
        m_read = (m_read + 1) % static_cast<CV_Int32>(kSlots);
        more = !EmptyLocked();
    }
    if (more) m_workAvailable.Set();
    return job;
}

void JobQueue::DropAll()
{
    ScopedLock lock(m_lock);
    while (!EmptyLocked()) {
        m_ring.ResetAt(static_cast<CV_UInt32>(m_read));
        m_freeSlots.Release(1);
        m_read = (m_read + 1) % static_cast<CV_Int32>(kSlots);
    }
}

}  // namespace tc
