// The process-wide named-object cache: a table from name to named object with the time each
// object was last released, the pending requests, and the idle-priority thread that destroys
// entries unreferenced for more than 5000 ms.
//
// Locks, in the order they may be taken: m_stateLock (guards m_thread), then m_tableLock
// (guards the table and the pending list) or m_startStopLock (serialises start and stop).
// StopCacheThread leaves the state lock before it takes the start/stop lock and waits for the
// thread, whose sweep takes only the table lock, so the wait cannot deadlock. Objects are
// destroyed outside the table lock.
#pragma once

#include "foundation/sync/sync.h"
#include "tarncore/container.h"
#include "tarncore/named.h"

#include <atomic>

namespace tc {

class NamedCache {
public:
    void Register(CV_Object* object, const char* name);
    CV_Object* Lookup(const char* name);
    void ObjectReleased(CVI_Named* object);
    void StartThread();
    void StopThread();
    void Request(CV_NamedRequest* request);
    void Publish(CV_NamedRequest* request, CVI_Named* object);
    void Cancel(CV_NamedRequest* request);
    // Destroys the first released entry idle since before `threshold` (any released entry when
    // threshold is 0); false when there is none.
    bool Sweep(CV_UInt32 threshold);

    // For tests: the millisecond clock (null: GetTickCount), a sweep pass run now by the cache
    // thread (false when no thread runs), the number of entries.
    void SetTickSource(CV_UInt32 (*tick)());
    bool SweepNow();
    CV_Int32 Entries();

    static constexpr CV_UInt32 kIdleMilliseconds = 5000;
    static constexpr CV_UInt32 kSweepInterval = 1000;

private:
    static constexpr CV_UInt32 kEnd = 0xFFFFFFFFu;
    struct Slot {
        CV_Byte used = 0;
        CV_UInt32 next = kEnd;
        CV_UInt32 releaseTime = 0;  // 0: in use
        CV_String name;
        CVI_Named* object = nullptr;  // no reference held
    };

    static CV_UInt32 Hash(const char* name);
    CV_UInt32 Tick();
    // The slot of `name` (and of `object`, when given), or kEnd. Table lock held.
    CV_UInt32 Find(const char* name, CVI_Named* object);
    void Remove(CV_UInt32 slot);
    void Insert(const char* name, CVI_Named* object);
    static bool SameName(const char* a, const char* b);
    static void Deliver(CV_NamedRequest* request, CVI_Named* object);
    static unsigned __stdcall ThreadMain(void* cache);
    void Run();

    CriticalSection m_stateLock;
    CriticalSection m_tableLock;
    CriticalSection m_startStopLock;
    CV_TypedArray<Slot> m_slots{8};
    CV_Int32 m_entries = 0;
    CV_TypedArray<CV_NamedRequest*> m_pending{8};
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    Event m_wake{nullptr, false, false};
    std::atomic<CV_UInt32> m_passes{0};
    std::atomic<CV_UInt32 (*)()> m_tick{nullptr};
};

void CreateNamedCache();
void DestroyNamedCache();
NamedCache& TheNamedCache();

}  // namespace tc
