// Singleton factories: a factory that keeps at most one live instance of its class and hands
// the same instance to every caller while any of them holds it.
//
// The factory holds no reference of its own: the instance lives while callers hold it, and
// the next create after its end makes a new one. The instance keeps a back-link to the
// factory's instance pointer and lock, and its final release clears the pointer under that
// lock, so that a create never returns an instance that is being destroyed.
//
// Lock: the factory's m_lock guards m_instance and the count of the live instance at its
// final release. A factory runs inside the class registry's lock, so the order is: class
// registry lock, then singleton factory lock.
#pragma once

#include "foundation/sync/sync.h"
#include "tarncore/object.h"

// The part of an object made by a singleton factory that knows its factory.
class CV_SingletonObject : public virtual CV_Object {
public:
    // The number under which a singleton class publishes this part.
    static constexpr CV_InterfaceId kInterfaceId = 0x10015;

    // Hands the object the factory's instance pointer and lock.
    void SetSingletonLink(CV_Object** instance, tc::CriticalSection* lock)
    {
        m_instance = instance;
        m_lock = lock;
    }

    CV_UInt32 Release() override
    {
        if (!m_lock) return CV_Object::Release();
        tc::ScopedLock lock(*m_lock);
        CV_UInt32 left = DropReference();
        if (left == 0) {
            *m_instance = nullptr;
            delete this;
        }
        return left;
    }

private:
    CV_Object** m_instance = nullptr;
    tc::CriticalSection* m_lock = nullptr;
};

// T derives from CV_SingletonObject.
template <class T>
class CV_SingletonFactory : public CV_ClassFactory {
public:
    CV_Object* Create() override
    {
        tc::ScopedLock lock(m_lock);
        if (m_instance) {
            m_instance->AddRef();
            return m_instance;
        }
        T* object = new T();
        object->SetSingletonLink(&m_instance, &m_lock);
        CV_Object* base = object;
        base->AddRef();
        m_instance = base;
        return base;
    }

    CV_Object* Instance()
    {
        tc::ScopedLock lock(m_lock);
        return m_instance;
    }

private:
    tc::CriticalSection m_lock;
    CV_Object* m_instance = nullptr;
};
