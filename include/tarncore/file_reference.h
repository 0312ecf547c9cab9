// File references and file-type handlers.
//
// A file reference names a file by path and makes, on demand, an object from the file's
// contents. The handler registered for the file's extension does the work: it reads the file
// once into shared data (a named object, kept in the named-object cache under the path, so that
// every reference to the file in every thread shares one loaded copy) and makes a new object
// from the shared data for each GetObject. A reference can instead hold an object directly, and
// can list child references (files it depends on) that are preloaded with it.
//
// A path is only ever a path: it goes to the handler, the named-object cache and the file
// system as it is, never expanded and never run.
#pragma once

#include "tarncore/object.h"

inline constexpr CV_ClassId CV_CLSID_FileReference = 0x10510;
inline constexpr CV_ClassId CV_CLSID_FileReferenceOld = 0x1050B;  // older stored layout, read only

class CVI_FileReference : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1003E;
    // The file name of the path without its folder and its last extension.
    virtual const char* GetTitle() = 0;
    // The path, or null when there is none.
    virtual const char* GetPath() = 0;
    // Case ignored; an empty path equals a null or empty argument.
    virtual bool PathEquals(const char* path) = 0;
    // A direct object, or a new object made by the handler from the file's shared data (loaded
    // once per file, whichever thread asks first), stored in *out with one reference; null when
    // the reference is empty or no handler takes the extension. Returns out.
    virtual CV_Object** GetObject(CV_Object** out) = 0;
    // Loads the shared data and the children ahead of use (see GetObject).
    virtual void Preload() = 0;
    // Holds `object` directly (null: nothing); drops shared data, path, title and children.
    virtual void SetObject(CV_Object* object) = 0;
    // The size of the file at the path; 0 when it cannot be opened.
    virtual CV_UInt32 GetFileSize() = 0;
};

// The references a file depends on. A reference never lists itself, directly or through its
// children (that would be a reference cycle nothing frees): AddChild refuses it with
// E_INVALIDARG, and stored data that would do it fails to load with E_FAIL.
class CVI_FileReferenceChildren : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10049;
    // Appends the child's CVI_FileReference with a reference; returns child.
    virtual CV_Object* AddChild(CV_Object* child) = 0;
};

// Stored objects that stand for another: a reference read from a stream whose shared data or
// direct object has this interface holds the replacement instead.
class CVI_Replaceable : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10046;
    // Stores the replacement in *out with one reference; returns out.
    virtual CV_Object** GetReplacement(CV_Object** out) = 0;
};

// The child list of a reference as a handler sees it.
class CV_FileChildList {
public:
    virtual CV_UInt32 Count() = 0;
    // Borrowed; null past the end.
    virtual CVI_FileReference* At(CV_UInt32 index) = 0;
    // Appends (any interface of) a file reference; refused as AddChild refuses.
    virtual void Add(CV_Object* child) = 0;

protected:
    ~CV_FileChildList() = default;
};

// A file-type handler: a plain object of the module that registers it, which must outlive every
// use (the library keeps the pointer for the life of the process and never deletes it; it calls
// a handler only from GetObject and Preload, never at process exit).
class CV_FileHandler {
public:
    // Reads the file and stores its shared data (an object with CVI_Named) in *out with one
    // reference.
    virtual void LoadShared(CV_Object** out, const char* path) = 0;
    // Stores a new usable object made from the shared data in *out with one reference.
    virtual void CreateObject(CV_Object** out, CV_Object* shared, const char* path, CV_FileChildList* children) = 0;
    // Adds the references the file depends on to `children`.
    virtual void Prepare(CV_Object* shared, const char* path, CV_FileChildList* children) = 0;

protected:
    ~CV_FileHandler() = default;
};

// Export 888: appends (extension with its dot, handler) to the process's handler registry. An
// extension registered before keeps its first handler.
TARNCORE_API void RegisterFileHandler(const char* extension, CV_FileHandler* handler);
// Export 573: the handler of the first registration whose extension equals the path's (from the
// last '.' of its file name, dot included; empty without one), case ignored; null when none.
TARNCORE_API CV_FileHandler* FindFileHandler(const char* path);
// Export 926: a new file reference for `path` in *out with one reference (the slot is
// overwritten, not released: pass an empty one); the slot stays null when memory runs out.
// Returns out.
TARNCORE_API CVI_FileReference** CreateFileReference(CVI_FileReference** out, const char* path);
