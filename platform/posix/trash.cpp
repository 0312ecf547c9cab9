// SHFileOperationA's delete for the native Win32 layer. With FOF_ALLOWUNDO a file or folder
// goes to the freedesktop.org trash, from which the desktop's file manager can restore it;
// without it the file or folder is deleted.
//
// Sharing comes first, as on Windows: a file that an open handle holds without sharing delete
// is neither trashed nor deleted, nor is a folder with a file open in it at any depth, whatever
// the handle shares (Windows does not move such a folder either). Every name of the list is
// checked before anything moves, so a list with one such file changes nothing
// (ERROR_SHARING_VIOLATION). The delete claims taken for the check (see files.cpp) are kept
// until the operation is over, so that no handle refusing delete opens one of the files in the
// meantime; past kHeldClaims files the rest are checked and let go at once (a handle opened in
// that window does not stop the move: the file moves with it open, as any POSIX file may).
//
// The trash itself is GIO's (g_file_trash), a well-kept implementation of the freedesktop.org
// Trash standard:
//   - the home trash, $XDG_DATA_HOME/Trash, for items on the file system of $HOME;
//   - otherwise the trash at the top of the item's mount: $top/.Trash/$uid when $top/.Trash is
//     a real folder (not a link) with the sticky bit and $top/.Trash/$uid a real folder (not a
//     link) of the user, else $top/.Trash-$uid, which must be a real folder of the user (made
//     with mode 0700). Links and folders another user planted in those places are never
//     followed; when no trash qualifies, the item stays where it is;
//   - mounts GIO counts as the system's own (a tmpfs, an overlay, /proc and the like) keep no
//     trash: the item stays and the call fails with ERROR_NOT_SUPPORTED.
// A trashed item is files/NAME plus info/NAME.trashinfo ("[Trash Info]", Path= percent-encoded,
// absolute in the home trash and relative to $top elsewhere, DeletionDate= in local time). The
// record is made first with O_EXCL, which reserves NAME among concurrent trashers (a taken NAME
// becomes "NAME.2.ext" and so on), then the item is renamed into files/: within one file system
// the item is either still in place or in the trash, never lost or half-copied; if the rename
// fails, the record is removed. GIO's failures are reported as the Windows error codes of the
// same situations (errorOfTrash).
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tcplat {
namespace {

// The delete claims on everything a list of names would take away (see the top of the file).
class DeleteClaims {
public:
    DeleteClaims() = default;
    DeleteClaims(const DeleteClaims&) = delete;
    DeleteClaims& operator=(const DeleteClaims&) = delete;
    ~DeleteClaims()
    {
        for (int probe : m_held) ::close(probe);
    }

    // False when an open handle refuses delete to the file at `path`, or has a file under it
    // open (`inside`: the file is under a folder of the list). A link is not followed; a folder
    // that cannot be read has nothing that takes part.
    bool Take(const std::string& path, bool inside = false)
    {
        int probe = -1;
        if (!claimDeleteAccess(path, probe, inside)) return false;
        keep(probe);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return true;
        int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) return true;
        DIR* dir = ::fdopendir(folder);
        if (!dir) {
            ::close(folder);
            return true;
        }
        std::vector<std::string> names;  // read first, so that no folder stays open below
        while (struct dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
        for (const std::string& name : names)
            if (!Take(path + "/" + name, true)) return false;
        return true;
    }

private:
    static constexpr std::size_t kHeldClaims = 256;

    void keep(int probe)
    {
        if (probe < 0) return;
        if (m_held.size() < kHeldClaims) m_held.push_back(probe);
        else ::close(probe);
    }

    std::vector<int> m_held;
};

// The Windows error for a failed g_file_trash on `path`.
DWORD errorOfTrash(const GError* error, const std::string& path)
{
    if (!error || error->domain != G_IO_ERROR) return 31;  // ERROR_GEN_FAILURE
    switch (error->code) {
    case G_IO_ERROR_NOT_FOUND: return errorFromErrno(ENOENT, path);
    case G_IO_ERROR_NOT_DIRECTORY: return ERROR_PATH_NOT_FOUND;
    case G_IO_ERROR_PERMISSION_DENIED:
    case G_IO_ERROR_READ_ONLY:
    case G_IO_ERROR_IS_DIRECTORY: return ERROR_ACCESS_DENIED;
    case G_IO_ERROR_EXISTS: return ERROR_FILE_EXISTS;
    case G_IO_ERROR_FILENAME_TOO_LONG: return ERROR_FILENAME_EXCED_RANGE;
    case G_IO_ERROR_NO_SPACE: return ERROR_DISK_FULL;
    case G_IO_ERROR_BUSY: return ERROR_SHARING_VIOLATION;
    case G_IO_ERROR_TOO_MANY_OPEN_FILES: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case G_IO_ERROR_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;  // no trash for this mount
    default: return 31;
    }
}

// Moves one item to the trash; 0 or a Windows error code.
DWORD moveToTrash(const std::string& path)
{
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    DWORD result = g_file_trash(file, nullptr, &error) ? 0 : errorOfTrash(error, path);
    if (error) g_error_free(error);
    g_object_unref(file);
    return result;
}

// Deletes a file, or a folder with everything in it; 0 or an errno value.
int removeTree(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return errno;
    int error = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
        if (int e = removeTree(path + "/" + entry->d_name); e && !error) error = e;
    }
    ::closedir(dir);
    if (!error && ::rmdir(path.c_str()) != 0) error = errno;
    return error;
}

}  // namespace
}  // namespace tcplat

using namespace tcplat;

int SHFileOperationA(LPSHFILEOPSTRUCTA operation)
{
    if (!operation || !operation->pFrom) return ERROR_INVALID_PARAMETER;
    operation->fAnyOperationsAborted = FALSE;
    if (operation->wFunc != FO_DELETE) return ERROR_NOT_SUPPORTED;  // only delete is needed here
    // Every name is checked before anything moves, so a bad list changes nothing.
    const char* first = operation->pFrom;
    if (!*first) return ERROR_INVALID_PARAMETER;
    for (const char* p = first; *p; p += std::strlen(p) + 1) {
        std::string native = nativePath(p);
        struct stat st;
        if (::lstat(native.c_str(), &st) != 0) return static_cast<int>(errorFromErrno(errno, native));
    }
    DeleteClaims claims;
    for (const char* p = first; *p; p += std::strlen(p) + 1)
        if (!claims.Take(nativePath(p))) return ERROR_SHARING_VIOLATION;
    for (const char* p = first; *p; p += std::strlen(p) + 1) {
        std::string native = nativePath(p);
        DWORD error = 0;
        if (operation->fFlags & FOF_ALLOWUNDO) error = moveToTrash(native);
        else if (int failure = removeTree(native)) error = errorFromErrno(failure, native);
        if (error) {
            operation->fAnyOperationsAborted = TRUE;
            return static_cast<int>(error);
        }
    }
    return 0;
}
