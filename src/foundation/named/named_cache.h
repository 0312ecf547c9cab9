// The process-wide named-object cache: a table from name to named object with the time each
// object was last released, the pending requests, and the idle-priority thread that destroys
// entries unreferenced for more than 5000 ms. named_cache.cpp opens with the lifetime rule and
// the lock order.
#pragma once

#include "foundation/sync/sync.h"
#include "tarncore/container.h"
#include "tarncore/named.h"

#include <atomic>

namespace tc {

class NamedCache {
public:
    NamedCache();

    void Register(CV_Object* object, const char* name);
    CV_Object* Lookup(const char* name);
    // Takes one reference away from `object`; decides its fate when that was the last.
    void ObjectReleased(CVI_Named* object);
    void StartThread();
    void StopThread();
    void Request(CV_NamedRequest* request);
    void Publish(CV_NamedRequest* request, CVI_Named* object);
    void Cancel(CV_NamedRequest* request);
    // Destroys the first released entry idle since before `threshold` (any released entry when
    // threshold is 0); false when there is none.
    bool Sweep(CV_UInt32 threshold);

    // A named object's release when there is no cache (before start-up, after shut-down):
    // the ordinary one.
    static void ReleasedWithoutCache(CVI_Named* object);

    // For tests: the millisecond clock (null: GetTickCount), a sweep pass run now by the cache
    // thread (false when no thread runs), the number of entries.
    void SetTickSource(CV_UInt32 (*tick)());
    bool SweepNow();
    CV_Int32 Entries();

    static constexpr CV_UInt32 kIdleMilliseconds = 5000;
    static constexpr CV_UInt32 kSweepInterval = 1000;

private:
    static constexpr CV_UInt32 kEnd = 0xFFFFFFFFu;
    static constexpr CV_UInt32 kBuckets = 256;
    struct Slot {
        CV_Byte used = 0;
        CV_UInt32 next = kEnd;
        CV_UInt32 releaseTime = 0;  // 0: in use; else the object's count is 0 and only the cache knows it
        CV_String name;             // the entry's own copy of the name it was made under
        CVI_Named* object = nullptr;  // no reference held
        CV_UInt32 nextOfObject = kEnd;  // the next entry in the same m_byObject chain
    };

    static CV_UInt32 Hash(const char* name);
    static CV_UInt32 ObjectHash(const CVI_Named* object);
    CV_UInt32 Tick();
    // The first entry named `name` in chain order, or kEnd. Table lock held.
    CV_UInt32 Find(const char* name);
    // The entry of `object` (an object has at most one), or kEnd. Table lock held.
    CV_UInt32 FindObject(CVI_Named* object);
    // Never throws.
    void Remove(CV_UInt32 slot);
    // Makes an entry (in use) and returns its slot; throws before changing anything.
    CV_UInt32 Insert(const char* name, CVI_Named* object);
    // Names `object` `name` and moves its entry there (an empty name: no entry). Throws before
    // changing anything, or not at all. Table lock held.
    void Place(CVI_Named* object, const char* name);
    // `request` leaves the pending list; the other requests waiting for its name get `object`
    // (null: they are to load for themselves). Table lock held; never throws.
    void Leave(CV_NamedRequest* request, CVI_Named* object);
    static bool SameName(const char* a, const char* b);
    static bool HasName(const CV_NamedRequest* request) { return request->name && *request->name; }
    static void Deliver(CV_NamedRequest* request, CVI_Named* object);
    static unsigned __stdcall ThreadMain(void* cache);
    void Run();

    CriticalSection m_startStopLock;
    CriticalSection m_stateLock;
    CriticalSection m_tableLock;
    // Guarded by m_stateLock.
    HANDLE m_thread = nullptr;
    // Guarded by m_tableLock.
    CV_TypedArray<Slot> m_slots{8};  // the first kBuckets are the name chains' home slots
    CV_UInt32 m_byObject[kBuckets];  // the entries chained by their object's address (heads)
    CV_Int32 m_entries = 0;
    CV_TypedArray<CV_NamedRequest*> m_pending{8};
    bool m_keepReleased = false;  // a cache thread runs: released objects stay until it expires them

    std::atomic<bool> m_stop{false};
    Event m_wake{nullptr, false, false};
    std::atomic<CV_UInt32> m_passes{0};
    std::atomic<CV_UInt32 (*)()> m_tick{nullptr};
};

void CreateNamedCache();
void DestroyNamedCache();
NamedCache& TheNamedCache();

}  // namespace tc
