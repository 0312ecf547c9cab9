// The interface list of an object: nodes from the library's heap, appended at the tail in
// publication order, so that a lookup finds the first node published under a number.
// The list is written only while the object is built and destroyed, and read-only in between,
// so lookups take no lock.
#include "tarncore/object.h"

void CV_AddInterface(CV_Object* object, CV_InterfaceId id, void* pointer)
{
    auto* node = static_cast<CV_InterfaceNode*>(CV_CheckAlloc(CV_Alloc(sizeof(CV_InterfaceNode))));
    node->id = id;
    node->pointer = pointer;
    node->next = nullptr;
    CV_InterfaceNode** tail = &object->m_interfaces;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

void CV_ClearInterfaces(CV_Object* object)
{
    CV_InterfaceNode* node = object->m_interfaces;
    object->m_interfaces = nullptr;
    while (node) {
        CV_InterfaceNode* next = node->next;
        CV_Free(node);
        node = next;
    }
}

void* CV_FindInterface(CV_Object* object, CV_InterfaceId id)
{
    for (CV_InterfaceNode* node = object->m_interfaces; node; node = node->next)
        if (node->id == id) return node->pointer;
    return nullptr;
}
