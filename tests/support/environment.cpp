// Every test program runs with its own home: on the native target HOME, the XDG folders and the
// registry store point into a temporary folder made at start-up and removed at exit, so no test
// touches the real user's files or settings. (On Windows the tests run under Wine with the
// build's private prefix.)
#if !defined(_WIN32)

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

std::string g_root;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void removeRoot()
{
    if (!g_root.empty()) nftw(g_root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const bool g_ready = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarncore-test-XXXXXX";
    char* made = mkdtemp(pattern.data());
    if (!made) return false;
    g_root = made;
    for (const char* sub : {"/home", "/config", "/data", "/cache", "/tmp", "/registry"})
        mkdir((g_root + sub).c_str(), 0700);
    setenv("HOME", (g_root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_root + "/cache").c_str(), 1);
    setenv("TMPDIR", (g_root + "/tmp").c_str(), 1);
    setenv("TARNCORE_REGISTRY_DIR", (g_root + "/registry").c_str(), 1);
    atexit(removeRoot);
    return true;
}();

}  // namespace

#endif
