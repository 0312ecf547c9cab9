// The named-object cache.
//
// Lifetime rule: the cache alone decides when a named object dies, in one place
// (ObjectReleased, and the sweep for what it kept), under the table lock.
// - Every release of a CV_NamedObject comes here and takes its reference away under the table
//   lock. The release that takes the count to 0 decides: the object stays (it has an entry and
//   a cache thread runs; the entry records the release time) or it is destroyed (its entry, if
//   any, removed in the same locked step).
// - A reference is added to an object that nobody else may hold only under the table lock
//   (Lookup, Request), and that marks its entry in use again. So an entry with a release time
//   holds an object nobody references, which the sweep may destroy after removing the entry.
// - An entry always points at a live object. An object's entry is found by its address (the
//   entries are chained by address too), never by the object's current name (SetName may have
//   changed it behind the cache's back), and an object has at most one entry.
// - Objects are destroyed after the table lock is left: their destructors may release other
//   named objects or do anything else.
//
// Requests: a request with a name takes part in the rendezvous while it is in the pending
// list. It enters and leaves the list, and its pending flag and result change, only under the
// table lock, and its event is signalled after them. A request without a name never enters the
// list: nothing can be shared under no name.
//
// Locks, in the order they may be taken: m_startStopLock (serialises StartThread and
// StopThread; held while stopping waits for the thread), then m_stateLock (guards m_thread),
// then m_tableLock (guards the table, the pending list and m_keepReleased). The cache thread
// takes only the table lock and destroys objects outside it, so waiting for the thread under
// the start/stop lock cannot deadlock.
#include "foundation/named/named_cache.h"

#include <cstdint>
#include <exception>
#include <new>

namespace tc {

NamedCache::NamedCache()
{
    for (CV_UInt32& head : m_byObject) head = kEnd;
}

CV_UInt32 NamedCache::Hash(const char* name)
{
    CV_UInt32 v = 0;
    for (const char* p = name; p && *p; ++p) v = (v << 1) ^ static_cast<CV_UInt32>(static_cast<int>(static_cast<signed char>(*p)));
    return v & 0xFF;
}

CV_UInt32 NamedCache::ObjectHash(const CVI_Named* object)
{
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
    return CV_HashUInt32(static_cast<CV_UInt32>(address >> 4) ^ static_cast<CV_UInt32>(address >> 36));
}

bool NamedCache::SameName(const char* a, const char* b) { return _stricmp(a ? a : "", b ? b : "") == 0; }

CV_UInt32 NamedCache::Tick()
{
    CV_UInt32 (*tick)() = m_tick.load();
    return tick ? tick() : GetTickCount();
}

CV_UInt32 NamedCache::Find(const char* name)
{
    if (m_slots.IsEmpty()) return kEnd;
    for (CV_UInt32 i = Hash(name); i != kEnd; i = m_slots[i].next) {
        const Slot& slot = m_slots[i];
        if (slot.used && SameName(slot.name.Raw(), name)) return i;
    }
    return kEnd;
}

CV_UInt32 NamedCache::FindObject(CVI_Named* object)
{
    if (m_slots.IsEmpty()) return kEnd;
    for (CV_UInt32 i = m_byObject[ObjectHash(object)]; i != kEnd; i = m_slots[i].nextOfObject)
        if (m_slots[i].object == object) return i;
    return kEnd;
}

void NamedCache::Remove(CV_UInt32 index)
{
    Slot& slot = m_slots[index];
    CV_UInt32* link = &m_byObject[ObjectHash(slot.object)];
    while (*link != index) link = &m_slots[*link].nextOfObject;
    *link = slot.nextOfObject;
    slot.nextOfObject = kEnd;
    slot.used = 0;
    slot.name.Clear();
    slot.object = nullptr;
    slot.releaseTime = 0;
    if (--m_entries == 0) m_slots.Clear();  // every chain is empty now
}

CV_UInt32 NamedCache::Insert(const char* name, CVI_Named* object)
{
    CV_String key(name);  // may throw before the table changes
    if (m_slots.IsEmpty()) m_slots.AppendDefaults(kBuckets);
    CV_UInt32 home = Hash(name);
    CV_UInt32 index = home;
    if (m_slots[home].used) {
        CV_UInt32 last = home;
        while (m_slots[last].next != kEnd) last = m_slots[last].next;
        index = m_slots.AppendDefaults(1);
        m_slots[last].next = index;
    }
    Slot& slot = m_slots[index];
    slot.name = static_cast<CV_String&&>(key);
    slot.object = object;
    slot.releaseTime = 0;
    slot.used = 1;
    CV_UInt32& head = m_byObject[ObjectHash(object)];
    slot.nextOfObject = head;
    head = index;
    ++m_entries;
    return index;
}

void NamedCache::Place(CVI_Named* object, const char* name)
{
    CV_UInt32 old = FindObject(object);
    // The new entry first: it copies `name`, which may be the object's own text.
    CV_UInt32 fresh = name && *name ? Insert(name, object) : kEnd;
    try {
        object->SetName(fresh != kEnd ? m_slots[fresh].name.Raw() : nullptr);
    } catch (...) {
        if (fresh != kEnd) Remove(fresh);
        throw;
    }
    if (old != kEnd) Remove(old);
}

void NamedCache::Register(CV_Object* object, const char* name)
{
    auto* named = CV_Query<CVI_Named>(object);
    if (!named) CV_Throw(CV_E_NOINTERFACE);
    ScopedLock lock(m_tableLock);
    Place(named, name);
}

CV_Object* NamedCache::Lookup(const char* name)
{
    if (!name || !*name) return nullptr;
    ScopedLock lock(m_tableLock);
    CV_UInt32 index = Find(name);
    if (index == kEnd) return nullptr;
    Slot& slot = m_slots[index];
    slot.releaseTime = 0;  // in use again
    auto* object = static_cast<CV_Object*>(slot.object->QueryInterface(0));
    object->AddRef();
    return object;
}

void NamedCache::ObjectReleased(CVI_Named* object)
{
    {
        ScopedLock lock(m_tableLock);
        if (object->DropReleasedReference() != 0) return;  // held elsewhere still
        CV_UInt32 slot = FindObject(object);
        if (slot != kEnd && m_keepReleased) {
            CV_UInt32 now = Tick();
            m_slots[slot].releaseTime = now ? now : 1;  // 0 would mean "in use"
            return;
        }
        // No cache thread, or not registered: it dies now, and its entry with it.
        if (slot != kEnd) Remove(slot);
    }
    delete static_cast<CV_Object*>(object);
}

void NamedCache::ReleasedWithoutCache(CVI_Named* object)
{
    if (object->DropReleasedReference() == 0) delete static_cast<CV_Object*>(object);
}

bool NamedCache::Sweep(CV_UInt32 threshold)
{
    CVI_Named* expired = nullptr;
    {
        ScopedLock lock(m_tableLock);
        for (CV_UInt32 i = 0; i < m_slots.Count(); ++i) {
            Slot& slot = m_slots[i];
            if (slot.used && slot.releaseTime != 0 && slot.object->IsUnreferenced() &&
                (threshold == 0 || slot.releaseTime < threshold)) {
                expired = slot.object;
                Remove(i);
                break;
            }
        }
    }
    if (!expired) return false;
    delete static_cast<CV_Object*>(expired);
    return true;
}

unsigned __stdcall NamedCache::ThreadMain(void* cache)
{
    static_cast<NamedCache*>(cache)->Run();
    return 14;
}

void NamedCache::Run()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    while (!m_stop.load()) {
        CV_UInt32 threshold = Tick() - kIdleMilliseconds;
        while (Sweep(threshold)) {
        }
        m_passes.fetch_add(1);
        m_wake.Wait(kSweepInterval);  // also woken early by a stop or a test
    }
    while (Sweep(0)) {
    }
}

void NamedCache::StartThread()
{
    ScopedLock startStop(m_startStopLock);
    {
        ScopedLock state(m_stateLock);
        if (m_thread) return;
        m_stop.store(false);
        m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadMain, this, 0, nullptr));
        if (!m_thread) return;
    }
    ScopedLock table(m_tableLock);
    m_keepReleased = true;
}

void NamedCache::StopThread()
{
    ScopedLock startStop(m_startStopLock);
    HANDLE thread;
    {
        ScopedLock state(m_stateLock);
        thread = m_thread;
        m_thread = nullptr;
        ScopedLock table(m_tableLock);
        m_keepReleased = false;  // from now on released objects are destroyed at once
    }
    if (!thread) return;
    m_stop.store(true);
    m_wake.Set();
    WaitForSingleObject(thread, 10000);  // its last sweep destroys everything it kept
    CloseHandle(thread);
}

bool NamedCache::SweepNow()
{
    {
        ScopedLock state(m_stateLock);
        if (!m_thread) return false;
    }
    CV_UInt32 before = m_passes.load();
    m_wake.Set();
    for (int i = 0; i < 10000 && m_passes.load() == before; ++i) Sleep(1);
    return m_passes.load() != before;
}

void NamedCache::SetTickSource(CV_UInt32 (*tick)()) { m_tick.store(tick); }

CV_Int32 NamedCache::Entries()
{
    ScopedLock lock(m_tableLock);
    return m_entries;
}

void NamedCache::Deliver(CV_NamedRequest* request, CVI_Named* object)
{
    if (object) request->result = CV_Ptr<CVI_Named>(object);
    request->pending = 0;
    SetEvent(static_cast<HANDLE>(request->event));
}

void NamedCache::Request(CV_NamedRequest* request)
{
    ScopedLock lock(m_tableLock);
    if (!HasName(request)) {
        Deliver(request, nullptr);  // it loads for itself
        return;
    }
    CV_UInt32 slot = Find(request->name);
    if (slot != kEnd) {
        m_slots[slot].releaseTime = 0;  // in use again
        Deliver(request, m_slots[slot].object);
        return;
    }
    bool loader = true;
    for (CV_UInt32 i = 0; i < m_pending.Count() && loader; ++i)
        loader = !SameName(m_pending[i]->name, request->name);
    m_pending.Append(request);  // may throw before anything changed
    if (loader) SetEvent(static_cast<HANDLE>(request->event));  // it loads; it stays pending
}

void NamedCache::Leave(CV_NamedRequest* request, CVI_Named* object)
{
    request->pending = 0;
    if (!HasName(request)) return;  // never in the list
    // Only the loader of a name (the first of that name in the list) answers the others. A
    // request that is not listed was sent off to load for itself earlier, and one listed behind
    // the loader is a waiter: either way the list's own loader of that name, whose Wait has
    // returned and who is loading now, must not be answered again, and its waiters are its to
    // answer. Such a request only leaves the list.
    bool listed = false, first = true;
    for (CV_UInt32 i = 0; i < m_pending.Count() && !listed; ++i) {
        if (m_pending[i] == request) listed = true;
        else if (SameName(m_pending[i]->name, request->name)) first = false;
    }
    if (!listed) return;
    if (!first) {
        for (CV_UInt32 i = 0; i < m_pending.Count(); ++i)
            if (m_pending[i] == request) {
                m_pending.RemoveAt(i);
                break;
            }
        return;
    }
    CV_UInt32 kept = 0;
    for (CV_UInt32 i = 0; i < m_pending.Count(); ++i) {
        CV_NamedRequest* waiting = m_pending[i];
        if (waiting == request) continue;
        if (SameName(waiting->name, request->name)) {
            Deliver(waiting, object);
            continue;
        }
        m_pending[kept++] = waiting;
    }
    if (kept != m_pending.Count()) m_pending.Truncate(kept);
}

void NamedCache::Publish(CV_NamedRequest* request, CVI_Named* object)
{
    std::exception_ptr failure;
    {
        ScopedLock lock(m_tableLock);
        if (object && HasName(request)) {
            try {
                Place(object, request->name);
            } catch (...) {
                failure = std::current_exception();  // the waiters are answered all the same
            }
        }
        Leave(request, object);
    }
    if (failure) std::rethrow_exception(failure);
}

void NamedCache::Cancel(CV_NamedRequest* request)
{
    ScopedLock lock(m_tableLock);
    // Only a request still in the list has anything to cancel. The first of its name is the
    // loader: its waiters are to load for themselves now. A waiter just leaves.
    bool loader = true;
    for (CV_UInt32 i = 0; i < m_pending.Count(); ++i) {
        if (m_pending[i] == request) {
            if (loader) {
                Leave(request, nullptr);
            } else {
                request->pending = 0;
                m_pending.RemoveAt(i);
            }
            return;
        }
        if (SameName(m_pending[i]->name, request->name)) loader = false;
    }
}

namespace {
alignas(NamedCache) unsigned char g_storage[sizeof(NamedCache)];
NamedCache* g_cache = nullptr;
}  // namespace

void CreateNamedCache() { g_cache = ::new (g_storage) NamedCache(); }

void DestroyNamedCache()
{
    if (!g_cache) return;
    g_cache->StopThread();
    g_cache->~NamedCache();
    g_cache = nullptr;
}

NamedCache& TheNamedCache()
{
    if (!g_cache) CV_Throw(CV_E_UNEXPECTED);
    return *g_cache;
}

}  // namespace tc

void CV_NamedRegister(CV_Object* object, const char* name) { tc::TheNamedCache().Register(object, name); }
CV_Object* CV_NamedLookup(const char* name) { return tc::TheNamedCache().Lookup(name); }
void CV_NamedObjectReleased(CVI_Named* object)
{
    // Releases must work before start-up and after shut-down too, and never throw.
    if (tc::g_cache)
        tc::g_cache->ObjectReleased(object);
    else
        tc::NamedCache::ReleasedWithoutCache(object);
}
void CV_StartCacheThread(void) { tc::TheNamedCache().StartThread(); }
void CV_StopCacheThread(void) { tc::TheNamedCache().StopThread(); }
void CV_NamedRequestBegin(CV_NamedRequest* request) { tc::TheNamedCache().Request(request); }
void CV_NamedRequestPublish(CV_NamedRequest* request, CVI_Named* object) { tc::TheNamedCache().Publish(request, object); }
void CV_NamedRequestCancel(CV_NamedRequest* request)
{
    if (tc::g_cache) tc::g_cache->Cancel(request);  // without a cache nothing is pending
}
