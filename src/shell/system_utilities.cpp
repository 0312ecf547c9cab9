// Shell and system utilities that need no shell objects: folders, paths, URLs, the proxy
// setting and version tests. Every function stands alone and keeps no state.
#include "foundation/registry/reg_key.h"
#include "foundation/system/os_version.h"
#include "module/module.h"
#include "shell/paths.h"
#include "tarncore/errors.h"
#include "tarncore/shell.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

using tc::IsPathSeparator;

CV_String moduleDirectory(HMODULE module)
{
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return CV_String();
    return tc::DirectoryOf(buffer);
}

// The start of the file name within `path` (after its drive and directory).
const char* fileNameOf(const char* path)
{
    const char* name = path;
    if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') name = path + 2;
    for (const char* p = name; *p; ++p)
        if (IsPathSeparator(*p)) name = p + 1;
    return name;
}

}  // namespace

CV_String GetShellFolderPath(bool programs)
{
    CV_RegKey key;
    key.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false);
    CV_String path;
    key.GetString(programs ? "Programs" : "Desktop", path);
    return path;
}

CV_String GetLibraryDirectory(void) { return moduleDirectory(tc::ModuleInstance()); }

CV_String GetModuleDirectory(void* module) { return moduleDirectory(static_cast<HMODULE>(module)); }

CV_UInt32 RoundToPowerOfTwo(CV_UInt32 value)
{
    if (value == 0) return 0;
    CV_UInt32 top = 0x80000000u;
    while (!(value & top)) top >>= 1;
    return (value & (top >> 1)) ? top << 1 : top;  // wraps to 0 above bit 31, as it should
}

bool IsWindowsNT(void) { return tc::OsVersion().dwPlatformId == VER_PLATFORM_WIN32_NT; }

bool IsWindowsNT51Family(void)
{
    const OSVERSIONINFOA& v = tc::OsVersion();
    return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5 && v.dwMinorVersion != 0;
}

void SplitUrl(const char* text, CV_String& host, CV_String& path)
{
    // The form "//%[^/]/%s": a host of at least one character, then optionally a slash and a
    // path, which (as %s reads it) skips white space first and ends at the next white space.
    if (!text || text[0] != '/' || text[1] != '/' || !text[2] || text[2] == '/') CV_Throw(CV_E_FAIL);
    const char* start = text + 2;
    const char* end = start;
    while (*end && *end != '/') ++end;
    if (end - start > 1023) CV_Throw(CV_E_FAIL);  // refused rather than cut
    std::string foundPath;
    if (*end == '/') {
        const char* p = end + 1;
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char* q = p;
        while (*q && !std::isspace(static_cast<unsigned char>(*q))) ++q;
        if (q - p > 1023) CV_Throw(CV_E_FAIL);
        foundPath.assign(p, q);
    }
    host = std::string(start, end).c_str();
    path = foundPath.c_str();
}

bool GetHttpProxy(CV_String& host, std::uint16_t& port)
{
    try {
        CV_RegKey key;
        key.Open(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", false);
        CV_UInt32 enabled = 0;
        key.GetNumber("ProxyEnable", enabled);
        if (enabled != 1) return false;
        CV_String server;
        key.GetString("ProxyServer", server);
        const char* text = server.Text();
        if (const char* http = std::strstr(text, "http=")) text = http + 5;
        // The form "%[^:]:%d": a host of 1 to 255 characters, a colon, a decimal number.
        const char* colon = text;
        while (*colon && *colon != ':') ++colon;
        if (colon == text || colon - text > 255 || *colon != ':') return false;
        char* end = nullptr;
        long number = std::strtol(colon + 1, &end, 10);
        if (end == colon + 1) return false;  // no port
        host = std::string(text, colon).c_str();
        port = static_cast<std::uint16_t>(number);
        return true;
    } catch (long) {
        return false;
    }
}

void SplitPath(CV_String path, CV_String& directory, CV_String& fileName)
{
    const char* text = path.Text();
    const char* name = fileNameOf(text);
    directory = path.Left(static_cast<CV_UInt32>(name - text));
    fileName = name;
}

void MakeTempPath(CV_String path, CV_String& result)
{
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) CV_Throw(CV_E_FAIL);
    CV_String made(folder);
    made.Append(fileNameOf(path.Text()));
    result = made;
}

void GetCurrentDirectoryNoSlash(char* buffer, CV_UInt32 size)
{
    DWORD length = GetCurrentDirectoryA(size, buffer);
    if (length == 0 || length >= size) return;
    if (length >= 2 && IsPathSeparator(buffer[length - 1])) buffer[length - 1] = 0;
}
