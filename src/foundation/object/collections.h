// The object list (ClassId 0x1050D) and the named object table (ClassId 0x1050F).
//
// Stored form of the list (after the object reference header):
//   for each member: 01 | object reference of the member
//   00
#pragma once

#include "tarncore/collection.h"
#include "tarncore/container.h"
#include "tarncore/stream.h"
#include "tarncore/string.h"

namespace tc {

class CV_ObjectList final : public CVI_ObjectList, public CVI_Serializable {
public:
    CV_ObjectList();
    ~CV_ObjectList() override;

    void* QueryInterface(CV_InterfaceId id) override;
    CV_Object* AddObject(CV_Object* object) override;
    void Load(CVI_IStream* stream) override;
    void Save(CVI_OStream* stream) override;

private:
    struct Node {
        Node* previous;
        Node* next;
        CV_Object* object;  // one reference
    };
    // True when `target` is this list or a member of it, of a member list, and so on; `seen`
    // holds the lists looked at already (each is looked at once).
    bool Reaches(const CV_Object* target, CV_TypedArray<const CV_ObjectList*>& seen) const;
    // Appends `object` (a CV_Object part) and takes a reference; throws `refusal` when it
    // would make the list hold itself.
    void Append(CV_Object* object, long refusal);
    void FreeMembers();

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};

class CV_NamedObjectTable final : public CVI_NamedObjectTable {
public:
    CV_NamedObjectTable();
    ~CV_NamedObjectTable() override;

    void Add(const char* name, CV_Object* object) override;
    CV_Object** Find(CV_Object** out, const char* name) override;
    void Clear() override;

private:
    struct Pair {
        CV_String name;
        CV_Ptr<CV_Object> object;
    };
    CV_TypedArray<Pair> m_pairs;
};

}  // namespace tc
