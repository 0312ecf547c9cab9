// The tables of the object writer and reader.
//
// The writer maps each object it has stored to its index; the reader keeps every object it has
// read, by index, with a reference. Graphs of a million objects are ordinary, so both grow
// geometrically (the writer's map is an open-addressing hash table keyed by the object's
// address), keeping each store and lookup constant in time.
#pragma once

#include "tarncore/object.h"

#include <cstdint>
#include <cstring>

namespace tc {

// Object -> index, holding a reference to every object in it.
class IdentityTable {
public:
    IdentityTable() = default;
    IdentityTable(const IdentityTable&) = delete;
    IdentityTable& operator=(const IdentityTable&) = delete;
    ~IdentityTable()
    {
        for (CV_UInt32 i = 0; i < m_capacity; ++i)
            if (m_slots[i].object) m_slots[i].object->Release();
        CV_Free(m_slots);
    }

    // The index stored for `object`, or kAbsent.
    static constexpr CV_UInt32 kAbsent = 0xFFFFFFFFu;
    CV_UInt32 Find(CV_Object* object) const
    {
        if (!m_capacity) return kAbsent;
        for (CV_UInt32 i = Hash(object) & (m_capacity - 1);; i = (i + 1) & (m_capacity - 1)) {
            if (m_slots[i].object == object) return m_slots[i].index;
            if (!m_slots[i].object) return kAbsent;
        }
    }

    // Makes room for one more object, so that the Insert after it cannot fail; throws
    // E_OUTOFMEMORY with the table as it was.
    void MakeRoom()
    {
        if ((m_count + 1) * 2 > m_capacity) Grow();
    }

    // Adds `object` (not yet present) with a reference of the table's own.
    void Insert(CV_Object* object, CV_UInt32 index)
    {
        MakeRoom();
        Place(m_slots, m_capacity, object, index);
        object->AddRef();
        ++m_count;
    }

private:
    struct Slot {
        CV_Object* object;
        CV_UInt32 index;
    };

    static CV_UInt32 Hash(CV_Object* object)
    {
        std::uint64_t p = reinterpret_cast<std::uintptr_t>(object) >> 4;
        return static_cast<CV_UInt32>((p * 0x9E3779B97F4A7C15ull) >> 32);
    }

    static void Place(Slot* slots, CV_UInt32 capacity, CV_Object* object, CV_UInt32 index)
    {
        CV_UInt32 i = Hash(object) & (capacity - 1);
        while (slots[i].object) i = (i + 1) & (capacity - 1);
        slots[i] = Slot{object, index};
    }

    void Grow()
    {
        CV_UInt32 capacity = m_capacity ? m_capacity * 2 : 64;
        if (capacity > 0x08000000u) CV_Throw(CV_E_OUTOFMEMORY);
        auto* slots = static_cast<Slot*>(CV_CheckAlloc(CV_AllocZeroed(capacity * static_cast<CV_UInt32>(sizeof(Slot)))));
        for (CV_UInt32 i = 0; i < m_capacity; ++i)
            if (m_slots[i].object) Place(slots, capacity, m_slots[i].object, m_slots[i].index);
        CV_Free(m_slots);
        m_slots = slots;
        m_capacity = capacity;
    }

    Slot* m_slots = nullptr;
    CV_UInt32 m_capacity = 0;  // a power of two, or 0
    CV_UInt32 m_count = 0;
};

// Index -> object, holding a reference to every object in it.
class ObjectTable {
public:
    ObjectTable() = default;
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;
    ~ObjectTable()
    {
        Truncate(0);
        CV_Free(m_objects);
    }

    CV_UInt32 Count() const { return m_count; }
    CV_Object* At(CV_UInt32 index) const { return m_objects[index]; }

    void Append(CV_Object* object)
    {
        if (m_count == m_capacity) {
            CV_UInt32 capacity = m_capacity ? m_capacity * 2 : 64;
            if (capacity > 0x10000000u) CV_Throw(CV_E_OUTOFMEMORY);
            auto* objects = static_cast<CV_Object**>(CV_CheckAlloc(CV_Alloc(capacity * static_cast<CV_UInt32>(sizeof(CV_Object*)))));
            if (m_count) std::memcpy(objects, m_objects, m_count * sizeof(CV_Object*));
            CV_Free(m_objects);
            m_objects = objects;
            m_capacity = capacity;
        }
        object->AddRef();
        m_objects[m_count++] = object;
    }

    // Releases the objects from `count` on.
    void Truncate(CV_UInt32 count)
    {
        while (m_count > count) m_objects[--m_count]->Release();
    }

private:
    CV_Object** m_objects = nullptr;
    CV_UInt32 m_count = 0;
    CV_UInt32 m_capacity = 0;
};

}  // namespace tc
