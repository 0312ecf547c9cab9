// The native registry store itself: where it lives, stores made by earlier versions, several
// threads and processes writing at once, a writer killed in the middle of its work. (Windows has
// its own registry; these tests are about our SQLite store and exist on the native target only.)
#if !defined(_WIN32)

#include "foundation/registry/reg_key.h"
#include "foundation/sync/sync.h"
#include "support/test_support.h"

#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string StoreDir() { return getenv("TARNCORE_REGISTRY_DIR"); }

// The values of a key that hold what registry_writer writes for their name; -1 on damage.
int CompleteValues(const std::string& path)
{
    CV_RegKey key;
    key.Open(HKEY_CURRENT_USER, path.c_str(), false);
    CV_TypedArray<CV_String> names(64);
    key.ListValueNames(names);
    for (CV_UInt32 i = 0; i < names.Count(); ++i) {
        char data[1024];
        DWORD size = sizeof data, type = 0;
        if (RegQueryValueExA(key.Handle(), names[i].Raw(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
            return -1;
        std::string expected = std::string(names[i].Text()) + ":" + std::string(500, 'x');
        if (type != REG_SZ || size != expected.size() + 1 || expected != data) return -1;
    }
    return static_cast<int>(names.Count());
}

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

TEST(RegistryStore, LivesWhereTheEnvironmentSays)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\Where", true);
    struct stat info;
    EXPECT_EQ(stat((StoreDir() + "/user.db").c_str(), &info), 0);
    // A fresh user store holds what Windows would: the shell folders the library reads.
    CV_RegKey folders;
    folders.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false);
    CV_String desktop, programs;
    folders.GetString("Desktop", desktop);
    folders.GetString("Programs", programs);
    EXPECT_NE(desktop.Find(getenv("HOME")), -1) << desktop.Text();
    EXPECT_NE(programs.Find("applications"), -1) << programs.Text();
    CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\Where");
}

TEST(RegistryStore, ClassesRootIsTheMachinesSoftwareClasses)
{
    CV_RegKey classes;
    classes.Create(HKEY_CLASSES_ROOT, ".scena", true);
    classes.SetString(nullptr, "Nimbelle.Scena");
    CV_RegKey machine;
    machine.Open(HKEY_LOCAL_MACHINE, "Software\\Classes\\.SCENA", false);
    CV_String value;
    machine.GetString(nullptr, value);
    EXPECT_STREQ(value.Text(), "Nimbelle.Scena");
    machine.Close();
    classes.Close();
    CV_RegKey::DeleteKeyTree(HKEY_CLASSES_ROOT, ".scena");
}

struct ThreadWork {
    int thread;
    bool ok = true;
};

unsigned __stdcall writeValues(void* p)
{
    auto* work = static_cast<ThreadWork*>(p);
    try {
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\Threads", true);
        for (int i = 0; i < 200; ++i) {
            std::string name = "t" + std::to_string(work->thread) + "-" + std::to_string(i);
            key.SetString(name.c_str(), (name + ":" + std::string(500, 'x')).c_str());
        }
    } catch (long) {
        work->ok = false;
    }
    return 0;
}

TEST(RegistryStoreThreads, ConcurrentWritersLoseNothing)
{
    ThreadWork work[4] = {{0}, {1}, {2}, {3}};
    tc::Thread threads[4];
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(threads[i].Start(writeValues, &work[i]));
    for (tc::Thread& t : threads) ASSERT_TRUE(t.Join(60000));
    for (const ThreadWork& w : work) EXPECT_TRUE(w.ok);
    EXPECT_EQ(CompleteValues("Software\\TarnCoreTests\\Threads"), 800);
    CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\Threads");
}

TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing)
{
    pid_t other = Spawn({TC_REGISTRY_WRITER, "Software\\TarnCoreTests\\Processes", "p", "300"});
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\Processes", true);
    for (int i = 0; i < 300; ++i) {
        std::string name = "q" + std::to_string(i);
        key.SetString(name.c_str(), (name + ":" + std::string(500, 'x')).c_str());
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(CompleteValues("Software\\TarnCoreTests\\Processes"), 600);
    key.Close();
    CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\Processes");
}

TEST(RegistryStore, AWriterKilledMidWayLeavesEveryValueWhole)
{
    const std::string path = "Software\\TarnCoreTests\\Killed";
    {
        CV_RegKey key;  // made first, so that reading never races its creation
        key.Create(HKEY_CURRENT_USER, path.c_str(), true);
    }
    pid_t writer = Spawn({TC_REGISTRY_WRITER, path, "k", "forever"});
    // Wait until it has written a good number of values, then kill it without warning.
    int seen = 0;
    for (int tries = 0; tries < 4000 && seen < 50; ++tries) {
        usleep(5000);
        seen = CompleteValues(path);
        ASSERT_GE(seen, 0) << "a value was damaged while the writer ran";
    }
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_GE(seen, 50);
    EXPECT_GE(CompleteValues(path), seen);  // whole values only, nothing damaged
    CV_RegKey key;
    key.Open(HKEY_CURRENT_USER, path.c_str(), true);
    key.SetNumber("after", 1);  // the store is still writable
    key.Close();
    CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, path.c_str());
}

// ---- Second processes, folders and stores of the tests' own ----

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A folder made for one test inside `base` with the given permissions, removed with everything
// in it at the end.
class TempFolder {
public:
    TempFolder(const std::string& base, mode_t mode)
    {
        std::string pattern = base + "/tarncore-store-XXXXXX";
        if (mkdtemp(pattern.data())) {
            m_path = pattern;
            chmod(m_path.c_str(), mode);
        }
    }
    ~TempFolder()
    {
        if (!m_path.empty()) nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct ProbeRun {
    int status = -1;  // the exit status, -1 when it did not exit by itself
    std::vector<std::string> lines;
};

// Runs registry_probe with `args` under `mask`, its environment this process's with the changes
// asked for ("NAME=value" sets NAME, "NAME" removes it); collects what it prints.
ProbeRun Probe(const std::vector<std::string>& envChanges, const std::vector<std::string>& args, mode_t mask = 022)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const std::string& change : envChanges) changed = changed || change.substr(0, change.find('=')) == name;
        if (!changed) env.push_back(entry);
    }
    for (const std::string& change : envChanges)
        if (change.find('=') != std::string::npos) env.push_back(change);
    std::vector<char*> envp, argv{const_cast<char*>(TC_REGISTRY_PROBE)};
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    ProbeRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    mode_t before = umask(mask);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    umask(before);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        run.lines.push_back(text.substr(start, end - start));
    return run;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return file.good() || file.eof();
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.good();
}

// Runs `sql` on a store, then leaves the store's files exactly as they stand at that moment, as a
// process killed right then would: the connection is closed (which tidies the files up) and the
// files taken before are put back.
void KillMidWay(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* suffix : {"", "-journal", "-wal"}) {
        std::string bytes;
        if (Exists(path + suffix) && ReadFile(path + suffix, bytes)) files.emplace_back(path + suffix, bytes);
    }
    sqlite3_close(db);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::remove((path + suffix).c_str());
    for (auto& [name, bytes] : files) {
        ASSERT_TRUE(WriteFile(name, bytes)) << name;
        chmod(name.c_str(), 0644);
    }
}

const char kOlderTables[] =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " folded TEXT NOT NULL, UNIQUE(parent, folded));"
    "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB, UNIQUE(key, folded));"
    "INSERT INTO keys VALUES(1, 0, '', ''), (2, 1, 'Software', 'software'), (3, 2, 'Legacy', 'legacy');"
    "INSERT INTO vals VALUES(3, 'v', 'v', 1, X'6F6C6400');";

// How an earlier version left its store.
enum class Older {
    kRollback,     // in the rollback journal, closed
    kWal,          // in WAL mode, closed: the side files gone
    kWalUnmerged,  // in WAL mode, killed: every row still in the -wal file, the -shm gone
};

// A store as the versions before key ids were AUTOINCREMENT made it: Software\Legacy holds
// "v" = "old".
void MakeOlderStore(const std::string& path, Older how)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, how == Older::kRollback ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    if (how == Older::kWalUnmerged) {
        KillMidWay(path, kOlderTables);
        struct stat info;
        ASSERT_EQ(stat((path + "-wal").c_str(), &info), 0);
        ASSERT_GT(info.st_size, 0);
    } else {
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, kOlderTables, nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    chmod(path.c_str(), 0644);
}


// ---- Stale handles across processes, stores of earlier versions, privacy ----

// Another process deletes the key of an open handle and makes a new key right away: the handle
// fails with ERROR_KEY_DELETED and never reaches the new key.
TEST(RegistryStore, AKeyDeletedByAnotherProcessLeavesItsHandlesDead)
{
    const std::string base = "Software\\TarnCoreTests\\CrossProcess";
    HKEY stale = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (base + "\\Gone").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale,
                              nullptr),
              ERROR_SUCCESS);
    ProbeRun run = Probe({}, {"delete", "HKCU", base + "\\Gone", "create", "n", "HKCU", base + "\\New"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(RegSetValueExA(stale, "stray", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(stale, "stray", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    CV_RegKey fresh;
    fresh.Open(HKEY_CURRENT_USER, (base + "\\New").c_str(), false);
    CV_TypedArray<CV_String> names(4);
    fresh.ListValueNames(names);
    EXPECT_EQ(names.Count(), 0u);
    fresh.Close();
    EXPECT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
    CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, base.c_str());
}

// A store made before key ids were AUTOINCREMENT keeps its keys and values, and from then on
// never gives the id of a deleted key to a new one.
TEST(RegistryStore, AStoreOfAnEarlierVersionNeverGivesAKeyIdTwice)
{
    TempFolder folder(getenv("TMPDIR"), 0700);
    ASSERT_FALSE(folder.path().empty());
    MakeOlderStore(folder.path() + "/user.db", Older::kWal);
    ProbeRun run = Probe({"TARNCORE_REGISTRY_DIR=" + folder.path()},
                         {"open", "o", "HKCU", "Software\\Legacy", "20019", "get", "o", "v",  //
                          "create", "a", "HKCU", "Software\\Legacy\\Last",                    // the highest id now
                          "delete", "HKCU", "Software\\Legacy\\Last",                         //
                          "create", "b", "HKCU", "Software\\Legacy\\Next",                    //
                          "set", "a", "stray", "x", "get", "b", "stray"});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"0", "0 old", "0", "0", "0", "1018", "2"}));

    // The same ids as before, in a table that counts them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((folder.path() + "/user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT sql FROM sqlite_master WHERE name = 'keys'), id FROM keys WHERE name = 'Legacy'", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_NE(std::strstr(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "AUTOINCREMENT"), nullptr);
    EXPECT_EQ(sqlite3_column_int64(stmt, 1), 3);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

}  // namespace

#endif
