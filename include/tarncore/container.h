// Containers: an array of fixed-size elements growing in steps, a hash table of 256 home slots
// with chained overflow slots inside one such array, a text split in place into lines, and a
// doubly linked list.
#pragma once

#include "tarncore/alloc.h"
#include "tarncore/base.h"
#include "tarncore/errors.h"
#include "tarncore/string.h"

#include <new>

// A contiguous array of fixed-size elements in one heap block. Capacity moves in whole growth
// steps and changes only when the count leaves the band (capacity - step, capacity]. Elements
// are moved bitwise when the storage is resized or compacted.
//
// Element hooks, in slot order: copy (into a slot holding the default element), destroy,
// default element (a prototype copied byte for byte into every new slot; null means zeros).
// A derived class that overrides destroy must call Clear() in its own destructor.
//
// Growing throws E_OUTOFMEMORY and leaves the array as it was; shrinking never fails (when
// the smaller block cannot be had, the larger one is kept).
class CV_BlockArray {
public:
    CV_BlockArray(CV_UInt32 elementSize, CV_UInt32 growthStep);
    CV_BlockArray(const CV_BlockArray&) = delete;
    CV_BlockArray& operator=(const CV_BlockArray&) = delete;
    virtual ~CV_BlockArray();

    virtual void CopyElement(void* destination, const void* source);
    virtual void DestroyElement(void* element);
    virtual const void* DefaultElement();

    CV_UInt32 Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    void* Storage() const { return m_storage; }
    CV_UInt32 Capacity() const { return m_capacity; }
    CV_UInt32 ElementSize() const { return m_elementSize; }
    // No bounds check.
    void* At(CV_UInt32 index) const { return static_cast<CV_Byte*>(m_storage) + index * m_elementSize; }

    // Appends n elements copied from `source` (n consecutive elements, which may be elements of
    // this array); returns the first index.
    CV_UInt32 AppendCopies(const void* source, CV_UInt32 n);
    void* AppendDefault();
    CV_UInt32 AppendDefaults(CV_UInt32 n);
    // Applies the capacity rule for holding `n` elements (never fewer than the count).
    void SetCapacity(CV_UInt32 n);
    // Destroys the elements from n on; count and capacity become n (the storage is freed at 0).
    void Truncate(CV_UInt32 n);
    void RemoveAt(CV_UInt32 index);
    void ResetAt(CV_UInt32 index);
    // `marks` has the same count; element i is kept when the first byte of its element i is 1.
    void KeepMarked(const CV_BlockArray& marks);
    void Clear();

private:
    void Grow(CV_UInt32 n);
    void FillDefault(CV_UInt32 from, CV_UInt32 to);
    void Resize(CV_UInt32 capacity, bool mayFail);

    CV_UInt32 m_count;
    CV_UInt32 m_elementSize;
    void* m_storage;
    CV_UInt32 m_capacity;
    CV_UInt32 m_step;
};

// A CV_BlockArray of T, where T's default-constructed bytes are its empty state, its destructor
// releases what it owns, and it tolerates being moved bitwise (CV_String, plain structs).
template <class T>
class CV_TypedArray : public CV_BlockArray {
public:
    explicit CV_TypedArray(CV_UInt32 growthStep) : CV_BlockArray(sizeof(T), growthStep) {}
    ~CV_TypedArray() override { Clear(); }

    void CopyElement(void* destination, const void* source) override
    {
        *static_cast<T*>(destination) = *static_cast<const T*>(source);
    }
    void DestroyElement(void* element) override { static_cast<T*>(element)->~T(); }
    const void* DefaultElement() override { return &m_prototype; }

    T& operator[](CV_UInt32 index) const { return *static_cast<T*>(At(index)); }
    CV_UInt32 Append(const T& value) { return AppendCopies(&value, 1); }

private:
    T m_prototype{};
};

// Hashes of the library's tables; each yields 0..255.
inline CV_UInt32 CV_HashUInt32(CV_UInt32 key)
{
    return (key ^ (key >> 8) ^ (key >> 16) ^ (key >> 24)) & 0xFF;
}

// Sum of the first ten code units (fewer for shorter texts), folded to one byte.
inline CV_UInt32 CV_HashWide(const CV_WChar* text)
{
    CV_UInt32 sum = 0;
    for (int i = 0; text && i < 10 && text[i]; ++i) sum += static_cast<CV_UInt32>(text[i]);
    return CV_HashUInt32(sum);
}

struct CV_UInt32KeyTraits {
    static CV_UInt32 Hash(CV_UInt32 key) { return CV_HashUInt32(key); }
    static bool Equal(CV_UInt32 a, CV_UInt32 b) { return a == b; }
};

struct CV_WideKeyTraits {
    static CV_UInt32 Hash(const CV_WideString& key) { return CV_HashWide(key.Raw()); }
    static bool Equal(const CV_WideString& a, const CV_WideString& b) { return a.Equals(b.Raw()); }
    // Lookups by a plain text, which make no string.
    static CV_UInt32 Hash(const CV_WChar* key) { return CV_HashWide(key); }
    static bool Equal(const CV_WideString& a, const CV_WChar* b) { return a.Equals(b); }
};

// A hash table inside a CV_BlockArray: slots 0..255 are the home slots (made together on the
// first insert), overflow slots are appended behind them and chained by index. Entries are
// never removed one by one; the table is emptied whole. No duplicate check: the first match in
// chain order wins.
template <class Key, class Value, class Traits>
class CV_SlotHash {
public:
    static constexpr CV_UInt32 kEndOfChain = 0xFFFFFFFFu;
    static constexpr CV_UInt32 kNotFound = 0xFFFFFFFFu;
    static constexpr CV_UInt32 kHomeSlots = 256;

    struct Slot {
        CV_Byte inUse = 0;
        CV_UInt32 next = kEndOfChain;
        Key key{};
        Value value{};
    };

    explicit CV_SlotHash(CV_UInt32 growthStep) : m_slots(growthStep) {}

    CV_UInt32 Insert(const Key& key, const Value& value)
    {
        if (m_slots.IsEmpty()) m_slots.AppendDefaults(kHomeSlots);
        CV_UInt32 index = Traits::Hash(key);
        while (m_slots[index].next != kEndOfChain && m_slots[index].inUse) index = m_slots[index].next;
        if (m_slots[index].inUse) {
            CV_UInt32 fresh = m_slots.AppendDefaults(1);  // may move the storage
            m_slots[index].next = fresh;
            index = fresh;
        }
        Slot& slot = m_slots[index];
        slot.key = key;
        slot.value = value;
        slot.inUse = 1;
        ++m_entries;
        return index;
    }

    // `key` is a Key, or anything Traits hashes and compares with a Key (a plain text for wide
    // keys), so that a lookup needs no Key made for it.
    template <class Probe>
    CV_UInt32 Find(const Probe& key) const
    {
        if (m_slots.IsEmpty()) return kNotFound;
        CV_UInt32 index = Traits::Hash(key);
        for (;;) {
            const Slot& slot = m_slots[index];
            if (slot.inUse && Traits::Equal(slot.key, key)) return index;
            if (slot.next == kEndOfChain) return kNotFound;
            index = slot.next;
        }
    }

    Slot& At(CV_UInt32 index) const { return m_slots[index]; }
    CV_UInt32 SlotCount() const { return m_slots.Count(); }
    CV_UInt32 Entries() const { return m_entries; }
    void Clear()
    {
        m_slots.Clear();
        m_entries = 0;
    }

private:
    CV_TypedArray<Slot> m_slots;
    CV_UInt32 m_entries = 0;
};

// A text block split in place into zero-terminated lines. CR LF, CR, LF and a zero byte each
// end a line; a line end that is the block's very last byte starts no further line.
class CV_TextBuffer {
public:
    CV_TextBuffer() = default;
    CV_TextBuffer(const CV_TextBuffer&) = delete;
    CV_TextBuffer& operator=(const CV_TextBuffer&) = delete;
    ~CV_TextBuffer() { Clear(); }

    // Replaces the contents with an indexed copy of `size` bytes; throws E_OUTOFMEMORY and
    // keeps the old contents when memory runs out.
    void Load(const void* bytes, CV_UInt32 size);
    void Clear();
    bool IsEmpty() const { return m_text == nullptr; }
    CV_UInt32 LineCount() const { return m_lineCount; }
    const char* Line(CV_UInt32 index) const { return m_text + m_lineStarts[index]; }
    CV_UInt32 TextSize() const { return m_size; }

private:
    char* m_text = nullptr;
    CV_UInt32* m_lineStarts = nullptr;
    CV_UInt32 m_lineCount = 0;
    CV_UInt32 m_size = 0;
};

// A doubly linked list of values in insertion order, its nodes on the library's heap. Adding
// throws E_OUTOFMEMORY and leaves the list as it was.
template <class T>
class CV_List {
    struct Node {
        Node* prev;
        Node* next;
        T value;
    };

public:
    class Iterator {
    public:
        explicit Iterator(Node* node) : m_node(node) {}
        T& operator*() const { return m_node->value; }
        T* operator->() const { return &m_node->value; }
        Iterator& operator++()
        {
            m_node = m_node->next;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        friend class CV_List;
        Node* m_node;
    };

    CV_List() = default;
    CV_List(const CV_List&) = delete;
    CV_List& operator=(const CV_List&) = delete;
    ~CV_List() { Clear(); }

    T& AddTail(const T& value)
    {
        void* memory = CV_CheckAlloc(CV_Alloc(sizeof(Node)));
        Node* node;
        try {
            node = new (memory) Node{m_tail, nullptr, value};
        } catch (...) {
            CV_Free(memory);
            throw;
        }
        (m_tail ? m_tail->next : m_head) = node;
        m_tail = node;
        ++m_count;
        return node->value;
    }
    // Removes the node at `at`; returns the position after it.
    Iterator Remove(Iterator at)
    {
        Node* node = at.m_node;
        Node* after = node->next;
        (node->prev ? node->prev->next : m_head) = node->next;
        (node->next ? node->next->prev : m_tail) = node->prev;
        node->~Node();
        CV_Free(node);
        --m_count;
        return Iterator(after);
    }
    void Clear()
    {
        while (m_head) Remove(Iterator(m_head));
    }
    CV_UInt32 Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    Iterator begin() const { return Iterator(m_head); }
    Iterator end() const { return Iterator(nullptr); }

private:
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    CV_UInt32 m_count = 0;
};
