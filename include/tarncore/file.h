// Files: the file service (whole-file work, file streams, directory enumeration, file-name
// utilities) and the directory enumerator it hands out.
#pragma once

#include "tarncore/container.h"
#include "tarncore/object.h"
#include "tarncore/stream.h"
#include "tarncore/string.h"

#include <cstdint>

inline constexpr CV_ClassId CV_CLSID_FileService = 0x10100;

// Error codes of file work (thrown as long).
// CV_E_FILE_OPEN (0x80110201): the file cannot be opened or created;
// CV_E_FILE_IN_USE (0x80110202): another handle's sharing refused the open;
// CV_E_READ (0x80110203): a whole-file read or write failed or fell short.

typedef CV_List<CV_String> CV_StringList;

// The entries of one folder that match a pattern, one at a time. An enumerator that found
// nothing (no match, no such folder) simply has no entry. Names longer than the platform's
// find record holds (259 bytes) cannot be reported: the walk ends where the platform reports
// the first of them, which the native layer does after every name that fits.
class CVI_DirectoryEnum : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10009;
    virtual bool HasEntry() = 0;
    virtual bool IsDotEntry() = 0;  // "." or ".."
    virtual void Next() = 0;
    virtual const char* GetName() = 0;
    // Folder + separator + name; valid until the next Next().
    virtual const char* GetFullPath() = 0;
    virtual CV_UInt32 GetAttributes() = 0;
    virtual CV_UInt32 GetSize() = 0;  // the low 32 bits
    virtual bool IsDirectory() = 0;
    // File times: 100-ns intervals since 1601-01-01 UTC.
    virtual std::uint64_t GetCreationTime() = 0;
    virtual std::uint64_t GetLastWriteTime() = 0;
};

// ClassId 0x10100. Paths ending in ".lnk" (any case) are followed to their shortcut's target
// before a file or folder is opened; Exists and the last-write-time calls test the path itself.
class CVI_FileService : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x1000A;
    // A new enumerator (one reference, the caller's) over `directory` and `pattern`. Never
    // fails for the folder: one that cannot be reached, also through a shortcut that cannot be
    // followed, gives an enumerator without entries (only E_OUTOFMEMORY is thrown).
    virtual CVI_DirectoryEnum* EnumerateDirectory(const char* directory, const char* pattern) = 0;
    virtual bool Exists(const char* path) = 0;
    virtual std::uint64_t GetLastWriteTime(const char* path) = 0;  // 0 when it cannot be read
    virtual void SetLastWriteTime(const char* path, std::uint64_t time) = 0;
    // The whole file plus a terminating zero, split into lines.
    virtual void ReadText(const char* path, CV_TextBuffer& out) = 0;
    // Each line followed by CR LF. The file is replaced only once everything is written.
    virtual void WriteText(const char* path, const CV_StringList& lines) = 0;
    virtual void ReadBlock(const char* path, CV_AutoBlock& out) = 0;
    // Nothing happens for an empty block. The file is replaced only once everything is written.
    virtual void WriteBlock(const char* path, CV_AutoBlock block) = 0;
    // Stream stacks; each releases what `out` held and stores the top with one reference.
    virtual void OpenBufferedRead(const char* path, CVI_IStream** out) = 0;
    virtual void OpenBufferedWrite(const char* path, CVI_OStream** out) = 0;
    virtual void OpenRead(const char* path, CVI_IStream** out) = 0;
    virtual void OpenCompressedRead(const char* path, CVI_IStream** out) = 0;
    virtual void OpenCompressedWrite(const char* path, CVI_OStream** out) = 0;
    virtual void OpenCompressedScrambledRead(const char* path, CVI_IStream** out) = 0;
    virtual void OpenCompressedScrambledWrite(const char* path, CVI_OStream** out) = 0;
    // Turns `path` into a name under which no file exists yet (shot.bmp, shot1.bmp, ...);
    // `title`, when given, receives its file name without extension.
    virtual void MakeUniqueFileName(CV_String& path, CV_String* title) = 0;
    // Replaces '"', '*', ',', '.', '/', '?' and '\' by '_'; an empty name becomes "Unnamed".
    virtual void MakeValidFileName(CV_String& name) = 0;
};
