// The command thread. The thread holds a reference to its object from Start until its body has
// returned, so releasing the object while tasks are queued lets them run and the thread end
// (after a Quit); the object then goes on the command thread itself.
//
// The body initialises the component object model (apartment-threaded) and undoes that only
// when the initialisation returned S_OK. A task that throws is dropped: the thread goes on
// with the next job.
#include "foundation/sync/command_thread.h"

namespace tc {

void CV_CommandThread::Start()
{
    if (m_thread.Handle()) {
        if (!m_thread.Join(0)) CV_Throw(CV_E_UNEXPECTED);  // the earlier thread still runs
        m_thread.Close();
    }
    AddRef();  // the new thread's
    if (!m_thread.Start(&CV_CommandThread::ThreadStart, this)) {
        Release();
        CV_Throw(CV_E_FAIL);
    }
}

void CV_CommandThread::Quit()
{
    CV_Ptr<CVI_WorkerJob> job(new CV_Job(CVI_WorkerJob::kQuit, nullptr));
    m_queue.Post(job.Get());
}

bool CV_CommandThread::Stop()
{
    Quit();
    if (!m_thread.Handle()) return false;
    return !m_thread.Join(kStopWait);
}

void CV_CommandThread::Post(CV_Object* task)
{
    if (!task) CV_Throw(CV_E_POINTER);
    CVI_CommandTask* runnable = CV_Query<CVI_CommandTask>(task);
    if (!runnable) CV_Throw(CV_E_NOINTERFACE);
    CV_Ptr<CVI_WorkerJob> job(new CV_Job(kRunJob, runnable));
    m_queue.Post(job.Get());
}

unsigned __stdcall CV_CommandThread::ThreadStart(void* self)
{
    auto* thread = static_cast<CV_CommandThread*>(self);
    thread->Body();
    thread->Release();  // Start's reference: the object may go now
    return kExitCode;
}

void CV_CommandThread::Body()
{
    HRESULT com = CoInitialize(nullptr);
    CV_Ptr<CVI_WorkerJob> job;
    for (;;) {
        if (!m_queue.WaitForWork()) continue;
        job = m_queue.Take();
        if (!job) continue;
        CV_Int32 type = job->GetType();
        if (type == CVI_WorkerJob::kQuit) break;
        if (type != kRunJob) continue;
        try {
            if (CVI_CommandTask* task = CV_Query<CVI_CommandTask>(job->GetTarget())) task->Run();
        } catch (...) {
            // dropped: one failing task ends neither the thread nor the process
        }
    }
    job.Reset();
    if (com == S_OK) CoUninitialize();
}

}  // namespace tc
