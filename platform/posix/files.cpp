// Files for the native Win32 layer: paths as the library writes them, opening with Windows
// access, sharing and creation rules, reading, writing, seeking, sizes, times, deleting.
//
// Paths: the library joins paths with backslashes; the file system takes '/'. nativePath() turns
// every backslash into '/' and changes nothing else, so a native path never contains a
// backslash of its own (file names with a backslash cannot be reached; Windows forbids those
// names anyway). Drive letters are not mapped: native callers pass POSIX paths.
//
// Errors: GetLastError reports what Windows reports for the same situation (2 missing file,
// 3 missing folder, 5 refused or a folder where a file was expected, 32 sharing violation,
// 80 CREATE_NEW on an existing file, 183 alongside success when CREATE_ALWAYS/OPEN_ALWAYS found
// the file).
//
// Sharing. Windows refuses an open when an earlier handle to the same file (of any thread or
// process) holds an access the new open does not share, or when the new open wants an access
// an earlier handle does not share. Three accesses take part: read, write and delete. POSIX
// has no such rule, and its classic record locks will not do: they belong to the process, so
// two handles of one process never conflict, and closing any descriptor of the file drops all
// of the process's locks on it. Open-file-description locks (F_OFD_*) have neither fault:
// they belong to one open() and conflict with every other open(), in this process or another,
// and they go away only when that open()'s last descriptor closes. So every handle's
// description carries claims: shared (read) locks of one byte each, far past any file's data
// and one byte apart (so that the kernel never merges two of them into one range):
//
//     kLockBase + 0, 2, 4    "I hold read / write / delete access"
//     kLockBase + 6, 8, 10   "I do not share read / write / delete"
//
// An open that wants access A is refused when anyone holds "I do not share A"; an open that
// does not share A is refused when anyone holds "I hold A". An opener takes its own claims
// first and then looks for the others' (F_OFD_GETLK with a write lock reports a lock that
// conflicts); on a conflict it lets its claims go again. Two openers racing this way may both
// be refused, never both admitted. So that each opener sees the others' outcome, openers pass
// one at a time through a gate: an exclusive flock() on their description, taken without
// waiting, with a mark (a claim-shaped lock at kGateMark) that says an opener of this layer
// holds it. While the gate is taken and marked, the next opener waits its turn, which lasts a
// few system calls; a gate taken without the mark belongs to another program, and the opener
// goes on without the gate (safe, as above) instead of waiting for it.
//
// Only these claims decide. Locks of other programs are told apart by their shape: a claim is
// a one-byte open-file-description read lock at a claim byte, and anything else the kernel
// reports is someone else's. Another program's write lock over a claim byte means no claim can
// be there (and none can be taken while it lasts: handles opened then record none). Another
// program's shared lock over it may hide claims, since the kernel reports only one conflicting
// lock: the opener then counts the claims on that byte in the kernel's list of locks
// (/proc/locks), finding the file there by the locks its own description holds
// (/proc/self/fdinfo); without /proc such hidden claims go unseen. Shared locks need a readable descriptor: a handle opened for writing
// only keeps a second, read-only descriptor for its claims. If even that cannot be opened (a
// file the user may write but not read), the handle opens without taking part in sharing.
// These are advisory locks: programs that do not use this layer are not held back, as on
// Windows programs that do not ask are not either.
//
// Opening never waits for the other end of a FIFO, nor for a lease another program holds:
// files are opened non-blocking, and the descriptor is made blocking afterwards.
//
// A file is truncated (CREATE_ALWAYS, TRUNCATE_EXISTING) only after the sharing test passed,
// so a refused open never destroys the data of the handle that refused it.
#include "internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tcplat {
namespace {

constexpr unsigned kRead = 1, kWrite = 2, kDelete = 4;  // the accesses that take part in sharing
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;  // past the end of any real file

struct File final : KernelObject {
    File(int descriptor, int lockDescriptor, unsigned rights)
        : KernelObject(ObjectKind::File), fd(descriptor), lockFd(lockDescriptor), access(rights)
    {
    }
    ~File() override
    {
        if (lockFd >= 0 && lockFd != fd) ::close(lockFd);
        ::close(fd);
    }
    bool tryAcquire() override { return true; }  // no overlapped I/O: always signalled
    int fd;
    int lockFd;       // the descriptor carrying the sharing locks (fd itself, another, or -1)
    unsigned access;  // kRead | kWrite | kDelete
};

unsigned accessOf(DWORD desired)
{
    constexpr DWORD kGenericAll = 0x10000000u, kReadData = 0x1u, kWriteData = 0x2u, kAppendData = 0x4u;
    unsigned access = 0;
    if (desired & (GENERIC_READ | kGenericAll | kReadData)) access |= kRead;
    if (desired & (GENERIC_WRITE | kGenericAll | kWriteData | kAppendData)) access |= kWrite;
    if (desired & (DELETE | kGenericAll)) access |= kDelete;
    return access;
}

unsigned sharedOf(DWORD share)
{
    return (share & FILE_SHARE_READ ? kRead : 0) | (share & FILE_SHARE_WRITE ? kWrite : 0) |
           (share & FILE_SHARE_DELETE ? kDelete : 0);
}

// The byte of claim `i` (0..2: holds read / write / delete; 3..5: does not share them).
constexpr off_t claimByte(int i) { return kLockBase + 2 * i; }
constexpr off_t kGateMark = kLockBase + 12;

// A one-byte record-lock request of `type` at `byte`.
struct flock byteLock(short type, off_t byte)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool lockByte(int fd, off_t byte)
{
    struct flock lock = byteLock(F_RDLCK, byte);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void unlockByte(int fd, off_t byte)
{
    struct flock lock = byteLock(F_UNLCK, byte);
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

// One line of the kernel's lock list, as /proc/locks and /proc/self/fdinfo print it:
//     "3: OFDLCK ADVISORY  READ -1 fe:00:10955588 9223372032559808512 9223372032559808512"
// (a waiting request has "->" after the number).
struct ListedLock {
    bool waiting = false;
    std::string kind, type, file;  // "OFDLCK", "READ", "MAJOR:MINOR:INODE"
    std::string start, end;
};

bool parseLock(const std::string& line, ListedLock& lock)
{
    std::istringstream in(line);
    std::string number, pid, mode;
    if (!(in >> number >> lock.kind)) return false;
    if (lock.kind == "->") {
        lock.waiting = true;
        if (!(in >> lock.kind)) return false;
    }
    return static_cast<bool>(in >> mode >> lock.type >> pid >> lock.file >> lock.start >> lock.end);
}

// The file under `fd` as the kernel's lock list names it, read from the locks its description
// holds; empty when it holds none.
std::string listedFile(int fd)
{
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
        ListedLock lock;
        if (line.compare(0, 5, "lock:") == 0 && parseLock(line.substr(5), lock)) return lock.file;
    }
    return std::string();
}

// The claims on `byte` of the file under `fd` in the kernel's list, every description's.
int listedClaims(int fd, off_t byte)
{
    std::string file = listedFile(fd);
    if (file.empty()) return 0;
    std::string at = std::to_string(static_cast<long long>(byte));
    std::ifstream list("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(list, line);) {
        ListedLock lock;
        if (parseLock(line, lock) && !lock.waiting && lock.kind == "OFDLCK" && lock.type == "READ" &&
            lock.file == file && lock.start == at && lock.end == at)
            ++count;
    }
    return count;
}

// True when the lock the kernel reported is a claim on `byte` (see the top of the file).
bool isClaim(const struct flock& lock, off_t byte)
{
    return lock.l_type == F_RDLCK && lock.l_start == byte && lock.l_len == 1 && lock.l_pid == -1;
}

// True when a description other than `fd`'s holds a claim on `byte`; `own` says whether `fd`'s
// holds one itself.
bool heldByOthers(int fd, off_t byte, bool own)
{
    struct flock probe = byteLock(F_WRLCK, byte);
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return false;
    if (isClaim(probe, byte)) return true;
    if (probe.l_type == F_WRLCK) return false;  // another program's exclusive lock: no claim fits under it
    return listedClaims(fd, byte) > (own ? 1 : 0);  // another program's shared lock may hide claims
}

// Takes the gate (see the top of the file): true when taken, false to go on without it.
bool enterGate(int fd)
{
    constexpr int kRounds = 200000, kUnmarkedRounds = 200;
    int unmarked = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (lockByte(fd, kGateMark)) return true;
            ::flock(fd, LOCK_UN);  // another program's exclusive lock covers the mark
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;  // no flock() on this file system
        // Held: by an opener of this layer (marked, or between its flock() and its mark) or by
        // another program (never marked).
        if (heldByOthers(fd, kGateMark, false)) unmarked = 0;
        else if (++unmarked > kUnmarkedRounds) return false;
        if (round < 1000) {
            sched_yield();
        } else {
            struct timespec pause = {0, 50000};
            ::nanosleep(&pause, nullptr);
        }
    }
    return false;
}

void leaveGate(int fd)
{
    unlockByte(fd, kGateMark);
    ::flock(fd, LOCK_UN);
}

// Takes the sharing claims of a new handle on `fd`; false (ERROR_SHARING_VIOLATION) when an
// existing handle forbids the access or the sharing asked for. See the top of the file.
bool claim(int fd, unsigned access, unsigned shared)
{
    if (fd < 0 || !(access & (kRead | kWrite | kDelete))) return true;  // no data access: no rule
    bool gated = enterGate(fd);
    bool mine[6] = {};
    for (int i = 0; i < 3; ++i) {
        unsigned bit = 1u << i;
        if (access & bit) mine[i] = lockByte(fd, claimByte(i));
        if (!(shared & bit)) mine[3 + i] = lockByte(fd, claimByte(3 + i));
    }
    bool allowed = true;
    for (int i = 0; i < 3 && allowed; ++i) {
        unsigned bit = 1u << i;
        if (access & bit && heldByOthers(fd, claimByte(3 + i), mine[3 + i])) allowed = false;
        if (!(shared & bit) && heldByOthers(fd, claimByte(i), mine[i])) allowed = false;
    }
    if (!allowed)
        for (int i = 0; i < 6; ++i)
            if (mine[i]) unlockByte(fd, claimByte(i));
    if (gated) leaveGate(fd);
    return allowed;
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A FILETIME to set, or UTIME_OMIT for none (a null pointer or a zero time leaves it).
struct timespec fromFileTime(const FILETIME* time)
{
    struct timespec t = {0, UTIME_OMIT};
    if (!time || (time->dwLowDateTime == 0 && time->dwHighDateTime == 0)) return t;
    std::uint64_t value = static_cast<std::uint64_t>(time->dwHighDateTime) << 32 | time->dwLowDateTime;
    t.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(value / 10000000ull) - kUnixEpochInFileTime);
    t.tv_nsec = static_cast<long>(value % 10000000ull) * 100;
    return t;
}

// The open file behind a handle, or null (last error 6).
File* fileOf(HANDLE handle) { return acquireAs<File>(handle, ObjectKind::File); }

// A new file takes the template's owner, group and permission bits (set-id bits aside). The
// owner is kept only where the caller may give the file away (root); the group where the caller
// belongs to it; a group that cannot be kept gets none of the template's group rights, so the
// new file never opens up to a group the old one did not.
void applyTemplate(int fd, HANDLE templateFile)
{
    File* model = fileOf(templateFile);
    if (!model) return;
    struct stat st;
    bool known = ::fstat(model->fd, &st) == 0;
    release(model);
    if (!known) return;
    mode_t mode = st.st_mode & 0777;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~static_cast<mode_t>(070);
    ::fchmod(fd, mode);
}

// Syncs the folder that holds `path`, so that a rename in it is on disk.
bool syncFolderOf(const std::string& path)
{
    int folder = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    bool synced = ::fsync(folder) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    ::close(folder);
    return synced;
}

}  // namespace

std::string parentOf(const std::string& path)
{
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_ACCESS_DENIED;  // a read on a write-only handle, say
    default: return 31;                      // ERROR_GEN_FAILURE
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

bool claimDeleteAccess(const std::string& path, int& probe, bool alone)
{
    probe = -1;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) return true;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    if (!claim(fd, kDelete, alone ? 0 : kRead | kWrite | kDelete)) {
        ::close(fd);
        return false;
    }
    probe = fd;
    return true;
}

}  // namespace tcplat

using namespace tcplat;

HANDLE CreateFileA(LPCSTR path, DWORD desired, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile)
{
    if (!path || !*path) {
        setLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string native = nativePath(path);
    unsigned access = accessOf(desired);
    bool reading = access & kRead, writing = access & kWrite;
    int mode = (writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY) | O_CLOEXEC;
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
    mode |= O_NONBLOCK | O_NOCTTY;  // see the top of the file
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        if (creates) {
            fd = ::open(native.c_str(), mode | O_CREAT | O_EXCL, permissions);
            if (fd >= 0 || errno != EEXIST) break;
            if (disposition == CREATE_NEW) break;
            existed = true;
        }
        fd = ::open(native.c_str(), mode);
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
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int lockFd = reading || !(access & (kWrite | kDelete))
                     ? fd
                     : ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!claim(lockFd, access, sharedOf(share))) {
        if (lockFd != fd) ::close(lockFd);
        ::close(fd);
        setLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (truncates && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        if (lockFd >= 0 && lockFd != fd) ::close(lockFd);
        ::close(fd);
        setLastError(errorFromErrno(error, native));
        return INVALID_HANDLE_VALUE;
    }
    if (!existed && creates && templateFile) applyTemplate(fd, templateFile);
    HANDLE handle = publish(new File(fd, lockFd, access));
    setLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL DeleteFileA(LPCSTR path)
{
    std::string native = nativePath(path);
    // Deleting is an open for delete access that shares everything: it fails while a handle
    // that does not share delete is open.
    int probe = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe >= 0 && !claim(probe, kDelete, kRead | kWrite | kDelete)) {
        ::close(probe);
        setLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    bool deleted = ::unlink(native.c_str()) == 0;
    int error = errno;
    if (probe >= 0) ::close(probe);
    if (!deleted) {
        setLastError(errorFromErrno(error, native));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR replacement, DWORD flags)
{
    if (!existing || !replacement || (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = nativePath(existing), to = nativePath(replacement);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        setLastError(errorFromErrno(errno, from));
        return FALSE;
    }
    if (::lstat(to.c_str(), &st) == 0 && !(flags & MOVEFILE_REPLACE_EXISTING)) {
        setLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // Moving takes the file away from its name and replacing deletes the old file: both are
    // refused while a handle to either does not share delete.
    int fromProbe = -1, toProbe = -1;
    if (!claimDeleteAccess(from, fromProbe) || !claimDeleteAccess(to, toProbe)) {
        if (fromProbe >= 0) ::close(fromProbe);
        setLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    // Without MOVEFILE_REPLACE_EXISTING a name that appeared since the test above is not
    // replaced either: the kernel refuses it (or, where it cannot, a hard link does).
    bool moved;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        moved = ::rename(from.c_str(), to.c_str()) == 0;
    } else {
        moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
        if (!moved && errno == EINVAL && S_ISREG(st.st_mode)) {
            moved = ::link(from.c_str(), to.c_str()) == 0;
            if (moved) ::unlink(from.c_str());
        }
    }
    int error = errno;
    if (fromProbe >= 0) ::close(fromProbe);
    if (toProbe >= 0) ::close(toProbe);
    if (!moved) {
        setLastError(error == EXDEV    ? static_cast<DWORD>(ERROR_NOT_SAME_DEVICE)
                     : error == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS)
                                       : errorFromErrno(error, to));
        return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) {
        bool synced = syncFolderOf(to) && (parentOf(to) == parentOf(from) || syncFolderOf(from));
        if (!synced) {
            setLastError(errorFromErrno(errno, to));
            return FALSE;
        }
    }
    return TRUE;
}

namespace {

// ReadFile and WriteFile: one data transfer of `count` bytes, repeated until all of it is done
// (a disk file delivers everything up to its end; read() and write() may stop earlier), the end
// of the file reached (reading), or an error. `step` is read() or write() on the descriptor.
template <class Step>
BOOL transfer(HANDLE handle, bool buffered, DWORD count, DWORD* done, void* overlapped, unsigned needed, Step step)
{
    if (done) *done = 0;
    File* file = fileOf(handle);
    if (!file) return FALSE;
    BOOL ok = TRUE;
    if (overlapped || (!buffered && count)) {
        setLastError(ERROR_INVALID_PARAMETER);
        ok = FALSE;
    } else if (!(file->access & needed)) {
        setLastError(ERROR_ACCESS_DENIED);
        ok = FALSE;
    } else {
        DWORD moved = 0;
        while (moved < count) {
            ssize_t n = step(file->fd, moved, count - moved);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (n == 0 && needed == kWrite)) {
                setLastError(n < 0 ? errorFromErrno(errno, std::string()) : static_cast<DWORD>(ERROR_DISK_FULL));
                ok = FALSE;
                break;
            }
            if (n == 0) break;  // the end of the file
            moved += static_cast<DWORD>(n);
        }
        if (done) *done = moved;
    }
    release(file);
    return ok;
}

}  // namespace

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, DWORD* done, void* overlapped)
{
    return transfer(handle, buffer != nullptr, count, done, overlapped, kRead, [buffer](int fd, DWORD at, DWORD n) {
        return ::read(fd, static_cast<char*>(buffer) + at, n);
    });
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, DWORD* done, void* overlapped)
{
    return transfer(handle, buffer != nullptr, count, done, overlapped, kWrite, [buffer](int fd, DWORD at, DWORD n) {
        return ::write(fd, static_cast<const char*>(buffer) + at, n);
    });
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method)
{
    File* file = fileOf(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without a high part the distance is a signed 32-bit value; with one, the two halves
    // make a signed 64-bit distance.
    std::int64_t move = distanceHigh ? static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32 |
                                                                 static_cast<std::uint32_t>(distance))
                                     : static_cast<std::int64_t>(distance);
    DWORD result = INVALID_SET_FILE_POINTER;
    std::int64_t from = 0;
    struct stat st;
    bool known = true;
    switch (method) {
    case FILE_BEGIN: from = 0; break;
    case FILE_CURRENT: from = ::lseek(file->fd, 0, SEEK_CUR); break;
    case FILE_END:
        if (::fstat(file->fd, &st) == 0) from = st.st_size;
        else from = -1;
        break;
    default: known = false; break;
    }
    std::int64_t target = from + move;
    if (!known) {
        setLastError(ERROR_INVALID_PARAMETER);
    } else if (from < 0) {
        setLastError(errorFromErrno(errno, std::string()));
    } else if (target < 0) {
        setLastError(ERROR_NEGATIVE_SEEK);
    } else if (!distanceHigh && target > 0xFFFFFFFELL) {
        setLastError(ERROR_INVALID_PARAMETER);  // the position would not fit the result
    } else if (::lseek(file->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        setLastError(errorFromErrno(errno, std::string()));
    } else {
        if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
        result = static_cast<DWORD>(target);
        if (result == INVALID_SET_FILE_POINTER) setLastError(ERROR_SUCCESS);  // a real position
    }
    release(file);
    return result;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh)
{
    File* file = fileOf(handle);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    DWORD result = INVALID_FILE_SIZE;
    if (::fstat(file->fd, &st) != 0) {
        setLastError(errorFromErrno(errno, std::string()));
    } else {
        std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
        result = static_cast<DWORD>(size);
        if (result == INVALID_FILE_SIZE) setLastError(ERROR_SUCCESS);  // a real size
    }
    release(file);
    return result;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    File* file = fileOf(handle);
    if (!file) return FALSE;
    BOOL ok = FALSE;
    struct statx sx;
    if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        setFileTimes(sx, creation, access, write);
        ok = TRUE;
    } else {
        setLastError(errorFromErrno(errno, std::string()));
    }
    release(file);
    return ok;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* access, const FILETIME* write)
{
    File* file = fileOf(handle);
    if (!file) return FALSE;
    BOOL ok = FALSE;
    if (!(file->access & kWrite)) {
        setLastError(ERROR_ACCESS_DENIED);
    } else {
        // The creation time cannot be set on POSIX file systems; it is left as it is.
        struct timespec times[2] = {fromFileTime(access), fromFileTime(write)};
        if (::futimens(file->fd, times) == 0) ok = TRUE;
        else setLastError(errorFromErrno(errno, std::string()));
    }
    release(file);
    return ok;
}

BOOL CreateDirectoryA(LPCSTR path, void* security)
{
    std::string native = nativePath(path);
    if (::mkdir(native.c_str(), 0777) != 0) {
        setLastError(errno == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : errorFromErrno(errno, native));
        return FALSE;
    }
    return TRUE;
}

namespace {

// Runs `step` (true on success, errno set on failure) on the descriptor of a handle open for
// writing; a handle without write access fails with ERROR_ACCESS_DENIED.
template <class Step>
BOOL onWritableFile(HANDLE handle, Step step)
{
    File* file = fileOf(handle);
    if (!file) return FALSE;
    bool done = (file->access & kWrite) && step(file->fd);
    int error = (file->access & kWrite) ? errno : EBADF;
    release(file);
    if (!done) {
        setLastError(errorFromErrno(error, std::string()));
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL FlushFileBuffers(HANDLE handle)
{
    // A FIFO or a device has nothing to sync (EINVAL): that is no failure.
    return onWritableFile(handle, [](int fd) { return ::fsync(fd) == 0 || errno == EINVAL; });
}

BOOL SetEndOfFile(HANDLE handle)
{
    return onWritableFile(handle, [](int fd) {
        off_t here = ::lseek(fd, 0, SEEK_CUR);
        return here >= 0 && ::ftruncate(fd, here) == 0;
    });
}

DWORD GetFileType(HANDLE handle)
{
    File* file = fileOf(handle);
    if (!file) return FILE_TYPE_UNKNOWN;
    struct stat st;
    DWORD type = FILE_TYPE_UNKNOWN;
    if (::fstat(file->fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) type = FILE_TYPE_DISK;
        else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) type = FILE_TYPE_CHAR;
        else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) type = FILE_TYPE_PIPE;
    }
    release(file);
    setLastError(ERROR_SUCCESS);
    return type;
}

// The kernel keeps the path of every open file; a file deleted since it was opened has none.
DWORD GetFinalPathNameByHandleA(HANDLE handle, LPSTR buffer, DWORD size, DWORD flags)
{
    (void)flags;
    File* file = fileOf(handle);
    if (!file) return 0;
    std::string link = "/proc/self/fd/" + std::to_string(file->fd);
    struct stat opened, named;
    bool known = ::fstat(file->fd, &opened) == 0;
    release(file);
    char target[PATH_MAX + 1];
    ssize_t length = known ? ::readlink(link.c_str(), target, PATH_MAX) : -1;
    if (length > 0) target[length] = 0;
    // The name must still lead to this very file (not to one that took the name since).
    if (length <= 0 || target[0] != '/' || ::stat(target, &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (static_cast<DWORD>(length) >= size) return static_cast<DWORD>(length) + 1;
    std::memcpy(buffer, target, static_cast<std::size_t>(length) + 1);
    return static_cast<DWORD>(length);
}
