// CV_FileReference (ClassId 0x10510; 0x1050B is the older stored layout) and the process's
// file-type handler registry.
//
// Stored form (after the object reference header):
//   0x10510: path (string form) | shared data (object reference) | direct object (object
//            reference) | for each child: 01 | child (object reference) | 00
//   0x1050B: path | shared data | direct object            (read only; saved again as 0x10510)
#pragma once

#include "tarncore/container.h"
#include "tarncore/file_reference.h"
#include "tarncore/named.h"
#include "tarncore/stream.h"
#include "tarncore/string.h"

namespace tc {

class CV_FileReference final : public CVI_FileReference,
                               public CVI_FileReferenceChildren,
                               public CVI_Serializable,
                               private CV_FileChildList {
public:
    CV_FileReference();
    ~CV_FileReference() override;

    // Path and title together (CreateFileReference).
    void SetPath(const char* path);

    const char* GetTitle() override { return m_title.Raw(); }
    const char* GetPath() override { return m_path.Raw(); }
    bool PathEquals(const char* path) override { return m_path.Equals(path); }
    CV_Object** GetObject(CV_Object** out) override;
    void Preload() override;
    void SetObject(CV_Object* object) override;
    CV_UInt32 GetFileSize() override;

    CV_Object* AddChild(CV_Object* child) override;

    void Load(CVI_IStream* stream) override;
    void Save(CVI_OStream* stream) override;

private:
    CV_UInt32 Count() override { return m_children.Count(); }
    CVI_FileReference* At(CV_UInt32 index) override;
    void Add(CV_Object* child) override { Append(child, CV_E_INVALIDARG); }

    // Obtains the shared data through a named request for the path; true when this call loaded
    // the file (no other thread or the cache had it).
    bool ObtainShared(CV_FileHandler* handler);
    // True when `target` is this reference or one of its children, their children, ...;
    // `seen` holds the references looked at already (each is looked at once).
    bool Reaches(const CV_Object* target, CV_TypedArray<const CV_FileReference*>& seen) const;
    void Append(CV_Object* child, long refusal);

    CV_String m_path;
    CV_Ptr<CVI_Named> m_shared;
    CV_Ptr<CV_Object> m_object;
    CV_TypedArray<CV_Ptr<CVI_FileReference>> m_children;
    CV_String m_title;
};

// The title of a path: its file name (after the last '\' or '/') without the last extension.
CV_String TitleOf(const char* path);
// The extension of a path's file name from its last '.', dot included; empty without a dot.
const char* ExtensionOf(const char* path);

// The handler registry lives from module start-up to shut-down.
void CreateFileHandlers();
void DestroyFileHandlers();

}  // namespace tc
