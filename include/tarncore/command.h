// The command thread (class 0x10503): a background thread, initialised for the system's
// component object model, that runs posted tasks one after another in posting order.
#pragma once

#include "tarncore/object.h"

inline constexpr CV_ClassId CV_CLSID_CommandThread = 0x10503;

// A task: any object that publishes this interface. The command thread calls Run on its own
// thread and ignores the result; what else the interface means is the task's affair. A task
// that throws is dropped, and the thread goes on with the next one.
class CVI_CommandTask : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10036;
    virtual CV_Int32 Run() = 0;
};

class CVI_CommandThread : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10037;
    // Starts the thread, which keeps the object alive until it ends. E_UNEXPECTED while a
    // thread started earlier still runs; E_FAIL when the system refuses a thread.
    virtual void Start() = 0;
    // Queues the end behind the tasks already posted: they all run first.
    virtual void Quit() = 0;
    // Quit, then waits up to 10 s for the thread to end: true when it has not ended by then
    // (the object does not end it by force), false when it has (or none was started).
    virtual bool Stop() = 0;
    // Queues `task` (any interface of an object publishing CVI_CommandTask; the queue holds a
    // reference). E_POINTER for null, E_NOINTERFACE for an object that is no task. Posting
    // waits while 16 jobs are queued, before or after Start.
    virtual void Post(CV_Object* task) = 0;
};
