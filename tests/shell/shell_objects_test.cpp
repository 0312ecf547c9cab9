// Shell utilities that work through the shell's objects and services: Start-menu shortcuts,
// file versions, the recycle bin, special folders, opening documents and Control Panel
// applets. The same tests run on Windows (under Wine) and on the native layer; checks that
// only the native layer can make (what landed in the freedesktop trash, what xdg-open was
// given) are marked as such.
#include "foundation/registry/reg_key.h"
#include "platform/win32.h"
#include "support/shortcut.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "tarncore/object.h"
#include "tarncore/shell.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const GUID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kShellLinkAId = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kPersistFileId = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// What a shortcut file says, read through the shell link object.
struct LinkFields {
    std::string path, arguments, workingDirectory, iconLocation;
    int iconIndex = -1;
};

HRESULT ReadLink(const std::string& file, LinkFields& fields)
{
    CV_Ptr<IShellLinkA> link;
    HRESULT hr = CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkAId,
                                  reinterpret_cast<void**>(link.Receive()));
    if (FAILED(hr)) return hr;
    CV_Ptr<IPersistFile> persist;
    hr = link->QueryInterface(kPersistFileId, reinterpret_cast<void**>(persist.Receive()));
    if (FAILED(hr)) return hr;
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH)) return E_FAIL;
    hr = persist->Load(wide, STGM_READ);
    if (FAILED(hr)) return hr;
    char text[1024];
    link->GetPath(text, sizeof text, nullptr, SLGP_RAWPATH);
    fields.path = text;
    link->GetArguments(text, sizeof text);
    fields.arguments = text;
    link->GetWorkingDirectory(text, sizeof text);
    fields.workingDirectory = text;
    link->GetIconLocation(text, sizeof text, &fields.iconIndex);
    fields.iconLocation = text;
    return S_OK;
}

// Runs each test with COM initialised and the user's Programs folder moved into a temporary
// folder (restored afterwards), so that shortcuts land there.
class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_programs = m_temp / "Programs";
        fs::create_directories(m_programs);
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, kShellFolders, true);
        try {
            key.GetString("Programs", m_saved);
            m_hadValue = true;
        } catch (long) {
        }
        key.SetString("Programs", m_programs.c_str());
    }
    void TearDown() override
    {
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, kShellFolders, true);
        if (m_hadValue) key.SetString("Programs", m_saved.Text());
        else RegDeleteValueA(key.Handle(), "Programs");
        CoUninitialize();
    }
    std::string Shortcut(const std::string& file) const { return m_programs + (fs::path::preferred_separator == '\\' ? "\\" : "/") + file; }

    tctest::TempFolder m_temp;
    std::string m_programs;
    CV_String m_saved;
    bool m_hadValue = false;
};

TEST_F(Shortcuts, NamesGainTheExtensionOnlyWhenTheyLackIt)
{
    const std::string target = m_temp.Write("app/tool.exe", "program");
    const struct {
        const char* name;
        const char* file;  // what CreateProgramsShortcut writes
    } cases[] = {
        {"Start", "Start.lnk"},
        {"Start.LNK", "Start.LNK"},           // lower-cased it has ".lnk": kept as given
        {"notes.lnk.old", "notes.lnk.old"},  // ".lnk" anywhere counts
        {"Tarn Tools", "Tarn Tools.lnk"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ProgramsShortcutExists(c.name)) << c.name;
        EXPECT_EQ(CreateProgramsShortcut(target.c_str(), "", c.name, 0), S_OK) << c.name;
        EXPECT_TRUE(fs::exists(Shortcut(c.file))) << c.file;
        EXPECT_FALSE(fs::exists(Shortcut(std::string(c.file) + ".lnk"))) << c.file;
        EXPECT_TRUE(ProgramsShortcutExists(c.name)) << c.name;
        EXPECT_EQ(DeleteProgramsShortcut(c.name), S_OK) << c.name;
        EXPECT_FALSE(ProgramsShortcutExists(c.name)) << c.name;
        EXPECT_EQ(DeleteProgramsShortcut(c.name), E_FAIL) << c.name;  // returned, not thrown
    }
}

TEST_F(Shortcuts, ShortcutRecordsTargetArgumentsIconAndFolder)
{
    const std::string target = m_temp.Write("app/tool.exe", "program");
    ASSERT_EQ(CreateProgramsShortcut(target.c_str(), "--open \"a b.txt\"", "Tool", 3), S_OK);
    LinkFields fields;
    ASSERT_EQ(ReadLink(Shortcut("Tool.lnk"), fields), S_OK);
    EXPECT_EQ(fields.path, target);
    EXPECT_EQ(fields.arguments, "--open \"a b.txt\"");
    EXPECT_EQ(fields.iconLocation, target);
    EXPECT_EQ(fields.iconIndex, 3);
    EXPECT_EQ(fields.workingDirectory, (m_temp.Path() / "app").string());

    CV_String path(Shortcut("Tool.lnk").c_str());
    EXPECT_EQ(ResolveShortcut(path), S_OK);
    EXPECT_STREQ(path.Text(), target.c_str());

    // Writing again replaces the shortcut.
    ASSERT_EQ(CreateProgramsShortcut(target.c_str(), "-q", "Tool", 0), S_OK);
    ASSERT_EQ(ReadLink(Shortcut("Tool.lnk"), fields), S_OK);
    EXPECT_EQ(fields.arguments, "-q");
}

TEST_F(Shortcuts, ResolvingSomethingThatIsNoShortcutLeavesThePath)
{
    const std::string text = m_temp.Write("plain.txt", "this is not a shortcut, just some text");
    for (const std::string& file : {text, m_temp / "missing.lnk"}) {
        CV_String path(file.c_str());
        EXPECT_TRUE(FAILED(ResolveShortcut(path))) << file;
        EXPECT_STREQ(path.Text(), file.c_str());
    }
}

// A target that does not fit the 260-byte buffer is an error, never a cut path: the cut path
// names another file, which the caller would then read or overwrite.
TEST_F(Shortcuts, ATargetTooLongForTheBufferIsAnError)
{
    const std::string folder = m_temp / "";  // ends with the separator
    const struct {
        std::size_t length;  // of the whole target
        bool resolves;
    } cases[] = {{200, true}, {MAX_PATH - 1, true}, {MAX_PATH, false}, {MAX_PATH + 1, false}, {400, false}, {1000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string target = folder + std::string(c.length - folder.size(), 't');
        const std::string file = Shortcut("Long.lnk");
        ASSERT_EQ(tctest::WriteShortcut(file, target), S_OK);
        CV_String path(file.c_str());
        CV_HRESULT hr = ResolveShortcut(path);
        if (c.resolves) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(path.Text(), target);
        } else {
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
#if !defined(_WIN32)
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));  // Wine's link reports no target: E_FAIL
#endif
            EXPECT_EQ(path.Text(), file);  // unchanged
        }
    }
}

TEST_F(Shortcuts, WithoutTheProgramsSettingTheyThrow)
{
    {
        CV_RegKey key;
        key.Open(HKEY_CURRENT_USER, kShellFolders, true);
        ASSERT_EQ(RegDeleteValueA(key.Handle(), "Programs"), ERROR_SUCCESS);
    }
    for (int call = 0; call < 3; ++call) {
        try {
            if (call == 0) CreateProgramsShortcut("x", "", "Tool", 0);
            if (call == 1) ProgramsShortcutExists("Tool");
            if (call == 2) DeleteProgramsShortcut("Tool");
            ADD_FAILURE() << "call " << call << " did not throw";
        } catch (long e) {
            EXPECT_EQ(e, CV_E_FAIL);
        }
    }
}

TEST(ShortcutsWithoutCom, CreationFailsWithTheShellsError)
{
    CV_String path("whatever.lnk");
    EXPECT_EQ(ResolveShortcut(path), CO_E_NOTINITIALIZED);
    EXPECT_STREQ(path.Text(), "whatever.lnk");
}

// Shortcut files written by each target, read on both. They were made by the test
// Shortcuts.DISABLED_WriteFixture on each target.
TEST_F(Shortcuts, FilesWrittenByEitherTargetReadOnBoth)
{
    for (const char* fixture : {"shell/data/windows.lnk", "shell/data/native.lnk"}) {
        LinkFields fields;
        ASSERT_EQ(ReadLink(tctest::DataFile(fixture), fields), S_OK) << fixture;
        EXPECT_EQ(fields.path, "C:\\Program Files\\Tarn Tools\\tool.exe") << fixture;
        EXPECT_EQ(fields.arguments, "--open \"a b.txt\" -v") << fixture;
        EXPECT_EQ(fields.workingDirectory, "C:\\Program Files\\Tarn Tools") << fixture;
        EXPECT_EQ(fields.iconLocation, "C:\\Program Files\\Tarn Tools\\tool.exe") << fixture;
        EXPECT_EQ(fields.iconIndex, 2) << fixture;
        CV_String path(tctest::DataFile(fixture).c_str());
        EXPECT_EQ(ResolveShortcut(path), S_OK) << fixture;
        EXPECT_STREQ(path.Text(), "C:\\Program Files\\Tarn Tools\\tool.exe") << fixture;
    }
}

// Writes the fixture above into $TC_FIXTURE_OUT (run with --gtest_also_run_disabled_tests).
TEST_F(Shortcuts, DISABLED_WriteFixture)
{
    const char* out = std::getenv("TC_FIXTURE_OUT");
    ASSERT_NE(out, nullptr);
    {
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, kShellFolders, true);
        key.SetString("Programs", out);
    }
#if defined(_WIN32)
    const char* name = "windows";
#else
    const char* name = "native";
#endif
    EXPECT_EQ(CreateProgramsShortcut("C:\\Program Files\\Tarn Tools\\tool.exe", "--open \"a b.txt\" -v", name, 2), S_OK);
}

TEST(FileVersion, ReadsTheVersionResource)
{
    std::uint64_t version = 12345;
    EXPECT_EQ(GetFileVersion(tctest::DataFile("shell/data/versioned.dll").c_str(), version), 0u);
    EXPECT_EQ(version, 0x0002000504D20011ull);  // 2.5.1234.17

    tctest::TempFolder temp;
    for (const std::string& file : {tctest::DataFile("shell/data/plain.dll"), temp.Write("text.txt", "MZ but no PE"),
                                    temp / "missing.dll"}) {
        version = 12345;
        EXPECT_EQ(GetFileVersion(file.c_str(), version), 0u) << file;
        EXPECT_EQ(version, 0u) << file;
    }
}

TEST(FileVersion, TheLibraryCarriesItsVersion)
{
#if defined(_WIN32)
    std::uint64_t version = 0;
    CV_String library = GetLibraryDirectory();
    library.Append("\\TARNCORE.dll");
    GetFileVersion(library, version);
    EXPECT_EQ(version, 0x0001000000000000ull);  // 1.0.0.0
#else
    // The native library is an ELF file: no version resource, so no version.
    std::uint64_t version = 1;
    char file[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("TARNCORE.dll"), file, sizeof file), 0u);
    GetFileVersion(file, version);
    EXPECT_EQ(version, 0u);
#endif
}

TEST(FileVersion, TextValuesComeOutInTheAnsiCodePage)
{
    const std::string file = tctest::DataFile("shell/data/versioned.dll");
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), handle, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), "2.5.1234.17");
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x409);
    EXPECT_EQ(static_cast<const WORD*>(value)[1], 1200);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\Missing", &value, &length));
    // "Versioned fixture été" in the ANSI code page: UTF-8 natively, Windows-1252 under Wine.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileDescription", &value, &length));
    WCHAR wide[64];
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, static_cast<const char*>(value), -1, wide, 64), 0);
    EXPECT_TRUE(wide[18] == 0xE9 && wide[19] == 't' && wide[20] == 0xE9 && wide[21] == 0);
}

class Recycling : public ::testing::Test {
protected:
#if !defined(_WIN32)
    // Where the native layer's trash is: the home trash under the test's XDG data folder.
    static fs::path Trash() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }
#endif
    tctest::TempFolder m_temp;
};

TEST_F(Recycling, FilesAndFoldersGoToTheTrash)
{
    const std::string file = m_temp.Write("doomed.txt", "keep me somewhere");
    m_temp.Write("folder/inner.txt", "inside");
    EXPECT_EQ(RecycleFile(file.c_str()), 0u);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(RecycleFile((m_temp / "folder").c_str()), 0u);
    EXPECT_FALSE(fs::exists(m_temp / "folder"));
#if !defined(_WIN32)
    EXPECT_EQ(tctest::ReadFile(Trash() / "files" / "doomed.txt"), "keep me somewhere");
    EXPECT_EQ(tctest::ReadFile(Trash() / "files" / "folder" / "inner.txt"), "inside");
    std::string info = tctest::ReadFile(Trash() / "info" / "doomed.txt.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + fs::canonical(m_temp.Path()).string() + "/doomed.txt\nDeletionDate=", 0), 0u)
        << info;
    ASSERT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1) << info;  // YYYY-MM-DDThh:mm:ss\n
    EXPECT_EQ(info[info.size() - 10], 'T');
    EXPECT_TRUE(fs::exists(Trash() / "info" / "folder.trashinfo"));
    fs::remove_all(Trash());
#endif
}

TEST_F(Recycling, NamesAlreadyInTheTrashAreNotOverwritten)
{
    for (const char* content : {"first", "second"}) {
        const std::string file = m_temp.Write("same name.txt", content);
        EXPECT_EQ(RecycleFile(file.c_str()), 0u);
        EXPECT_FALSE(fs::exists(file));
    }
#if !defined(_WIN32)
    // The first keeps its name; the second gets another one (the trash chooses it), and each
    // has its own record of where it came from.
    std::map<std::string, std::string> trashed;  // name in files/ -> content
    for (const auto& entry : fs::directory_iterator(Trash() / "files"))
        trashed[entry.path().filename().string()] = tctest::ReadFile(entry.path());
    ASSERT_EQ(trashed.size(), 2u);
    EXPECT_EQ(trashed["same name.txt"], "first");
    std::set<std::string> contents;
    for (const auto& [name, content] : trashed) {
        contents.insert(content);
        std::string info = tctest::ReadFile(Trash() / "info" / (name + ".trashinfo"));
        EXPECT_NE(info.find("/same%20name.txt\n"), std::string::npos) << name << ": " << info;
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
    fs::remove_all(Trash());
#endif
}

TEST_F(Recycling, HeldFilesAndFoldersHoldingThemStay)
{
    // A file open without delete sharing is in use and does not move; a folder with a file open
    // in it does not move, whatever the handle shares.
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const struct {
        bool inFolder;
        DWORD access, share;
        bool moves;
    } cases[] = {
        {false, GENERIC_READ, FILE_SHARE_READ, false},
        {false, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
        {false, GENERIC_WRITE, 0, false},
        {false, GENERIC_READ, kAll, true},
        {true, GENERIC_READ, FILE_SHARE_READ, false},
        {true, GENERIC_READ | GENERIC_WRITE, kAll, false},
        {true, GENERIC_READ, kAll, false},
    };
    for (const auto& c : cases) {
        const std::string file = m_temp.Write(c.inFolder ? "held folder/deeper/held.txt" : "held.txt", "in use");
        const std::string target = c.inFolder ? m_temp / "held folder" : file;
        m_temp.Write("held folder/free.txt", "free");
        HANDLE holder =
            CreateFileA(file.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        CV_HRESULT error = tctest::ErrorOf([&] { RecycleFile(target.c_str()); });
        CloseHandle(holder);
        const std::string what = std::string(c.inFolder ? "folder holding a file" : "file") + " held with sharing " +
                                 std::to_string(c.share);
        EXPECT_EQ(error, c.moves ? 0 : CV_E_FAIL) << what;
        EXPECT_EQ(fs::exists(target), !c.moves) << what;
#if defined(_WIN32)
        // Wine trashes a file that shares delete out of the folder it then refuses to move.
        const bool keepsFile = !(c.inFolder && (c.share & FILE_SHARE_DELETE));
#else
        const bool keepsFile = true;
#endif
        if (!c.moves && keepsFile) {
            EXPECT_EQ(tctest::ReadFile(file), "in use") << what;
            if (c.inFolder) {
                EXPECT_EQ(tctest::ReadFile(m_temp / "held folder/free.txt"), "free") << what;
            }
        }
        fs::remove_all(target);
        fs::remove_all(m_temp / "held folder");
    }
#if !defined(_WIN32)
    fs::remove_all(Trash());
#endif
}

#if !defined(_WIN32)
TEST_F(Recycling, AListWithAHeldFileMovesNothing)
{
    const std::string first = m_temp.Write("first.txt", "1"), second = m_temp.Write("second.txt", "2");
    HANDLE holder = CreateFileA(second.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::string list = first + '\0' + second + '\0' + '\0';
    for (FILEOP_FLAGS flags : {FOF_ALLOWUNDO | FOF_NOCONFIRMATION, FOF_NOCONFIRMATION}) {
        SHFILEOPSTRUCTA operation = {};
        operation.wFunc = FO_DELETE;
        operation.pFrom = list.c_str();
        operation.fFlags = flags;
        EXPECT_EQ(SHFileOperationA(&operation), ERROR_SHARING_VIOLATION) << flags;
        EXPECT_EQ(tctest::ReadFile(first), "1") << flags;
        EXPECT_EQ(tctest::ReadFile(second), "2") << flags;
    }
    CloseHandle(holder);
}
#endif

TEST_F(Recycling, FailuresThrowAndMoveNothing)
{
    const std::string missing = m_temp / "missing.txt";
    EXPECT_THROW(
        try { RecycleFile(missing.c_str()); } catch (long e) {
            EXPECT_EQ(e, CV_E_FAIL);
            throw;
        },
        long);
    // A path of 259 characters does not fit the buffer with its two terminating zeros.
    std::string folder = m_temp / "";
    std::string name(259 - folder.size(), 'n');
    const std::string longPath = m_temp.Write(name, "stays");
    ASSERT_EQ(longPath.size(), 259u);
    EXPECT_THROW(RecycleFile(longPath.c_str()), long);
    EXPECT_EQ(tctest::ReadFile(longPath), "stays");
    // 258 characters fit.
    fs::remove(longPath);
    const std::string fits = m_temp.Write(name.substr(1), "goes");
    EXPECT_EQ(RecycleFile(fits.c_str()), 0u);
    EXPECT_FALSE(fs::exists(fits));
}

TEST(SpecialFolders, KnownFoldersHaveTheirPathsOthersAreEmpty)
{
    CV_String documents = GetSpecialFolderPath(CSIDL_PERSONAL);
#if !defined(_WIN32)
    // The native layer maps onto the XDG user folders and, like Windows, makes none.
    fs::path expected = fs::path(std::getenv("HOME")) / "Documents";
    fs::remove_all(expected);
    EXPECT_STREQ(GetSpecialFolderPath(CSIDL_PERSONAL).Text(), "");
    fs::create_directories(expected);
    documents = GetSpecialFolderPath(CSIDL_PERSONAL);
    EXPECT_EQ(documents.Text(), expected.string());
    EXPECT_EQ(std::string(GetSpecialFolderPath(CSIDL_PROFILE).Text()), std::getenv("HOME"));
#endif
    EXPECT_FALSE(documents.IsEmpty());
    EXPECT_TRUE(fs::is_directory(documents.Text()));
    EXPECT_STREQ(GetSpecialFolderPath(0x7F).Text(), "");  // no such folder
    EXPECT_STREQ(GetSpecialFolderPath(-1).Text(), "");
}

#if !defined(_WIN32)
TEST(SpecialFolders, UserDirsNameTheXdgFolders)
{
    fs::path config = std::getenv("XDG_CONFIG_HOME");
    fs::path home = std::getenv("HOME");
    fs::create_directories(home / "Bilder");
    {
        std::ofstream dirs(config / "user-dirs.dirs");
        dirs << "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    }
    EXPECT_EQ(std::string(GetSpecialFolderPath(CSIDL_MYPICTURES).Text()), (home / "Bilder").string());
    fs::remove(config / "user-dirs.dirs");
    EXPECT_STREQ(GetSpecialFolderPath(CSIDL_MYPICTURES).Text(), "");  // ~/Pictures does not exist
}

// The trash on another mount, shared by two users: a file system mounted in a private mount
// namespace (never visible outside it) on which a second user (uid 65534) plants links and
// folders in the trash places before the user recycles a file. The trash at the top of the
// mount is $top/.Trash/$uid only when $top/.Trash is a real folder with the sticky bit and
// $top/.Trash/$uid a real folder of the user; else $top/.Trash-$uid, which must be a real folder
// of the user. The mount is a ramfs; a tmpfs counts as one of the system's own mounts, which
// keep no trash: an item there stays where it is.
enum class Plant {
    Nothing,
    LinkAsUserFolder,     // $top/.Trash/$uid -> a folder of the attacker's
    ForeignUserFolder,    // $top/.Trash/$uid is a folder of the attacker's
    LinkAsSharedTrash,    // $top/.Trash -> a sticky folder of the attacker's
    ForeignOwnTrash,      // $top/.Trash-$uid is a folder of the attacker's
    LinkAsOwnTrash,       // $top/.Trash-$uid -> a folder of the attacker's
};

struct SharedTrashCase {
    const char* name;
    const char* type;    // the file system mounted
    bool adminTrash;     // the administrator made $top/.Trash (1777, owned by root)
    Plant plant;
    const char* lands;   // "shared" ($top/.Trash/$uid), "own" ($top/.Trash-$uid) or "kept" (refused)
};

void PrintTo(const SharedTrashCase& c, std::ostream* out) { *out << c.name; }

class SharedMountTrash : public ::testing::TestWithParam<SharedTrashCase> {
protected:
    static constexpr uid_t kAttacker = 65534;
    // Runs the case in a child process inside its own mount namespace and returns its report:
    // "skip <reason>" or "<where> <threw> <recorded>".
    std::string RunCase(const SharedTrashCase& c)
    {
        const std::string top = m_temp / "share";
        fs::create_directory(top);
        int report[2];
        if (::pipe(report) != 0) return "skip no pipe";
        pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            std::string said = InNamespace(top, c);
            ssize_t ignored = ::write(report[1], said.data(), said.size());
            (void)ignored;
            ::_exit(0);  // never the parent's exit handlers: they would remove its home
        }
        ::close(report[1]);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
        ::close(report[0]);
        int status = 0;
        if (child > 0) ::waitpid(child, &status, 0);
        if (child < 0 || !WIFEXITED(status)) return "failed: the child process died";
        return said;
    }

    static std::string InNamespace(const std::string& top, const SharedTrashCase& c)
    {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("skip unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip making the mounts private: ") + std::strerror(errno);
        if (::mount("tarncore-share", top.c_str(), c.type, MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            return std::string("skip mounting a ") + c.type + ": " + std::strerror(errno);
        const std::string uid = std::to_string(::geteuid());
        if (c.adminTrash && (::mkdir((top + "/.Trash").c_str(), 0700) != 0 || ::chmod((top + "/.Trash").c_str(), 01777) != 0))
            return "failed: no shared trash";
        // The attacker's folder, and the plant, made as the attacker. The folders above the mount
        // are private to the test; the attacker starts inside it and names everything from there.
        pid_t attacker = ::fork();
        if (attacker == 0) {
            if (::chdir(top.c_str()) != 0) ::_exit(1);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) ::_exit(2);
            const std::string userFolder = ".Trash/" + uid, ownTrash = ".Trash-" + uid;
            bool made = ::mkdir("evil", 0777) == 0 && ::chmod("evil", 01777) == 0;
            switch (c.plant) {
            case Plant::Nothing: break;
            case Plant::LinkAsUserFolder: made = made && ::symlink("../evil", userFolder.c_str()) == 0; break;
            case Plant::ForeignUserFolder:
                made = made && ::mkdir(userFolder.c_str(), 0777) == 0 && ::chmod(userFolder.c_str(), 0777) == 0;
                break;
            case Plant::LinkAsSharedTrash: made = made && ::symlink("evil", ".Trash") == 0; break;
            case Plant::ForeignOwnTrash:
                made = made && ::mkdir(ownTrash.c_str(), 0777) == 0 && ::chmod(ownTrash.c_str(), 0777) == 0;
                break;
            case Plant::LinkAsOwnTrash: made = made && ::symlink("evil", ownTrash.c_str()) == 0; break;
            }
            ::_exit(made ? 0 : 1);
        }
        int status = 0;
        if (attacker < 0 || ::waitpid(attacker, &status, 0) != attacker || !WIFEXITED(status))
            return "failed: the attacker process died";
        if (WEXITSTATUS(status) == 2) return "skip no second uid";
        if (WEXITSTATUS(status) != 0) return "failed: the attacker could not plant";

        const std::string file = top + "/report.txt";
        if (::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) != 0) return "failed: no file";
        bool threw = tctest::ErrorOf([&] { RecycleFile(file.c_str()); }) != 0;

        // Where did it go? Anything in the attacker's folder is the worst answer.
        std::error_code ignored;
        std::string where = "lost";
        std::string info;
        if (!fs::is_empty(top + "/evil", ignored)) where = "attacker";
        else if (fs::exists(file)) where = "kept";
        else if (fs::is_regular_file(fs::symlink_status(top + "/.Trash-" + uid + "/files/report.txt"))) {
            where = "own";
            info = tctest::ReadFile(top + "/.Trash-" + uid + "/info/report.txt.trashinfo");
        } else if (!fs::is_symlink(top + "/.Trash") && !fs::is_symlink(top + "/.Trash/" + uid) &&
                   fs::is_regular_file(fs::symlink_status(top + "/.Trash/" + uid + "/files/report.txt"))) {
            where = "shared";
            info = tctest::ReadFile(top + "/.Trash/" + uid + "/info/report.txt.trashinfo");
        }
        bool recorded = info.rfind("[Trash Info]\nPath=report.txt\nDeletionDate=", 0) == 0;
        std::string said = where + (threw ? " threw" : " returned") + (recorded ? " recorded" : " unrecorded");
        if (where == "kept") {  // what the shell operation under RecycleFile reports
            std::string list = file + '\0' + '\0';
            SHFILEOPSTRUCTA operation = {};
            operation.wFunc = FO_DELETE;
            operation.pFrom = list.c_str();
            operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
            said += " " + std::to_string(SHFileOperationA(&operation));
        }
        return said;
    }

    tctest::TempFolder m_temp;
};

TEST_P(SharedMountTrash, PlantsOfAnotherUserAreNeverFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a second uid plants the links, on a mount of its own";
    const SharedTrashCase& c = GetParam();
    std::string said = RunCase(c);
    if (said.rfind("skip ", 0) == 0) GTEST_SKIP() << said.substr(5);
    const std::string lands = c.lands;
    // A refusal is ERROR_NOT_SUPPORTED: no trash qualifies there.
    const std::string expected = lands == "kept" ? "kept threw unrecorded " + std::to_string(ERROR_NOT_SUPPORTED)
                                                 : lands + " returned recorded";
    EXPECT_EQ(said, expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Plants, SharedMountTrash,
    ::testing::Values(SharedTrashCase{"no shared trash", "ramfs", false, Plant::Nothing, "own"},
                      SharedTrashCase{"the administrator's shared trash", "ramfs", true, Plant::Nothing, "shared"},
                      SharedTrashCase{"a link as the user's folder", "ramfs", true, Plant::LinkAsUserFolder, "own"},
                      SharedTrashCase{"the attacker's folder as the user's", "ramfs", true, Plant::ForeignUserFolder,
                                      "own"},
                      SharedTrashCase{"a link as the shared trash", "ramfs", false, Plant::LinkAsSharedTrash, "own"},
                      SharedTrashCase{"the attacker's folder as the own trash", "ramfs", false, Plant::ForeignOwnTrash,
                                      "kept"},
                      SharedTrashCase{"a link as the own trash", "ramfs", false, Plant::LinkAsOwnTrash, "kept"},
                      SharedTrashCase{"a system mount", "tmpfs", true, Plant::Nothing, "kept"}),
    [](const ::testing::TestParamInfo<SharedTrashCase>& info) { return "Case" + std::to_string(info.index); });

// A stand-in for a desktop program: a script that writes its arguments, one per line, to a
// file, found first on PATH. The tests wait for the file, since nothing waits for the program.
class FakeProgram : public ::testing::Test {
protected:
    void Install(const std::string& name)
    {
        std::string script = m_temp.Write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                                             (m_temp / "args.tmp") + "\"\nmv \"" + (m_temp / "args.tmp") +
                                                             "\" \"" + (m_temp / "args") + "\"\n");
        fs::permissions(script, fs::perms::owner_all);
        m_oldPath = std::getenv("PATH");
        setenv("PATH", ((m_temp / "bin") + ":" + m_oldPath).c_str(), 1);
    }
    void TearDown() override
    {
        if (!m_oldPath.empty()) setenv("PATH", m_oldPath.c_str(), 1);
    }
    // The arguments the program got, once it has run (empty after a minute without it).
    std::string Arguments() const
    {
        for (int i = 0; i < 6000 && !fs::exists(m_temp / "args"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return tctest::ReadFile(m_temp / "args");
    }
    tctest::TempFolder m_temp;
    std::string m_oldPath;
};

TEST_F(FakeProgram, ShellOpenHandsTheFileToXdgOpen)
{
    Install("xdg-open");
    const std::string document = m_temp.Write("report.txt", "text");
    EXPECT_TRUE(ShellOpen(document.c_str()));
    EXPECT_EQ(Arguments(), document + "\n");
    EXPECT_FALSE(ShellOpen((m_temp / "missing.txt").c_str()));
}

TEST_F(FakeProgram, ControlPanelAppletsStartThroughRunDll32)
{
    Install("RunDLL32");  // the Windows name without its .exe
    OpenControlPanelApplet("inetcpl.cpl");
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);
    EXPECT_EQ(Arguments(), "shell32.dll,Control_RunDLL\n" + std::string(system) + "\\inetcpl.cpl\n");
}

// A child process of this process: its id and its command line, one argument a line.
struct Child {
    int pid;
    std::string command;
};

// The children of this process that run `program` (zombies have no command line).
std::vector<Child> ChildrenRunning(const std::string& program)
{
    std::vector<Child> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = tctest::ReadFile(entry.path() / "stat");
        std::string::size_type end = stat.rfind(')');
        if (end == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2 || parent != getpid()) continue;
        std::string command = tctest::ReadFile(entry.path() / "cmdline");
        for (char& c : command)
            if (c == '\0') c = '\n';
        if (command.find(program) != std::string::npos) found.push_back({std::atoi(id.c_str()), command});
    }
    return found;
}

// The applet name is the end of a command line: anything but a plain file name (a blank or a
// tab would split it into more arguments, a separator or a drive would leave the system
// folder) starts nothing. The stand-in program stays until it is killed (or this process
// ends), so every program started is still there to be seen when the call returns.
class WaitingProgram : public FakeProgram {
protected:
    void TearDown() override
    {
        for (const Child& child : ChildrenRunning(m_program)) kill(child.pid, SIGKILL);
        FakeProgram::TearDown();
    }
    std::string m_program;
};

TEST_F(WaitingProgram, ControlPanelAppletsMustBePlainFileNames)
{
    m_program = m_temp.Write("bin/RunDLL32", "#!/bin/sh\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n");
    fs::permissions(m_program, fs::perms::owner_all);
    m_oldPath = std::getenv("PATH");
    setenv("PATH", ((m_temp / "bin") + ":" + m_oldPath).c_str(), 1);
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, sizeof system), 0u);

    // Each call's new children (the earlier ones keep running).
    std::set<int> seen;
    auto startedNow = [&] {
        std::vector<Child> started;
        for (const Child& child : ChildrenRunning(m_program))
            if (seen.insert(child.pid).second) started.push_back(child);
        return started;
    };
    const char* refused[] = {"", " ", "a b.cpl", "desk.cpl ", "a\tb.cpl", "a\nb.cpl", "..\\evil.cpl", "../evil.cpl",
                             "sub/x.cpl", "C:\\x.cpl", "C:x.cpl", "x.cpl:stream", ".", "..", "q\"uote.cpl",
                             "a|b.cpl", "a<b.cpl", "a>b.cpl", "a*.cpl", "a?.cpl", "\x01.cpl"};
    for (const char* name : refused) {
        OpenControlPanelApplet(name);
        EXPECT_TRUE(startedNow().empty()) << "started for \"" << name << "\"";
    }
    OpenControlPanelApplet(nullptr);
    EXPECT_TRUE(startedNow().empty());

    for (const char* name : {"desk.cpl", "main.cpl,@1", "Tarn-Tools_2.cpl", "\xC3\xA9t\xC3\xA9.cpl"}) {
        OpenControlPanelApplet(name);
        // A child shows its command line once it runs the program; on a busy machine that can
        // come a moment after the call returns. (A child started for a refused name above would
        // show up here as a second one.)
        std::vector<Child> started = startedNow();
        for (int wait = 0; started.empty() && wait < 1000; ++wait) {
            usleep(10000);
            started = startedNow();
        }
        ASSERT_EQ(started.size(), 1u) << name;
        EXPECT_NE(started[0].command.find("\nshell32.dll,Control_RunDLL\n" + std::string(system) + "\\" + name + "\n"),
                  std::string::npos)
            << started[0].command;
    }
}
#endif

}  // namespace
