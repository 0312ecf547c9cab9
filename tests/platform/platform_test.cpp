// The Win32 subset the library calls, as the library observes it. The same assertions hold on
// Windows (under Wine) and on the native layer.
#include "platform/win32.h"
#include "support/test_support.h"

#include <cstring>
#include <string>

namespace {

// Reserves and commits 100 bytes, then checks that the block starts on a 65536-byte boundary,
// reads as zero across the requested range, and can be released only by its base address with size
// 0.
TEST(Platform, VirtualMemoryComesInWholeGranules)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, 100, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 65536, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[99], 0);
    // Writing the last requested byte shows that all 100 bytes are committed and writable, not
    // just readable.
    p[99] = 1;
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE));  // not the base of a reservation
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(VirtualFree(p, 100, MEM_RELEASE));  // a release is always whole: size 0
    // Only base plus size 0 succeeds; the two refused calls above must leave the reservation in
    // place for this one.
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));  // already released
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Platform, InvalidHandlesAreRefused)
{
    // Auto-reset and initially unsignalled, so the zero wait times out until SetEvent.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(event));
    // Cleared first, so the error checked next can only come from the call that follows.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_FAILED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Platform, SemaphoreBeyondItsMaximumFails)
{
    // Starts at count 1 with a maximum of 2: one release fits and reports the previous count of 1.
    HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
    ASSERT_NE(semaphore, nullptr);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 0, nullptr));  // adding nothing succeeds
    SetLastError(0);
    // The count is already 2, so adding 1 is refused, and the count stays 2; the two zero waits
    // below drain exactly that.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(semaphore);
}

// Starts TRUE, so a FALSE afterwards can only come from the helper thread's failed try.
struct Section {
    CRITICAL_SECTION cs;
    BOOL triedFromOtherThread = TRUE;
};

unsigned __stdcall tryFromOtherThread(void* p)
{
    auto* s = static_cast<Section*>(p);
    s->triedFromOtherThread = TryEnterCriticalSection(&s->cs);
    // On success the helper leaves at once, so the section is left as it was found.
    if (s->triedFromOtherThread) LeaveCriticalSection(&s->cs);
    return 0;
}

TEST(PlatformThreads, CriticalSectionRecursionAndTryEnter)
{
    Section s;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&s.cs, 4000));
    EnterCriticalSection(&s.cs);
    // The owner now holds it twice; one Leave still leaves it held once, so the other thread's try
    // must fail.
    EXPECT_TRUE(TryEnterCriticalSection(&s.cs));  // the owner may enter again
    LeaveCriticalSection(&s.cs);
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, tryFromOtherThread, &s, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(s.triedFromOtherThread);  // still held once by this thread
    CloseHandle(thread);
    // The last hold is released, so the second helper's try can enter.
    LeaveCriticalSection(&s.cs);
    thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, tryFromOtherThread, &s, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(thread, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(s.triedFromOtherThread);
    DWORD code = 1;
    // The helper returns 0, which becomes the thread's exit code.
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
    DeleteCriticalSection(&s.cs);
}

// Finds the loaded library by its name with and without the suffix, in either case, and checks
// that loading it by full path returns the same module, so FreeLibrary only undoes that extra
// load.
TEST(Platform, ModulesAreFoundByTheirWindowsNames)
{
    HMODULE library = GetModuleHandleA("TARNCORE.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GetModuleHandleA("tarncore"), library);
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(library, path, sizeof path);
    ASSERT_GT(length, 0u);
    // The returned length excludes the terminator.
    EXPECT_EQ(std::strlen(path), length);
    HMODULE loaded = LoadLibraryA(path);
    EXPECT_EQ(loaded, library);
    EXPECT_TRUE(FreeLibrary(loaded));

    // A buffer too small: truncated, the size returned, error 122. (Whether the last byte is a
    // terminator differs between Windows versions; nothing may rely on it.)
    char small[8];
    SetLastError(0);
    // When truncated, the return is the buffer size, not the path's length; only the first 7 bytes
    // are compared.
    EXPECT_EQ(GetModuleFileNameA(library, small, sizeof small), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small, 7), std::string(path, 7));
    SetLastError(0);
    // A zero-size buffer receives nothing and still reports ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(library, small, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("no-such-module.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA("no-such-module.dll"), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(library, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(100)), nullptr);  // a number the table skips
}

TEST(Platform, VersionAndTicks)
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(version.dwMajorVersion, 5u);
    // A declared size of 10 is smaller than the structure, so the call refuses to fill it.
    version.dwOSVersionInfoSize = 10;
    EXPECT_FALSE(GetVersionExA(&version));

    DWORD before = GetTickCount();
    Sleep(30);
    // Unsigned subtraction stays correct even if the counter wraps between the two reads.
    DWORD elapsed = GetTickCount() - before;
    EXPECT_GE(elapsed, 15u);  // coarse: the tick may be as coarse as 16 ms
    LONG value = 5;
    // Each interlocked call returns the new value: 6, then back to 5.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
}

TEST(Platform, RuntimeFormattingReportsTextThatDoesNotFit)
{
    char buffer[8];
    auto print = [&](std::size_t count, const char* format, ...) {
        va_list args;
        va_start(args, format);
        int n = _vsnprintf(buffer, count, format, args);
        va_end(args);
        return n;
    };
    // "1234" and its terminator fit the 8 bytes, so the character count 4 is returned.
    EXPECT_EQ(print(sizeof buffer, "%d", 1234), 4);
    EXPECT_STREQ(buffer, "1234");
    // "too long" needs 8 characters but only 4 are allowed: the result is negative and the buffer
    // holds the first 4 without a terminator, hence the 4-byte compare.
    EXPECT_LT(print(4, "%s", "too long"), 0);
    EXPECT_EQ(std::string(buffer, 4), "too ");
    EXPECT_EQ(_stricmp("MixedCase", "mIXEDcASE"), 0);
    // The comparison ignores case; the strings first differ at c versus d, so the result is
    // negative.
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
}

}  // namespace
