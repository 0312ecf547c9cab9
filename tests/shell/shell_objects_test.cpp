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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    EXPECT_EQ(tctest::ReadFile(Trash() / "files" / "same name.txt"), "first");
    EXPECT_EQ(tctest::ReadFile(Trash() / "files" / "same name.txt.2"), "second");
    std::string info = tctest::ReadFile(Trash() / "info" / "same name.txt.2.trashinfo");
    EXPECT_NE(info.find("/same%20name.txt\n"), std::string::npos) << info;
    fs::remove_all(Trash());
#endif
}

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
        std::vector<Child> started = startedNow();
        ASSERT_EQ(started.size(), 1u) << name;
        EXPECT_NE(started[0].command.find("\nshell32.dll,Control_RunDLL\n" + std::string(system) + "\\" + name + "\n"),
                  std::string::npos)
            << started[0].command;
    }
}
#endif

}  // namespace
