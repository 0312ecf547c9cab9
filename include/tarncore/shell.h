// Shell and system utilities: folder paths, Start-menu shortcuts, file versions, path and URL
// splitting, the user's HTTP proxy, operating-system version tests, opening and recycling
// files, Control Panel applets. Exported by ordinal.
#pragma once

#include "tarncore/string.h"

#include <cstdint>

// The utilities are exported by ordinal without C++ name decoration, though some return a
// CV_String: callers are C++ modules built with the library's headers.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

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

// Start-menu shortcuts: "<Programs>\<name>", ".lnk" added unless the name has it (in any case).
// The shortcut functions need COM initialised on the calling thread. They throw E_FAIL when
// the Programs folder is not set; otherwise they return the shell's HRESULT.
TARNCORE_API CV_HRESULT CreateProgramsShortcut(const char* target, const char* arguments, const char* name,
                                               CV_Int32 iconIndex);
TARNCORE_API bool ProgramsShortcutExists(const char* name);
TARNCORE_API CV_HRESULT DeleteProgramsShortcut(const char* name);
// Replaces the path of a shortcut file with the path of its target.
TARNCORE_API CV_HRESULT ResolveShortcut(CV_String& path);
// The file version of an executable, major.minor.build.revision from the top 16 bits down;
// 0 when it has none. Always returns 0; never throws.
TARNCORE_API CV_UInt32 GetFileVersion(CV_String path, std::uint64_t& version);
// Opens a document with the desktop's application for it; false when that cannot be done.
TARNCORE_API bool ShellOpen(const char* path);
// Moves a file or folder to the recycle bin (the trash), without asking. Throws E_FAIL when it
// cannot, and for a path over 258 characters. Returns 0.
TARNCORE_API CV_UInt32 RecycleFile(const char* path);
// Starts a Control Panel applet from the system folder; nothing is reported.
TARNCORE_API void OpenControlPanelApplet(const char* applet);
// The path of a shell folder (CSIDL); empty when there is none. Never throws.
TARNCORE_API CV_String GetSpecialFolderPath(CV_Int32 folder);

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
