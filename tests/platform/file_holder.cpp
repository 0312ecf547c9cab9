// A second process for the file-sharing tests: opens a file with the access and sharing it is
// given, creates "<file>.held" to say so, and keeps the handle until "<file>.release" appears
// (or a minute has passed), then closes it and exits.
//   file_holder <file> <access: r, w or rw> <sharing: any of r, w, d, or - for none>
// Exit code 0 when the file was held, 1 when the open failed, 2 for bad arguments.
#include "platform/win32.h"

#include <cstring>
#include <string>

namespace {

bool exists(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    DWORD access = 0, share = 0;
    if (std::strchr(argv[2], 'r')) access |= GENERIC_READ;
    if (std::strchr(argv[2], 'w')) access |= GENERIC_WRITE;
    if (std::strchr(argv[3], 'r')) share |= FILE_SHARE_READ;
    if (std::strchr(argv[3], 'w')) share |= FILE_SHARE_WRITE;
    if (std::strchr(argv[3], 'd')) share |= FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::string held = std::string(argv[1]) + ".held", release = std::string(argv[1]) + ".release";
    HANDLE marker = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    for (int i = 0; i < 6000 && !exists(release); ++i) Sleep(10);
    CloseHandle(file);
    return 0;
}
