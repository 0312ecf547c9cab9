// The class catalogue: a list of categories in order of first use, each with its entries sorted
// by display name.
//
// Lock: m_lock guards the whole structure. It is a leaf lock: nothing else is taken while it is
// held (listing copies the entries out, then asks the class registry about each one).
#include "foundation/object/catalogue.h"

#include "foundation/sync/sync.h"

#include <new>

namespace tc {
namespace {

struct Entry {
    Entry* next;
    Entry* prev;
    const CV_WChar* name;
    CV_ClassId classId;
};

struct Category {
    Category* next;
    Category* prev;
    CV_UInt32 key;
    Entry* head;
    Entry* tail;
};

CV_WChar fold(CV_WChar c) { return c >= u'A' && c <= u'Z' ? static_cast<CV_WChar>(c - u'A' + u'a') : c; }

// The order of two display names, as the C locale's case-insensitive wide comparison gives it:
// A-Z fold to a-z, everything else compares by code unit. Negative, 0 or positive.
int compareNames(const CV_WChar* a, const CV_WChar* b)
{
    for (;; ++a, ++b) {
        CV_WChar x = fold(*a), y = fold(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

template <class T>
T* allocate()
{
    return static_cast<T*>(CV_CheckAlloc(CV_Alloc(sizeof(T))));
}

class Catalogue {
public:
    Catalogue() = default;
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;
    ~Catalogue()
    {
        for (Category* category = m_head; category;) {
            for (Entry* entry = category->head; entry;) {
                Entry* next = entry->next;
                CV_Free(entry);
                entry = next;
            }
            Category* next = category->next;
            CV_Free(category);
            category = next;
        }
    }

    void Register(CV_UInt32 key, const CV_WChar* name, CV_ClassId classId)
    {
        ScopedLock lock(m_lock);
        Category* category = Find(key);
        if (!category) {
            category = allocate<Category>();
            *category = Category{nullptr, m_tail, key, nullptr, nullptr};
            if (m_tail)
                m_tail->next = category;
            else
                m_head = category;
            m_tail = category;
        }
        Entry* before = category->head;
        for (; before; before = before->next) {
            int order = compareNames(before->name, name);
            if (order == 0) return;  // the first registration of a name wins
            if (order > 0) break;
        }
        Entry* entry = allocate<Entry>();
        *entry = Entry{before, before ? before->prev : category->tail, name, classId};
        if (entry->prev)
            entry->prev->next = entry;
        else
            category->head = entry;
        if (before)
            before->prev = entry;
        else
            category->tail = entry;
    }

    // The category's entries in order, as (name, ClassId) pairs in a heap block; the count goes
    // to `count`. Null when the category is unknown or empty.
    CV_CatalogueItem* Snapshot(CV_UInt32 key, CV_UInt32& count)
    {
        ScopedLock lock(m_lock);
        count = 0;
        Category* category = Find(key);
        if (!category) return nullptr;
        for (Entry* entry = category->head; entry; entry = entry->next) ++count;
        if (count == 0) return nullptr;
        auto* items = static_cast<CV_CatalogueItem*>(CV_CheckAlloc(CV_Alloc(count * sizeof(CV_CatalogueItem))));
        CV_UInt32 i = 0;
        for (Entry* entry = category->head; entry; entry = entry->next, ++i)
            items[i] = CV_CatalogueItem{nullptr, nullptr, entry->name, entry->classId};
        return items;
    }

private:
    Category* Find(CV_UInt32 key)
    {
        for (Category* category = m_head; category; category = category->next)
            if (category->key == key) return category;
        return nullptr;
    }

    CriticalSection m_lock;
    Category* m_head = nullptr;
    Category* m_tail = nullptr;
};

alignas(Catalogue) unsigned char g_storage[sizeof(Catalogue)];
Catalogue* g_catalogue = nullptr;

Catalogue& catalogue()
{
    if (!g_catalogue) CV_Throw(CV_E_UNEXPECTED);  // called before start-up or after shut-down
    return *g_catalogue;
}

// Frees a snapshot block however the listing ends.
struct SnapshotHolder {
    CV_CatalogueItem* items;
    ~SnapshotHolder() { CV_Free(items); }
};

}  // namespace

void CreateClassCatalogue() { g_catalogue = ::new (g_storage) Catalogue(); }

void DestroyClassCatalogue()
{
    if (g_catalogue) g_catalogue->~Catalogue();
    g_catalogue = nullptr;
}

}  // namespace tc

void CV_RegisterCatalogueEntry(CV_UInt32 category, const CV_WChar* name, CV_ClassId classId)
{
    if (!name) CV_Throw(CV_E_POINTER);
    tc::catalogue().Register(category, name, classId);
}

void CV_ListCatalogue(CV_UInt32 category, CV_CatalogueList& list)
{
    CV_UInt32 count = 0;
    tc::SnapshotHolder snapshot{tc::catalogue().Snapshot(category, count)};
    for (CV_UInt32 i = 0; i < count; ++i) {
        const CV_CatalogueItem& entry = snapshot.items[i];
        if (!CV_IsClassEnabled(entry.classId)) continue;  // throws 0x80110002 for an unknown class
        auto* item = static_cast<CV_CatalogueItem*>(CV_CheckAlloc(CV_Alloc(sizeof(CV_CatalogueItem))));
        *item = CV_CatalogueItem{nullptr, list.tail, entry.name, entry.classId};
        if (list.tail)
            list.tail->next = item;
        else
            list.head = item;
        list.tail = item;
    }
}
