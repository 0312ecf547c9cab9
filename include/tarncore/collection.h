// Object collections: the object list, which aggregates the interfaces of its members, and the
// named object table, a list of (name, object) pairs found by name with case ignored.
#pragma once

#include "tarncore/object.h"

inline constexpr CV_ClassId CV_CLSID_ObjectList = 0x1050D;
inline constexpr CV_ClassId CV_CLSID_NamedObjectTable = 0x1050F;

// An ordered list of objects. Asking the list for an interface it lacks itself gives the
// interface of the first member that has it (borrowed, as every QueryInterface result).
// The list is serialisable (CVI_Serializable): each member as u8 1 and the member's object
// reference, then u8 0.
// A list never holds itself, directly or through other object lists: such an insertion would
// make a reference cycle that nothing frees, and AddObject refuses it with E_INVALIDARG (a
// stored list that would contain itself fails to load with E_FAIL). A search that comes back
// to a list already being searched on the same thread (through some other aggregating object)
// answers null there instead of recursing.
class CVI_ObjectList : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10047;
    // Appends the object's CV_Object part with a reference of the list's own; returns object.
    virtual CV_Object* AddObject(CV_Object* object) = 0;
};

class CVI_NamedObjectTable : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10048;
    // Appends (name, object's CV_Object part) with a reference; a name already present is added
    // again as a further pair.
    virtual void Add(const char* name, CV_Object* object) = 0;
    // The object of the first pair (in insertion order) whose name equals `name`, case ignored
    // (null and empty names are equal), stored in *out with one reference (null when none);
    // returns out.
    virtual CV_Object** Find(CV_Object** out, const char* name) = 0;
    // Removes every pair, releasing its reference.
    virtual void Clear() = 0;
};
