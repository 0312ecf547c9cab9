// The native registry store itself: where it lives, several threads and processes writing at
// once, a writer killed in the middle of its work. (Windows has its own registry; these tests
// are about our SQLite store and exist on the native target only.)
#if !defined(_WIN32)

#include "foundation/registry/reg_key.h"
#include "foundation/sync/sync.h"
#include "support/test_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

#endif
