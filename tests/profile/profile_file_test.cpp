// Profiles and their files: real-world files read, what a save writes and how (never a partial
// or lost file, whatever fails), loads that fail, the library's folder, links, permissions,
// other users and killed processes.
#include "platform/win32.h"
#include "profile/profile_support.h"
#include "tarncore/convert.h"
#include "tarncore/file.h"
#include "tarncore/shell.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using tctest::DataFile;
using tctest::ErrorOf;
using tctest::ReadFile;

class ProfileFiles : public tctest::ProfileFixture {
protected:
    // The names in the fixture's folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_temp.Path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

class RealWorldFiles : public tctest::ProfileFixture, public ::testing::WithParamInterface<const char*> {};

// Comments, blank lines, duplicate keys, keys before any section, a section met twice, spaced and
// tabbed entries, a header without its bracket, "[]", and a last line without its end; the same
// with CR LF and with LF line ends.
TEST_P(RealWorldFiles, ReadAsWrittenByHandAndSavedInTheProfileForm)
{
    const std::string original = ReadFile(DataFile(std::string("profile/data/") + GetParam()));
    ASSERT_FALSE(original.empty());
    CV_Ptr<CVI_Profile> p = OpenWith(original);
    CV_String s;
    p->GetString("General", "Language", s, "");
    EXPECT_STREQ(s.Text(), "English");
    EXPECT_EQ(Strings(p.Get(), "general", "LANGUAGE"), (std::vector<std::string>{"English", "Deutsch"}));
    bool flag = false;
    p->GetBool("General", "Indented", flag, false);
    EXPECT_TRUE(flag);
    p->GetString("General", "Spaced Key", s, "");
    EXPECT_STREQ(s.Text(), "spaced value");
    p->GetString("General", "Equation", s, "");
    EXPECT_STREQ(s.Text(), "a=b");
    CV_Int32 i = 0;
    p->GetInt("General", "Volume", i, 0);
    EXPECT_EQ(i, 75);
    p->GetInt("GENERAL", "late", i, 0);
    EXPECT_EQ(i, 1);
    p->GetInt(" Padded ", "x", i, 0);
    EXPECT_EQ(i, 1);
    p->GetInt("A very long section name that go", "y", i, 0);  // known by its first 32 characters
    EXPECT_EQ(i, 2);
    p->GetInt("Unclosed", "z", i, 0);
    EXPECT_EQ(i, 3);
    p->GetString("Unclosed", "lost", s, "");
    EXPECT_STREQ(s.Text(), "kept in Unclosed");
    p->GetString("Unclosed", "Tabbed", s, "");
    EXPECT_STREQ(s.Text(), "tab value\t");
    CV_IntPair pair = {0, 0};
    p->GetPair("Numbers", "Size", pair, CV_IntPair{0, 0});
    EXPECT_EQ(pair.first, 640);
    EXPECT_EQ(pair.second, 480);
    std::uint64_t wide = 0;
    p->GetInt64("Numbers", "Seed", wide, 0);
    EXPECT_EQ(wide, 6442450944ull);
    float f = 0;
    p->GetFloat("Numbers", "Gamma", f, 0);
    EXPECT_EQ(f, 2.2f);
    p->GetBool("Numbers", "Enabled", flag, false);
    EXPECT_TRUE(flag);
    CV_UInt32 tri = 0;
    p->GetTriState("Numbers", "Mode", tri, 0);
    EXPECT_EQ(tri, CV_TRI_UNKNOWN);
    p->GetString("Numbers", "last", s, "");
    EXPECT_STREQ(s.Text(), "no line end");
    // Dropped: the lines before the first section, comments, a key without a value, plain text.
    CV_ProfileEntryList general;
    p->GetSection("General", general);
    EXPECT_EQ(general.Count(), 7u);
    CV_ProfileEntryList untouched;
    untouched.AddTail(CV_ProfileEntry::Of("mine", "1"));
    p->GetSection("", untouched);
    EXPECT_EQ(untouched.Count(), 1u);  // there is no section without a name
    // Reading changed nothing: the release does not write.
    p.Reset();
    EXPECT_EQ(ReadFile(m_path), original);
    // Saved, only the sections and entries remain, in the profile's own form.
    p = Open(m_path);
    EXPECT_EQ(Saved(p.Get()), ReadFile(DataFile("profile/data/real_world.saved.ini")));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, RealWorldFiles, ::testing::Values("real_world_crlf.ini", "real_world_lf.ini"));

// A missing file is an empty profile; Save makes the file.
TEST_F(ProfileFiles, AMissingFileIsAnEmptyProfileThatSaveMakes)
{
    CV_Ptr<CVI_Profile> p = Open(m_path);
    CV_Int32 i = 0;
    p->GetInt("S", "k", i, 5);
    EXPECT_EQ(i, 5);
    EXPECT_FALSE(fs::exists(m_path));
    p.Reset();  // the default was written: the release saves
    EXPECT_EQ(ReadFile(m_path), "[S]\r\nk = 5\r\n\r\n");
    // A missing folder is a missing file too; saving there fails as the file service does.
    const std::string nowhere = m_temp / "no/such/folder/profile.ini";
    p = Open(nowhere);
    p->SetInt("S", "k", 1);
    EXPECT_EQ(ErrorOf([&] { p->Save(); }), CV_E_FILE_OPEN);
    EXPECT_EQ(ErrorOf([&] { p.Reset(); }), 0);  // the release swallows the same failure
    EXPECT_FALSE(fs::exists(m_temp.Path() / "no"));
    // A profile without a path saves nowhere.
    p = New();
    p->SetInt("S", "k", 1);
    EXPECT_EQ(ErrorOf([&] { p->Save(); }), CV_E_FILE_OPEN);
    EXPECT_EQ(ErrorOf([&] { p.Reset(); }), 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"profile.ini"});
}

// The name is joined to the folder of the library's own file.
TEST_F(ProfileFiles, APathInTheLibrarysFolder)
{
    const std::string name = "tc-profile-test-" + std::to_string(TC_GETPID()) + ".ini";
    CV_String folder = GetLibraryDirectory();
    ASSERT_FALSE(folder.IsEmpty());
    const fs::path expected = fs::path(std::string(folder.Text())) / name;
    fs::remove(expected);
    CV_Ptr<CVI_Profile> p = New();
    p->SetPath(name.c_str(), true);
    p->SetString("S", "k", "in the library's folder");
    p->Save();
    EXPECT_EQ(ReadFile(expected), "[S]\r\nk = in the library's folder\r\n\r\n");
    p = New();
    p->SetPath(name.c_str(), true);  // loads from there
    CV_String s;
    p->GetString("S", "k", s, "");
    EXPECT_STREQ(s.Text(), "in the library's folder");
    p.Reset();
    fs::remove(expected);
}

// A save while another writer has the file fails with the file service's error and leaves the
// file as it was; the changes stay unsaved, and a later save writes them.
TEST_F(ProfileFiles, AFailedSaveLeavesTheOldFileAndTheChangesUnsaved)
{
    const std::string old = "[S]\r\nk = old\r\n";
    CV_Ptr<CVI_Profile> p = OpenWith(old);
    p->SetString("S", "k", "new");
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    CV_Ptr<CVI_OStream> other;
    files->OpenBufferedWrite(m_path.c_str(), other.Receive());  // another writer claims the file
    EXPECT_EQ(ErrorOf([&] { p->Save(); }), CV_E_FILE_IN_USE);
    CV_QueryRequired<CVI_Finish>(other.Get())->Abandon();
    other.Reset();
    EXPECT_EQ(ReadFile(m_path), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"profile.ini"});
    p.Reset();  // still unsaved: the release saves
    EXPECT_EQ(ReadFile(m_path), "[S]\r\nk = new\r\n\r\n");
}

// The release's save cannot raise: it fails quietly (a developer sees it on the debug output),
// and the old file stays whole.
TEST_F(ProfileFiles, AFailedSaveAtTheReleaseIsSwallowedAndKeepsTheOldFile)
{
    const std::string old = "[S]\r\nk = old\r\n";
    CV_Ptr<CVI_Profile> p = OpenWith(old);
    p->SetString("S", "k", "new");
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    CV_Ptr<CVI_OStream> other;
    files->OpenBufferedWrite(m_path.c_str(), other.Receive());
#if !defined(_WIN32)
    ::testing::internal::CaptureStderr();
#endif
    EXPECT_EQ(ErrorOf([&] { p.Reset(); }), 0);
#if !defined(_WIN32)
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("profile released with unsaved changes"), std::string::npos) << said;
    EXPECT_NE(said.find("80110202"), std::string::npos) << said;
#endif
    CV_QueryRequired<CVI_Finish>(other.Get())->Abandon();
    other.Reset();
    EXPECT_EQ(ReadFile(m_path), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"profile.ini"});
}

// A file held by another handle that shares nothing cannot be read: Load says so and keeps what
// the profile held; since the profile no longer knows what the file holds, its release leaves
// the file alone (an explicit Save still writes it).
TEST_F(ProfileFiles, ALoadThatFailsKeepsTheContentsAndTheReleaseLeavesTheFileAlone)
{
    CV_Ptr<CVI_Profile> p = OpenWith("[S]\r\nk = 1\r\n");
    p->SetInt("S", "changed", 2);
    const std::string theirs = "[Theirs]\r\nx = 9\r\n";
    m_temp.Write("profile.ini", theirs);
    HANDLE held = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { p->Load(); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(ErrorOf([&] { p->SetPath(m_path.c_str(), false); }), CV_E_FILE_IN_USE);
    CloseHandle(held);
    CV_Int32 i = 0;
    p->GetInt("S", "k", i, 0);
    EXPECT_EQ(i, 1);
    p->GetInt("S", "changed", i, 0);
    EXPECT_EQ(i, 2);
    p.Reset();
    EXPECT_EQ(ReadFile(m_path), theirs);

    // An explicit save is the caller's decision; after it the release saves again.
    p = OpenWith(theirs);
    held = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { p->Load(); }), CV_E_FILE_IN_USE);
    CloseHandle(held);
    p->Save();
    EXPECT_EQ(ReadFile(m_path), "[Theirs]\r\nx = 9\r\n\r\n");
    p->SetInt("Theirs", "x", 10);
    p.Reset();
    EXPECT_EQ(ReadFile(m_path), "[Theirs]\r\nx = 10\r\n\r\n");
    // A good load clears the mark as well.
    p = OpenWith(theirs);
    held = CreateFileA(m_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ErrorOf([&] { p->Load(); }), CV_E_FILE_IN_USE);
    CloseHandle(held);
    p->Load();
    p->SetInt("Theirs", "x", 11);
    p.Reset();
    EXPECT_EQ(ReadFile(m_path), "[Theirs]\r\nx = 11\r\n\r\n");
}

// Something that is there but is no readable file (a folder here) is not a missing file.
TEST_F(ProfileFiles, AFolderAtThePathIsAFailedLoadNotAnEmptyProfile)
{
    fs::create_directory(m_path);
    CV_Ptr<CVI_Profile> p = New();
    EXPECT_EQ(ErrorOf([&] { p->SetPath(m_path.c_str(), false); }), CV_E_FILE_IN_USE);
    p->SetInt("S", "k", 1);
    EXPECT_EQ(ErrorOf([&] { p.Reset(); }), 0);
    EXPECT_TRUE(fs::is_directory(m_path));
}

#if !defined(_WIN32)

// A symbolic link to the profile stays a link; the file it points to gets the new contents.
TEST_F(ProfileFiles, ALinkedProfileIsWrittenThrough)
{
    const std::string real = m_temp.Write("real/settings.ini", "[S]\r\nk = 1\r\n");
    const std::string link = m_temp / "link.ini";
    fs::create_symlink(real, link);
    CV_Ptr<CVI_Profile> p = Open(link);
    p->SetInt("S", "k", 2);
    p.Reset();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "[S]\r\nk = 2\r\n\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path() / "real"), fs::directory_iterator()), 1);
}

TEST_F(ProfileFiles, PermissionBitsAreKept)
{
    OpenWith("[S]\r\nk = 1\r\n");
    ASSERT_EQ(::chmod(m_path.c_str(), 0640), 0);
    CV_Ptr<CVI_Profile> p = Open(m_path);
    p->SetInt("S", "k", 2);
    p->Save();
    struct stat st;
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The disk fills during a save: Save says so, the old file stays and nothing is left beside it;
// at the release the same failure is swallowed. The profile's text either fits the save's
// 8192-byte buffer (the failure comes at the finish) or not (it comes while writing).
TEST_F(ProfileFiles, AFullDiskKeepsTheOldFile)
{
    const std::string old = "[S]\r\nk = old\r\n";
    for (int entries : {130, 400}) {
        SCOPED_TRACE(entries);
        CV_Ptr<CVI_Profile> p = OpenWith(old);
        for (int i = 0; i < entries; ++i) p->SetString("Big", ("key" + std::to_string(i)).c_str(), std::string(40, 'x').c_str());
        struct rlimit previous;
        ::getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit full = {4096, previous.rlim_max};
        void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        CV_HRESULT saved = ErrorOf([&] { p->Save(); });
        ::testing::internal::CaptureStderr();
        CV_HRESULT released = ErrorOf([&] { p.Reset(); });
        std::string said = ::testing::internal::GetCapturedStderr();
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(saved, CV_E_WRITE);
        EXPECT_EQ(released, 0);
        EXPECT_NE(said.find("80110204"), std::string::npos) << said;
        EXPECT_EQ(ReadFile(m_path), old);
        EXPECT_EQ(Names(), std::vector<std::string>{"profile.ini"});
    }
}

constexpr uid_t kOtherUser = 65534;

// Another user, who may neither write the profile nor its folder, cannot save it: the error
// comes back from Save, the release stays quiet, and the owner's file is untouched.
TEST_F(ProfileFiles, AnotherUserCannotReplaceTheProfile)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ::chmod(m_temp.Path().parent_path().parent_path().c_str(), 0711);
    ::chmod(m_temp.Path().parent_path().c_str(), 0711);
    ::chmod(m_temp.Path().c_str(), 0755);
    const std::string old = "[S]\r\nk = owner's\r\n";
    m_temp.Write("profile.ini", old);
    ::chmod(m_path.c_str(), 0644);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 10;
        if (::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0) {
            try {
                CV_Ptr<CVI_Profile> p = Open(m_path);
                CV_String s;
                p->GetString("S", "k", s, "");
                p->SetString("S", "k", "intruder's");
                code = std::string(s.Text()) == "owner's" ? 20 : 30;
                p->Save();
            } catch (long e) {
                code += e == CV_E_FILE_OPEN ? 1 : 2;
            }
        }
        ::_exit(code);  // the release ran inside the try: it may not raise
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 21);  // read the owner's value, then refused
    EXPECT_EQ(ReadFile(m_path), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"profile.ini"});
}

// A process killed at any moment of its saves leaves one whole profile or the other, never a
// partial one; the next save removes what the dead process left beside it.
TEST_F(ProfileFiles, AProcessKilledWhileSavingLeavesAWholeProfile)
{
    auto contents = [](int variant) {
        std::string text;
        for (int s = 0; s < 20; ++s) {
            text += "[Section" + std::to_string(s) + "]\r\n";
            for (int k = 0; k < 40; ++k) text += "key" + std::to_string(k) + " = value " + std::to_string(variant) + "\r\n";
            text += "\r\n";
        }
        return text;
    };
    const std::string a = contents(1), b = contents(2);
    m_temp.Write("profile.ini", a);
    const std::string ready = m_temp / "ready";
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        fs::remove(ready);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                CV_Ptr<CVI_Profile> p = Open(m_path);
                for (int n = 0;; ++n) {
                    for (int s = 0; s < 20; ++s)
                        for (int k = 0; k < 40; ++k)
                            p->SetString(("Section" + std::to_string(s)).c_str(), ("key" + std::to_string(k)).c_str(),
                                         ("value " + std::to_string(n % 2 ? 1 : 2)).c_str());
                    p->Save();
                    if (n == 0) std::ofstream(ready) << "saved";
                }
            } catch (long) {
            }
            ::_exit(1);
        }
        for (int wait = 0; wait < 3000 && !fs::exists(ready); ++wait) ::usleep(10000);
        ::usleep(std::uniform_int_distribution<int>(0, 30000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = ReadFile(m_path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    fs::remove(ready);
    CV_Ptr<CVI_Profile> p = Open(m_path);
    p->SetInt("Section0", "key0", 0);
    p->Save();
    EXPECT_EQ(Names(), std::vector<std::string>{"profile.ini"});
}

#endif  // !_WIN32

}  // namespace
