// How the file service writes: the target is claimed while written, replaced whole only when
// every byte is on disk, links and permissions are kept, the leftovers of a dead writer go, and
// a failure anywhere (a second writer, a kill, a full disk, another user's file) never loses or
// truncates the old file.
#include "platform/win32.h"
#include "support/streams.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "tarncore/file.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using tctest::BlockOf;

class Saves : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        tctest::RegisterNodeClass();
        tctest::HeapChecked::SetUp();
        m_files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    }
    void TearDown() override
    {
        m_files.Reset();
        tctest::HeapChecked::TearDown();
    }
    CV_Ptr<CVI_OStream> OpenBuffered(const std::string& path)
    {
        CV_Ptr<CVI_OStream> out;
        m_files->OpenBufferedWrite(path.c_str(), out.Receive());
        return out;
    }
    static void Finish(CVI_OStream* out) { CV_QueryRequired<CVI_Finish>(out)->Finish(); }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_temp.Path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    tctest::TempFolder m_temp;
    CV_Ptr<CVI_FileService> m_files;
};

// While a writer has the target, every other writer and every reader is refused, as a direct
// write would refuse them, and the target keeps its old content until the writer finishes.
TEST_F(Saves, TheTargetIsClaimedWhileWrittenAndReplacedOnlyAtFinish)
{
    const std::string path = m_temp.Write("doc.txt", "old");
    CV_Ptr<CVI_OStream> first = OpenBuffered(path);
    first->Write("first", 5);
    CV_StringList lines;
    lines.AddTail("second");
    CV_AutoBlock read;
    CV_Ptr<CVI_OStream> other;
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->WriteBlock(path.c_str(), BlockOf("second")); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->WriteText(path.c_str(), lines); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->OpenCompressedWrite(path.c_str(), other.Receive()); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock(path.c_str(), read); }), CV_E_FILE_IN_USE);
#if !defined(_WIN32)  // (on Windows the claim keeps every reader out, the test's too)
    EXPECT_EQ(tctest::ReadFile(path), "old");  // not emptied by the open
#endif
    Finish(first.Get());
    EXPECT_EQ(tctest::ReadFile(path), "first");
    first.Reset();
    EXPECT_EQ(Names(), std::vector<std::string>{"doc.txt"});
}

// A file that did not exist is not created before its writer finishes; if another writer made
// it meanwhile, the first is told instead of silently replacing the other's file.
TEST_F(Saves, ANewFileMadeMeanwhileIsNotReplaced)
{
    const std::string path = m_temp / "new.txt";
    CV_Ptr<CVI_OStream> first = OpenBuffered(path);
    first->Write("first", 5);
    EXPECT_FALSE(fs::exists(path));
    m_files->WriteBlock(path.c_str(), BlockOf("second"));
    EXPECT_EQ(tctest::ErrorOf([&] { Finish(first.Get()); }), CV_E_FILE_IN_USE);
    first.Reset();
    EXPECT_EQ(tctest::ReadFile(path), "second");
    EXPECT_EQ(Names(), std::vector<std::string>{"new.txt"});
}

TEST_F(Saves, AbandonAndFailedStacksKeepTheOldFile)
{
    const std::string path = m_temp.Write("doc.txt", "old");
    {
        CV_Ptr<CVI_OStream> out;
        m_files->OpenCompressedScrambledWrite(path.c_str(), out.Receive());
        out->Write("new", 3);
        CV_QueryRequired<CVI_Finish>(out.Get())->Abandon();
        EXPECT_NE(tctest::ErrorOf([&] { out->Write("x", 1); }), 0);
    }
    EXPECT_EQ(tctest::ReadFile(path), "old");
    // A stack handed to no slot is given up too: the target is not emptied.
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->OpenBufferedWrite(path.c_str(), nullptr); }), CV_E_POINTER);
    EXPECT_EQ(tctest::ReadFile(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"doc.txt"});
}

// A writer that died leaves its new file behind under a name of this library; the next write of
// the same target removes it and nothing else.
TEST_F(Saves, TheNextWriteRemovesWhatADeadWriterLeft)
{
    const std::string path = m_temp.Write("doc.txt", "old");
    m_temp.Write("doc.txt.tarn-0123abCD.tmp", "half");
    m_temp.Write("doc.txt.tarn-01234567.tmp", "half");
    const std::vector<std::string> kept = {"doc.txt.tarn-0123.tmp", "doc.txt.tarn-0123456z.tmp", "other.txt.tarn-01234567.tmp",
                                           "doc.txt.tarn-01234567.tmp.bak"};
    for (const std::string& name : kept) m_temp.Write(name, "mine");
    m_files->WriteBlock(path.c_str(), BlockOf("new"));
    std::vector<std::string> expected = kept;
    expected.push_back("doc.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(tctest::ReadFile(path), "new");
}

// An object whose Save fails half-way leaves a broken document in the stream: the stack is
// given up, and releasing it keeps the old file.
class SaveFails final : public CVI_Serializable {
public:
    SaveFails() { Publish<CVI_Serializable>(this); }
    void Load(CVI_IStream*) override {}
    void Save(CVI_OStream* out) override
    {
        out->Write("partial", 7);
        CV_Throw(CV_E_FAIL);
    }
};

TEST_F(Saves, AnObjectThatFailsToSaveAbandonsTheDocument)
{
    const std::string path = m_temp.Write("doc.scena", "the old document");
    {
        CV_Ptr<CVI_OStream> out;
        m_files->OpenCompressedWrite(path.c_str(), out.Receive());
        CV_Ptr<CV_Object> broken(new SaveFails());
        EXPECT_EQ(tctest::ErrorOf([&] { out->GetObjectWriter()->WriteObject(broken.Get()); }), CV_E_FAIL);
        EXPECT_NE(tctest::ErrorOf([&] { Finish(out.Get()); }), 0);
    }
    EXPECT_EQ(tctest::ReadFile(path), "the old document");
    EXPECT_EQ(Names(), std::vector<std::string>{"doc.scena"});
}

// A name so long that the new file's name would not fit: the new file takes a cut name, and the
// save works as for any other name.
TEST_F(Saves, ALongNameStillSaves)
{
#if defined(_WIN32)
    const std::string name(200, 'n');  // (the whole path must stay within MAX_PATH here)
#else
    const std::string name(250, 'n');
#endif
    const std::string path = m_temp.Write(name, "old");
    m_files->WriteBlock(path.c_str(), BlockOf("new"));
    EXPECT_EQ(tctest::ReadFile(path), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{name});
}

// The document road with Finish: written, finished, loaded back.
TEST_F(Saves, TheDocumentRoadFinishesExplicitly)
{
    const std::string path = m_temp.Write("harbour.scena", "an older document");
    CV_Ptr<CV_Object> root = tctest::NewNode("document");
    tctest::Node::Of(root.Get())->children.Append(tctest::NewNode("child"));
    {
        CV_Ptr<CVI_OStream> out;
        m_files->OpenCompressedScrambledWrite(path.c_str(), out.Receive());
        CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(0x5EED);
        out->GetObjectWriter()->WriteObject(root.Get());
#if !defined(_WIN32)
        EXPECT_EQ(tctest::ReadFile(path), "an older document");
#endif
        Finish(out.Get());
    }
    CV_Ptr<CVI_IStream> in;
    m_files->OpenCompressedScrambledRead(path.c_str(), in.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(0x5EED);
    CV_Ptr<CV_Object> copy(in->GetObjectReader()->ReadObject());
    EXPECT_STREQ(tctest::Node::Of(copy.Get())->name.Text(), "document");
}

// Many threads saving one file: each save is whole or refused as "in use"; the file ends as one
// of the contents, byte for byte, and nothing else is left in the folder.
TEST_F(Saves, ThreadsSavingOneFileNeverMixOrLoseTheFile)
{
    const std::string path = m_temp.Write("shared.bin", std::string(70000, '0'));
    std::vector<std::string> contents;
    for (char c : std::string("ABCD")) contents.push_back(std::string(70000, c));
    std::atomic<int> saved{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                CV_HRESULT error = tctest::ErrorOf([&] { m_files->WriteBlock(path.c_str(), BlockOf(contents[t])); });
                if (error == 0) ++saved;
                else if (error == CV_E_FILE_IN_USE) ++refused;
                else ++other;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(saved.load(), 0);
    EXPECT_EQ(other.load(), 0);
    std::string final = tctest::ReadFile(path);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
    EXPECT_EQ(Names(), std::vector<std::string>{"shared.bin"});
}

#if !defined(_WIN32)

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A symbolic link is written through: the file it points to gets the new content, the link stays.
TEST_F(Saves, ASymbolicLinkIsWrittenThrough)
{
    const std::string real = m_temp.Write("real/doc.txt", "old");
    const std::string link = m_temp / "link.txt";
    fs::create_symlink(real, link);
    m_files->WriteBlock(link.c_str(), BlockOf("through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(tctest::ReadFile(real), "through the link");
    CV_Ptr<CVI_OStream> out = OpenBuffered(link);
    out->Write("by stream", 9);
    Finish(out.Get());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(tctest::ReadFile(real), "by stream");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path() / "real"), fs::directory_iterator()), 1);
}

// The new file takes the old one's permission bits; a new target gets the usual defaults.
TEST_F(Saves, PermissionBitsAreKept)
{
    for (mode_t mode : {0600, 0640, 0604, 0660, 0755}) {
        const std::string path = m_temp.Write("kept.txt", "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        m_files->WriteBlock(path.c_str(), BlockOf("new"));
        EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
        CV_StringList lines;
        lines.AddTail("text");
        m_files->WriteText(path.c_str(), lines);
        EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;
        fs::remove(path);
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string fresh = m_temp / "fresh.txt";
    m_files->WriteBlock(fresh.c_str(), BlockOf("new"));
    EXPECT_EQ(ModeOf(fresh), 0666 & ~mask);
}

// The saver program beside this test program.
std::string Saver()
{
    return (fs::path(fs::read_symlink("/proc/self/exe")).parent_path() / "file_saver").string();
}

// Runs the saver; its exit code, or -1.
int RunSaver(const std::vector<std::string>& arguments, std::string* said = nullptr)
{
    std::string command = Saver();
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[256];
    std::string output;
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = ::pclose(pipe);
    if (said) *said = output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteAt(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A folder that other users may enter, with `mode` (the test's private folders above it are
// opened for passing through).
std::string OpenFolder(const tctest::TempFolder& temp, const std::string& name, mode_t mode)
{
    ::chmod(temp.Path().parent_path().parent_path().c_str(), 0711);
    ::chmod(temp.Path().parent_path().c_str(), 0711);
    ::chmod(temp.Path().c_str(), 0755);
    std::string folder = temp / name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), mode);
    return folder;
}

constexpr uid_t kOtherUser = 65534, kThirdUser = 65533;

bool CanActAsOtherUsers() { return ::geteuid() == 0; }

// A user who may write the file but not its folder still saves it (in place, the weaker
// guarantee); a user who may do neither is refused and the file is untouched.
TEST_F(Saves, AFolderThatTakesNoNewFileIsWrittenInPlace)
{
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root to act as a second user";
    std::string folder = OpenFolder(m_temp, "locked", 0755);
    std::string writable = folder + "/writable.txt", readOnly = folder + "/read-only.txt";
    WriteAt(writable, "old");
    WriteAt(readOnly, "old");
    ::chmod(writable.c_str(), 0666);
    ::chmod(readOnly.c_str(), 0644);
    std::string said;
    EXPECT_EQ(RunSaver({"--uid", std::to_string(kOtherUser), "block", writable, "new"}, &said), 0) << said;
    EXPECT_EQ(tctest::ReadFile(writable), "new");
    EXPECT_EQ(ModeOf(writable), 0666u);
    EXPECT_EQ(RunSaver({"--uid", std::to_string(kOtherUser), "block", readOnly, "new"}, &said), 1);
    EXPECT_EQ(said, "80110201\n");
    EXPECT_EQ(tctest::ReadFile(readOnly), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// In a shared folder with the sticky bit, one user may write another's file but not replace
// it: the save still succeeds, the file keeps its owner, and nothing is left behind.
TEST_F(Saves, AnotherUsersFileInASharedStickyFolder)
{
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root to act as second and third users";
    std::string shared = OpenFolder(m_temp, "shared", 01777);
    std::string theirs = shared + "/theirs.txt";
    WriteAt(theirs, "their words");
    ::chown(theirs.c_str(), kOtherUser, kOtherUser);
    ::chmod(theirs.c_str(), 0666);
    std::string said;
    EXPECT_EQ(RunSaver({"--uid", std::to_string(kThirdUser), "block", theirs, "my words"}, &said), 0) << said;
    EXPECT_EQ(tctest::ReadFile(theirs), "my words");
    struct stat st;
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
}

// A writer killed at any moment leaves the old content or the new one, byte for byte; the next
// write removes what it left.
TEST_F(Saves, AWriterKilledAtAnyMomentLeavesOldOrNew)
{
    std::string a(384 << 10, 'a'), b(256 << 10, 'b');
    for (std::size_t i = 0; i < a.size(); i += 4096) a[i] = static_cast<char>('A' + i / 4096 % 26);
    const std::string fileA = m_temp.Write("a.src", a), fileB = m_temp.Write("b.src", b);
    const std::string path = m_temp.Write("target.bin", a);
    std::mt19937 random(20261213);
    for (int round = 0; round < 25; ++round) {
        fs::remove(path + ".ready");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(Saver().c_str(), "file_saver", "loop", path.c_str(), fileA.c_str(), fileB.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int wait = 0; wait < 3000 && !fs::exists(path + ".ready"); ++wait) ::usleep(10000);
        ::usleep(std::uniform_int_distribution<int>(0, 20000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::string now = tctest::ReadFile(path);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
    }
    fs::remove(path + ".ready");
    m_files->WriteBlock(path.c_str(), BlockOf("done"));
    std::vector<std::string> expected = {"a.src", "b.src", "target.bin"};
    EXPECT_EQ(Names(), expected);
}

// The disk fills while the document road finishes: Finish says so, and the previous document
// stays loadable. Released without Finish, the same failure keeps the previous document too
// and is reported on the debug output.
TEST_F(Saves, AFullDiskDuringTheDocumentRoadsFinishKeepsThePreviousDocument)
{
    const std::string path = m_temp / "harbour.scena";
    // A document that compresses to more than the 4096 bytes the disk will take, but stays in
    // the stack's 8192-byte buffer until the finish.
    std::mt19937 random(7);
    std::string noise(7000, ' ');
    for (char& c : noise) c = static_cast<char>(std::uniform_int_distribution<int>(33, 126)(random));
    auto write = [&](const char* name, bool finish) {
        CV_Ptr<CV_Object> root = tctest::NewNode(name);
        tctest::Node::Of(root.Get())->children.Append(tctest::NewNode(noise.c_str()));
        CV_Ptr<CVI_OStream> out;
        m_files->OpenCompressedScrambledWrite(path.c_str(), out.Receive());
        CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(0xC0FFEE);
        out->GetObjectWriter()->WriteObject(root.Get());  // held in the buffer: nothing on disk yet
        if (finish) Finish(out.Get());
    };
    auto load = [&] {
        CV_Ptr<CVI_IStream> in;
        m_files->OpenCompressedScrambledRead(path.c_str(), in.Receive());
        CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(0xC0FFEE);
        CV_Ptr<CV_Object> copy(in->GetObjectReader()->ReadObject());
        return std::string(tctest::Node::Of(copy.Get())->name.Text());
    };
    write("previous", true);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit full = {4096, old.rlim_max};
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    CV_HRESULT finished = tctest::ErrorOf([&] { write("lost", true); });
    ::testing::internal::CaptureStderr();
    CV_HRESULT released = tctest::ErrorOf([&] { write("lost at release", false); });
    std::string said = ::testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(finished, CV_E_WRITE);
    EXPECT_EQ(released, 0);  // a release cannot raise ...
    EXPECT_NE(said.find("released without Finish"), std::string::npos) << said;  // ... so it reports
    EXPECT_EQ(load(), "previous");
    EXPECT_EQ(Names(), std::vector<std::string>{"harbour.scena"});
}

#endif  // !_WIN32

}  // namespace
