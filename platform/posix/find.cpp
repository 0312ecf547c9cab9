// Directory search for the native Win32 layer: FindFirstFileA / FindNextFileA / FindClose.
//
// FindFirstFileA splits its argument at the last separator into a folder and a pattern, reads
// the whole folder at once and keeps the entries that match; the handle then hands them out in
// the order the file system listed them. Matching follows the MS-DOS rules Windows documents
// for its search patterns (see compilePattern): letters compare ignoring case, '*' matches any
// run of characters, '?' one character or none at the end of the name or before a dot, a dot
// before a wildcard may match the end of the name ("abc.*" finds "abc"), "*." finds the names
// without a dot, and "*.*" is the same as "*". Wine 8 parts from Windows here ('?' always
// takes one character, "*." is "*"); this layer follows Windows. "." and ".." are reported as
// the file system reports them.
//
// Entry data: FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_ARCHIVE for files,
// FILE_ATTRIBUTE_READONLY when no one may write, FILE_ATTRIBUTE_HIDDEN for names starting with
// a dot (other than "." and ".."), as Wine shows Unix dot files. A symbolic link reports its
// target. Folders report size 0.
//
// Names longer than the record holds (259 bytes and the terminating zero; some file systems,
// FUSE among them, allow them) are never cut, nor left out without a word: the search hands out
// every name that fits first, then fails one FindNextFileA with ERROR_FILENAME_EXCED_RANGE for
// each name too long (the search goes on: the call after that reports the next one, and then
// ERROR_NO_MORE_FILES). When no matching name fits, FindFirstFileA fails with that error
// instead of ERROR_FILE_NOT_FOUND. A caller that stops at the first failure has seen every
// entry it could use; one that checks for ERROR_NO_MORE_FILES learns that some were left out.
//
// Find handles are not kernel objects (CloseHandle refuses them, as on Windows): they live in
// a table of their own so that FindNextFileA and FindClose can refuse a stale handle.
#include "internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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
    std::size_t next = 1;      // the first entry went out with FindFirstFileA
    std::size_t tooLong = 0;   // matching names too long for the record, not yet reported
};

std::mutex g_searchesLock;
std::unordered_set<Search*>& searches()
{
    static auto* live = new std::unordered_set<Search*>();  // never destroyed
    return *live;
}

// A search pattern made ready for matching, as Windows reads FindFirstFileA's patterns (the
// MS-DOS rules). Besides '*' (any run of characters) and single characters compared without
// regard to case, it holds the three MS-DOS wildcards:
//   kDosQuestion  a '?': any one character except a dot; at a dot or at the end of the name,
//                 it (and the run of them it starts) matches nothing;
//   kDosDot       a '.' followed by '?' or '*': a dot, or nothing at the end of the name;
//   kDosStar      the '*' of a closing "*.": any run of characters up to the name's last dot
//                 (which it does not take), so "*." finds the names without a dot.
// Other dots at the end of the pattern are dropped, as Windows drops trailing dots of a path
// ("abc." finds abc). "*" and "*.*" match everything. The characters Windows itself would
// take for the MS-DOS wildcards ('<', '>', '"') are plain characters here: a native file
// name may hold them.
enum Token : int { kAnyRun = 256, kDosStar, kDosQuestion, kDosDot };

std::vector<int> compilePattern(std::string mask)
{
    if (mask == "*" || mask == "*.*") return {kAnyRun};
    bool endsWithDosStar = mask.size() >= 2 && mask[mask.size() - 1] == '.' && mask[mask.size() - 2] == '*';
    if (endsWithDosStar) {
        mask.pop_back();
    } else {
        std::string::size_type last = mask.find_last_not_of('.');
        if (last != std::string::npos) mask.erase(last + 1);  // a pattern of dots alone stays
    }
    std::vector<int> tokens;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        char c = mask[i];
        char next = i + 1 < mask.size() ? mask[i + 1] : 0;
        if (c == '*') tokens.push_back(kAnyRun);
        else if (c == '?') tokens.push_back(kDosQuestion);
        else if (c == '.' && (next == '?' || next == '*')) tokens.push_back(kDosDot);
        else tokens.push_back(std::tolower(static_cast<unsigned char>(c)));
    }
    if (endsWithDosStar) tokens.back() = kDosStar;
    return tokens;
}

// Whether `name` matches the compiled pattern. The set of pattern positions reachable after
// each character of the name is carried along (no backtracking, so no pattern is slow):
// first the positions a wildcard may pass without taking the next character, then the step
// over that character.
bool matches(const char* name, const std::vector<int>& pattern)
{
    const std::size_t length = std::strlen(name);
    const char* lastDot = std::strrchr(name, '.');
    const std::size_t end = pattern.size();
    std::vector<char> at(end + 1, 0), next(end + 1, 0);
    at[0] = 1;
    for (std::size_t i = 0;; ++i) {
        const bool atEnd = i == length;
        const char c = atEnd ? 0 : name[i];
        for (std::size_t p = 0; p < end; ++p) {  // moves that take nothing only go forward
            if (!at[p]) continue;
            int token = pattern[p];
            if (token == kAnyRun || token == kDosStar || (token == kDosQuestion && (atEnd || c == '.')) ||
                (token == kDosDot && atEnd))
                at[p + 1] = 1;
        }
        if (atEnd) return at[end] != 0;
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t p = 0; p < end; ++p) {
            if (!at[p]) continue;
            int token = pattern[p];
            if (token == kAnyRun || (token == kDosStar && name + i != lastDot)) {
                next[p] = 1;
            } else if ((token == kDosQuestion && c != '.') || (token == kDosDot && c == '.') ||
                       (token < 256 && token == std::tolower(static_cast<unsigned char>(c)))) {
                next[p + 1] = 1;
            } else {
                continue;
            }
            any = true;
        }
        if (!any) return false;
        at.swap(next);
    }
}

// The record of one entry whose name fits it; false when the entry has vanished.
bool describe(int folder, const char* name, WIN32_FIND_DATAA& data)
{
    std::size_t length = std::strlen(name);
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
    const std::vector<int> compiled = compilePattern(mask);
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
        if (!matches(entry->d_name, compiled)) continue;
        WIN32_FIND_DATAA record;
        if (std::strlen(entry->d_name) >= sizeof record.cFileName) ++search->tooLong;
        else if (describe(::dirfd(dir), entry->d_name, record)) search->entries.push_back(record);
    }
    ::closedir(dir);
    if (search->entries.empty()) {
        DWORD error = search->tooLong ? static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE) : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
        delete search;
        setLastError(error);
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
        if (search->tooLong) {
            --search->tooLong;
            setLastError(ERROR_FILENAME_EXCED_RANGE);
        } else {
            setLastError(ERROR_NO_MORE_FILES);
        }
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
