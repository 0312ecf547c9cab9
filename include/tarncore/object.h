// The object model: reference-counted objects publishing numbered interfaces, factories, and
// the process-wide class registry that creates objects by class number.
//
// An object is reached through one of its interface pointers. Every interface derives
// virtually from CV_Object, so all of an object's interfaces share one reference count, one
// class number and one interface list. QueryInterface(id) returns the interface published
// under `id` (0 gives the CV_Object part) without adding a reference.
//
// Ownership: whoever creates an object owns one reference; every holder of an interface
// pointer owns one; QueryInterface results are borrowed. Hold references in CV_Ptr.
#pragma once

#include "tarncore/alloc.h"
#include "tarncore/base.h"
#include "tarncore/errors.h"

#include <atomic>
#include <new>

typedef CV_UInt32 CV_InterfaceId;
typedef CV_UInt32 CV_ClassId;

class CV_Object;
class CV_ClassFactory;

// One published interface: a node of the object's interface list, from the library's heap.
struct CV_InterfaceNode {
    CV_InterfaceId id;
    void* pointer;
    CV_InterfaceNode* next;
};

// Appends (id, pointer) at the tail of the object's interface list; throws E_OUTOFMEMORY.
TARNCORE_API void CV_AddInterface(CV_Object* object, CV_InterfaceId id, void* pointer);
// Frees every node of the list, head to tail.
TARNCORE_API void CV_ClearInterfaces(CV_Object* object);
// The pointer of the first node with `id`, or null.
TARNCORE_API void* CV_FindInterface(CV_Object* object, CV_InterfaceId id);

// The class registry (one per process).
TARNCORE_API void CV_RegisterClass(CV_ClassFactory* factory, CV_ClassId classId, CV_UInt32 requiredMask);
// Creates an object; the caller owns its one reference. Throws CV_E_CLASS_NOT_REGISTERED.
TARNCORE_API CV_Object* CV_CreateObject(CV_ClassId classId);
TARNCORE_API bool CV_IsClassRegistered(CV_ClassId classId);
// True when the class's required mask is 0 or wholly set in the feature mask.
TARNCORE_API bool CV_IsClassEnabled(CV_ClassId classId);
TARNCORE_API CV_UInt32 CV_SetFeatureMask(CV_UInt32 clearBits, CV_UInt32 setBits);
TARNCORE_API CV_UInt32 CV_GetFeatureMask(void);

class CV_Object {
public:
    CV_Object() : m_refCount(0), m_classId(0), m_interfaces(nullptr) { CV_AddInterface(this, 0, this); }
    CV_Object(const CV_Object&) = delete;
    CV_Object& operator=(const CV_Object&) = delete;

    // Slot order is part of the binary interface: destroy, AddRef, Release, QueryInterface.
    virtual ~CV_Object() { CV_ClearInterfaces(this); }
    // Returns the count as it was before the increment.
    virtual CV_UInt32 AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // Returns the count after the decrement; the object destroys itself at 0.
    virtual CV_UInt32 Release()
    {
        CV_UInt32 left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }
    virtual void* QueryInterface(CV_InterfaceId id) { return CV_FindInterface(this, id); }

    CV_UInt32 RefCount() const { return m_refCount.load(std::memory_order_relaxed); }
    CV_ClassId ClassId() const { return m_classId; }
    void SetClassId(CV_ClassId id) { m_classId = id; }
    const CV_InterfaceNode* Interfaces() const { return m_interfaces; }

    // Objects live on the library's heap, whichever module creates them.
    static void* operator new(std::size_t size)
    {
        void* p = size <= 0xFFFFFFFFu ? CV_Alloc(static_cast<CV_UInt32>(size)) : nullptr;
        return CV_CheckAlloc(p);
    }
    static void operator delete(void* p) noexcept { CV_Free(p); }

protected:
    // Takes one reference away without destroying anything; returns the count left. For
    // objects whose final release must happen under a lock of their own.
    CV_UInt32 DropReference() { return m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }

    // Publishes `self` under its interface number; constructors call it for each interface,
    // base interfaces before derived ones.
    template <class I>
    void Publish(I* self)
    {
        CV_AddInterface(this, I::kInterfaceId, self);
    }

private:
    friend void CV_AddInterface(CV_Object*, CV_InterfaceId, void*);
    friend void CV_ClearInterfaces(CV_Object*);
    friend void* CV_FindInterface(CV_Object*, CV_InterfaceId);

    std::atomic<CV_UInt32> m_refCount;
    CV_ClassId m_classId;
    CV_InterfaceNode* m_interfaces;
};

// Makes objects of one class. Factories are plain members of their module, not counted.
class CV_ClassFactory {
public:
    // Constructs a new object, takes its first reference and returns its CV_Object part.
    virtual CV_Object* Create() = 0;

protected:
    ~CV_ClassFactory() = default;
};

// The factory of an ordinary class T (default-constructible, derived from CV_Object).
template <class T>
class CV_Factory : public CV_ClassFactory {
public:
    CV_Object* Create() override
    {
        CV_Object* object = new T();
        object->AddRef();
        return object;
    }
};

// An owning reference to an interface. Copying adds a reference; destruction releases it.
template <class T>
class CV_Ptr {
public:
    CV_Ptr() = default;
    CV_Ptr(std::nullptr_t) {}
    // Shares a reference someone else owns.
    explicit CV_Ptr(T* p) : m_p(p)
    {
        if (m_p) m_p->AddRef();
    }
    CV_Ptr(const CV_Ptr& other) : CV_Ptr(other.m_p) {}
    CV_Ptr(CV_Ptr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CV_Ptr() { Reset(); }
    CV_Ptr& operator=(const CV_Ptr& other)
    {
        CV_Ptr(other).Swap(*this);
        return *this;
    }
    CV_Ptr& operator=(CV_Ptr&& other) noexcept
    {
        CV_Ptr(static_cast<CV_Ptr&&>(other)).Swap(*this);
        return *this;
    }

    // Takes over a reference the caller already owns (a creation result, say).
    static CV_Ptr Adopt(T* p)
    {
        CV_Ptr ptr;
        ptr.m_p = p;
        return ptr;
    }
    // Gives up the reference without releasing it.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Reset()
    {
        if (T* p = Detach()) p->Release();
    }
    void Swap(CV_Ptr& other) noexcept
    {
        T* p = m_p;
        m_p = other.m_p;
        other.m_p = p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // The out-parameter helper: releases what the pointer held and hands out the slot that a
    // callee fills with one reference (see CV_StoreInSlot).
    T** Receive()
    {
        Reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

// Fills an interface out-parameter: releases what the slot held, then stores `value` with a
// reference of its own.
template <class T>
inline void CV_StoreInSlot(T** slot, T* value)
{
    if (!slot) CV_Throw(CV_E_POINTER);
    if (value) value->AddRef();
    T* old = *slot;
    *slot = value;
    if (old) old->Release();
}

// The interface I of `object`, borrowed (no reference added), or null.
template <class I>
inline I* CV_Query(CV_Object* object)
{
    return object ? static_cast<I*>(object->QueryInterface(I::kInterfaceId)) : nullptr;
}

// The interface I of `object` with a reference of its own; throws E_NOINTERFACE when missing.
template <class I>
inline CV_Ptr<I> CV_QueryRequired(CV_Object* object)
{
    I* i = CV_Query<I>(object);
    if (!i) CV_Throw(CV_E_NOINTERFACE);
    return CV_Ptr<I>(i);
}

// Creates an object by class number and returns its interface I.
template <class I>
inline CV_Ptr<I> CV_Create(CV_ClassId classId)
{
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(CV_CreateObject(classId));
    return CV_QueryRequired<I>(object.Get());
}

template <>
inline CV_Ptr<CV_Object> CV_Create<CV_Object>(CV_ClassId classId)
{
    return CV_Ptr<CV_Object>::Adopt(CV_CreateObject(classId));
}
