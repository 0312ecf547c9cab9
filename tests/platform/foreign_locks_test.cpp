// Opening files that programs outside this layer hold or lock, and special files, on the native
// layer: an open returns promptly, and only this layer's own handles decide sharing. A lock of
// another program is taken on another open file description (flock, open-file-description
// locks) or in a child process (classic record locks belong to a process, and this process
// would drop its own on the first close of the file).
//
// A wait in these tests is bounded by running the open on a thread and giving it a generous
// time; what is checked is that it returns at all, never how fast.
#include "platform/win32.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
constexpr auto kGenerousWait = std::chrono::seconds(30);

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Opened {
    bool returned = false;  // false: still blocked after the generous wait
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
};

// Opens on a thread and waits a generous time for it. When the open has not returned by then,
// `unblock` is called to let it finish, so that the thread can be joined.
Opened OpenOnThread(const std::string& path, DWORD access, DWORD share, const std::function<void()>& unblock,
                    DWORD disposition = OPEN_EXISTING)
{
    std::promise<Opened> promise;
    std::future<Opened> result = promise.get_future();
    std::thread opener([&] {
        Opened opened;
        opened.returned = true;
        opened.handle = Open(path, access, share, disposition);
        opened.error = GetLastError();
        promise.set_value(opened);
    });
    bool returned = result.wait_for(kGenerousWait) == std::future_status::ready;
    if (!returned) unblock();
    opener.join();
    Opened opened = result.get();
    opened.returned = returned;
    return opened;
}

// A lock that another program might hold on the whole file.
enum class Foreign { FlockShared, FlockExclusive, OfdRead, OfdWrite, RecordRead, RecordWrite };

const char* NameOf(Foreign kind)
{
    switch (kind) {
    case Foreign::FlockShared: return "flock shared";
    case Foreign::FlockExclusive: return "flock exclusive";
    case Foreign::OfdRead: return "open-file-description read lock";
    case Foreign::OfdWrite: return "open-file-description write lock";
    case Foreign::RecordRead: return "record read lock of another process";
    case Foreign::RecordWrite: return "record write lock of another process";
    }
    return "?";
}

void PrintTo(Foreign kind, std::ostream* out) { *out << NameOf(kind); }

// Holds one foreign lock over the whole file until destroyed.
class ForeignLock {
public:
    ForeignLock(const std::string& path, Foreign kind)
    {
        if (kind == Foreign::RecordRead || kind == Foreign::RecordWrite) {
            startHolder(path, kind == Foreign::RecordRead ? F_RDLCK : F_WRLCK);
            return;
        }
        m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0) return;
        if (kind == Foreign::FlockShared || kind == Foreign::FlockExclusive) {
            m_held = ::flock(m_fd, kind == Foreign::FlockShared ? LOCK_SH : LOCK_EX) == 0;
        } else {
            struct flock lock = WholeFile(kind == Foreign::OfdRead ? F_RDLCK : F_WRLCK);
            m_held = ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
        }
    }
    ~ForeignLock() { Release(); }
    bool Held() const { return m_held; }
    void Release()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (m_child > 0) {
            ::close(m_release);  // the holder's read ends: it exits and its lock goes
            int status = 0;
            ::waitpid(m_child, &status, 0);
            m_child = -1;
        }
    }

private:
    static struct flock WholeFile(short type)
    {
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = type;
        lock.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however long it grows
        return lock;
    }
    // A child process takes the lock, says so through one pipe and holds it until the other
    // pipe closes. It makes system calls only.
    void startHolder(const std::string& path, short type)
    {
        int ready[2], release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int fd = ::open(path.c_str(), O_RDWR);
            struct flock lock = WholeFile(type);
            char said = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
            if (::write(ready[1], &said, 1) != 1) ::_exit(1);
            char ignored;
            while (::read(release[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char said = 'n';
        if (child > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y') m_held = true;
        ::close(ready[0]);
        m_child = child;
        m_release = release[1];
    }

    int m_fd = -1;
    pid_t m_child = -1;
    int m_release = -1;
    bool m_held = false;
};

class ForeignLocks : public ::testing::TestWithParam<Foreign> {
protected:
    void SetUp() override { m_file = m_temp.Write("locked.dat", "0123456789"); }
    tctest::TempFolder m_temp;
    std::string m_file;
};

TEST_P(ForeignLocks, OpeningReturnsAndOnlyOurClaimsDecide)
{
    const Foreign kind = GetParam();
    ForeignLock foreign(m_file, kind);
    ASSERT_TRUE(foreign.Held()) << NameOf(kind);
    // Opens of every kind return, and succeed: the other program's lock is not a claim.
    const struct {
        DWORD access, share;
    } opens[] = {{R, SR}, {W, SR | SW}, {R | W, 0}, {R, SR | SW | SD}};
    for (const auto& o : opens) {
        Opened opened = OpenOnThread(m_file, o.access, o.share, [&] { foreign.Release(); });
        ASSERT_TRUE(opened.returned) << NameOf(kind) << ": the open blocked";
        EXPECT_NE(opened.handle, INVALID_HANDLE_VALUE)
            << NameOf(kind) << ": access " << o.access << " sharing " << o.share << " error " << opened.error;
        if (opened.handle != INVALID_HANDLE_VALUE) CloseHandle(opened.handle);
    }
    // Our own claims still decide while the lock is held. A write lock over the whole file
    // leaves no room for any claim (the design records none then); every other lock does.
    if (kind == Foreign::OfdWrite || kind == Foreign::RecordWrite) return;
    HANDLE reader = Open(m_file, R, SR);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << NameOf(kind);
    Opened writer = OpenOnThread(m_file, W, SR | SW, [&] { foreign.Release(); });
    ASSERT_TRUE(writer.returned) << NameOf(kind);
    EXPECT_EQ(writer.handle, INVALID_HANDLE_VALUE) << NameOf(kind) << ": the reader does not share writing";
    EXPECT_EQ(writer.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << NameOf(kind);
    if (writer.handle != INVALID_HANDLE_VALUE) CloseHandle(writer.handle);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(m_file.c_str())) << NameOf(kind) << ": the reader does not share delete";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(reader);
    HANDLE again = Open(m_file, W, SR | SW);
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << NameOf(kind) << ": the reader is gone";
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
}

TEST_P(ForeignLocks, ClaimsMadeBeforeTheLockStillDecide)
{
    const Foreign kind = GetParam();
    HANDLE reader = Open(m_file, R, SR);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The claims are record locks: another program's exclusive record lock does not fit over
    // them (and waits, or fails, as it would over any shared lock); every other lock does.
    ForeignLock foreign(m_file, kind);
    const bool exclusiveRecord = kind == Foreign::OfdWrite || kind == Foreign::RecordWrite;
    ASSERT_EQ(foreign.Held(), !exclusiveRecord) << NameOf(kind);
    Opened writer = OpenOnThread(m_file, R | W, SR | SW | SD, [&] { foreign.Release(); });
    ASSERT_TRUE(writer.returned) << NameOf(kind);
    EXPECT_EQ(writer.handle, INVALID_HANDLE_VALUE) << NameOf(kind);
    EXPECT_EQ(writer.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << NameOf(kind);
    if (writer.handle != INVALID_HANDLE_VALUE) CloseHandle(writer.handle);
    Opened second = OpenOnThread(m_file, R, SR, [&] { foreign.Release(); });
    ASSERT_TRUE(second.returned) << NameOf(kind);
    EXPECT_NE(second.handle, INVALID_HANDLE_VALUE) << NameOf(kind) << ": another reader fits";
    if (second.handle != INVALID_HANDLE_VALUE) CloseHandle(second.handle);
    CloseHandle(reader);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignLocks,
                         ::testing::Values(Foreign::FlockShared, Foreign::FlockExclusive, Foreign::OfdRead,
                                           Foreign::OfdWrite, Foreign::RecordRead, Foreign::RecordWrite));

class SpecialFiles : public ::testing::Test {
protected:
    tctest::TempFolder m_temp;
};

TEST_F(SpecialFiles, AFifoOpensWithoutWaitingForItsOtherEnd)
{
    const std::string fifo = m_temp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // If an open blocks, opening the other end lets it finish.
    auto unblock = [&] {
        int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (other >= 0) ::close(other);
    };
    const struct {
        DWORD access, disposition;
    } cases[] = {{R, OPEN_EXISTING}, {W, OPEN_EXISTING}, {R | W, OPEN_EXISTING}, {R, OPEN_ALWAYS}, {W, CREATE_ALWAYS}};
    for (const auto& c : cases) {
        Opened opened = OpenOnThread(fifo, c.access, SR | SW, unblock, c.disposition);
        EXPECT_TRUE(opened.returned) << "access " << c.access << " disposition " << c.disposition;
        if (opened.handle != INVALID_HANDLE_VALUE) CloseHandle(opened.handle);
    }
    // A pipe is no file to delete or trash by its claims; DeleteFileA removes the name.
    EXPECT_TRUE(DeleteFileA(fifo.c_str()));
    EXPECT_FALSE(fs::exists(fifo));
}

}  // namespace
