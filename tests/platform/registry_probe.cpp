// A second process for the registry store's tests: runs the registry calls named on its command
// line against the stores its environment names, and prints one line per call: the result code,
// followed by the text for `get`. With --uid it first gives up root for that user (and a group
// of the same number), as a user who may not write the machine store; exit status 77 when that
// cannot be done or the store's folder is then out of reach.
//
//   registry_probe [--uid <n>] <step>...
//   create <slot> <key> <path>           RegCreateKeyExA with KEY_ALL_ACCESS; the handle goes to <slot>
//   open <slot> <key> <path> <access>    RegOpenKeyExA with the access mask (hexadecimal)
//   set <key> <name> <text>              RegSetValueExA, REG_SZ
//   get <key> <name>                     RegQueryValueExA: "<code> <text>"
//   delete <key> <path>                  RegDeleteKeyA
// <key> is HKCU, HKLM, HKCR or a slot.
#include "platform/win32.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, HKEY> g_slots;

HKEY keyOf(const std::string& name)
{
    if (name == "HKCU") return HKEY_CURRENT_USER;
    if (name == "HKLM") return HKEY_LOCAL_MACHINE;
    if (name == "HKCR") return HKEY_CLASSES_ROOT;
    auto slot = g_slots.find(name);
    return slot == g_slots.end() ? nullptr : slot->second;
}

void keep(const std::string& slot, LONG rc, HKEY key)
{
    auto old = g_slots.find(slot);
    if (old != g_slots.end()) RegCloseKey(old->second);
    g_slots.erase(slot);
    if (rc == ERROR_SUCCESS) g_slots[slot] = key;
}

int usage()
{
    std::fprintf(stderr, "usage: registry_probe [--uid <n>] <step>... (see the source)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--uid") == 0) {
        auto id = static_cast<uid_t>(std::strtoul(argv[i + 1], nullptr, 10));
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            std::fprintf(stderr, "cannot become user %u\n", static_cast<unsigned>(id));
            return 77;
        }
        const char* dir = std::getenv("TARNCORE_REGISTRY_DIR");
        if (dir && access(dir, R_OK | X_OK) != 0) {
            std::fprintf(stderr, "user %u cannot reach %s\n", static_cast<unsigned>(id), dir);
            return 77;
        }
        i += 2;
    }
    while (i < argc) {
        std::string op = argv[i];
        auto arg = [&](int n) { return std::string(argv[i + n]); };
        int needs = op == "open" ? 4 : op == "create" || op == "set" ? 3 : op == "get" || op == "delete" ? 2 : -1;
        if (needs < 0 || i + needs >= argc) return usage();
        if (op == "create") {
            HKEY key = nullptr;
            LONG rc = RegCreateKeyExA(keyOf(arg(2)), argv[i + 3], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            keep(arg(1), rc, key);
            std::printf("%ld\n", static_cast<long>(rc));
        } else if (op == "open") {
            HKEY key = nullptr;
            auto access = static_cast<REGSAM>(std::strtoul(argv[i + 4], nullptr, 16));
            LONG rc = RegOpenKeyExA(keyOf(arg(2)), argv[i + 3], 0, access, &key);
            keep(arg(1), rc, key);
            std::printf("%ld\n", static_cast<long>(rc));
        } else if (op == "set") {
            std::string text = arg(3);
            LONG rc = RegSetValueExA(keyOf(arg(1)), argv[i + 2], 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>(text.size() + 1));
            std::printf("%ld\n", static_cast<long>(rc));
        } else if (op == "get") {
            char data[1024] = {};
            DWORD size = sizeof data - 1, type = 0;
            LONG rc = RegQueryValueExA(keyOf(arg(1)), argv[i + 2], nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
            if (rc == ERROR_SUCCESS)
                std::printf("%ld %s\n", static_cast<long>(rc), data);
            else
                std::printf("%ld\n", static_cast<long>(rc));
        } else {
            std::printf("%ld\n", static_cast<long>(RegDeleteKeyA(keyOf(arg(1)), argv[i + 2])));
        }
        std::fflush(stdout);
        i += needs + 1;
    }
    for (auto& [slot, key] : g_slots) RegCloseKey(key);
    return 0;
}
