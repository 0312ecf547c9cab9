// A second process for the registry store's tests. Writes REG_SZ values "<prefix><i>" under
// <hive>\<key> (HKCU or HKLM), each holding "<prefix><i>:" followed by 500 'x', for i from 0 to
// count - 1, each in its own transaction; with "forever" it writes without end, one value a
// millisecond, until it is killed.
#include "platform/win32.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "HKCU") != 0 && std::strcmp(argv[1], "HKLM") != 0)) {
        std::fprintf(stderr, "usage: registry_writer <HKCU|HKLM> <key> <prefix> <count|forever>\n");
        return 2;
    }
    HKEY hive = std::strcmp(argv[1], "HKCU") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    if (RegCreateKeyExA(hive, argv[2], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return 1;
    bool forever = std::strcmp(argv[4], "forever") == 0;
    long count = forever ? -1 : std::atol(argv[4]);
    for (long i = 0; forever || i < count; ++i) {
        std::string name = argv[3] + std::to_string(i);
        std::string data = name + ":" + std::string(500, 'x');
        if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS)
            return 1;
        if (forever) usleep(1000);
    }
    RegCloseKey(key);
    return 0;
}
