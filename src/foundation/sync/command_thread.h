// CV_CommandThread (ClassId 0x10503): runs posted tasks on a thread of its own, one at a time,
// in posting order, through the shared job queue.
#pragma once

#include "foundation/sync/job_queue.h"
#include "tarncore/command.h"

namespace tc {

class CV_CommandThread final : public CVI_CommandThread {
public:
    static constexpr CV_Int32 kRunJob = 2;
    static constexpr CV_UInt32 kStopWait = 10000;  // ms Stop waits for the thread's end
    static constexpr unsigned kExitCode = 14;

    CV_CommandThread() { Publish<CVI_CommandThread>(this); }
    void Start() override;
    void Quit() override;
    bool Stop() override;
    void Post(CV_Object* task) override;

private:
    static unsigned __stdcall ThreadStart(void* self);
    void Body();

    JobQueue m_queue;
    Thread m_thread;  // closed with the object
};

}  // namespace tc
