// The write discipline (see the header for the rules).
//
// Order of events for a target that exists:
//   open the claim  ->  remove leftovers  ->  create the new file (template: the claim)
//   -> write  ->  sync the new file  ->  close the claim  ->  rename (write-through)
//   ->  close the new file
// The new file is held from its creation until after the rename: opened for writing and sharing
// only delete, so it can be renamed while open, while any other writer that would open it (the
// clean-up below, to see whether its writer is gone) is refused. A leftover is thus a new file
// that nobody holds, and only those are removed. The claim is closed just before the rename
// because Windows will not replace a file that is open. A writer that slips in between that
// close and the rename makes the rename fail, which is reported; nothing is lost silently.
#include "file/file_save.h"

#include "shell/paths.h"
#include "tarncore/errors.h"
#include "tarncore/stream.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace tc {
namespace {

constexpr char kTag[] = ".tarn-";      // <name>.tarn-<8 hex digits>.tmp
constexpr char kExtension[] = ".tmp";
constexpr CV_UInt32 kTagDigits = 8;

// A fresh 32-bit value for the new file's name. It need not be secret: the file is created
// exclusively, and a taken name only means another try.
CV_UInt32 NameTag()
{
    static std::atomic<CV_UInt32> counter{0};
    std::uintptr_t place = reinterpret_cast<std::uintptr_t>(&counter);
    CV_UInt32 x = GetTickCount() ^ GetCurrentThreadId() * 0x9E3779B9u ^ counter.fetch_add(1) * 0x85EBCA6Bu ^
                  static_cast<CV_UInt32>(place >> 4);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when `found` is exactly <name>.tarn-<8 hex digits>.tmp (case ignored, as the file
// system of Windows ignores it).
bool IsLeftoverOf(const char* found, const CV_String& name)
{
    CV_UInt32 length = name.Length();
    std::size_t tag = sizeof kTag - 1, extension = sizeof kExtension - 1;
    if (std::strlen(found) != length + tag + kTagDigits + extension) return false;
    if (_strnicmp(found, name.Text(), length) != 0 || _strnicmp(found + length, kTag, tag) != 0) return false;
    for (CV_UInt32 i = 0; i < kTagDigits; ++i)
        if (!IsHexDigit(found[length + tag + i])) return false;
    return _stricmp(found + length + tag + kTagDigits, kExtension) == 0;
}

// The path of an open file with its links followed, without the "\\?\" prefix Windows puts
// before it; empty when the system cannot tell.
CV_String FinalPathOf(HANDLE file)
{
    char buffer[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleA(file, buffer, sizeof buffer, 0);
    if (length == 0 || length >= sizeof buffer) return CV_String();
    const char* path = buffer;
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        CV_String unc;
        unc.Format("\\\\%s", path + 8);
        return unc;
    }
    if (std::strncmp(path, "\\\\?\\", 4) == 0) path += 4;
    return CV_String(path);
}

// The folder part of a path with its last separator ("" when there is none), and the stem of
// the new file's name: the target's name, cut so that the new name still fits the 255 bytes a
// file system allows, and a path that fits MAX_PATH still does with the new name.
constexpr CV_UInt32 kSuffix = (sizeof kTag - 1) + kTagDigits + (sizeof kExtension - 1);
void SplitPath(const CV_String& path, CV_String& folder, CV_String& stem)
{
    const char* text = path.Text();
    CV_Int32 cut = -1;
    for (CV_Int32 i = 0; text[i]; ++i)
        if (IsPathSeparator(text[i])) cut = i;
    folder = path.Left(static_cast<CV_UInt32>(cut + 1));
    stem = CV_String(text + cut + 1);
    CV_UInt32 longest = 255 - kSuffix;
    if (path.Length() < MAX_PATH && folder.Length() + kSuffix + longest >= MAX_PATH)
        longest = folder.Length() + kSuffix + 1 < MAX_PATH ? MAX_PATH - 1 - kSuffix - folder.Length() : 1;
    if (stem.Length() > longest) stem = stem.Left(longest);
}

}  // namespace

FileSave::FileSave(const char* path) : m_target(path)
{
    // The claim, as a direct write would take it, but sharing delete so that the new file can
    // take the name. Reading lets it serve as the new file's template.
    bool readable = true;
    HANDLE claim = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (claim == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        readable = false;  // a file the user may write but not read: written in place
        claim = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (claim == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) CV_Throw(CV_E_FILE_IN_USE);
        if (error != ERROR_FILE_NOT_FOUND) CV_Throw(CV_E_FILE_OPEN);
        claim = nullptr;  // a new file
    }
    m_claim = claim;
    try {
        if (m_claim) {
            CV_String final = FinalPathOf(m_claim);
            if (!final.IsEmpty()) m_target = final;
        }
        CV_String folder, stem;
        SplitPath(m_target, folder, stem);
        bool plainFile = !m_claim || (readable && GetFileType(m_claim) == FILE_TYPE_DISK);
        if (plainFile) {
            RemoveLeftovers(folder, stem);
            if (OpenBeside(folder, stem)) return;
        }
        if (!m_claim) CV_Throw(CV_E_FILE_OPEN);
        // In place: emptied now, as a direct write empties it.
        if (plainFile && (SetFilePointer(m_claim, 0, nullptr, FILE_BEGIN) != 0 || !SetEndOfFile(m_claim))) CV_Throw(CV_E_FILE_OPEN);
        m_file = m_claim;
    } catch (...) {
        Abandon();
        throw;
    }
}

// Removes what writers of this target that died left behind: a new file that nobody holds. A
// live writer holds its new file for writing without sharing it, so the probe (which does not
// share writing either) is refused and the file is left alone; so is one the user may not
// remove. The probe shares delete, so the file can go while it is open.
void FileSave::RemoveLeftovers(const CV_String& folder, const CV_String& stem)
{
    CV_String pattern;
    pattern.Format("%s%s%s????????%s", folder.Text(), stem.Text(), kTag, kExtension);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.Text(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!IsLeftoverOf(found.cFileName, stem)) continue;
        CV_String leftover;
        leftover.Format("%s%s", folder.Text(), found.cFileName);
        HANDLE probe = CreateFileA(leftover.Text(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) continue;  // held by a live writer, or not ours to touch
        DeleteFileA(leftover.Text());
        CloseHandle(probe);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// Creates the new file beside the target. False when the folder refuses new files (and the
// target exists, so it can be written in place); throws for any other failure.
bool FileSave::OpenBeside(const CV_String& folder, const CV_String& name)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        m_temporary.Format("%s%s%s%08lx%s", folder.Text(), name.Text(), kTag, static_cast<unsigned long>(NameTag()), kExtension);
        HANDLE file = CreateFileA(m_temporary.Text(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, m_claim);
        if (file != INVALID_HANDLE_VALUE) {
            m_file = file;
            return true;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        m_temporary = CV_String();
        if (error == ERROR_ACCESS_DENIED && m_claim) return false;
        CV_Throw(CV_E_FILE_OPEN);
    }
    m_temporary = CV_String();
    CV_Throw(CV_E_FILE_OPEN);
}

void FileSave::Commit()
{
    if (!m_file) CV_Throw(CV_E_WRITE);
    if (!FlushFileBuffers(m_file)) {
        Abandon();
        CV_Throw(CV_E_WRITE);
    }
    if (m_temporary.IsEmpty()) {  // in place: the data is on disk, that is all
        CloseHandle(m_file);
        m_file = m_claim = nullptr;
        return;
    }
    bool replacing = m_claim != nullptr;
    if (m_claim) CloseHandle(m_claim);
    m_claim = nullptr;
    DWORD flags = MOVEFILE_WRITE_THROUGH | (replacing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExA(m_temporary.Text(), m_target.Text(), flags)) {
        DWORD error = GetLastError();
        // A file the user may write but not replace (another user's file in a shared folder
        // with the sticky bit): written in place after all, from the new file.
        if (replacing && error == ERROR_ACCESS_DENIED) {
            CopyInPlace();
            return;
        }
        Abandon();
        // Another writer took the name meanwhile: a new file appeared, or the old one is open.
        bool taken = error == ERROR_SHARING_VIOLATION || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        CV_Throw(taken ? CV_E_FILE_IN_USE : CV_E_WRITE);
    }
    CloseHandle(m_file);  // now the target's handle
    m_file = nullptr;
    m_temporary.Clear();
}

// The weaker fallback, late: the target is emptied and takes the new file's bytes, read back
// through the new file's own handle; then the new file goes. Another writer that took the
// target meanwhile makes it fail with "in use".
void FileSave::CopyInPlace()
{
    static constexpr DWORD kPiece = 65536;
    CV_AutoBlock piece;
    piece.Allocate(kPiece);  // (E_OUTOFMEMORY: the stream abandons the save)
    HANDLE target = CreateFileA(m_target.Text(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        CV_HRESULT code = GetLastError() == ERROR_SHARING_VIOLATION ? CV_E_FILE_IN_USE : CV_E_WRITE;
        Abandon();
        CV_Throw(code);
    }
    bool copied = SetEndOfFile(target) && SetFilePointer(m_file, 0, nullptr, FILE_BEGIN) == 0;
    for (DWORD got = 0; copied;) {
        copied = ReadFile(m_file, piece.Data(), kPiece, &got, nullptr) != FALSE;
        if (!copied || got == 0) break;
        DWORD put = 0;
        copied = WriteFile(target, piece.Data(), got, &put, nullptr) && put == got;
    }
    copied = copied && FlushFileBuffers(target);
    CloseHandle(target);
    Abandon();  // the new file goes either way
    if (!copied) CV_Throw(CV_E_WRITE);
}

void FileSave::Abandon() noexcept
{
    if (m_file && m_file != m_claim) CloseHandle(m_file);
    if (m_claim) CloseHandle(m_claim);
    m_file = m_claim = nullptr;
    if (!m_temporary.IsEmpty()) DeleteFileA(m_temporary.Text());
    m_temporary.Clear();
}

}  // namespace tc
