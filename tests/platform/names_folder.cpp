// A helper for the directory-search tests: a folder whose entries have names no ordinary file
// system allows (longer than 255 bytes), served through FUSE.
//   names_folder <mount point> <names file> <program> [arguments...]
// Mounts, in a mount namespace of its own (so nobody else sees it and it goes away with this
// process), a read-only folder at <mount point> holding one empty file for each line of
// <names file>, runs the program in that namespace and exits with its exit code. Exit code 77
// (with the reason on standard error) when the folder cannot be mounted: that needs root and
// /dev/fuse. 2 for bad arguments.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

std::set<std::string> g_names;

int getAttributes(const char* path, struct stat* info, struct fuse_file_info*)
{
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (path[0] != '/' || !g_names.count(path + 1)) return -ENOENT;
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    return 0;
}

int readFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*, enum fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const std::string& name : g_names) fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int refuse(const char* why)
{
    std::fprintf(stderr, "names_folder: %s: %s\n", why, std::strerror(errno));
    return 77;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) g_names.insert(line);

    if (::unshare(CLONE_NEWNS) != 0) return refuse("no mount namespace of its own");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refuse("mounts not made private");

    struct fuse_operations operations;
    std::memset(&operations, 0, sizeof operations);
    operations.getattr = getAttributes;
    operations.readdir = readFolder;
    char* fuseArgv[] = {argv[0], nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    struct fuse* folder = fuse_new(&args, &operations, sizeof operations, nullptr);
    fuse_opt_free_args(&args);
    if (!folder) return refuse("no FUSE session");
    if (fuse_mount(folder, argv[1]) != 0) {
        fuse_destroy(folder);
        return refuse("FUSE folder not mounted");
    }
    std::thread serve([folder] { fuse_loop(folder); });

    int status = 1;
    pid_t child = ::fork();
    if (child == 0) {
        ::execv(argv[3], argv + 3);
        std::perror("names_folder: exec");
        ::_exit(127);
    }
    if (child > 0) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    fuse_exit(folder);
    fuse_unmount(folder);  // ends the loop
    serve.join();
    fuse_destroy(folder);
    if (child < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
