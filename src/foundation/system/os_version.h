// The operating-system version record, read once at module start-up, for the code that
// branches on the Windows version.
#pragma once

#include "platform/win32.h"

namespace tc {
void ReadOsVersion();
const OSVERSIONINFOA& OsVersion();
// Test hook: report another version until ResetOsVersionOverride().
void OverrideOsVersion(DWORD major, DWORD minor, DWORD build, DWORD platform);
void ResetOsVersionOverride();
}  // namespace tc
