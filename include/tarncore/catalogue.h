// The class catalogue: modules announce, per category, the classes they offer with a display
// name; a caller lists the classes of a category that are currently available (those for which
// CV_IsClassEnabled is true), sorted by name.
//
// Categories are kept in order of first use; within one, entries are sorted by display name,
// compared case-insensitively (A-Z folded to a-z, code unit by code unit). The first
// registration of a name in a category wins; later ones (any case, any ClassId) change nothing.
// Nothing is ever removed.
//
// Display names are not copied: they must stay valid for the life of the process (static
// strings of the registering module). A module that registered names and is then unloaded
// leaves them dangling: listing still works (it never reads the names' characters), but the
// listed names must not be read. Shutting the process down never reads them either.
//
// Both functions are safe on any thread: the catalogue has a lock of its own, and listing asks
// the class registry about each entry only after leaving it, so a factory running under the
// registry's lock may register catalogue entries.
#pragma once

#include "tarncore/object.h"

// One listed entry: a node of the caller's output list.
struct CV_CatalogueItem {
    CV_CatalogueItem* next;
    CV_CatalogueItem* prev;
    const CV_WChar* name;  // the registering module's string, not a copy
    CV_ClassId classId;
};

// The caller's output list (head, tail); listing appends at the tail. Nodes come from the
// library's heap and are freed by Clear and the destructor.
struct CV_CatalogueList {
    CV_CatalogueItem* head = nullptr;
    CV_CatalogueItem* tail = nullptr;

    CV_CatalogueList() = default;
    CV_CatalogueList(const CV_CatalogueList&) = delete;
    CV_CatalogueList& operator=(const CV_CatalogueList&) = delete;
    ~CV_CatalogueList() { Clear(); }
    void Clear()
    {
        CV_CatalogueItem* item = head;
        head = tail = nullptr;
        while (item) {
            CV_CatalogueItem* next = item->next;
            CV_Free(item);
            item = next;
        }
    }
    CV_UInt32 Count() const
    {
        CV_UInt32 n = 0;
        for (const CV_CatalogueItem* item = head; item; item = item->next) ++n;
        return n;
    }
};

// Adds (name, classId) to the category, unless the category already holds the name. Throws
// E_POINTER for a null name, E_OUTOFMEMORY when the heap is exhausted.
TARNCORE_API void CV_RegisterCatalogueEntry(CV_UInt32 category, const CV_WChar* name, CV_ClassId classId);
// Appends the category's enabled entries, in order, to `list`; an unknown category appends
// nothing. An entry whose ClassId is not registered ends the listing with 0x80110002, the
// entries appended before it staying in the list.
TARNCORE_API void CV_ListCatalogue(CV_UInt32 category, CV_CatalogueList& list);
