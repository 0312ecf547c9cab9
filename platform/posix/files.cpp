// Files for the native Win32 layer: paths as the library writes them, opening and deleting.
//
// Paths: the library joins paths with backslashes; the file system takes '/'. nativePath() turns
// every backslash into '/' and changes nothing else, so a native path never contains a
// backslash of its own (file names with a backslash cannot be reached; Windows forbids those
// names anyway). Drive letters are not mapped: native callers pass POSIX paths.
//
// Errors: GetLastError reports what Windows reports for the same situation (2 missing file,
// 3 missing folder, 5 refused or a folder where a file was expected, 80 CREATE_NEW on an
// existing file, 183 alongside success when CREATE_ALWAYS/OPEN_ALWAYS found the file).
#include "internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tcplat {
namespace {

struct File final : KernelObject {
    explicit File(int descriptor) : KernelObject(ObjectKind::File), fd(descriptor) {}
    ~File() override { ::close(fd); }
    bool tryAcquire() override { return true; }  // no overlapped I/O: always signalled
    int fd;
};

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string nativePath(const char* path)
{
    std::string native(path ? path : "");
    for (char& c : native)
        if (c == '\\') c = '/';
    return native;
}

DWORD errorFromErrno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: return isFolder(parentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return 31;  // ERROR_GEN_FAILURE
    }
}

std::string libraryFolder()
{
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname) return "/";
    char resolved[PATH_MAX];
    std::string file = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return parentOf(file);
}

}  // namespace tcplat

using namespace tcplat;

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile)
{
    if (!path || !*path) {
        setLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string native = nativePath(path);
    bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
    int mode = writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
    mode |= O_CLOEXEC;
    bool creates = false, truncates = false;
    switch (disposition) {
    case CREATE_NEW: creates = true; break;
    case CREATE_ALWAYS: creates = truncates = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: creates = true; break;
    case TRUNCATE_EXISTING:
        if (!writing) {
            setLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        truncates = true;
        break;
    default: setLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    mode_t permissions = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    // Creating dispositions first try to make a new file, so that success can say whether the
    // file was there before (183), as Windows does.
    int fd = -1;
    bool existed = false;
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        if (creates) {
            fd = ::open(native.c_str(), mode | O_CREAT | O_EXCL, permissions);
            if (fd >= 0 || errno != EEXIST) break;
            if (disposition == CREATE_NEW) break;
            existed = true;
        }
        fd = ::open(native.c_str(), mode | (truncates ? O_TRUNC : 0));
        if (fd < 0 && errno == ENOENT && creates) continue;  // removed meanwhile: create again
        break;
    }
    if (fd < 0) {
        setLastError(errorFromErrno(errno, native));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // a folder needs backup semantics
        ::close(fd);
        setLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = publish(new File(fd));
    setLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL DeleteFileA(LPCSTR path)
{
    std::string native = nativePath(path);
    if (::unlink(native.c_str()) != 0) {
        setLastError(errorFromErrno(errno, native));
        return FALSE;
    }
    return TRUE;
}
