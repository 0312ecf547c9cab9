// SHFileOperationA's delete for the native Win32 layer. With FOF_ALLOWUNDO a file or folder
// goes to the freedesktop.org trash, from which the desktop's file manager can restore it;
// without it the file or folder is deleted.
//
// The trash (the freedesktop.org Trash standard, version 1.0):
//   - the home trash, $XDG_DATA_HOME/Trash, for files on the same file system as it;
//   - otherwise the trash at the top of the file's own mount: $top/.Trash/$uid when $top/.Trash
//     is a real folder with the sticky bit, else $top/.Trash-$uid (made with mode 0700).
// A trashed item is files/NAME plus info/NAME.trashinfo:
//       [Trash Info]
//       Path=/home/me/report.txt            (percent-encoded; relative to $top outside home)
//       DeletionDate=2026-12-13T10:15:00    (local time)
// The .trashinfo file is made first with O_EXCL, which reserves NAME among concurrent
// trashers; then the item is renamed into files/. Renaming within one file system is atomic:
// the item is either still in place or in the trash, never lost or half-copied. If the rename
// fails, the reservation is removed and the item stays where it was.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace tcplat {
namespace {

// The absolute form of `path` without following its last component (which may be a symlink
// that is itself what goes to the trash).
bool absolutePath(const std::string& path, std::string& out)
{
    std::string full = path;
    if (full.empty()) return false;
    if (full[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        full = std::string(cwd) + "/" + full;
    }
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    std::string::size_type slash = full.find_last_of('/');
    std::string name = full.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    char resolved[PATH_MAX];
    if (!::realpath(slash == 0 ? "/" : full.substr(0, slash).c_str(), resolved)) return false;
    out = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
    return true;
}

std::string encodePath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/-_.~", c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool makeFolders(const std::string& path, mode_t mode)
{
    for (std::string::size_type i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The top folder of the mount that holds `path` (an absolute, existing path).
std::string mountTop(const std::string& path, dev_t device)
{
    std::string top = path;
    while (top != "/") {
        std::string up = parentOf(top);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

struct TrashPlace {
    std::string folder;  // holds files/ and info/
    std::string top;     // empty for the home trash; else what Path= is relative to
};

// Picks the trash for an item on `device`; false with errno set when there is none.
bool trashFor(const std::string& item, dev_t device, TrashPlace& place)
{
    std::string home = dataHome() + "/Trash";
    struct stat st;
    if (makeFolders(home, 0700) && ::stat(home.c_str(), &st) == 0 && st.st_dev == device) {
        place = {home, std::string()};
        return true;
    }
    std::string top = mountTop(item, device);
    std::string uid = std::to_string(::getuid());
    std::string shared = (top == "/" ? "" : top) + "/.Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        std::string mine = shared + "/" + uid;
        if (makeFolders(mine, 0700) && ::stat(mine.c_str(), &st) == 0 && st.st_dev == device) {
            place = {mine, top};
            return true;
        }
    }
    std::string own = (top == "/" ? "" : top) + "/.Trash-" + uid;
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        errno = EACCES;
        return false;
    }
    place = {own, top};
    return true;
}

bool writeAll(int fd, const std::string& text)
{
    for (std::size_t put = 0; put < text.size();) {
        ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves one item to the trash; 0 or an errno value.
int moveToTrash(const std::string& path)
{
    std::string item;
    errno = 0;
    if (!absolutePath(path, item)) return errno ? errno : EINVAL;
    struct stat st;
    if (::lstat(item.c_str(), &st) != 0) return errno;
    TrashPlace place;
    if (!trashFor(item, st.st_dev, place)) return errno;
    std::string files = place.folder + "/files", info = place.folder + "/info";
    if (!makeFolders(files, 0700) || !makeFolders(info, 0700)) return errno ? errno : EACCES;

    std::string stored = item;
    if (!place.top.empty() && place.top != "/") stored = item.substr(place.top.size() + 1);
    else if (!place.top.empty()) stored = item.substr(1);
    char date[32];
    std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string record = "[Trash Info]\nPath=" + encodePath(stored) + "\nDeletionDate=" + date + "\n";

    std::string name = item.substr(item.find_last_of('/') + 1);
    for (int n = 1; n < 10000; ++n) {
        std::string entry = n == 1 ? name : name + "." + std::to_string(n);
        std::string infoFile = info + "/" + entry + ".trashinfo";
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return errno;
        bool written = writeAll(fd, record) && ::fsync(fd) == 0;
        int error = written ? 0 : (errno ? errno : EIO);
        if (::close(fd) != 0 && !error) error = errno;
        std::string target = files + "/" + entry;
        // The reservation covers the info name; a stray file of the same name in files/ (left
        // by another tool) must not be overwritten either.
        if (!error && ::lstat(target.c_str(), &st) == 0) {
            ::unlink(infoFile.c_str());
            continue;
        }
        if (!error && ::rename(item.c_str(), target.c_str()) != 0) error = errno;
        if (error) {
            ::unlink(infoFile.c_str());
            return error;
        }
        return 0;
    }
    return EEXIST;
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
    for (const char* p = first; *p; p += std::strlen(p) + 1) {
        std::string native = nativePath(p);
        int error = operation->fFlags & FOF_ALLOWUNDO ? moveToTrash(native) : removeTree(native);
        if (error) {
            operation->fAnyOperationsAborted = TRUE;
            return static_cast<int>(errorFromErrno(error, native));
        }
    }
    return 0;
}
