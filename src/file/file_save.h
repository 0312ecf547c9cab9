// The one way this library writes a file. Every writing path of the file service (the whole-file
// writes and the output stream stacks) goes through a FileSave:
//
//   1. Claim. An existing target is opened for writing, sharing only delete, and held while the
//      bytes are written: a second writer, or a reader, is refused with a sharing violation, as
//      a direct write would refuse them. A target that does not exist yet is not created (a
//      crash must not leave an empty file behind).
//   2. Write beside it. The bytes go to a new file in the target's own folder, named
//      "<name>.tarn-<8 hex digits>.tmp" (a name too long for that is cut to fit). Symbolic links are followed first, so the file a link
//      points to is replaced and the link stays. The new file is made with the old one as its
//      template: it takes the old file's permission bits (and owner where the user may set it);
//      a new target gets the usual defaults.
//   3. Sync, replace, sync. The new file's data reaches the disk, then the new file takes the
//      target's name in one rename, and the folder is synced. A target that appeared while a new
//      file was being written is not replaced: that writer gets "in use".
//
// A crash at any moment leaves the old file or the new one, never an empty or partial target.
// The new file of a writer that died stays behind under its recognisable name: the next write
// of the same target removes it (a file still held by a live writer cannot be removed, so it is
// left alone).
//
// The weaker fallback: when the target's folder will not take a new file (the user may write
// the file but not the folder) or the target is no plain file (a device, a FIFO), the target
// itself is emptied and written, as a direct write would; a crash then leaves it partial. When
// the folder takes the new file but the target may not be replaced (another user's file in a
// shared folder with the sticky bit), the new file's bytes are copied into the target at the end.
// Hard links of a replaced file keep the old contents (the name gets a new file).
#pragma once

#include "platform/win32.h"
#include "tarncore/string.h"

namespace tc {

class FileSave {
public:
    // Claims `path` (shortcuts already resolved) and opens the file the bytes go to.
    // Throws 0x80110202 when the target is in use, 0x80110201 when it cannot be written.
    explicit FileSave(const char* path);
    FileSave(const FileSave&) = delete;
    FileSave& operator=(const FileSave&) = delete;
    ~FileSave() { Abandon(); }

    // Where the bytes go; null once committed or abandoned.
    HANDLE Handle() const { return m_file; }
    // Every byte is written: sync, replace the target, sync its folder. Throws 0x80110202 when
    // the target was taken meanwhile, 0x80110204 for any other failure; the old file then stays.
    void Commit();
    // Gives up: the new file is removed and the old file stays as it was (in place, the target
    // keeps what was written so far).
    void Abandon() noexcept;

private:
    void RemoveLeftovers(const CV_String& folder, const CV_String& stem);
    bool OpenBeside(const CV_String& folder, const CV_String& stem);
    void CopyInPlace();

    CV_String m_target;     // the file that ends up with the bytes (links followed)
    CV_String m_temporary;  // the new file; empty when writing in place
    HANDLE m_claim = nullptr;  // the existing target, held while writing
    HANDLE m_file = nullptr;   // the new file, or the claim itself in place
};

}  // namespace tc
