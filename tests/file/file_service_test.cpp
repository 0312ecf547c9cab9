// The file service (class 0x10100) on real files in a temporary folder: existence and times,
// whole-file text and blocks, every stream stack, shortcuts followed before opening, and the
// file-name utilities. The same tests run on both targets.
#include "platform/win32.h"
#include "support/shortcut.h"
#include "support/streams.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "foundation/registry/reg_key.h"
#include "tarncore/file.h"
#include "tarncore/shell.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;

namespace {

// Every test gets a fresh temporary folder and a new file service, and the heap checker brackets
// each test so that anything the service leaks shows up in TearDown.
class FileService : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        tctest::RegisterNodeClass();  // once per process; before the heap is counted
        tctest::HeapChecked::SetUp();
        // Created after HeapChecked::SetUp, so the service's own allocations fall inside the
        // counted span.
        m_files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    }
    void TearDown() override
    {
        // Released before HeapChecked::TearDown; otherwise the service's memory would still be
        // live when the heap is checked.
        m_files.Reset();
        tctest::HeapChecked::TearDown();
    }
    // A handle that shares nothing, as another program editing the file would hold it.
    HANDLE Hold(const std::string& path)
    {
        // Share mode 0 lets no other open succeed while this handle is held, which is how the
        // tests make a file busy; callers close the handle themselves.
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    tctest::TempFolder m_temp;
    CV_Ptr<CVI_FileService> m_files;
};

TEST_F(FileService, ExistsAndWriteTimes)
{
    const std::string file = m_temp.Write("here.txt", "x");
    EXPECT_TRUE(m_files->Exists(file.c_str()));
    EXPECT_FALSE(m_files->Exists((m_temp / "missing.txt").c_str()));
    // A missing file reports a write time of 0 rather than throwing.
    EXPECT_EQ(m_files->GetLastWriteTime((m_temp / "missing.txt").c_str()), 0u);
    const std::uint64_t when = 126256851067000000ull;  // 2001-02-03 04:05:06.7 UTC
    m_files->SetLastWriteTime(file.c_str(), when);
    EXPECT_EQ(m_files->GetLastWriteTime(file.c_str()), when);
    m_files->SetLastWriteTime((m_temp / "missing.txt").c_str(), when);  // silently nothing
    EXPECT_FALSE(fs::exists(m_temp / "missing.txt"));
    HANDLE held = Hold(file);
    EXPECT_FALSE(m_files->Exists(file.c_str()));  // in use counts as not there
    CloseHandle(held);
}

TEST_F(FileService, WholeFilesAsTextAndBlocks)
{
    CV_StringList lines;
    lines.AddTail("first");
    lines.AddTail("");
    lines.AddTail("third line");
    const std::string path = m_temp / "lines.txt";
    m_files->WriteText(path.c_str(), lines);
    // Each line, the last one included, is ended with CR LF on both targets.
    EXPECT_EQ(tctest::ReadFile(path), "first\r\n\r\nthird line\r\n");
    CV_TextBuffer text;
    m_files->ReadText(path.c_str(), text);
    // The terminating zero after the last CR LF ends one more, empty, line.
    ASSERT_EQ(text.LineCount(), 4u);
    EXPECT_STREQ(text.Line(0), "first");
    EXPECT_STREQ(text.Line(1), "");
    EXPECT_STREQ(text.Line(2), "third line");
    EXPECT_STREQ(text.Line(3), "");

    CV_AutoBlock block;
    m_files->ReadBlock(path.c_str(), block);
    EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes("first\r\n\r\nthird line\r\n"));

    CV_StringList none;
    m_files->WriteText(path.c_str(), none);  // an empty list leaves an empty file
    EXPECT_EQ(tctest::ReadFile(path), "");
    m_files->ReadText(path.c_str(), text);
    EXPECT_EQ(text.TextSize(), 1u);  // just the terminating zero
    m_files->ReadBlock(path.c_str(), block);
    EXPECT_EQ(block.Size(), 0u);

    CV_AutoBlock data;
    data.Allocate(3);
    std::memcpy(data.Data(), "\x01\x00\x02", 3);
    // WriteBlock takes the block as an rvalue, so data is handed over and is not used again in
    // this test.
    m_files->WriteBlock(path.c_str(), static_cast<CV_AutoBlock&&>(data));
    EXPECT_EQ(tctest::ReadFile(path), std::string("\x01\x00\x02", 3));
    m_files->WriteBlock((m_temp / "never.bin").c_str(), CV_AutoBlock());  // an empty block writes nothing
    EXPECT_FALSE(fs::exists(m_temp / "never.bin"));
    // The count of 1 is lines.txt alone: no temporary or probe file survives the writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path()), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(FileService, OpenFailuresTellInUseFromMissing)
{
    const std::string missing = m_temp / "missing.txt";
    CV_TextBuffer text;
    CV_AutoBlock block;
    block.Allocate(4);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadText(missing.c_str(), text); }), CV_E_FILE_OPEN);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock(missing.c_str(), block); }), CV_E_FILE_OPEN);
    EXPECT_EQ(block.Size(), 0u);  // freed first
    // A missing folder is reported as a failure to open, the same as a missing file, not as a file
    // in use.
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock((m_temp / "no/folder.txt").c_str(), block); }), CV_E_FILE_OPEN);

    const std::string busy = m_temp.Write("busy.txt", "old contents");
    HANDLE held = Hold(busy);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CV_Ptr<CVI_IStream> in;
    CV_Ptr<CVI_OStream> out;
    // While the handle is held, every kind of open, whether for reading or writing, reports
    // CV_E_FILE_IN_USE rather than CV_E_FILE_OPEN.
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock(busy.c_str(), block); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->OpenRead(busy.c_str(), in.Receive()); }), CV_E_FILE_IN_USE);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->OpenBufferedWrite(busy.c_str(), out.Receive()); }), CV_E_FILE_IN_USE);
    CV_AutoBlock data;
    data.Allocate(2);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->WriteBlock(busy.c_str(), static_cast<CV_AutoBlock&&>(data)); }), CV_E_FILE_IN_USE);
    CV_StringList lines;
    lines.AddTail("new");
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->WriteText(busy.c_str(), lines); }), CV_E_FILE_IN_USE);
    CloseHandle(held);
    // The refused writes left both the old contents and the folder untouched.
    EXPECT_EQ(tctest::ReadFile(busy), "old contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path()), fs::directory_iterator()), 1);
}

TEST_F(FileService, FilesOf4GiBOrMoreAreRefusedNotCut)
{
    const std::string big = m_temp / "big.bin";
    { std::ofstream(big, std::ios::binary) << "start"; }
    std::error_code error;
    // 2^32 + 10 is 4294967306 bytes; cut to 32 bits that size would read as 10, so the service
    // must refuse the file rather than return a 10-byte block.
    fs::resize_file(big, (std::uintmax_t(1) << 32) + 10, error);  // sparse where the file system can
    if (error) GTEST_SKIP() << "no room for a 4 GiB file: " << error.message();
    CV_AutoBlock block;
    CV_TextBuffer text;
    // Both readers refuse with CV_E_READ, and the block is left empty.
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock(big.c_str(), block); }), CV_E_READ);
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadText(big.c_str(), text); }), CV_E_READ);
    fs::remove(big);
}

#if !defined(_WIN32)
// A write that fails part-way (the process may not write files that large) leaves the old file
// as it was and nothing else behind.
TEST_F(FileService, AFailedWholeFileWriteKeepsTheOldFile)
{
    const std::string path = m_temp.Write("keep.txt", "the old contents");
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = {4096, old.rlim_max};
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process; the previous handler is kept so it can be put back.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CV_AutoBlock data;
    data.Allocate(10000);
    std::memset(data.Data(), 'x', data.Size());
    CV_HRESULT blockError = tctest::ErrorOf([&] { m_files->WriteBlock(path.c_str(), static_cast<CV_AutoBlock&&>(data)); });
    CV_StringList lines;
    std::string longLine(10000, 'y');
    lines.AddTail(longLine.c_str());
    CV_HRESULT textError = tctest::ErrorOf([&] { m_files->WriteText(path.c_str(), lines); });
    // The limit and handler are restored before any check runs, so a failed expectation cannot
    // leave the rest of the test run writing under a 4096-byte limit.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(blockError, CV_E_READ);
    EXPECT_EQ(textError, CV_E_WRITE);  // the stream's own code passes through
    EXPECT_EQ(tctest::ReadFile(path), "the old contents");
    // One entry again: the failed writes removed whatever they had created alongside keep.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_temp.Path()), fs::directory_iterator()), 1);
    // A new file that could not be written is not left behind either.
    data.Allocate(10000);
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_IGN);
    blockError = tctest::ErrorOf([&] { m_files->WriteBlock((m_temp / "new.bin").c_str(), static_cast<CV_AutoBlock&&>(data)); });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(blockError, CV_E_READ);
    EXPECT_FALSE(fs::exists(m_temp / "new.bin"));
}
#endif

TEST_F(FileService, EveryStreamStackRoundTrips)
{
    std::string payload;
    for (int i = 0; i < 5000; ++i) payload += "line " + std::to_string(i) + "\n";
    const std::string path = m_temp / "stream.dat";
    struct Stack {
        const char* name;
        // Member-function pointers let one loop drive all four open pairs with the same
        // write-then-read steps.
        void (CVI_FileService::*write)(const char*, CVI_OStream**);
        void (CVI_FileService::*read)(const char*, CVI_IStream**);
        bool plainOnDisk;
    } stacks[] = {
        {"buffered", &CVI_FileService::OpenBufferedWrite, &CVI_FileService::OpenBufferedRead, true},
        {"buffered/plain", &CVI_FileService::OpenBufferedWrite, &CVI_FileService::OpenRead, true},
        {"compressed", &CVI_FileService::OpenCompressedWrite, &CVI_FileService::OpenCompressedRead, false},
        {"scrambled", &CVI_FileService::OpenCompressedScrambledWrite, &CVI_FileService::OpenCompressedScrambledRead, false},
    };
    for (const Stack& s : stacks) {
        SCOPED_TRACE(s.name);
        {
            CV_Ptr<CVI_OStream> out;
            (m_files.Get()->*s.write)(path.c_str(), out.Receive());
            if (auto* key = CV_Query<CVI_ScrambleKey>(out.Get())) key->SetKey(0x5EED);
            out->Write(payload.data(), static_cast<CV_UInt32>(payload.size()));
        }  // releasing the stack flushes and closes the file
        std::string onDisk = tctest::ReadFile(path);
        // Buffered stacks must store the payload byte for byte, while compressed ones must not.
        EXPECT_EQ(onDisk == payload, s.plainOnDisk) << s.name;
        if (!s.plainOnDisk) {
            // The compressed forms must come to less than a third of the payload's size.
            EXPECT_LT(onDisk.size(), payload.size() / 3) << s.name;
        }
        CV_Ptr<CVI_IStream> in;
        (m_files.Get()->*s.read)(path.c_str(), in.Receive());
        if (auto* key = CV_Query<CVI_ScrambleKey>(in.Get())) key->SetKey(0x5EED);
        // File streams treat the end of the file as an error, so the reader asks for exactly
        // what was written, and reading on fails.
        std::string back(payload.size(), '\0');
        // A null count asks for the full length; any shortfall would throw, which would fail the
        // test.
        in->Read(back.data(), static_cast<CV_UInt32>(back.size()), nullptr);
        EXPECT_EQ(back, payload);
        char more;
        CV_UInt32 got = 0;
        CV_HRESULT error = tctest::ErrorOf([&] { in->Read(&more, 1, &got); });
        EXPECT_TRUE(error == CV_E_READ || (error == 0 && got == 0)) << error;  // inflate reports a short read
    }
}

TEST_F(FileService, AScenaDocumentRoadOnDisk)
{
    using tctest::Node;
    // The 100 items all hold the same palette object, so reading back tests that a shared object
    // is written once and restored as one.
    CV_Ptr<CV_Object> root = tctest::NewNode("document");
    CV_Ptr<CV_Object> shared = tctest::NewNode("shared palette");
    for (int i = 0; i < 100; ++i) {
        CV_Ptr<CV_Object> item = tctest::NewNode("item");
        Node::Of(item.Get())->name.Format("item %d", i);
        Node::Of(item.Get())->children.Append(shared);
        Node::Of(root.Get())->children.Append(item);
    }
    const std::string path = m_temp / "harbour.scena";
    {
        CV_Ptr<CVI_OStream> out;
        m_files->OpenCompressedScrambledWrite(path.c_str(), out.Receive());
        // The scrambled writer needs a key before anything is written; CV_QueryRequired is used
        // here, while the loop above checked for a null result.
        CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(0xC0FFEE);
        out->GetObjectWriter()->WriteObject(root.Get());
        // Finish ends the compressed output explicitly while the stream is still held; leaving the
        // block then releases the stream.
        CV_QueryRequired<CVI_Finish>(out.Get())->Finish();
    }
    CV_Ptr<CVI_IStream> in;
    m_files->OpenCompressedScrambledRead(path.c_str(), in.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(0xC0FFEE);
    CV_Ptr<CV_Object> copy(in->GetObjectReader()->ReadObject());
    // The reader is dropped before the checks, so the copy must stand on its own without the
    // stream.
    in.Reset();
    Node* document = Node::Of(copy.Get());
    ASSERT_NE(document, nullptr);
    EXPECT_STREQ(document->name.Text(), "document");
    ASSERT_EQ(document->children.Count(), 100u);
    CV_Object* palette = Node::Of(document->children[0].Get())->children[0].Get();
    for (CV_UInt32 i = 0; i < 100; ++i) {
        Node* item = Node::Of(document->children[i].Get());
        EXPECT_EQ(item->name.Text(), "item " + std::to_string(i));
        EXPECT_EQ(item->children[0].Get(), palette);  // one shared object, as written
    }
    EXPECT_STREQ(Node::Of(palette)->name.Text(), "shared palette");
}

TEST_F(FileService, ShortcutsAreFollowedBeforeOpening)
{
    const std::string target = m_temp.Write("real/target.txt", "through the link");
    // A shortcut made the way the Start-menu functions make them.
    std::string folder = m_temp / "links";
    fs::create_directories(folder);
    {
        CoInitialize(nullptr);
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", true);
        CV_String saved;
        bool had = true;
        try {
            key.GetString("Programs", saved);
        } catch (long) {
            had = false;
        }
        key.SetString("Programs", folder.c_str());
        // CreateProgramsShortcut names the file after its title, which yields links/Target.lnk and
        // links/Folder.lnk.
        EXPECT_EQ(CreateProgramsShortcut(target.c_str(), "", "Target", 0), S_OK);
        EXPECT_EQ(CreateProgramsShortcut((m_temp / "real").c_str(), "", "Folder", 0), S_OK);
        if (had) key.SetString("Programs", saved.Text());
        else RegDeleteValueA(key.Handle(), "Programs");
        CoUninitialize();
    }
    const std::string link = m_temp / "links/Target.lnk";
    CV_AutoBlock block;
    m_files->ReadBlock(link.c_str(), block);  // COM is the service's own business here
    EXPECT_EQ(tctest::ToBytes(block), tctest::ToBytes("through the link"));
    // The last 4 characters, ".lnk", are swapped for ".LNK" to test whether the extension is
    // matched regardless of case.
    std::string upper = link.substr(0, link.size() - 4) + ".LNK";
    if (fs::exists(upper)) {  // file systems that ignore case
        m_files->ReadBlock(upper.c_str(), block);
        // 16 is the length of "through the link", so the upper-case name was also followed to the
        // target.
        EXPECT_EQ(block.Size(), 16u);
    }
    CV_Ptr<CVI_IStream> in;
    m_files->OpenRead(link.c_str(), in.Receive());
    char text[17] = {};
    in->Read(text, 16, nullptr);
    EXPECT_STREQ(text, "through the link");
    in.Reset();
    // Exists tests the shortcut file itself.
    EXPECT_TRUE(m_files->Exists(link.c_str()));
    fs::remove(target);
    // The shortcut still exists after its target is gone, but reading through it now fails to
    // open.
    EXPECT_TRUE(m_files->Exists(link.c_str()));
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock(link.c_str(), block); }), CV_E_FILE_OPEN);
    // A folder behind a shortcut is enumerated.
    m_temp.Write("real/other.txt", "x");
    // A shortcut to a folder is followed, and the walk lists the *.txt files in real.
    CV_Ptr<CVI_DirectoryEnum> walk = CV_Ptr<CVI_DirectoryEnum>::Adopt(
        m_files->EnumerateDirectory((m_temp / "links/Folder.lnk").c_str(), "*.txt"));
    ASSERT_TRUE(walk->HasEntry());
    EXPECT_STREQ(walk->GetName(), "other.txt");
}

// A shortcut whose target is longer than a path may be is not followed to the file its first
// 259 characters happen to name: reading fails and writing leaves that file alone.
TEST_F(FileService, AShortcutToATooLongTargetOpensNothing)
{
    // Joining an empty name gives the folder path with its trailing separator, which is counted
    // into the decoy's length.
    const std::string folder = m_temp / "";
    // The decoy's name fills the path to exactly MAX_PATH - 1 characters; for a 40-character
    // folder path that is 219 'd's, making 259 in all.
    const std::string decoy = m_temp.Write(std::string(MAX_PATH - 1 - folder.size(), 'd'), "someone else's file");
    ASSERT_EQ(decoy.size(), static_cast<std::size_t>(MAX_PATH - 1));
    // The target goes on past the decoy, so a service that cut it at the path limit would land on
    // the decoy.
    const std::string target = decoy + static_cast<char>(fs::path::preferred_separator) + "the real target.txt";
    const std::string link = m_temp / "long.lnk";
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HRESULT written = tctest::WriteShortcut(link, target);
    CoUninitialize();
    ASSERT_EQ(written, S_OK);

    CV_AutoBlock block;
    CV_Ptr<CVI_IStream> in;
    CV_Ptr<CVI_OStream> out;
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->ReadBlock(link.c_str(), block); }), CV_E_FILE_OPEN);
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->OpenRead(link.c_str(), in.Receive()); }), CV_E_FILE_OPEN);
    in.Reset();
    CV_AutoBlock data;
    data.Allocate(5);
    std::memcpy(data.Data(), "wrong", 5);
    // Any error will do here; what matters is that the decoy's contents are unchanged afterwards.
    EXPECT_NE(tctest::ErrorOf([&] { m_files->WriteBlock(link.c_str(), static_cast<CV_AutoBlock&&>(data)); }), 0);
    EXPECT_EQ(tctest::ReadFile(decoy), "someone else's file");
    EXPECT_NE(tctest::ErrorOf([&] { m_files->OpenBufferedWrite(link.c_str(), out.Receive()); }), 0);
    out.Reset();
    EXPECT_EQ(tctest::ReadFile(decoy), "someone else's file");
}

// From the checks below, the name given is returned when free; otherwise the trailing number
// before the extension is raised until a name is free, with a bare name counting from 1.
TEST_F(FileService, MakeUniqueFileNameCountsOnFromTheNameGiven)
{
    m_temp.Write("report", "");
    m_temp.Write("shot.bmp", "");
    m_temp.Write("shot1.bmp", "");
    m_temp.Write("shot7.bmp", "");
    m_temp.Write("photo007.jpg", "");
    m_temp.Write("x0000000012.txt", "");
    m_temp.Write("x12.txt", "");
    m_temp.Write("big2147483648.txt", "");
    m_temp.Write("max2147483646.txt", "");
    const char sep = static_cast<char>(fs::path::preferred_separator);
    const struct {
        const char* name;
        const char* unique;
        const char* title;
    } cases[] = {
        {"report", "report1", "report1"},
        {"fresh.txt", "fresh.txt", "fresh"},
        {"shot.bmp", "shot2.bmp", "shot2"},
        {"shot7.bmp", "shot8.bmp", "shot8"},
        {"photo007.jpg", "photo7.jpg", "photo7"},  // the leading zeros are lost
        // A count is judged by its value, not by its digits.
        {"x0000000012.txt", "x13.txt", "x13"},
        {"y0000000000000000000007.txt", "y7.txt", "y7"},
        {"max2147483646.txt", "max2147483647.txt", "max2147483647"},
        // A value past the largest count is part of the name.
        {"big2147483648.txt", "big21474836481.txt", "big21474836481"},
        {"big99999999999999999999.txt", "big99999999999999999999.txt", "big99999999999999999999"},
    };
    for (const auto& c : cases) {
        CV_String path((m_temp / c.name).c_str());
        CV_String title;
        m_files->MakeUniqueFileName(path, &title);
        // For example, shot.bmp exists, so the count starts at 1, but shot1.bmp exists too, so the
        // result is shot2.bmp; for shot7.bmp the next count is 8 even though shot1.bmp is free.
        EXPECT_EQ(path.Text(), m_temp / c.unique) << c.name;
        EXPECT_STREQ(title.Text(), c.title) << c.name;
        EXPECT_FALSE(fs::exists(path.Text())) << c.name;  // the probe is gone again
    }
    // A dot before the last separator is not an extension.
    fs::create_directories(m_temp.Path() / "a.b");
    // a.b is a folder and c has no extension; c does not exist, so the path comes back unchanged.
    std::string dotted = m_temp.Path().string() + sep + "a.b" + sep + "c";
    CV_String path(dotted.c_str());
    m_files->MakeUniqueFileName(path, nullptr);
    EXPECT_EQ(path.Text(), dotted);
    // No count follows the largest one.
    m_temp.Write("max2147483647.txt", "");
    CV_String last((m_temp / "max2147483647.txt").c_str());
    // 2147483647 is the largest signed 32-bit value; with that name taken, there is no next count
    // and the call fails.
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->MakeUniqueFileName(last, nullptr); }), CV_E_FAIL);
    CV_String inMissing((m_temp / "no/such/file.txt").c_str());
    // A name in a folder that does not exist fails with CV_E_FAIL rather than being returned as
    // free.
    EXPECT_EQ(tctest::ErrorOf([&] { m_files->MakeUniqueFileName(inMissing, nullptr); }), CV_E_FAIL);
}

TEST_F(FileService, MakeValidFileNameReplacesOnlyItsSevenCharacters)
{
    // The characters replaced are . / ? " * , and backslash, each by an underscore; colon, angle
    // brackets and the bar stay; an empty name becomes "Unnamed".
    const char* cases[][2] = {
        {"a.b/c?", "a_b_c_"},
        {"", "Unnamed"},
        {"\"q\"*,x\\y", "_q___x_y"},
        {"C:<a>|b", "C:<a>|b"},
    };
    for (const auto& c : cases) {
        CV_String name(c[0]);
        m_files->MakeValidFileName(name);
        EXPECT_STREQ(name.Text(), c[1]) << c[0];
    }
}

// Same setup as FileService, grouped under its own name for the directory tests.
class DirectoryEnum : public FileService {};

TEST_F(DirectoryEnum, WalksEntriesWithTheirData)
{
    m_temp.Write("one.txt", "1");
    m_temp.Write("two.txt", "22");
    m_temp.Write("skip.dat", "");
    fs::create_directory(m_temp.Path() / "sub.txt");
    CV_Ptr<CVI_DirectoryEnum> walk =
        CV_Ptr<CVI_DirectoryEnum>::Adopt(m_files->EnumerateDirectory(m_temp.Path().string().c_str(), "*.txt"));
    std::map<std::string, std::pair<CV_UInt32, bool>> seen;
    // The walk starts on its first entry; Next moves on, and HasEntry turns false at the end.
    for (; walk->HasEntry(); walk->Next()) {
        EXPECT_FALSE(walk->IsDotEntry());
        const std::string full = walk->GetFullPath();
        // The full path is the folder, a backslash and the entry's name, on both targets.
        EXPECT_EQ(full, m_temp.Path().string() + "\\" + walk->GetName());
        EXPECT_EQ(walk->GetFullPath(), full);  // the same text when asked again
        EXPECT_NE(walk->GetLastWriteTime(), 0u);
        // The pattern *.txt matches the folder sub.txt as well, which the walk reports with size
        // 0; skip.dat is left out.
        seen[walk->GetName()] = {walk->GetSize(), walk->IsDirectory()};
    }
    std::map<std::string, std::pair<CV_UInt32, bool>> expected = {
        {"one.txt", {1, false}}, {"two.txt", {2, false}}, {"sub.txt", {0, true}}};
    EXPECT_EQ(seen, expected);
    walk->Next();  // nothing more, and no harm
    EXPECT_FALSE(walk->HasEntry());
}

TEST_F(DirectoryEnum, EmptyAndMissingFolders)
{
    fs::create_directory(m_temp.Path() / "empty");
    CV_Ptr<CVI_DirectoryEnum> walk =
        CV_Ptr<CVI_DirectoryEnum>::Adopt(m_files->EnumerateDirectory((m_temp / "empty").c_str(), "*"));
    std::set<std::string> names;
    for (; walk->HasEntry(); walk->Next()) {
        EXPECT_TRUE(walk->IsDotEntry()) << walk->GetName();
        names.insert(walk->GetName());
    }
    // Even an empty folder yields the two dot entries, and both are flagged as such.
    EXPECT_EQ(names, (std::set<std::string>{".", ".."}));
    walk = CV_Ptr<CVI_DirectoryEnum>::Adopt(m_files->EnumerateDirectory((m_temp / "missing").c_str(), "*"));
    // A missing folder gives a walk that is empty from the start instead of an error.
    EXPECT_FALSE(walk->HasEntry());
}

// A folder named by a shortcut that cannot be followed is enumerated as empty; nothing throws.
TEST_F(DirectoryEnum, AShortcutThatLeadsNowhereGivesAnEmptyWalk)
{
    const std::string folder = m_temp / "";
    const std::string notALink = m_temp.Write("text.lnk", "not a shortcut at all");
    const std::string tooLong = m_temp / "too long.lnk";
    const std::string toNothing = m_temp / "to nothing.lnk";
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // 400 characters after the folder path gives a target longer than any path may be.
    HRESULT written = tctest::WriteShortcut(tooLong, folder + std::string(400, 'f'));
    HRESULT written2 = tctest::WriteShortcut(toNothing, m_temp / "gone");
    CoUninitialize();
    ASSERT_EQ(written, S_OK);
    ASSERT_EQ(written2, S_OK);
    // The target exists for the shortcut to be written and is then removed.
    m_temp.Write("gone/inside.txt", "x");  // the target exists for the link to be written...
    fs::remove_all(m_temp / "gone");       // ...and is gone again
    // The five names are a missing .lnk, a .lnk file that is plain text, the too-long target, the
    // removed target, and an upper-case .LNK inside a missing folder; each must give an empty
    // walk.
    for (const std::string& directory : {m_temp / "missing.lnk", notALink, tooLong, toNothing, m_temp / "missing/x.LNK"}) {
        CV_Ptr<CVI_DirectoryEnum> walk;
        // ErrorOf yields 0 when the call throws nothing, so this checks that no case throws.
        CV_HRESULT error = tctest::ErrorOf([&] { walk = CV_Ptr<CVI_DirectoryEnum>::Adopt(m_files->EnumerateDirectory(directory.c_str(), "*")); });
        EXPECT_EQ(error, 0) << directory;
        ASSERT_TRUE(walk) << directory;
        EXPECT_FALSE(walk->HasEntry()) << directory;
        walk->Next();
        EXPECT_FALSE(walk->HasEntry()) << directory;
    }
    // Short of memory, the one error is E_OUTOFMEMORY: it never turns into a failure to open.
    tctest::ForEachAllocationFailure(
        [&] { CV_Ptr<CVI_DirectoryEnum>::Adopt(m_files->EnumerateDirectory(notALink.c_str(), "*")); }, [] {});
}

#if !defined(_WIN32)
// Only "." and ".." count as dot entries; a file named "..." is an ordinary entry.
TEST_F(DirectoryEnum, ThreeDotsIsNoDotEntry)  // Windows cannot name a file so
{
    m_temp.Write("...", "");
    CV_Ptr<CVI_DirectoryEnum> walk =
        CV_Ptr<CVI_DirectoryEnum>::Adopt(m_files->EnumerateDirectory(m_temp.Path().string().c_str(), "*"));
    int dots = 0, threeDots = 0;
    for (; walk->HasEntry(); walk->Next()) {
        if (walk->IsDotEntry()) ++dots;
        if (std::string(walk->GetName()) == "...") ++threeDots;
    }
    EXPECT_EQ(dots, 2);
    EXPECT_EQ(threeDots, 1);
}
#endif

}  // namespace
