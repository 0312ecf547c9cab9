// Files, text conversion, processes and shell links of the Win32 subset, as the library sees
// them. The shared tests hold on Windows (under Wine) and on the native layer alike; the
// native-only ones check what only the native layer does (its path form, its .lnk writer).
#include "platform/win32.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "tarncore/object.h"

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own TempFolder in m_temp. Paths are built with Write, which also creates the
// file, or with operator/, which only joins the name.
class Files : public ::testing::Test {
protected:
    tctest::TempFolder m_temp;
};

TEST_F(Files, DispositionsAndTheirErrors)
{
    const std::string existing = m_temp.Write("existing.txt", "data");
    const std::string fresh = m_temp / "fresh.txt";
    const std::string inMissingFolder = m_temp / "no-folder/file.txt";
    // The cases run in order against shared files, so order matters: CREATE_ALWAYS on existing
    // empties it before the check after the loop, and the last case creates fresh, so every
    // earlier case still finds fresh absent.
    const struct {
        const std::string* path;
        DWORD disposition;
        bool opens;
        DWORD error;  // the last error afterwards, success included
    } cases[] = {
        {&existing, OPEN_EXISTING, true, ERROR_SUCCESS},
        {&fresh, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {&inMissingFolder, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND},
        {&existing, CREATE_NEW, false, ERROR_FILE_EXISTS},
        {&existing, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {&existing, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
        {&fresh, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND},
        {&inMissingFolder, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
        {&fresh, CREATE_NEW, true, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        // A non-zero marker goes in first. A call that succeeded without setting the last error
        // would then show 12345 instead of the expected ERROR_SUCCESS or ERROR_ALREADY_EXISTS.
        SetLastError(12345);
        HANDLE file = CreateFileA(c.path->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = GetLastError();
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << *c.path << " disposition " << c.disposition;
        EXPECT_EQ(error, c.error) << *c.path << " disposition " << c.disposition;
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
    }
    // Only the CREATE_ALWAYS case can have removed the four bytes; OPEN_ALWAYS on the same file
    // leaves them.
    EXPECT_EQ(tctest::ReadFile(existing), "");  // CREATE_ALWAYS emptied it
    // A folder is not a file.
    SetLastError(0);
    // The folder path is opened without any flag that allows folders, so the open is refused with
    // access denied, not with a not-found error.
    EXPECT_EQ(CreateFileA(m_temp.Path().string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// The first delete removes the file, so the first case retries the same path and must get
// file-not-found. A missing parent folder gives path-not-found, and a folder gives access denied.
TEST_F(Files, DeleteFileTellsWhatWentWrong)
{
    const std::string file = m_temp.Write("a.txt", "x");
    fs::create_directory(m_temp / "folder");
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(fs::exists(file));
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {{file, ERROR_FILE_NOT_FOUND},
                 {m_temp / "missing/a.txt", ERROR_PATH_NOT_FOUND},
                 {m_temp / "folder", ERROR_ACCESS_DENIED}};
    for (const auto& c : cases) {
        // Clearing the error each time keeps a value left over from the previous case from passing
        // the check.
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(c.path.c_str())) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST_F(Files, BackslashesSeparateFoldersOnBothTargets)
{
    m_temp.Write("sub/inner.txt", "x");
    // Both separators are backslashes here. On the native layer the open only works if the layer
    // turns them into folder separators, and DeleteFileA must accept the same form.
    std::string path = m_temp.Path().string() + "\\sub\\inner.txt";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(Folders, SystemFolderIsReportedTheWindowsWay)
{
    char folder[MAX_PATH];
    // On success the count excludes the terminator. When the buffer is too small, the call returns
    // the size needed including it: a 19-character folder fills 20 bytes, so the two-byte call
    // returns 20.
    UINT length = GetSystemDirectoryA(folder, sizeof folder);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof folder);
    EXPECT_EQ(std::string(folder).size(), length);
    EXPECT_NE(folder[length - 1], '\\');  // no trailing separator
    EXPECT_NE(folder[length - 1], '/');
    EXPECT_TRUE(fs::is_directory(folder));
    char small[2];
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), length + 1);  // the size needed
}

TEST(Text, Utf8ConversionsCountLikeWindows)
{
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},  // a surrogate pair
        {"", u""},
    };
    for (const auto& c : cases) {
        // With -1 as the input length, the string is read up to its NUL and the counts include the
        // terminator: "plain" needs 6 units, and the empty string needs 1.
        int needed = MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, nullptr, 0);
        EXPECT_EQ(needed, static_cast<int>(c.utf16.size() + 1)) << c.utf8;  // with the terminator
        std::vector<WCHAR> wide(needed);
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.utf8, -1, wide.data(), needed), needed);
        EXPECT_TRUE(std::equal(c.utf16.begin(), c.utf16.end(), wide.begin(),
                               [](char16_t a, WCHAR b) { return a == static_cast<char16_t>(b); }))
            << c.utf8;
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(bytes, static_cast<int>(std::string(c.utf8).size() + 1));
        std::string back(bytes, '\0');
        ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.data(), -1, back.data(), bytes, nullptr, nullptr), bytes);
        EXPECT_STREQ(back.c_str(), c.utf8);
    }
    WCHAR two[2];
    SetLastError(0);
    // "three" needs 6 units with its terminator, so a two-unit buffer fails with 0 instead of
    // being cut.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "three", -1, two, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Invalid UTF-8: refused on request, otherwise replaced by U+FFFD.
    SetLastError(0);
    // MB_ERR_INVALID_CHARS turns the bad byte into an error even in the size-only call.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFFz", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    WCHAR wide[4];
    // Without the flag, the result is 4 units: 'a', U+FFFD, 'z' and the terminator.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFFz", -1, wide, 4), 4);
    EXPECT_EQ(wide[1], 0xFFFD);
    // A lone surrogate becomes U+FFFD too.
    const WCHAR lone[] = {'a', 0xD800, 'z', 0};
    char out[8];
    // The result is 6 bytes: 'a', the three-byte UTF-8 form of U+FFFD, 'z' and the terminator.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof out, nullptr, nullptr), 6);
    EXPECT_STREQ(out, "a\xEF\xBF\xBDz");
}

// Runs a command line to its end and gives its exit code (or -1 when it does not start). The
// waits end when the layer's reaper thread sees the child exit, hence the Threads suite name:
// ThreadSanitizer runs these.
long RunToEnd(const char* commandLine, DWORD* error = nullptr)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    // CreateProcessA takes a writable command line, so the const text is copied into a string it
    // may change.
    std::string line(commandLine);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        if (error) *error = GetLastError();
        return -1;
    }
    // Both handles are waited on, so the test covers the thread handle becoming signalled as well
    // as the process handle.
    EXPECT_EQ(WaitForSingleObject(started.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(started.hThread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_TRUE(CloseHandle(started.hThread));
    EXPECT_TRUE(CloseHandle(started.hProcess));
    // -1 is kept for "did not start"; an exit code read from GetExitCodeProcess is passed back as
    // it is.
    return static_cast<long>(code);
}

TEST(ProcessThreads, StartWaitAndExitCode)
{
#if defined(_WIN32)
    EXPECT_EQ(RunToEnd("cmd.exe /c exit 3"), 3);
#else
    EXPECT_EQ(RunToEnd("sh -c \"exit 3\""), 3);
    EXPECT_EQ(RunToEnd("sh.exe -c \"exit 4\""), 4);  // a Windows program name finds its native program
#endif
    DWORD error = 0;
    // The program name matches nothing, so CreateProcessA fails and RunToEnd hands back its error.
    EXPECT_EQ(RunToEnd("no-such-program-anywhere.exe", &error), -1);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

#if !defined(_WIN32)
TEST(ProcessThreads, CommandLinesSplitByTheWindowsRules)
{
    tctest::TempFolder temp;
    // The script writes every argument it receives in brackets to "<script>.out", overwriting the
    // file each run. This shows exactly how the layer split the command line; owner_all makes the
    // script executable.
    std::string script = temp.Write("args.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const struct {
        const char* arguments;
        const char* seen;
    } cases[] = {
        {"a b  c", "[a][b][c]"},
        {"\"a b\" c", "[a b][c]"},
        {"a\\\\b \\\\\"c d\\\\\"", "[a\\\\b][\\c d\\]"},  // backslashes before a quote halve
        {"\\\"q\\\"", "[\"q\"]"},                          // an odd count escapes the quote
        {"\"he said \"\"hi\"\"\"", "[he said \"hi\"]"},    // "" inside quotes is a quote
        {"\"\"", "[]"},                                    // an empty argument
    };
    for (const auto& c : cases) {
        // The script path is quoted so that a temp folder with spaces stays one argument.
        std::string line = "\"" + script + "\" " + c.arguments;
        ASSERT_EQ(RunToEnd(line.c_str()), 0) << line;
        EXPECT_EQ(tctest::ReadFile(script + ".out"), c.seen) << c.arguments;
    }
}

TEST(ProcessThreads, HandlesClosedAtOnceLeaveNothingBehind)
{
    // Start-and-forget, as OpenControlPanelApplet does: the child is still reaped.
    for (int i = 0; i < 20; ++i) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started = {};
        char line[] = "true";
        ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
        EXPECT_TRUE(CloseHandle(started.hThread));
        EXPECT_TRUE(CloseHandle(started.hProcess));
    }
}

// The class and interface identifiers passed to CoCreateInstance and QueryInterface in the tests
// below.
const GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kShellLinkAId = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kPersistFileId = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class ShellLinkFiles : public ::testing::Test {
protected:
    // SetUp initializes COM on the thread, creates one link object and takes its IPersistFile
    // view. Every test then uses m_link to set and read fields, and m_file to save and load.
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkAId,
                                   reinterpret_cast<void**>(m_link.Receive())),
                  S_OK);
        ASSERT_EQ(m_link->QueryInterface(kPersistFileId, reinterpret_cast<void**>(m_file.Receive())), S_OK);
    }
    // TearDown drops both pointers before CoUninitialize, the reverse of SetUp.
    void TearDown() override
    {
        m_file.Reset();
        m_link.Reset();
        CoUninitialize();
    }
    static std::u16string Wide(const std::string& text)
    {
        // text.size() + 1 units is always enough, because UTF-8 never needs more UTF-16 units than
        // it has bytes. The resize keeps the count returned, which includes the terminator: "ab"
        // gives 3 units, the last one NUL.
        std::u16string out(text.size() + 1, u'\0');
        out.resize(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size())));
        return out;
    }
    tctest::TempFolder m_temp;
    CV_Ptr<IShellLinkA> m_link;
    CV_Ptr<IPersistFile> m_file;
};

TEST_F(ShellLinkFiles, TextOutsideAsciiRoundTrips)
{
    const std::string target = m_temp.Write("Überraschung €.txt", "x");
    ASSERT_EQ(m_link->SetPath(target.c_str()), S_OK);
    ASSERT_EQ(m_link->SetArguments("--naïve 日本"), S_OK);
    const std::string file = m_temp / "link.lnk";
    ASSERT_EQ(m_file->Save(Wide(file).c_str(), TRUE), S_OK);

    CV_Ptr<IShellLinkA> other;
    CV_Ptr<IPersistFile> otherFile;
    ASSERT_EQ(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkAId,
                               reinterpret_cast<void**>(other.Receive())),
              S_OK);
    ASSERT_EQ(other->QueryInterface(kPersistFileId, reinterpret_cast<void**>(otherFile.Receive())), S_OK);
    // Loading into a second object means every field checked below comes from the saved file, not
    // from the first object's memory.
    ASSERT_EQ(otherFile->Load(Wide(file).c_str(), STGM_READ), S_OK);
    char text[MAX_PATH];
    WIN32_FIND_DATAA data;
    EXPECT_EQ(other->GetPath(text, sizeof text, &data, 0), S_OK);
    EXPECT_EQ(text, target);
    EXPECT_STREQ(data.cFileName, "Überraschung €.txt");
    EXPECT_EQ(data.nFileSizeLow, 1u);
    // The target is an ordinary one-byte file, so ARCHIVE is the only attribute expected.
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(other->GetArguments(text, sizeof text), S_OK);
    EXPECT_STREQ(text, "--naïve 日本");
    // A short buffer gets as much as fits, terminated.
    EXPECT_EQ(other->GetArguments(text, 5), S_OK);
    // Five bytes hold four characters and the terminator.
    EXPECT_STREQ(text, "--na");
    // Nothing but the link itself is left in the folder: no temporary file from the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path()), fs::directory_iterator()), 2);
}

TEST_F(ShellLinkFiles, DamagedFilesAreRefusedWhereverTheyEnd)
{
    ASSERT_EQ(m_link->SetPath("/opt/tool"), S_OK);
    ASSERT_EQ(m_link->SetWorkingDirectory("/opt"), S_OK);
    ASSERT_EQ(m_link->SetArguments("-x"), S_OK);
    ASSERT_EQ(m_link->SetIconLocation("/opt/tool", 1), S_OK);
    const std::string file = m_temp / "whole.lnk";
    // Setting all four text fields makes the file carry string data after the header, which the
    // cut loop then truncates.
    ASSERT_EQ(m_file->Save(Wide(file).c_str(), FALSE), S_OK);
    const std::string bytes = tctest::ReadFile(file);
    // Every cut before the string data ends loses something the header promises.
    for (std::size_t size = 0; size + 4 < bytes.size(); ++size) {
        // The same cut.lnk is overwritten for each size. Every prefix from empty up to four bytes
        // short of the whole file must be refused with E_FAIL, not half-loaded.
        const std::string cut = m_temp.Write("cut.lnk", bytes.substr(0, size));
        EXPECT_EQ(m_file->Load(Wide(cut).c_str(), STGM_READ), E_FAIL) << size;
    }
    // Open errors come back as HRESULTs built from the Win32 code: a missing file gives
    // ERROR_FILE_NOT_FOUND and a folder gives ERROR_ACCESS_DENIED.
    EXPECT_EQ(m_file->Load(Wide(m_temp / "missing.lnk").c_str(), STGM_READ), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(m_file->Load(Wide(m_temp.Path().string()).c_str(), STGM_READ), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // After all the refused loads, the same object still loads the whole file.
    EXPECT_EQ(m_file->Load(Wide(file).c_str(), STGM_READ), S_OK);
}

TEST_F(ShellLinkFiles, SavingWhereItCannotLeavesNothing)
{
    const std::string file = m_temp / "missing-folder/link.lnk";
    EXPECT_EQ(m_file->Save(Wide(file).c_str(), TRUE), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // The failed save above left no file name behind, so a save without a name has nothing to fall
    // back on.
    EXPECT_EQ(m_file->Save(nullptr, TRUE), E_INVALIDARG);  // nothing remembered to save to
    char text[MAX_PATH];
    // A fresh link has no target: S_FALSE, with an empty string in the buffer.
    EXPECT_EQ(m_link->GetPath(text, sizeof text, nullptr, 0), S_FALSE);  // no target yet
    EXPECT_STREQ(text, "");
}

TEST(Com, ObjectsNeedComOnTheThread)
{
    // A non-null starting value lets the test see the failed call clear the out pointer to null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkAId, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The second CoInitialize on the thread returns S_FALSE and adds to the count. The next
    // CoUninitialize undoes only that, so COM stays initialized for the calls that follow.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // counted
    CoUninitialize();
    const GUID unknownClass = {0x12345678, 0, 0, {0}};
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkAId, &object), REGDB_E_CLASSNOTREG);
    const GUID unknownInterface = {0x12345678, 0, 0, {0}};
    EXPECT_EQ(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, unknownInterface, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Balances the first CoInitialize, leaving the thread as it was found.
    CoUninitialize();
}
#endif

TEST_F(Files, DeletingWithoutUndoRemovesAWholeFolder)
{
    m_temp.Write("tree/a.txt", "a");
    m_temp.Write("tree/sub/b.txt", "b");
    // pFrom is a list ended by an empty entry. The explicit '\0' plus the terminator of c_str end
    // the single path with two NULs.
    std::string from = (m_temp / "tree") + std::string(1, '\0');
    SHFILEOPSTRUCTA operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // These flags ask for no confirmation and no progress display, so the delete runs with no user
    // input.
    operation.fFlags = FOF_NOCONFIRMATION | FOF_SILENT;
    EXPECT_EQ(SHFileOperationA(&operation), 0);
    EXPECT_FALSE(fs::exists(m_temp / "tree"));
}

}  // namespace
