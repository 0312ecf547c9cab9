// Folders of the process for the native Win32 layer: the temporary folder and the current
// directory, reported the Windows way (the length without the terminator on success; the size
// needed, terminator included, when the buffer is too small). Native paths use '/'; the
// temporary folder ends with one, as it ends with a backslash on Windows.
#include "internal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

DWORD report(const std::string& text, DWORD size, LPSTR buffer)
{
    if (size < text.size() + 1 || !buffer) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

using namespace tcplat;

DWORD GetTempPathA(DWORD size, LPSTR buffer)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = tmp && *tmp ? tmp : "/tmp";
    if (path.back() != '/') path += '/';
    return report(path, size, buffer);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
        setLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return report(cwd, size, buffer);
}
