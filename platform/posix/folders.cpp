// Folders of the process for the native Win32 layer: the temporary folder, the current
// directory and the system folder, reported the Windows way (the length without the terminator on success; the size
// needed, terminator included, when the buffer is too small). Native paths use '/'; the
// temporary folder ends with one, as it ends with a backslash on Windows. Also the user's
// folders (home, XDG base and user folders) that the registry and the shell map onto.
#include "internal.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

DWORD report(const std::string& text, DWORD size, LPSTR buffer)
{
    if (size < text.size() + 1 || !buffer) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

std::string fromEnvironment(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value == '/' ? value : fallback;  // XDG: relative values are ignored
}

}  // namespace

namespace tcplat {

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const struct passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
    return "/";
}

std::string configHome() { return fromEnvironment("XDG_CONFIG_HOME", homeFolder() + "/.config"); }
std::string dataHome() { return fromEnvironment("XDG_DATA_HOME", homeFolder() + "/.local/share"); }
std::string cacheHome() { return fromEnvironment("XDG_CACHE_HOME", homeFolder() + "/.cache"); }

std::string userFolder(const char* name, const char* fallback)
{
    // user-dirs.dirs lines read XDG_DESKTOP_DIR="$HOME/Desktop" (a path or one under $HOME).
    std::ifstream dirs(configHome() + "/user-dirs.dirs");
    std::string line, key = std::string("XDG_") + name + "_DIR=";
    while (std::getline(dirs, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) value = homeFolder() + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return homeFolder() + "/" + fallback;
}

}  // namespace tcplat

using namespace tcplat;

DWORD GetTempPathA(DWORD size, LPSTR buffer)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp ? tmp : "/tmp";
    if (path.back() != '/') path += '/';
    return report(path, size, buffer);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return report(libraryFolder(), size, buffer); }

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return report(cwd, size, buffer);
}
