// The native registry store itself: where it lives, who may read and write it, stores made by
// earlier versions, several threads and processes writing at once, a writer killed in the middle
// of its work. (Windows has its own registry; these tests are about our SQLite store and exist on
// the native target only.)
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

// The hives the store-level contracts hold for: the user's store (WAL) and the machine's
// (rollback journal).
struct HiveCase {
    const char* name;  // as registry_writer takes it
    HKEY root;
};

std::string HiveName(const ::testing::TestParamInfo<HiveCase>& info) { return info.param.name; }

const HiveCase kHives[] = {{"HKCU", HKEY_CURRENT_USER}, {"HKLM", HKEY_LOCAL_MACHINE}};

// The values of a key that hold what registry_writer writes for their name; -1 on damage.
int CompleteValues(HKEY root, const std::string& path)
{
    CV_RegKey key;
    key.Open(root, path.c_str(), false);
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
    HKEY root;
    int thread;
    bool ok = true;
};

unsigned __stdcall writeValues(void* p)
{
    auto* work = static_cast<ThreadWork*>(p);
    try {
        CV_RegKey key;
        key.Create(work->root, "Software\\TarnCoreTests\\Threads", true);
        for (int i = 0; i < 200; ++i) {
            std::string name = "t" + std::to_string(work->thread) + "-" + std::to_string(i);
            key.SetString(name.c_str(), (name + ":" + std::string(500, 'x')).c_str());
        }
    } catch (long) {
        work->ok = false;
    }
    return 0;
}

class RegistryStoreThreads : public ::testing::TestWithParam<HiveCase> {};

TEST_P(RegistryStoreThreads, ConcurrentWritersLoseNothing)
{
    HKEY root = GetParam().root;
    ThreadWork work[4] = {{root, 0}, {root, 1}, {root, 2}, {root, 3}};
    tc::Thread threads[4];
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(threads[i].Start(writeValues, &work[i]));
    for (tc::Thread& t : threads) ASSERT_TRUE(t.Join(60000));
    for (const ThreadWork& w : work) EXPECT_TRUE(w.ok);
    EXPECT_EQ(CompleteValues(root, "Software\\TarnCoreTests\\Threads"), 800);
    CV_RegKey::DeleteKeyTree(root, "Software\\TarnCoreTests\\Threads");
}

INSTANTIATE_TEST_SUITE_P(Hives, RegistryStoreThreads, ::testing::ValuesIn(kHives), HiveName);

class RegistryStoreProcesses : public ::testing::TestWithParam<HiveCase> {};

TEST_P(RegistryStoreProcesses, TwoProcessesWritingAtOnceLoseNothing)
{
    HKEY root = GetParam().root;
    pid_t other = Spawn({TC_REGISTRY_WRITER, GetParam().name, "Software\\TarnCoreTests\\Processes", "p", "300"});
    CV_RegKey key;
    key.Create(root, "Software\\TarnCoreTests\\Processes", true);
    for (int i = 0; i < 300; ++i) {
        std::string name = "q" + std::to_string(i);
        key.SetString(name.c_str(), (name + ":" + std::string(500, 'x')).c_str());
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(CompleteValues(root, "Software\\TarnCoreTests\\Processes"), 600);
    key.Close();
    CV_RegKey::DeleteKeyTree(root, "Software\\TarnCoreTests\\Processes");
}

TEST_P(RegistryStoreProcesses, AWriterKilledMidWayLeavesEveryValueWhole)
{
    HKEY root = GetParam().root;
    const std::string path = "Software\\TarnCoreTests\\Killed";
    {
        CV_RegKey key;  // made first, so that reading never races its creation
        key.Create(root, path.c_str(), true);
    }
    pid_t writer = Spawn({TC_REGISTRY_WRITER, GetParam().name, path, "k", "forever"});
    // Wait until it has written a good number of values, then kill it without warning.
    int seen = 0;
    for (int tries = 0; tries < 4000 && seen < 50; ++tries) {
        usleep(5000);
        seen = CompleteValues(root, path);
        ASSERT_GE(seen, 0) << "a value was damaged while the writer ran";
    }
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_GE(seen, 50);
    EXPECT_GE(CompleteValues(root, path), seen);  // whole values only, nothing damaged
    CV_RegKey key;
    key.Open(root, path.c_str(), true);
    key.SetNumber("after", 1);  // the store is still writable
    key.Close();
    CV_RegKey::DeleteKeyTree(root, path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Hives, RegistryStoreProcesses, ::testing::ValuesIn(kHives), HiveName);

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

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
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

// What a store's file header says of its journal: 2 for WAL, 1 for the rollback journal.
int JournalVersion(const std::string& path)
{
    unsigned char header[20] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(header), sizeof header);
    return header[18] == header[19] ? header[18] : -1;
}

// The README's way of looking into a store, as an administrator runs it: the sqlite3 shell opens
// the store for writing and closes it at the end (the last connection to close takes the -wal
// and -shm files away).
void RunInspectionQuery(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE p(id, path) AS (SELECT id, name FROM keys WHERE parent = 1 UNION ALL"
                           " SELECT k.id, p.path || '\\' || k.name FROM keys k JOIN p ON k.parent = p.id)"
                           " SELECT p.path, v.name, v.type, CAST(v.data AS TEXT) FROM vals v JOIN p ON v.key = p.id;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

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

// The user's store is the user's alone: its folder 0700, the file and SQLite's side files 0600,
// under the usual umask; a store of an earlier version that others could read is made private.
TEST(RegistryStore, TheUserStoreIsPrivate)
{
    TempFolder scratch(getenv("TMPDIR"), 0700);
    ASSERT_FALSE(scratch.path().empty());
    const std::string root = scratch.path();
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string file;                // the store
        std::vector<std::string> folders;  // made or taken over by the store: 0700
        void (*prepare)(const std::string& root);
    };
    // The default place needs no TARNCORE_REGISTRY_DIR; HOME and the XDG folders stay inside the
    // scratch folder, and only HKEY_CURRENT_USER is touched, so nothing leaves it.
    auto home = [&](const std::string& dir) {
        return std::vector<std::string>{"TARNCORE_REGISTRY_DIR", "HOME=" + root + "/" + dir + "/home",
                                        "XDG_CONFIG_HOME=" + root + "/" + dir + "/config",
                                        "XDG_DATA_HOME=" + root + "/" + dir + "/data"};
    };
    const Case cases[] = {
        {"a new store in a new TARNCORE_REGISTRY_DIR",
         {"TARNCORE_REGISTRY_DIR=" + root + "/explicit/nested"},
         root + "/explicit/nested/user.db",
         {root + "/explicit", root + "/explicit/nested"},
         nullptr},
        {"a new store in the default place",
         home("fresh"),
         root + "/fresh/config/tarncore/registry.db",
         {root + "/fresh/config", root + "/fresh/config/tarncore"},
         nullptr},
        {"a store of an earlier version in the default place",
         home("older"),
         root + "/older/config/tarncore/registry.db",
         {root + "/older/config/tarncore"},
         [](const std::string& r) {
             std::string folder = r + "/older/config/tarncore";
             mkdir((r + "/older").c_str(), 0755);
             mkdir((r + "/older/config").c_str(), 0755);
             mkdir(folder.c_str(), 0755);
             chmod(folder.c_str(), 0755);
             MakeOlderStore(folder + "/registry.db", Older::kRollback);
             std::ofstream(folder + "/registry.db-wal").flush();  // a side file left behind
             chmod((folder + "/registry.db-wal").c_str(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare) c.prepare(root);
        ProbeRun run = Probe(c.env, {"create", "k", "HKCU", "Software\\Private", "set", "k", "secret", "x"});
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"0", "0"}));
        for (const std::string& folder : c.folders) EXPECT_EQ(ModeOf(folder), 0700u) << folder;
        EXPECT_EQ(ModeOf(c.file), 0600u);
        for (const char* side : {"-wal", "-shm"}) {
            if (Exists(c.file + side)) {
                EXPECT_EQ(ModeOf(c.file + side), 0600u) << side;
            }
        }
    }
}

// ---- A user who may not write the machine store ----

// The machine store in a folder of its own that everyone may read; root writes it through a
// probe, and a probe as uid 65534 (nobody) is the user who may only read it.
class RegistryStoreUsers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to set up; this run is not root";
        // Beside the test environment's private folder (which nobody may enter).
        m_folder = std::make_unique<TempFolder>(Parent(Parent(StoreDir())), 0755);
        ASSERT_FALSE(m_folder->path().empty());
        machine = m_folder->path() + "/machine.db";
    }
    ProbeRun AsRoot(const std::vector<std::string>& args, mode_t mask = 022)
    {
        return Probe({"TARNCORE_REGISTRY_DIR=" + m_folder->path()}, args, mask);
    }
    ProbeRun AsReader(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--uid", "65534"});
        return Probe({"TARNCORE_REGISTRY_DIR=" + m_folder->path()}, args);
    }
    std::unique_ptr<TempFolder> m_folder;
    std::string machine;
};

#define TC_SKIP_WITHOUT_SECOND_USER(run) \
    if ((run).status == 77) GTEST_SKIP() << "uid 65534 cannot be taken or cannot reach the store's folder"

// Made by the library (as an administrator would, under the usual umask or a strict one), looked
// into with the README's query, the machine store stays readable for a user who may not write it.
TEST_F(RegistryStoreUsers, TheMachineStoreStaysReadableWithoutItsSideFiles)
{
    for (mode_t mask : {022, 077}) {
        SCOPED_TRACE(mask == 022 ? "umask 022" : "umask 077");
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::remove((machine + suffix).c_str());
        ProbeRun made = AsRoot({"create", "k", "HKLM", "Software\\Probe", "set", "k", "v", "machine"}, mask);
        ASSERT_EQ(made.status, 0);
        ASSERT_EQ(made.lines, (std::vector<std::string>{"0", "0"}));
        RunInspectionQuery(machine);
        EXPECT_FALSE(Exists(machine + "-wal"));
        ProbeRun read = AsReader({"open", "r", "HKLM", "Software\\Probe", "20019", "get", "r", "v"});
        TC_SKIP_WITHOUT_SECOND_USER(read);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.lines, (std::vector<std::string>{"0", "0 machine"}));
    }
}

// A machine store that an earlier version left in WAL mode, with its side files gone or with
// changes still in the -wal file and the -shm gone: a reader still reads all of it, and the next
// writer puts the store back to the rollback journal.
TEST_F(RegistryStoreUsers, AnEarlierWalMachineStoreStaysReadable)
{
    for (Older how : {Older::kWal, Older::kWalUnmerged}) {
        SCOPED_TRACE(how == Older::kWal ? "closed" : "killed");
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::remove((machine + suffix).c_str());
        MakeOlderStore(machine, how);
        ASSERT_EQ(JournalVersion(machine), 2);
        ASSERT_FALSE(Exists(machine + "-shm"));
        ProbeRun read = AsReader({"open", "r", "HKLM", "Software\\Legacy", "20019", "get", "r", "v"});
        TC_SKIP_WITHOUT_SECOND_USER(read);
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.lines, (std::vector<std::string>{"0", "0 old"}));

        ProbeRun written = AsRoot({"open", "w", "HKLM", "Software\\Legacy", "F003F", "set", "w", "v", "new"});
        ASSERT_EQ(written.status, 0);
        EXPECT_EQ(written.lines, (std::vector<std::string>{"0", "0"}));
        EXPECT_EQ(JournalVersion(machine), 1);
        read = AsReader({"open", "r", "HKLM", "Software\\Legacy", "20019", "get", "r", "v"});
        EXPECT_EQ(read.lines, (std::vector<std::string>{"0", "0 new"}));
    }
}

// A writer of the machine store killed in the middle of a change leaves half of it in the file
// and the old pages in a journal that only a writer may roll back: a reader reads the store as
// it was before the change, and the next writer repairs it.
TEST_F(RegistryStoreUsers, AWriterKilledMidChangeLeavesTheMachineStoreReadable)
{
    ProbeRun made = AsRoot({"create", "k", "HKLM", "Software\\Probe", "set", "k", "v", "machine"});
    ASSERT_EQ(made.status, 0);
    ASSERT_EQ(JournalVersion(machine), 1);
    // A small cache makes SQLite write changed pages into the file before the commit.
    KillMidWay(machine, "PRAGMA cache_size=10; BEGIN IMMEDIATE;"
                        "UPDATE vals SET data = CAST('half-written' AS BLOB) WHERE name = 'v';"
                        "CREATE TABLE filler(x);"
                        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000)"
                        " INSERT INTO filler SELECT randomblob(200) FROM c;");
    std::string bytes;
    ASSERT_TRUE(ReadFile(machine, bytes));
    ASSERT_NE(bytes.find("half-written"), std::string::npos) << "the change did not reach the file";
    ASSERT_TRUE(Exists(machine + "-journal"));

    ProbeRun read = AsReader({"open", "r", "HKLM", "Software\\Probe", "20019", "get", "r", "v"});
    TC_SKIP_WITHOUT_SECOND_USER(read);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.lines, (std::vector<std::string>{"0", "0 machine"}));
    ProbeRun repaired = AsRoot({"open", "r", "HKLM", "Software\\Probe", "20019", "get", "r", "v"});
    EXPECT_EQ(repaired.lines, (std::vector<std::string>{"0", "0 machine"}));
    EXPECT_FALSE(Exists(machine + "-journal"));
    read = AsReader({"open", "r", "HKLM", "Software\\Probe", "20019", "get", "r", "v"});
    EXPECT_EQ(read.lines, (std::vector<std::string>{"0", "0 machine"}));
}

// A user who may not write the machine store gets ERROR_ACCESS_DENIED when opening a key with
// any right to change it or creating one, as Windows answers, not at the first change; reading
// rights open.
TEST_F(RegistryStoreUsers, ChangesToTheMachineStoreAreRefusedAtTheOpen)
{
    ProbeRun made = AsRoot({"create", "k", "HKLM", "Software\\Probe", "set", "k", "v", "machine"});
    ASSERT_EQ(made.status, 0);
    struct Step {
        std::vector<std::string> args;
        const char* expected;
    };
    const Step steps[] = {
        {{"open", "r", "HKLM", "Software\\Probe", "20019"}, "0"},     // KEY_READ
        {{"get", "r", "v"}, "0 machine"},                            //
        {{"set", "r", "v", "x"}, "5"},                               //
        {{"open", "r", "HKLM", "Software\\Probe", "1"}, "0"},         // KEY_QUERY_VALUE
        {{"open", "r", "HKLM", "Software\\Probe", "80000000"}, "0"},  // GENERIC_READ
        {{"open", "m", "HKLM", "Software\\Probe", "2000000"}, "0"},   // MAXIMUM_ALLOWED: what may be had
        {{"set", "m", "v", "x"}, "5"},                               //
        {{"open", "w", "HKLM", "Software\\Probe", "2"}, "5"},         // KEY_SET_VALUE
        {{"open", "w", "HKLM", "Software\\Probe", "4"}, "5"},         // KEY_CREATE_SUB_KEY
        {{"open", "w", "HKLM", "Software\\Probe", "20006"}, "5"},     // KEY_WRITE
        {{"open", "w", "HKLM", "Software\\Probe", "F003F"}, "5"},     // KEY_ALL_ACCESS
        {{"open", "w", "HKLM", "Software\\Probe", "10000"}, "5"},     // DELETE
        {{"open", "w", "HKLM", "Software\\Probe", "40000000"}, "5"},  // GENERIC_WRITE
        {{"open", "w", "HKLM", "Software\\Missing", "F003F"}, "2"},   // nothing to open
        {{"open", "w", "HKLM", "", "F003F"}, "5"},                   // the hive itself
        {{"create", "c", "HKLM", "Software\\Probe"}, "5"},            // existing, asking for all rights
        {{"create", "c", "HKLM", "Software\\Probe\\New"}, "5"},       //
        {{"set", "HKLM", "v", "x"}, "5"},                            //
        {{"delete", "HKLM", "Software\\Probe"}, "5"},                //
        {{"get", "r", "v"}, "0 machine"},                            // nothing changed
    };
    std::vector<std::string> args, expected;
    for (const Step& step : steps) {
        args.insert(args.end(), step.args.begin(), step.args.end());
        expected.push_back(step.expected);
    }
    ProbeRun run = AsReader(args);
    TC_SKIP_WITHOUT_SECOND_USER(run);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string call;
        for (const std::string& a : steps[i].args) call += a + " ";
        EXPECT_EQ(run.lines[i], expected[i]) << call;
    }
}

// Where the machine store does not exist and the user may not make it, creating is refused
// (ERROR_ACCESS_DENIED) and reading finds nothing (ERROR_FILE_NOT_FOUND); no store appears.
TEST_F(RegistryStoreUsers, AMissingMachineStoreRefusesCreation)
{
    ProbeRun run = AsReader({"create", "c", "HKLM", "Software\\New",   //
                             "create", "c", "HKCR", ".new",            //
                             "set", "HKLM", "v", "x",                  //
                             "open", "r", "HKLM", "Software", "20019",  //
                             "get", "HKLM", "v"});
    TC_SKIP_WITHOUT_SECOND_USER(run);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"5", "5", "5", "2", "2"}));
    EXPECT_FALSE(Exists(machine));
}

}  // namespace

#endif
