// The one seam between the library and the operating system.
//
// Library code calls the Win32 functions it needs through this header and nothing else. On the
// windows target it is a thin layer over the system headers. On the native target it declares
// our own Win32 subset (types, constants, functions) which platform/posix implements over POSIX
// in libtarncore-win32.so, the native counterpart of kernel32 and friends.
//
// Rules for the native declarations:
//   - Win32 sizes are kept: DWORD/LONG/UINT are 32-bit, HANDLE is a pointer, WCHAR is a 16-bit
//     UTF-16 code unit (never the 32-bit Linux wchar_t).
//   - Only what the library calls is declared; the list grows with the library.
//   - Behaviour observable by the library (results, GetLastError codes, wait results) follows
//     Windows; where the two targets disagree the native implementation is the one to fix.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>  // types and constants only: ws2_32 itself is loaded on first use
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winver.h>
#include <process.h>
#include <stdio.h>
#include <string.h>

#else  // native

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define TC_WIN32_API extern "C" __attribute__((visibility("default")))

#ifndef WINAPI
#define WINAPI
#endif
#ifndef __stdcall
#define __stdcall
#endif

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef std::uint32_t UINT;
typedef int BOOL;
typedef char CHAR;
typedef char16_t WCHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef std::size_t SIZE_T;
typedef std::uintptr_t ULONG_PTR;
typedef std::uintptr_t DWORD_PTR;
typedef std::intptr_t INT_PTR;
typedef std::int32_t HRESULT;
typedef void* HANDLE;
typedef struct TcModule_* HMODULE;
typedef HMODULE HINSTANCE;
typedef INT_PTR (*FARPROC)();
typedef LONG volatile* PLONG_VOLATILE;

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)
#define MAX_PATH 260

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

// Error codes (GetLastError).
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_INVALID_ADDRESS 487L

// Virtual memory.
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

TC_WIN32_API LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
TC_WIN32_API BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
TC_WIN32_API void GetSystemInfo(LPSYSTEM_INFO info);

// Errors.
TC_WIN32_API DWORD GetLastError(void);
TC_WIN32_API void SetLastError(DWORD code);

// Critical sections. The record is ours: a futex word, the owner and the recursion count.
// It is embedded by value in its owner, like the Windows record, and must not be copied.
typedef struct _CRITICAL_SECTION {
    volatile std::int32_t State;     // 0 free, 1 held (futex word)
    volatile std::int32_t Waiters;   // threads asleep or about to sleep on State
    volatile DWORD OwningThread;     // thread id of the owner, 0 when free
    LONG RecursionCount;             // touched only by the owner
    DWORD SpinCount;                 // tries before sleeping on the futex
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

TC_WIN32_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
TC_WIN32_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
TC_WIN32_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
TC_WIN32_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
TC_WIN32_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
TC_WIN32_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Kernel objects: events, semaphores, threads, waits.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

TC_WIN32_API HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
TC_WIN32_API BOOL SetEvent(HANDLE event);
TC_WIN32_API BOOL ResetEvent(HANDLE event);
TC_WIN32_API HANDLE CreateSemaphoreA(void* security, LONG initialCount, LONG maximumCount, LPCSTR name);
TC_WIN32_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
TC_WIN32_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
TC_WIN32_API BOOL CloseHandle(HANDLE handle);

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The run-time library's thread start; the result is a thread handle (0 on failure).
TC_WIN32_API std::uintptr_t _beginthreadex(void* security, unsigned stackSize,
                                           unsigned (*start)(void*), void* arg,
                                           unsigned initFlag, unsigned* threadId);
TC_WIN32_API HANDLE GetCurrentThread(void);
TC_WIN32_API DWORD GetCurrentThreadId(void);
TC_WIN32_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
TC_WIN32_API BOOL SetThreadPriority(HANDLE thread, int priority);
TC_WIN32_API int GetThreadPriority(HANDLE thread);
TC_WIN32_API void Sleep(DWORD milliseconds);
TC_WIN32_API DWORD GetTickCount(void);
TC_WIN32_API LONG InterlockedIncrement(LONG volatile* value);
TC_WIN32_API LONG InterlockedDecrement(LONG volatile* value);

// Modules.
TC_WIN32_API HMODULE GetModuleHandleA(LPCSTR name);
TC_WIN32_API DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
TC_WIN32_API HMODULE LoadLibraryA(LPCSTR name);
TC_WIN32_API BOOL FreeLibrary(HMODULE module);
TC_WIN32_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
TC_WIN32_API BOOL DisableThreadLibraryCalls(HMODULE module);
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
TC_WIN32_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);

// A module's ordinal export table on the native target: GetProcAddress(module, MAKEINTRESOURCEA(n))
// looks for an array of these named "TcOrdinalExports" in the module, ended by ordinal 0.
typedef struct TcOrdinalExport {
    WORD ordinal;
    const char* name;
    void* function;
} TcOrdinalExport;

// Resources. On the native target a module has resources when it defines an array of
// TcResource named "TcResources" (visible in its dynamic symbol table), ended by a null type;
// the build makes one from the same resource script that windres compiles on Windows.
typedef struct TcResourceRecord_* HRSRC;
typedef void* HGLOBAL;
typedef struct TcResource {
    const char* type;  // a type name ("STREAMDATA"); compared ignoring case
    WORD id;           // an integer resource id
    const void* data;
    DWORD size;
} TcResource;

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

TC_WIN32_API HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
TC_WIN32_API DWORD SizeofResource(HMODULE module, HRSRC resource);
TC_WIN32_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
TC_WIN32_API LPVOID LockResource(HGLOBAL loaded);

// The registry. On the native target the hives live in SQLite stores (platform/posix/registry.cpp):
// HKEY_CURRENT_USER in the user's store, HKEY_LOCAL_MACHINE in the machine's store,
// HKEY_CLASSES_ROOT as the machine hive's Software\Classes.
typedef struct TcRegKey_* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_KEY_DELETED 1018L

TC_WIN32_API LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                                  void* security, PHKEY result, DWORD* disposition);
TC_WIN32_API LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
TC_WIN32_API LONG RegCloseKey(HKEY key);
TC_WIN32_API LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
TC_WIN32_API LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
TC_WIN32_API LONG RegDeleteValueA(HKEY key, LPCSTR name);
TC_WIN32_API LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved, DWORD* type,
                                BYTE* data, DWORD* dataSize);
TC_WIN32_API LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved, LPSTR keyClass,
                                DWORD* classSize, PFILETIME lastWrite);
TC_WIN32_API LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Folders of the process. GetSystemDirectoryA reports the folder of the native Win32 layer's
// own library, the counterpart of the folder that holds kernel32.dll.
TC_WIN32_API DWORD GetTempPathA(DWORD size, LPSTR buffer);
TC_WIN32_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
TC_WIN32_API UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// Files. Paths on the native target are POSIX paths in which a backslash is read as '/', so
// the library's Windows-style joins ("%s\\%s") work unchanged. Drive letters are not mapped.
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_NO_ASSOCIATION 1155L

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define DELETE 0x00010000u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define ERROR_NO_MORE_FILES 18L
#define ERROR_DISK_FULL 112L
#define ERROR_NEGATIVE_SEEK 131L

// Sharing: a file open with some access blocks any other open (by any thread or process using
// this layer) that wants an access the first did not share, or that would not share an access
// the first holds; the refused open fails with ERROR_SHARING_VIOLATION. DeleteFileA counts as
// an open for DELETE access. A file newly created with a template handle (one opened for
// reading) takes the template's permission bits and, where the caller may set them, its owner
// and group; the group's bits are dropped when the group cannot be kept.
TC_WIN32_API HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                                DWORD flags, HANDLE templateFile);
TC_WIN32_API BOOL DeleteFileA(LPCSTR path);
TC_WIN32_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD* done, void* overlapped);
TC_WIN32_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD* done, void* overlapped);
TC_WIN32_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
TC_WIN32_API DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
TC_WIN32_API BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
TC_WIN32_API BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
TC_WIN32_API BOOL CreateDirectoryA(LPCSTR path, void* security);
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_WRITE_THROUGH 0x8u
#define ERROR_NOT_SAME_DEVICE 17L
// Renames within one file system; replaces an existing file only with MOVEFILE_REPLACE_EXISTING
// (without it an existing name is never replaced, however close the race). With
// MOVEFILE_WRITE_THROUGH the rename is on disk when the call returns.
TC_WIN32_API BOOL MoveFileExA(LPCSTR existing, LPCSTR replacement, DWORD flags);
// The file's data and size reach the disk before the call returns.
TC_WIN32_API BOOL FlushFileBuffers(HANDLE file);
// The file ends at the current position.
TC_WIN32_API BOOL SetEndOfFile(HANDLE file);
#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a device, FILE_TYPE_PIPE for a FIFO or
// a socket.
TC_WIN32_API DWORD GetFileType(HANDLE file);
// The path of the open file with every symbolic link followed. Native paths carry no "\\?\"
// prefix. Returns the length without the terminator, or the size needed (terminator included)
// when the buffer is too small, or 0 (last error set).
TC_WIN32_API DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR buffer, DWORD size, DWORD flags);
// A message for a developer: the native layer writes it to standard error.
TC_WIN32_API void OutputDebugStringA(LPCSTR text);

// Directory search: the pattern's '*' and '?' match as Windows matches them, ignoring case;
// "." and ".." are reported like Windows reports them.
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
TC_WIN32_API HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
TC_WIN32_API BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
TC_WIN32_API BOOL FindClose(HANDLE find);

// Processes. The command line is split by the Windows rules; a program named without a folder
// is looked for in the system folder, then along PATH, also without a trailing ".exe".
typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

TC_WIN32_API BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, void* processSecurity, void* threadSecurity,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCSTR directory,
                                 LPSTARTUPINFOA startup, LPPROCESS_INFORMATION information);
TC_WIN32_API BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// Text conversion. The ANSI code page of the native target is UTF-8, the encoding of its file
// names; CP_ACP and CP_UTF8 are the same conversion.
#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x8u
#define ERROR_NO_UNICODE_TRANSLATION 1113L
TC_WIN32_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, WCHAR* wide, int wideSize);
TC_WIN32_API int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int length, LPSTR text,
                                     int size, LPCSTR defaultChar, BOOL* usedDefault);

// COM: just the interfaces and methods the library calls, and the one class it creates (the
// shell link object, which reads and writes .lnk files).
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID, IID, CLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFFu) | (7u << 16) | 0x80000000u)))

#define CLSCTX_INPROC_SERVER 0x1u
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct IMalloc : IUnknown {
    virtual void Free(void* block) = 0;
};

#define SLGP_SHORTPATH 0x1u
#define SLGP_UNCPRIORITY 0x2u
#define SLGP_RAWPATH 0x4u

struct IShellLinkA : IUnknown {
    virtual HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) = 0;
    virtual HRESULT GetWorkingDirectory(LPSTR directory, int size) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR directory) = 0;
    virtual HRESULT GetArguments(LPSTR arguments, int size) = 0;
    virtual HRESULT SetArguments(LPCSTR arguments) = 0;
    virtual HRESULT GetIconLocation(LPSTR iconPath, int size, int* iconIndex) = 0;
    virtual HRESULT SetIconLocation(LPCSTR iconPath, int iconIndex) = 0;
    virtual HRESULT SetPath(LPCSTR file) = 0;
};

#define STGM_READ 0x00000000u
#define STGM_SHARE_DENY_WRITE 0x00000020u

struct IPersistFile : IUnknown {
    virtual HRESULT Load(LPCOLESTR fileName, DWORD mode) = 0;
    virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
};

TC_WIN32_API HRESULT CoInitialize(LPVOID reserved);
TC_WIN32_API HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
TC_WIN32_API void CoUninitialize(void);
TC_WIN32_API HRESULT CoCreateInstance(const CLSID& classId, IUnknown* outer, DWORD context, const IID& iid,
                                      void** object);

// The shell: special folders, file operations, opening documents.
typedef struct HWND__* HWND;
typedef struct _SHITEMID {
    WORD cb;
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTMENU 0x000B
#define CSIDL_MYMUSIC 0x000D
#define CSIDL_MYVIDEO 0x000E
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028

TC_WIN32_API HRESULT SHGetMalloc(IMalloc** allocator);
TC_WIN32_API HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
TC_WIN32_API BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);

#define FO_DELETE 0x0003u
#define FOF_SILENT 0x0004u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
typedef WORD FILEOP_FLAGS;
typedef struct _SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;  // a list of paths, each ended by a zero, the list by a second zero
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
} SHFILEOPSTRUCTA, *LPSHFILEOPSTRUCTA;
TC_WIN32_API int SHFileOperationA(LPSHFILEOPSTRUCTA operation);

#define SW_SHOWNORMAL 1
typedef struct _SHELLEXECUTEINFOA {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
} SHELLEXECUTEINFOA, *LPSHELLEXECUTEINFOA;
TC_WIN32_API BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info);

// Version resources of Windows executables (PE files).
typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
TC_WIN32_API DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle);
TC_WIN32_API BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
TC_WIN32_API BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);

// Version information.
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

TC_WIN32_API BOOL GetVersionExA(LPOSVERSIONINFOA info);

// Windows Sockets (ws2_32): the subset the socket streams use. The library loads ws2_32 on first
// use and calls it through pointers (src/net/winsock.cpp); on the native target those pointers
// go to the functions below. They keep their Winsock names, numbers and structure layouts, but
// live in namespace tcws with C++ linkage: exported under their C names they would displace the
// C library's own socket functions in the whole process. Where a POSIX header defines a macro of
// the same name (AF_INET, SOL_SOCKET, ...; the values differ: SOL_SOCKET is 0xFFFF here), the
// declaration below is shielded from it; a file that includes both names the Winsock constant
// before it includes the POSIX header.
#define WSAAPI
namespace tcws {

typedef std::uintptr_t SOCKET;
typedef std::uint16_t u_short;

#pragma push_macro("INVALID_SOCKET")
#pragma push_macro("SOCKET_ERROR")
#pragma push_macro("AF_INET")
#pragma push_macro("SOCK_STREAM")
#pragma push_macro("IPPROTO_TCP")
#pragma push_macro("SOL_SOCKET")
#pragma push_macro("SO_RCVTIMEO")
#pragma push_macro("SD_RECEIVE")
#pragma push_macro("SD_SEND")
#pragma push_macro("SD_BOTH")
#pragma push_macro("htons")
#undef INVALID_SOCKET
#undef SOCKET_ERROR
#undef AF_INET
#undef SOCK_STREAM
#undef IPPROTO_TCP
#undef SOL_SOCKET
#undef SO_RCVTIMEO
#undef SD_RECEIVE
#undef SD_SEND
#undef SD_BOTH
#undef htons

constexpr SOCKET INVALID_SOCKET = ~static_cast<SOCKET>(0);
constexpr int SOCKET_ERROR = -1;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int IPPROTO_TCP = 6;
constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_RCVTIMEO = 0x1006;  // a DWORD of milliseconds; 0 waits without limit
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// The thread's socket error (WSAGetLastError): the Windows Sockets codes.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The 32-bit Windows layout of the start-up record.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

struct in_addr {
    BYTE bytes[4];  // the address in network order (Windows names them through a union)
};
struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
struct sockaddr_in {  // 16 bytes, as on the wire of the Winsock interface
    short sin_family;
    u_short sin_port;  // network byte order
    in_addr sin_addr;
    char sin_zero[8];
};
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // ended by a null pointer
};

#define TC_WS_API __attribute__((visibility("default")))
// Returns 0 (the record filled) or a Winsock code; version 2.2 at most is granted.
TC_WS_API int WSAStartup(WORD version, LPWSADATA data);
TC_WS_API int WSAGetLastError(void);
TC_WS_API void WSASetLastError(int error);
// Blocking TCP sockets over IPv4. A SOCKET is never 0, 1 or 2. The calls set the thread's
// socket error (errno mapped to the Winsock code) and return SOCKET_ERROR / INVALID_SOCKET on
// failure; a handle this layer did not make fails with WSAENOTSOCK.
TC_WS_API SOCKET socket(int af, int type, int protocol);
TC_WS_API int connect(SOCKET s, const sockaddr* name, int length);
TC_WS_API int send(SOCKET s, const char* buffer, int length, int flags);
// A receive that waits longer than SO_RCVTIMEO fails with WSAETIMEDOUT.
TC_WS_API int recv(SOCKET s, char* buffer, int length, int flags);
TC_WS_API int shutdown(SOCKET s, int how);
TC_WS_API int closesocket(SOCKET s);
// Only SOL_SOCKET / SO_RCVTIMEO; other options fail with WSAENOPROTOOPT.
TC_WS_API int setsockopt(SOCKET s, int level, int option, const char* value, int length);
TC_WS_API u_short htons(u_short value);
// The IPv4 addresses of a host name (the first one first), in storage of the calling thread
// that the next call on the same thread reuses; null with WSAHOST_NOT_FOUND, WSATRY_AGAIN,
// WSANO_RECOVERY or WSANO_DATA. A text that cannot be a host name (empty, longer than 255
// characters, or with characters other than letters, digits, '-', '_' and '.', such as
// "host:8080") is not found without asking the system's resolver.
TC_WS_API hostent* gethostbyname(const char* name);

#pragma pop_macro("INVALID_SOCKET")
#pragma pop_macro("SOCKET_ERROR")
#pragma pop_macro("AF_INET")
#pragma pop_macro("SOCK_STREAM")
#pragma pop_macro("IPPROTO_TCP")
#pragma pop_macro("SOL_SOCKET")
#pragma pop_macro("SO_RCVTIMEO")
#pragma pop_macro("SD_RECEIVE")
#pragma pop_macro("SD_SEND")
#pragma pop_macro("SD_BOTH")
#pragma pop_macro("htons")

}  // namespace tcws

// The run-time library (msvcrt) functions the library uses under their Windows names.
TC_WIN32_API int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
TC_WIN32_API int _stricmp(const char* a, const char* b);
TC_WIN32_API int _strnicmp(const char* a, const char* b, std::size_t count);

#endif  // native
