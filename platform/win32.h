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
#include <windows.h>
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

// Folders of the process.
TC_WIN32_API DWORD GetTempPathA(DWORD size, LPSTR buffer);
TC_WIN32_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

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

// The run-time library (msvcrt) functions the library uses under their Windows names.
TC_WIN32_API int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
TC_WIN32_API int _stricmp(const char* a, const char* b);

#endif  // native
