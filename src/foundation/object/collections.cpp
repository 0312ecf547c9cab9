#include "foundation/object/collections.h"

#include "stream/serial.h"

namespace tc {
namespace {

using ListSet = CV_TypedArray<const CV_ObjectList*>;

bool Contains(const ListSet& set, const CV_ObjectList* list)
{
    for (CV_UInt32 i = 0; i < set.Count(); ++i)
        if (set[i] == list) return true;
    return false;
}

// The lists whose member search runs on this thread, innermost first, and the lists the
// outermost search has searched through without result. A search that reaches a list already
// on the chain (an aggregating object of another module that asks the list back) answers null
// at that point, so the search always ends; a list met again through another path (lists
// sharing members) is not searched twice, so the search stays linear in the lists it meets.
struct SearchFrame {
    const CV_ObjectList* list;
    SearchFrame* outer;
    CV_InterfaceId id;
    ListSet* searched;  // shared by the frames searching for the same id
};
thread_local SearchFrame* t_searching = nullptr;

bool BeingSearched(const CV_ObjectList* list, CV_InterfaceId id)
{
    for (SearchFrame* frame = t_searching; frame; frame = frame->outer)
        if (frame->list == list) return true;
    return t_searching && t_searching->id == id && Contains(*t_searching->searched, list);
}

}  // namespace

// ---- CV_ObjectList ----

CV_ObjectList::CV_ObjectList()
{
    Publish<CVI_ObjectList>(this);
    Publish<CVI_Serializable>(this);
}

CV_ObjectList::~CV_ObjectList() { FreeMembers(); }

void CV_ObjectList::FreeMembers()
{
    // Unlinked before the release: a member's destruction may reach code that looks at lists.
    while (Node* node = m_head) {
        m_head = node->next;
        if (m_head) m_head->previous = nullptr;
        else m_tail = nullptr;
        CV_Object* object = node->object;
        CV_Free(node);
        object->Release();
    }
}

void* CV_ObjectList::QueryInterface(CV_InterfaceId id)
{
    if (void* own = CV_FindInterface(this, id)) return own;
    if (BeingSearched(this, id)) return nullptr;
    ListSet fresh(16);  // used when no search for this id runs yet; allocates on demand
    SearchFrame frame{this, t_searching, id, t_searching && t_searching->id == id ? t_searching->searched : &fresh};
    t_searching = &frame;
    void* found = nullptr;
    try {
        for (Node* node = m_head; node && !found; node = node->next) found = node->object->QueryInterface(id);
    } catch (...) {
        t_searching = frame.outer;
        throw;
    }
    t_searching = frame.outer;
    if (!found) {
        // Remembered only to save work: without memory the chain still ends the search.
        try {
            frame.searched->Append(this);
        } catch (long) {
        }
    }
    return found;
}

bool CV_ObjectList::Reaches(const CV_Object* target, ListSet& seen) const
{
    if (static_cast<const CV_Object*>(this) == target) return true;
    if (Contains(seen, this)) return false;  // met through another path: looked at already
    seen.Append(this);
    for (const Node* node = m_head; node; node = node->next) {
        if (node->object == target) return true;
        // Only lists of this library are followed; they are the objects that can hold a list
        // by aggregation without the holder knowing it.
        const auto* list = dynamic_cast<const CV_ObjectList*>(node->object);
        if (list && list->Reaches(target, seen)) return true;
    }
    return false;
}

void CV_ObjectList::Append(CV_Object* object, long refusal)
{
    if (!object) CV_Throw(refusal);
    const auto* list = dynamic_cast<const CV_ObjectList*>(object);
    ListSet seen(16);
    if (list && list->Reaches(static_cast<CV_Object*>(this), seen)) CV_Throw(refusal);
    auto* node = static_cast<Node*>(CV_CheckAlloc(CV_Alloc(sizeof(Node))));
    object->AddRef();
    node->object = object;
    node->next = nullptr;
    node->previous = m_tail;
    if (m_tail) m_tail->next = node;
    else m_head = node;
    m_tail = node;
}

CV_Object* CV_ObjectList::AddObject(CV_Object* object)
{
    if (!object) CV_Throw(CV_E_POINTER);
    Append(static_cast<CV_Object*>(object->QueryInterface(0)), CV_E_INVALIDARG);
    return object;
}

void CV_ObjectList::Save(CVI_OStream* stream)
{
    CVI_ObjectWriter* writer = stream->GetObjectWriter();
    for (Node* node = m_head; node; node = node->next) {
        *stream << std::uint8_t{1};
        writer->WriteObject(node->object);
    }
    *stream << std::uint8_t{0};
}

void CV_ObjectList::Load(CVI_IStream* stream)
{
    FreeMembers();
    CVI_ObjectReader* reader = stream->GetObjectReader();
    std::uint8_t flag;
    *stream >> flag;
    while (flag != 0) {
        CV_Object* object = reader->ReadObject();
        // A null member or one that would make the list hold itself: the data is damaged.
        CV_Object* whole = object ? static_cast<CV_Object*>(object->QueryInterface(0)) : nullptr;
        Append(whole, CV_E_FAIL);
        *stream >> flag;
    }
}

// ---- CV_NamedObjectTable ----

CV_NamedObjectTable::CV_NamedObjectTable() : m_pairs(8) { Publish<CVI_NamedObjectTable>(this); }

CV_NamedObjectTable::~CV_NamedObjectTable() = default;

void CV_NamedObjectTable::Add(const char* name, CV_Object* object)
{
    if (!object) CV_Throw(CV_E_POINTER);
    Pair pair;
    pair.name = name;
    pair.object = CV_Ptr<CV_Object>(static_cast<CV_Object*>(object->QueryInterface(0)));
    m_pairs.Append(pair);
}

CV_Object** CV_NamedObjectTable::Find(CV_Object** out, const char* name)
{
    CV_Object* found = nullptr;
    for (CV_UInt32 i = 0; i < m_pairs.Count() && !found; ++i)
        if (m_pairs[i].name.Equals(name ? name : "")) found = m_pairs[i].object.Get();
    CV_StoreInSlot(out, found);
    return out;
}

void CV_NamedObjectTable::Clear() { m_pairs.Clear(); }

}  // namespace tc
