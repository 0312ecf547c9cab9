// Directory search for the native Win32 layer: FindFirstFileA / FindNextFileA / FindClose.
//
// FindFirstFileA splits its argument at the last separator into a folder and a pattern, reads
// the whole folder at once and keeps the entries that match; the handle then hands them out in
// the order the file system listed them. Matching follows Wine's (and Windows') rules for
// file names: letters compare ignoring case, '*' matches any run of characters, '?' exactly one,
// a trailing run of '.' and '*' in the pattern may match nothing ("abc.*" finds "abc"), and
// "*.*" is the same as "*". "." and ".." are reported as the file system reports them.
//
// Entry data: FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_ARCHIVE for files,
// FILE_ATTRIBUTE_READONLY when no one may write, FILE_ATTRIBUTE_HIDDEN for names starting with
// a dot (other than "." and ".."), as Wine shows Unix dot files. A symbolic link reports its
// target. Names longer than the record holds (259 bytes) are skipped. Folders report size 0.
//
// Find handles are not kernel objects (CloseHandle refuses them, as on Windows): they live in
// a table of their own so that FindNextFileA and FindClose can refuse a stale handle.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace tcplat {
namespace {

struct Search {
    std::vector<WIN32_FIND_DATAA> entries;
    std::size_t next = 1;  // the first entry went out with FindFirstFileA
};

std::mutex g_searchesLock;
std::unordered_set<Search*>& searches()
{
    static auto* live = new std::unordered_set<Search*>();  // never destroyed
    return *live;
}

bool matches(const char* name, const char* pattern)
{
    const char* retryName = nullptr;
    const char* retryPattern = nullptr;
    while (*name) {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (!*pattern) return true;
            retryPattern = pattern;
            retryName = name;
            continue;
        }
        if (*pattern && (*pattern == '?' || std::tolower(static_cast<unsigned char>(*pattern)) ==
                                                std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
            continue;
        }
        if (!retryPattern) return false;
        pattern = retryPattern;  // let the last '*' take one more character
        name = ++retryName;
    }
    while (*pattern == '.' || *pattern == '*') ++pattern;
    return !*pattern;
}

// The record of one entry; false when it cannot be described (vanished, name too long).
bool describe(int folder, const char* name, WIN32_FIND_DATAA& data)
{
    std::size_t length = std::strlen(name);
    if (length >= sizeof data.cFileName) return false;
    struct statx sx;
    if (::statx(folder, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 &&
        ::statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)  // a dangling link
        return false;
    std::memset(&data, 0, sizeof data);
    bool isFolder = S_ISDIR(sx.stx_mode);
    data.dwFileAttributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(sx.stx_mode & 0222)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    setFileTimes(sx, &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime);
    if (!isFolder) {
        data.nFileSizeHigh = static_cast<DWORD>(sx.stx_size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(sx.stx_size);
    }
    std::memcpy(data.cFileName, name, length + 1);
    return true;
}

}  // namespace
}  // namespace tcplat

using namespace tcplat;

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!pattern || !data) {
        setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string native = nativePath(pattern);
    std::string::size_type slash = native.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    std::string mask = slash == std::string::npos ? native : native.substr(slash + 1);
    if (mask.empty()) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (mask == "*.*") mask = "*";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        setLastError(error == ENOENT || error == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                         : errorFromErrno(error, folder));
        return INVALID_HANDLE_VALUE;
    }
    auto* search = new Search();
    while (struct dirent* entry = ::readdir(dir)) {
        if (!matches(entry->d_name, mask.c_str())) continue;
        WIN32_FIND_DATAA record;
        if (describe(::dirfd(dir), entry->d_name, record)) search->entries.push_back(record);
    }
    ::closedir(dir);
    if (search->entries.empty()) {
        delete search;
        setLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search->entries.front();
    std::lock_guard<std::mutex> lock(g_searchesLock);
    searches().insert(search);
    return search;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data)
{
    std::lock_guard<std::mutex> lock(g_searchesLock);
    auto* search = static_cast<Search*>(find);
    if (!searches().count(search)) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        setLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->entries[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    auto* search = static_cast<Search*>(find);
    {
        std::lock_guard<std::mutex> lock(g_searchesLock);
        if (!searches().erase(search)) {
            setLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete search;
    return TRUE;
}
