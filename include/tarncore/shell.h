// Shell and system utilities: folder paths, path and URL splitting, the user's HTTP proxy and
// operating-system version tests. Exported by ordinal.
#pragma once

#include "tarncore/string.h"

#include <cstdint>

// The Start menu's Programs folder (true) or the Desktop (false), from the user's Shell Folders.
TARNCORE_API CV_String GetShellFolderPath(bool programs);
// The folder of this library's file, and of any module's file, without a trailing separator.
TARNCORE_API CV_String GetLibraryDirectory(void);
TARNCORE_API CV_String GetModuleDirectory(void* module);
// 0 stays 0; otherwise the highest set bit, doubled when the bit below it is set too.
TARNCORE_API CV_UInt32 RoundToPowerOfTwo(CV_UInt32 value);
TARNCORE_API bool IsWindowsNT(void);
TARNCORE_API bool IsWindowsNT51Family(void);
// Splits "//host/path" (a URL after its scheme); throws E_FAIL when it is not of that form, or
// when the host or path exceeds 1023 characters.
TARNCORE_API void SplitUrl(const char* text, CV_String& host, CV_String& path);
// The user's HTTP proxy, when one is enabled and given with a port.
TARNCORE_API bool GetHttpProxy(CV_String& host, std::uint16_t& port);
// Directory (drive included, trailing separator kept) and file name (base and extension).
TARNCORE_API void SplitPath(CV_String path, CV_String& directory, CV_String& fileName);
// The temporary folder followed by the file name of `path`.
TARNCORE_API void MakeTempPath(CV_String path, CV_String& result);
// The current directory without a trailing separator (except a lone one).
TARNCORE_API void GetCurrentDirectoryNoSlash(char* buffer, CV_UInt32 size);
