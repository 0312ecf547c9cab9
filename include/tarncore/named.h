// Named objects and the process-wide named-object cache.
//
// A named object registered in the cache is not destroyed by its last release: it stays,
// findable by name, until it has been unreferenced for more than 5000 ms (the cache thread,
// started by CV_NamedCache::StartCacheThread, destroys it then), or at once when no cache
// thread runs. Named requests let many threads ask for the same named object while exactly one
// of them loads it.
//
// Lifetime: the cache alone decides when a named object dies. Every release of a named object
// goes to the cache, which takes the reference away under its lock; a lookup adds its
// reference under the same lock, so an object cannot be found again while it is being
// destroyed, and no two releases can both believe they were the last.
#pragma once

#include "tarncore/object.h"
#include "tarncore/string.h"

class CV_NamedRequest;
namespace tc {
class NamedCache;
}

class CVI_Named : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10042;
    // Replaces the name. The cache is not told: an entry keeps the name it was made under, and
    // goes with the object whatever its name is now (CV_NamedCache::Register renames a cached
    // object).
    virtual void SetName(const char* name) = 0;
    // The name, or null when it is empty.
    virtual const char* GetName() = 0;
    virtual bool IsUnreferenced() = 0;

private:
    friend class tc::NamedCache;
    // The cache takes a released reference away under its lock (see CV_NamedObject::Release).
    CV_UInt32 DropReleasedReference() { return DropReference(); }
};

// The cache's exported operations. Lookup gives one reference to the caller (null when absent,
// and for an empty name). Register with an empty name takes the object out of the cache and
// makes it an ordinary object. ObjectReleased is the release of every CV_NamedObject: it takes
// one reference away from the object, and when that was the last, keeps the object (registered,
// cache thread running) or destroys it.
TARNCORE_API void CV_NamedRegister(CV_Object* object, const char* name);
TARNCORE_API CV_Object* CV_NamedLookup(const char* name);
TARNCORE_API void CV_NamedObjectReleased(CVI_Named* object);
TARNCORE_API void CV_StartCacheThread(void);
TARNCORE_API void CV_StopCacheThread(void);
TARNCORE_API void CV_NamedRequestBegin(CV_NamedRequest* request);
TARNCORE_API void CV_NamedRequestPublish(CV_NamedRequest* request, CVI_Named* object);
TARNCORE_API void CV_NamedRequestCancel(CV_NamedRequest* request);

struct CV_NamedCache {
    static void Register(CV_Object* object, const char* name) { CV_NamedRegister(object, name); }
    static CV_Ptr<CV_Object> Lookup(const char* name) { return CV_Ptr<CV_Object>::Adopt(CV_NamedLookup(name)); }
    static void StartCacheThread() { CV_StartCacheThread(); }
    static void StopCacheThread() { CV_StopCacheThread(); }
};

// The base of named objects: a name, CVI_Named, and a release that hands the object to the
// cache, which keeps a registered object when its count reaches 0 instead of destroying it.
// Derived classes publish CVI_Named with their other interfaces.
class CV_NamedObject : public virtual CVI_Named {
public:
    void SetName(const char* name) override { m_name = name; }
    const char* GetName() override { return m_name.Raw(); }
    bool IsUnreferenced() override { return RefCount() == 0; }
    // The count is taken away by the cache, under its lock, whatever the name (the name may be
    // changing on another thread; the cache does not read it). Returns the count as it was just
    // before, less one: exact unless another thread takes or drops a reference meanwhile.
    CV_UInt32 Release() override
    {
        CV_UInt32 before = RefCount();
        CV_NamedObjectReleased(this);
        return before - 1;
    }

private:
    CV_String m_name;
};

// A rendezvous for one named object: construct it with the name, Wait, and either use the
// result or (null) load the object yourself and Publish it. Destroying the loading request
// before it publishes cancels it, which wakes the other waiters to load for themselves; a
// waiter destroyed before its answer just leaves. A request without a name shares nothing: it
// loads for itself at once, and its Publish caches nothing.
//
// Publish wakes every waiter of the name with the object even when the cache cannot take it
// (out of memory); it then throws, and the object stays as it was (name unchanged, not cached).
class CV_NamedRequest {
public:
    explicit CV_NamedRequest(const char* name);
    ~CV_NamedRequest();
    CV_NamedRequest(const CV_NamedRequest&) = delete;
    CV_NamedRequest& operator=(const CV_NamedRequest&) = delete;

    // Waits without limit; throws the request's error code when one was set. The result is
    // borrowed from the request (null: load the object and Publish it).
    CVI_Named* Wait();
    void Publish(CVI_Named* object);

    // Shared with the cache, which fills them under its table lock; read them after Wait.
    void* event;               // auto-reset, signalled when the request may go on
    CV_Ptr<CVI_Named> result;  // what another thread published, or the cached object
    char* name;                // heap copy of the requested name
    CV_Int32 error;
    CV_Byte pending;           // 1 while the request takes part in the rendezvous (cache-owned)
};
