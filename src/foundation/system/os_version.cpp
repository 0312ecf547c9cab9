/*
 * Serves the version record read by ReadOsVersion or, while an override is set, a modified copy of
 * it. OsVersion picks between the two on each call, so the hook takes effect without re-reading
 * the system.
 */
#include "foundation/system/os_version.h"

#include <cstring>

namespace tc {
namespace {
OSVERSIONINFOA g_version;   // read at start-up
OSVERSIONINFOA g_override;  // reported instead while g_overridden
bool g_overridden = false;
}  // namespace

void ReadOsVersion()
{
    std::memset(&g_version, 0, sizeof g_version);
    g_version.dwOSVersionInfoSize = sizeof g_version;
    GetVersionExA(&g_version);
}

const OSVERSIONINFOA& OsVersion() { return g_overridden ? g_override : g_version; }

void OverrideOsVersion(DWORD major, DWORD minor, DWORD build, DWORD platform)
{
    // Copying from the read record keeps its size field.
    g_override = g_version;
    g_override.dwMajorVersion = major;
    g_override.dwMinorVersion = minor;
    g_override.dwBuildNumber = build;
    g_override.dwPlatformId = platform;
    std::memset(g_override.szCSDVersion, 0, sizeof g_override.szCSDVersion);
    g_overridden = true;
}

void ResetOsVersionOverride() { g_overridden = false; }

}  // namespace tc
