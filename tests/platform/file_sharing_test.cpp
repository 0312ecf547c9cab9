// Files of the Win32 subset: sharing between handles (of one thread, of two threads and of two
// processes), reads, writes, seeks, sizes, times and directory search. The same assertions hold
// on Windows (under Wine) and on the native layer.
#include "platform/win32.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Sharing : public ::testing::Test {
protected:
    void SetUp() override { m_file = m_temp.Write("shared.dat", "0123456789"); }
    tctest::TempFolder m_temp;
    std::string m_file;
};

TEST_F(Sharing, SecondOpenMustFitTheFirstsSharingAndViceVersa)
{
    const struct {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool opens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false},       // the first does not share writing
        {W, 0, R, SR | SW, false},        // the first shares nothing
        {W, SR, R, SR | SW, true},
        {W, SR, R, SR, false},            // the second would not share the first's writing
        {R, SR | SW, W, SR | SW, true},
        {R | W, SR | SW, R | W, SR | SW, true},
        {0, 0, R | W, 0, true},           // a handle without data access takes no part
        {R, SR | SW | SD, 0, 0, true},
    };
    for (const auto& c : cases) {
        HANDLE first = Open(m_file, c.firstAccess, c.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(0);
        HANDLE second = Open(m_file, c.secondAccess, c.secondShare);
        DWORD error = GetLastError();
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.opens)
            << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/" << c.secondShare;
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        } else {
            EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        CloseHandle(first);
    }
}

TEST_F(Sharing, ARefusedCreateAlwaysLeavesTheDataAlone)
{
    HANDLE holder = Open(m_file, R, SR);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(m_file, W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_EQ(tctest::ReadFile(m_file), "0123456789");
}

TEST_F(Sharing, ClosingOneHandleKeepsTheOthersClaims)
{
    HANDLE a = Open(m_file, R, SR);
    HANDLE b = Open(m_file, R, SR);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    CloseHandle(b);
    EXPECT_EQ(Open(m_file, W, SR | SW), INVALID_HANDLE_VALUE);  // `a` still does not share writing
    CloseHandle(a);
    HANDLE c = Open(m_file, W, SR | SW);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
}

TEST_F(Sharing, DeletingNeedsDeleteSharing)
{
    HANDLE holder = Open(m_file, R, SR);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(m_file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_TRUE(fs::exists(m_file));
    holder = Open(m_file, R, SR | SD);
    EXPECT_TRUE(DeleteFileA(m_file.c_str()));
    CloseHandle(holder);
    EXPECT_FALSE(fs::exists(m_file));
}

TEST_F(Sharing, ReplacingByRenameNeedsDeleteSharing)
{
    const std::string fresh = m_temp.Write("fresh.dat", "new");
    HANDLE holder = Open(m_file, R, SR);
    EXPECT_FALSE(MoveFileExA(fresh.c_str(), m_file.c_str(), MOVEFILE_REPLACE_EXISTING));
    CloseHandle(holder);
    EXPECT_FALSE(MoveFileExA(fresh.c_str(), m_file.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExA(fresh.c_str(), m_file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(tctest::ReadFile(m_file), "new");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(Sharing, MovingNeedsDeleteSharingOnBothEnds)
{
    // A move takes the source away and, when replacing, deletes the destination: a handle on
    // either that does not share delete refuses it. A refused source is a sharing violation; a
    // refused destination is access denied on Windows, a sharing violation on the native layer.
#if defined(_WIN32)
    constexpr DWORD kDestinationRefused = ERROR_ACCESS_DENIED;
#else
    constexpr DWORD kDestinationRefused = ERROR_SHARING_VIOLATION;
#endif
    const struct {
        bool holdSource;
        DWORD access, share;
        bool moves;
    } cases[] = {
        {true, R, SR, false},
        {true, R | W, SR | SW, false},
        {true, R, SR | SW | SD, true},
        {true, R | W, SR | SW | SD, true},
        {false, R, SR, false},
#if !defined(_WIN32)
        // Windows refuses to replace a file open in any way; the native layer lets a handle that
        // shares delete keep the replaced file.
        {false, R, SR | SW | SD, true},
#endif
    };
    for (const auto& c : cases) {
        const std::string from = m_temp.Write("from.dat", "moving"), to = m_temp.Write("to.dat", "old");
        HANDLE holder = Open(c.holdSource ? from : to, c.access, c.share);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        SetLastError(0);
        BOOL moved = MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
        DWORD error = GetLastError();
        CloseHandle(holder);
        EXPECT_EQ(moved != FALSE, c.moves) << (c.holdSource ? "source" : "destination") << " held with sharing "
                                           << c.share;
        if (c.moves) {
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(tctest::ReadFile(to), "moving");
        } else {
            EXPECT_EQ(error, c.holdSource ? static_cast<DWORD>(ERROR_SHARING_VIOLATION) : kDestinationRefused);
            EXPECT_EQ(tctest::ReadFile(from), "moving");
            EXPECT_EQ(tctest::ReadFile(to), "old");
        }
        fs::remove(from);
        fs::remove(to);
    }
}

// ThreadSanitizer runs the suites named *Threads*.
class SharingThreads : public Sharing {};

TEST_F(SharingThreads, HoldsBetweenThreads)
{
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE file = Open(m_file, R | W, 0);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        SetEvent(ready);
        WaitForSingleObject(done, INFINITE);
        CloseHandle(file);
    });
    WaitForSingleObject(ready, INFINITE);
    EXPECT_EQ(Open(m_file, R, SR | SW | SD), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetEvent(done);
    holder.join();
    HANDLE file = Open(m_file, R, SR);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    CloseHandle(ready);
    CloseHandle(done);
}

TEST_F(SharingThreads, ExclusiveOpensNeverOverlap)
{
    // Threads race to open the file sharing nothing: at any moment at most one has it, and the
    // file is had again and again.
    constexpr int kThreads = 6, kRounds = 300;
    std::atomic<int> inside{0}, most{0}, opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                HANDLE file = Open(m_file, R | W, 0);
                if (file == INVALID_HANDLE_VALUE) {
                    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
                    continue;
                }
                int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                ++opened;
                --inside;
                CloseHandle(file);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GT(opened.load(), 0);
}

// The file_holder program beside this test program.
std::string HolderProgram()
{
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, length);
    path = path.substr(0, path.find_last_of("\\/") + 1);
#if defined(_WIN32)
    return path + "file_holder.exe";
#else
    return path + "file_holder";
#endif
}

TEST_F(Sharing, HoldsBetweenProcesses)
{
    std::string line = "\"" + HolderProgram() + "\" \"" + m_file + "\" rw r";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION holder = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &holder))
        << line;
    for (int i = 0; i < 6000 && !fs::exists(m_file + ".held"); ++i) Sleep(10);
    ASSERT_TRUE(fs::exists(m_file + ".held"));
    HANDLE reader = Open(m_file, R, SR | SW);  // fits: the holder shares reading, we share its writing
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_EQ(Open(m_file, R, SR), INVALID_HANDLE_VALUE);  // would not share the holder's writing
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Open(m_file, W, SR | SW), INVALID_HANDLE_VALUE);  // the holder does not share writing
    m_temp.Write("shared.dat.release", "");
    EXPECT_EQ(WaitForSingleObject(holder.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(holder.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    HANDLE writer = Open(m_file, W, 0);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

class FileData : public ::testing::Test {
protected:
    tctest::TempFolder m_temp;
};

TEST_F(FileData, ReadsWritesAndSeeksCountLikeWindows)
{
    const std::string path = m_temp / "data.bin";
    HANDLE file = Open(path, R | W, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(file, "abcdefghij", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_CURRENT), 5u);
    EXPECT_EQ(SetFilePointer(file, -4, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 4u);  // up to the end
    EXPECT_STREQ(buffer, "ghij");
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);  // at the end: success with nothing
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(file, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);  // unchanged by the failure
    LONG highMove = 0;
    EXPECT_EQ(SetFilePointer(file, 20, &highMove, FILE_BEGIN), 20u);  // past the end is allowed
    EXPECT_TRUE(WriteFile(file, "z", 1, &done, nullptr));
    EXPECT_EQ(GetFileSize(file, nullptr), 21u);
    CloseHandle(file);

    HANDLE reader = Open(path, R, SR);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    HANDLE writer = Open(path, W, 0);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(writer);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &done, nullptr));  // closed
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileData, WriteTimeRoundTripsAndCreationStays)
{
    const std::string path = m_temp.Write("timed.txt", "x");
    HANDLE file = Open(path, R | W, 0);
    FILETIME created, written;
    ASSERT_TRUE(GetFileTime(file, &created, nullptr, &written));
    // 2001-02-03 04:05:06.7 UTC in 100-ns units since 1601.
    const std::uint64_t when = 126256851067000000ull;
    FILETIME wanted = {static_cast<DWORD>(when), static_cast<DWORD>(when >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &wanted));
    FILETIME after, createdAfter;
    ASSERT_TRUE(GetFileTime(file, &createdAfter, nullptr, &after));
    EXPECT_EQ(after.dwLowDateTime, wanted.dwLowDateTime);
    EXPECT_EQ(after.dwHighDateTime, wanted.dwHighDateTime);
    CloseHandle(file);
#if !defined(_WIN32)
    // Windows documents that setting times needs write-attributes access; Wine does not check
    // it, the native layer does.
    HANDLE reader = Open(path, R, SR);
    EXPECT_FALSE(SetFileTime(reader, nullptr, nullptr, &wanted));
    CloseHandle(reader);
#endif
}

TEST_F(FileData, CreateDirectoryReportsWhatIsInTheWay)
{
    EXPECT_TRUE(CreateDirectoryA((m_temp / "made").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(m_temp / "made"));
    EXPECT_FALSE(CreateDirectoryA((m_temp / "made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryA((m_temp / "no/such").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

using Names = std::set<std::string>;

// The names FindFirstFileA/FindNextFileA report for a pattern, sorted.
std::set<std::string> Found(const std::string& pattern, DWORD* error = nullptr)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    do names.insert(data.cFileName);
    while (FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(FileData, WildcardsMatchAsOnWindows)
{
    for (const char* name : {"a.txt", "b.TXT", "abc", "abc.def.ghi", "x1.bmp", "x12.bmp"}) m_temp.Write(name, "x");
    fs::create_directory(m_temp.Path() / "sub");
    const struct {
        const char* pattern;
        Names names;
    } cases[] = {
        {"*", {".", "..", "a.txt", "b.TXT", "abc", "abc.def.ghi", "x1.bmp", "x12.bmp", "sub"}},
        {"*.*", {".", "..", "a.txt", "b.TXT", "abc", "abc.def.ghi", "x1.bmp", "x12.bmp", "sub"}},
        {"*.txt", {"a.txt", "b.TXT"}},
        {"?.TXT", {"a.txt", "b.TXT"}},
        {"abc.*", {"abc", "abc.def.ghi"}},
        {"a*", {"a.txt", "abc", "abc.def.ghi"}},
        {"x?.bmp", {"x1.bmp"}},
        {"x*.bmp", {"x1.bmp", "x12.bmp"}},
        {"*.def.*", {"abc.def.ghi"}},
        {"ABC", {"abc"}},
        {"sub", {"sub"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Found(m_temp / c.pattern), c.names) << c.pattern;
    DWORD error = 0;
    EXPECT_TRUE(Found(m_temp / "nothing*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(Found(m_temp / "missing/*", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

#if defined(_WIN32)
// True when the system is Wine (its ntdll says so), not Windows itself.
bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
bool UnderWine() { return false; }
#endif

// Windows matches the search patterns of FindFirstFileA as MS-DOS did: '?' matches one
// character, or none at the end of the name or before a dot (so a?.txt finds a.txt, and
// TEM?????.??? finds TEMP.TXT); a dot before '?' or '*' may also match the end of the name
// (abc.* finds abc); "*." at the end finds only names without a dot; other trailing dots are
// dropped. Wine 8 takes '?' as exactly one character and "*." as "*": the cases where it
// parts from Windows are checked everywhere but under Wine.
TEST_F(FileData, DosWildcardsMatchAsWindowsDocumentsThem)
{
    const Names all = {"a", "ab", "abc", "a.txt", "b.TXT", "a.b.txt", "a.txt.bak", "abc.def.ghi", "noext1", "tem.txt",
                       "temp.txt", "temptemp.txt", "x.bmp", "x1.bmp", "x12.bmp", "sub"};
    for (const std::string& name : all) {
        if (name == "sub") fs::create_directory(m_temp.Path() / name);
        else m_temp.Write(name, "x");
    }
    const struct {
        const char* pattern;
        Names names;
        bool wineAgrees;
    } cases[] = {
        {"*.txt", {"a.txt", "b.TXT", "a.b.txt", "tem.txt", "temp.txt", "temptemp.txt"}, true},
        {"*.t*", {"a.txt", "b.TXT", "a.b.txt", "a.txt.bak", "tem.txt", "temp.txt", "temptemp.txt"}, true},
        {"?.txt", {"a.txt", "b.TXT"}, true},
        {"x1.b?p", {"x1.bmp"}, true},
        {"abc.*", {"abc", "abc.def.ghi"}, true},
        {"a.txt*", {"a.txt", "a.txt.bak"}, true},
        {"abc.", {"abc"}, true},
        {"abc..", {"abc"}, true},
        {"*.bmp.", {"x.bmp", "x1.bmp", "x12.bmp"}, true},
        {"*..", all, true},
        {"*1", {"noext1"}, true},
        {"*.", {"a", "ab", "abc", "noext1", "sub"}, false},
        {"a*.", {"a", "ab", "abc"}, false},
        {"x*.", {}, false},
        {"a?", {"a", "ab"}, false},
        {"ab?", {"ab", "abc"}, false},
        {"a??", {"a", "ab", "abc"}, false},
        {"sub?", {"sub"}, false},
        {"a.txt?", {"a.txt"}, false},
        {"abc.?", {"abc"}, false},
        {"*?", all, false},
        {"x?.bmp", {"x.bmp", "x1.bmp"}, false},
        {"x??.bmp", {"x.bmp", "x1.bmp", "x12.bmp"}, false},
        {"a?.txt", {"a.txt"}, false},
        {"??.txt", {"a.txt", "b.TXT"}, false},
        {"tem?????.???", {"tem.txt", "temp.txt", "temptemp.txt"}, false},
    };
    const bool wine = UnderWine();
    for (const auto& c : cases) {
        if (wine && !c.wineAgrees) continue;
        Names found = Found(m_temp / c.pattern);
        found.erase(".");
        found.erase("..");
        EXPECT_EQ(found, c.names) << c.pattern;
    }
}

#if !defined(_WIN32)
// Names longer than the find record holds (259 bytes and the terminating zero) are neither cut
// nor lost without a word: after every name that fits, each one fails a FindNextFileA with
// ERROR_FILENAME_EXCED_RANGE, and when none fits FindFirstFileA fails with that error. No
// ordinary file system takes names over 255 bytes, so the test runs in a FUSE folder that
// does (the names_folder helper, which needs root); the checks themselves are the test below,
// run inside it.
TEST(NamesTooLong, AreReportedAfterTheOthersNotCut)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting the FUSE folder needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    tctest::TempFolder temp;
    fs::create_directory(temp.Path() / "folder");
    const std::string names = temp.Write("names", "short.txt\n" + std::string(259, 'n') + "\n" + std::string(260, 'o') +
                                                      "\n" + std::string(300, 'o') + "\n" + std::string(1000, 'o') + "\n");
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    const std::string output = temp / "output";
    const std::string command = "TC_NAMES_FOLDER='" + (temp / "folder") + "' '" TC_NAMES_FOLDER "' '" + (temp / "folder") +
                                "' '" + names + "' '" + self +
                                "' --gtest_also_run_disabled_tests --gtest_filter=NamesTooLong.DISABLED_InsideTheFolder > '" +
                                output + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << tctest::ReadFile(output);
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << tctest::ReadFile(output);
    EXPECT_EQ(WEXITSTATUS(status), 0) << tctest::ReadFile(output);
    EXPECT_NE(tctest::ReadFile(output).find("[  PASSED  ] 1 test"), std::string::npos) << tctest::ReadFile(output);
}

TEST(NamesTooLong, DISABLED_InsideTheFolder)
{
    const char* folder = std::getenv("TC_NAMES_FOLDER");
    ASSERT_NE(folder, nullptr) << "runs inside names_folder only";
    const std::string fits(259, 'n');
    // The names that fit come first; then one failed step for each name too long; then the end.
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((std::string(folder) + "\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    Names found = {data.cFileName};
    std::vector<DWORD> errors;
    for (int step = 0; step < 20 && (errors.empty() || errors.back() != ERROR_NO_MORE_FILES); ++step) {
        if (FindNextFileA(find, &data)) {
            EXPECT_TRUE(errors.empty()) << "a name that fits after a failed step: " << data.cFileName;
            found.insert(data.cFileName);
        } else {
            errors.push_back(GetLastError());
        }
    }
    EXPECT_EQ(found, (Names{".", "..", "short.txt", fits}));
    EXPECT_EQ(errors, (std::vector<DWORD>{ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE,
                                           ERROR_FILENAME_EXCED_RANGE, ERROR_NO_MORE_FILES}));
    EXPECT_FALSE(FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));

    // Only names too long match: the search itself fails, with that error.
    EXPECT_EQ(FindFirstFileA((std::string(folder) + "\\o*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    // The longest name that fits is whole, with its record.
    find = FindFirstFileA((std::string(folder) + "\\n*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::string(data.cFileName), fits);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
}
#endif

TEST_F(FileData, SearchRecordsDescribeTheEntries)
{
    m_temp.Write("five.txt", "12345");
    fs::create_directory(m_temp.Path() / "folder");
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((m_temp / "five.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(find);
    find = FindFirstFileA((m_temp / "folder").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(FindNextFileA(find, &data));
    EXPECT_TRUE(FindClose(find));
}

}  // namespace
