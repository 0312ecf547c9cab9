// Processes for the native Win32 layer: CreateProcessA over posix_spawn, and ShellExecuteExA's
// "open", which hands the document to xdg-open.
//
// A started process is one kernel object with two handles' worth of state: the process handle
// and the "primary thread" handle are two Process objects that share the child. A detached
// reaper thread per child waits for it (so no zombie outlives it, whether or not anyone keeps
// a handle), records the exit code and signals both objects. The reaper holds a reference on
// each object, so closing the handles at once, as callers that start and forget do, is safe.
//
// Program lookup for a name without a folder: the system folder (this library's folder), then
// each PATH entry; in each place the name as given, then without a trailing ".exe". The
// current directory is not searched.
#include "internal.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace tcplat {
namespace {

struct Process final : KernelObject {
    explicit Process(pid_t id) : KernelObject(ObjectKind::Process), pid(id) {}
    bool tryAcquire() override { return exited; }  // signalled once the process has ended
    pid_t pid;
    bool exited = false;  // guarded by `mutex`
    DWORD exitCode = STILL_ACTIVE;
};

void finish(Process* object, DWORD code)
{
    pthread_mutex_lock(&object->mutex);
    object->exited = true;
    object->exitCode = code;
    pthread_cond_broadcast(&object->changed);
    pthread_mutex_unlock(&object->mutex);
    release(object);
}

struct Reaping {
    Process* process;
    Process* thread;
};

void* reap(void* arg)
{
    std::unique_ptr<Reaping> r(static_cast<Reaping*>(arg));
    int status = 0;
    while (::waitpid(r->process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A process killed by a signal reports 128 + the signal, as shells do.
    DWORD code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                 : WIFSIGNALED(status) ? 128u + static_cast<DWORD>(WTERMSIG(status))
                                       : 1u;
    finish(r->process, code);
    finish(r->thread, code);
    return nullptr;
}

// Starts the reaper for a child; false (after reaping it here) when no thread can be had.
bool watch(Process* process, Process* thread)
{
    process->refs.fetch_add(1);
    thread->refs.fetch_add(1);
    auto* r = new Reaping{process, thread};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t id;
    int rc = pthread_create(&id, &attr, reap, r);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        reap(r);
        return false;
    }
    return true;
}

// Splits a command line the way the Microsoft C run-time does: white space separates
// arguments; double quotes group; 2n backslashes before a quote give n backslashes and the
// quote delimits, 2n+1 give n backslashes and a literal quote; "" inside quotes is a quote.
// The first argument, the program, ends at white space outside quotes and keeps backslashes.
std::vector<std::string> splitCommandLine(const char* line)
{
    std::vector<std::string> args;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return args;
    std::string program;
    bool quoted = false;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
        if (*p == '"') quoted = !quoted;
        else program += *p;
    }
    args.push_back(program);
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string arg;
        quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                std::size_t n = 0;
                while (*p == '\\') ++n, ++p;
                if (*p == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) arg += *p++;
                } else {
                    arg.append(n, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg += *p++;
            }
        }
        args.push_back(arg);
    }
    return args;
}

bool isProgram(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string withoutExe(const std::string& name)
{
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) return name.substr(0, name.size() - 4);
    return std::string();
}

// The file to run for `name`, or empty.
std::string findProgram(const std::string& name)
{
    auto tryIn = [](const std::string& folder, const std::string& file) -> std::string {
        std::string candidate = folder.empty() ? file : folder + "/" + file;
        return isProgram(candidate) ? candidate : std::string();
    };
    std::string bare = withoutExe(name);
    if (name.find('/') != std::string::npos) {
        if (isProgram(name)) return name;
        return !bare.empty() && isProgram(bare) ? bare : std::string();
    }
    std::vector<std::string> folders{libraryFolder()};
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::string::size_type start = 0;;) {
        std::string::size_type colon = list.find(':', start);
        std::string folder = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) folders.push_back(folder);  // an empty entry would mean the current folder
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    for (const std::string& folder : folders) {
        if (std::string found = tryIn(folder, name); !found.empty()) return found;
        if (!bare.empty())
            if (std::string found = tryIn(folder, bare); !found.empty()) return found;
    }
    return std::string();
}

// The environment block of CreateProcessA ("A=1\0B=2\0\0") as an envp array.
std::vector<std::string> environmentBlock(const char* block)
{
    std::vector<std::string> entries;
    for (const char* p = block; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
    return entries;
}

// Spawns `file` with `args`; on success returns the child's pid, else -1 with errno set.
pid_t spawn(const std::string& file, const std::vector<std::string>& args, const char* const* envp,
            const char* directory)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (directory) posix_spawn_file_actions_addchdir_np(&actions, directory);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling, whatever the library's host changed.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), const_cast<char* const*>(envp));
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

DWORD spawnError(int error)
{
    switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOEXEC: return 193;  // ERROR_BAD_EXE_FORMAT
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Starts a program and makes its two handles; false with the last error set on failure.
bool start(const std::string& file, const std::vector<std::string>& args, const char* const* envp,
           const char* directory, PROCESS_INFORMATION* information)
{
    pid_t pid = spawn(file, args, envp, directory);
    if (pid < 0) {
        setLastError(spawnError(errno));
        return false;
    }
    auto* process = new Process(pid);
    auto* thread = new Process(pid);
    watch(process, thread);
    if (information) {
        information->hProcess = publish(process);
        information->hThread = publish(thread);
        information->dwProcessId = static_cast<DWORD>(pid);
        information->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the pid
    } else {
        release(process);
        release(thread);
    }
    return true;
}

bool hasScheme(const char* text)
{
    // "http://...", "mailto:..." - at least two letters before the colon, so that a drive
    // letter ("C:") is not taken for one.
    const char* p = text;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (p > text && (*p == '+' || *p == '-' || *p == '.'))) ++p;
    return p - text >= 2 && *p == ':';
}

}  // namespace
}  // namespace tcplat

using namespace tcplat;

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, void* processSecurity, void* threadSecurity,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR directory,
                    LPSTARTUPINFOA startup, LPPROCESS_INFORMATION information)
{
    if (!startup || (!application && !commandLine)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> args = splitCommandLine(commandLine ? commandLine : application);
    if (args.empty()) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string file = findProgram(nativePath(application ? application : args[0].c_str()));
    if (file.empty()) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> entries;
    std::vector<const char*> envp;
    if (environment) {
        entries = environmentBlock(static_cast<const char*>(environment));
        for (const std::string& e : entries) envp.push_back(e.c_str());
        envp.push_back(nullptr);
    }
    std::string folder = directory ? nativePath(directory) : std::string();
    if (information) std::memset(information, 0, sizeof *information);
    return start(file, args, environment ? envp.data() : environ, directory ? folder.c_str() : nullptr, information)
               ? TRUE
               : FALSE;
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode)
{
    auto* process = acquireAs<Process>(handle, ObjectKind::Process);
    if (!process) return FALSE;
    if (!exitCode) {
        release(process);
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pthread_mutex_lock(&process->mutex);
    *exitCode = process->exitCode;
    pthread_mutex_unlock(&process->mutex);
    release(process);
    return TRUE;
}

BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info)
{
    constexpr ULONG kNoCloseProcess = 0x40;  // SEE_MASK_NOCLOSEPROCESS
    auto fail = [info](DWORD error, INT_PTR code) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(code);
        setLastError(error);
        return FALSE;
    };
    if (!info || info->cbSize != sizeof *info) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->hProcess = nullptr;
    if (info->lpVerb && *info->lpVerb && strcasecmp(info->lpVerb, "open") != 0)
        return fail(ERROR_NO_ASSOCIATION, 31);  // SE_ERR_NOASSOC: xdg-open only opens
    if (!info->lpFile || !*info->lpFile) return fail(ERROR_FILE_NOT_FOUND, 2);
    if (info->lpParameters && *info->lpParameters) return fail(ERROR_NOT_SUPPORTED, 31);  // documents take none
    std::string target = info->lpFile;
    if (!hasScheme(info->lpFile)) {
        target = nativePath(info->lpFile);
        if (target[0] != '/' && info->lpDirectory && *info->lpDirectory)
            target = nativePath(info->lpDirectory) + "/" + target;
        struct stat st;
        if (::stat(target.c_str(), &st) != 0) return fail(errorFromErrno(errno, target), 2);  // SE_ERR_FNF
    }
    std::string opener = findProgram("xdg-open");
    if (opener.empty()) return fail(ERROR_NO_ASSOCIATION, 31);
    PROCESS_INFORMATION started;
    if (!start(opener, {"xdg-open", target}, environ, nullptr, &started)) return fail(GetLastError(), 31);
    CloseHandle(started.hThread);
    if (info->fMask & kNoCloseProcess) info->hProcess = started.hProcess;
    else CloseHandle(started.hProcess);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));  // above 32: success
    return TRUE;
}
