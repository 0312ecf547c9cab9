// The road of a whole document: objects of the test's own classes holding an object list, a
// named table and file references to data-block files, saved through the file service
// (compressed and scrambled, completed with Finish), loaded back in a fresh process, where
// every reference resolves and each file is loaded once.
#include "platform/win32.h"

#include "support/streams.h"
#include "support/temp_folder.h"
#include "tarncore/collection.h"
#include "tarncore/file.h"
#include "tarncore/file_reference.h"
#include "tarncore/named.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tctest::Bytes;

constexpr CV_UInt32 kKey = 0x5EC7E7u;
const char* const kDocumentVariable = "TC_ROAD_DOCUMENT";

CV_Ptr<CVI_FileService> Files() { return CV_Create<CVI_FileService>(CV_CLSID_FileService); }

// Data-block files: one data block written through the file service's object writer.
class BlockFileHandler final : public CV_FileHandler {
public:
    void LoadShared(CV_Object** out, const char* path) override
    {
        ++loads;
        CV_Ptr<CVI_IStream> in;
        Files()->OpenBufferedRead(path, in.Receive());
        CV_Ptr<CV_Object> block(in->GetObjectReader()->ReadObject());
        if (!CV_Query<CVI_DataBlock>(block.Get())) CV_Throw(CV_E_FAIL);
        CV_StoreInSlot(out, block.Get());
    }
    void CreateObject(CV_Object** out, CV_Object* shared, const char*, CV_FileChildList*) override
    {
        CVI_DataBlock* data = CV_Query<CVI_DataBlock>(shared);
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->SetData(data->Data(), data->Size());
        CV_StoreInSlot(out, static_cast<CV_Object*>(block->QueryInterface(0)));
    }
    void Prepare(CV_Object*, const char*, CV_FileChildList*) override {}
    std::atomic<int> loads{0};
};

BlockFileHandler& Handler()
{
    static BlockFileHandler handler;
    static bool registered = false;
    if (!registered) RegisterFileHandler(".blk", &handler);
    registered = true;
    return handler;
}

// The document: a title, an object list and a named table. The table has no stored form of its
// own, so the document stores the pairs it put in and builds the table again on loading.
class Document final : public CVI_Serializable {
public:
    static constexpr CV_ClassId kClassId = 0x7C020;
    Document() : names(4)
    {
        Publish<CVI_Serializable>(this);
        list = CV_Create<CVI_ObjectList>(CV_CLSID_ObjectList);
        table = CV_Create<CVI_NamedObjectTable>(CV_CLSID_NamedObjectTable);
    }
    void Name(const char* name, CV_Object* object)
    {
        table->Add(name, object);
        names.Append(CV_String(name));
    }
    void Save(CVI_OStream* out) override
    {
        using tc::operator<<;
        CVI_ObjectWriter* writer = out->GetObjectWriter();
        *out << title;
        writer->WriteObject(list.Get());
        *out << names.Count();
        for (CV_UInt32 i = 0; i < names.Count(); ++i) {
            CV_Ptr<CV_Object> object;
            table->Find(object.Receive(), names[i].Raw());
            *out << names[i];
            writer->WriteObject(object.Get());
        }
    }
    void Load(CVI_IStream* in) override
    {
        using tc::operator>>;
        CVI_ObjectReader* reader = in->GetObjectReader();
        *in >> title;
        list = CV_QueryRequired<CVI_ObjectList>(reader->ReadObject());
        CV_UInt32 count;
        *in >> count;
        table->Clear();
        names.Clear();
        for (CV_UInt32 i = 0; i < count; ++i) {
            CV_String name;
            *in >> name;
            Name(name.Raw(), reader->ReadObject());
        }
    }
    static Document* Of(CV_Object* object) { return static_cast<Document*>(CV_Query<CVI_Serializable>(object)); }

    CV_String title;
    CV_Ptr<CVI_ObjectList> list;
    CV_Ptr<CVI_NamedObjectTable> table;
    CV_TypedArray<CV_String> names;
};

void RegisterDocument()
{
    static CV_Factory<Document> factory;
    static bool done = false;
    if (!done) CV_RegisterClass(&factory, Document::kClassId, 0);
    done = true;
}

void WriteBlockFile(const std::string& path, const std::string& content)
{
    CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
    block->SetData(content.data(), static_cast<CV_UInt32>(content.size()));
    CV_Ptr<CVI_OStream> out;
    Files()->OpenBufferedWrite(path.c_str(), out.Receive());
    out->GetObjectWriter()->WriteObject(block.Get());
    CV_QueryRequired<CVI_Finish>(out.Get())->Finish();
}

CV_Ptr<CVI_FileReference> Reference(const std::string& path)
{
    CVI_FileReference* slot = nullptr;
    CreateFileReference(&slot, path.c_str());
    return CV_Ptr<CVI_FileReference>::Adopt(slot);
}

std::string DataOf(CV_Object* object)
{
    CVI_DataBlock* block = CV_Query<CVI_DataBlock>(object);
    return block ? std::string(static_cast<const char*>(block->Data()), block->Size()) : "<none>";
}

std::string Resolve(CV_Object* reference)
{
    CVI_FileReference* file = CV_Query<CVI_FileReference>(reference);
    if (!file) return "<not a reference>";
    CV_Ptr<CV_Object> object;
    file->GetObject(object.Receive());
    return DataOf(object.Get());
}

std::string SelfProgram()
{
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    return std::string(self, length);
}

TEST(DocumentRoad, SavedCompressedAndScrambledAndLoadedInAFreshProcess)
{
    RegisterDocument();
    Handler();
    tctest::TempFolder folder;
    const std::string a = folder / "blocks/a.blk", b = folder / "blocks/b.blk", c = folder / "c.BLK";
    std::filesystem::create_directories(folder.Path() / "blocks");
    WriteBlockFile(a, "contents of a");
    WriteBlockFile(b, std::string(5000, 'b'));
    WriteBlockFile(c, "");
    const std::string document = folder / "scene.doc";
    {
        CV_Ptr<CV_Object> root = CV_Create<CV_Object>(Document::kClassId);
        Document* doc = Document::Of(root.Get());
        doc->title = "road";
        CV_Ptr<CVI_FileReference> refA = Reference(a), refA2 = Reference(a), refB = Reference(b), refC = Reference(c);
        CV_Query<CVI_FileReferenceChildren>(refB.Get())->AddChild(refC.Get());
        CV_Ptr<CVI_FileReference> direct = Reference("");
        direct->SetObject(tctest::Block({'d', 'i', 'r'}).Get());
        CV_Ptr<CVI_ObjectList> inner = CV_Create<CVI_ObjectList>(CV_CLSID_ObjectList);
        inner->AddObject(refB.Get());
        doc->list->AddObject(refA.Get());
        doc->list->AddObject(inner.Get());
        doc->list->AddObject(direct.Get());
        doc->Name("First", refA2.Get());
        doc->Name("shared", refB.Get());  // the same reference object as in the inner list
        doc->Name("direct", direct.Get());
        doc->Name("c", refC.Get());  // also the child of b

        CV_Ptr<CVI_OStream> out;
        Files()->OpenCompressedScrambledWrite(document.c_str(), out.Receive());
        CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(kKey);
        out->GetObjectWriter()->WriteObject(root.Get());
        CV_QueryRequired<CVI_Finish>(out.Get())->Finish();
    }
    // Nothing of the paths is readable in the file.
    std::string raw = tctest::ReadFile(document);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.find("blk"), std::string::npos);

    std::string variable = std::string(kDocumentVariable) + "=" + document;
#if defined(_WIN32)
    _putenv(variable.c_str());
#else
    setenv(kDocumentVariable, document.c_str(), 1);
#endif
    std::string line = "\"" + SelfProgram() + "\" --gtest_also_run_disabled_tests --gtest_filter=DocumentRoadChild.DISABLED_LoadsTheDocument";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) << line;
    EXPECT_EQ(WaitForSingleObject(child.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u) << "the fresh process did not resolve the document";
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
#if defined(_WIN32)
    _putenv((std::string(kDocumentVariable) + "=").c_str());
#else
    unsetenv(kDocumentVariable);
#endif
}

// The second half, run only by the test above in a process of its own.
TEST(DocumentRoadChild, DISABLED_LoadsTheDocument)
{
    const char* document = std::getenv(kDocumentVariable);
    ASSERT_NE(document, nullptr);
    RegisterDocument();
    Handler();
    CV_Ptr<CVI_IStream> in;
    Files()->OpenCompressedScrambledRead(document, in.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(kKey);
    CV_Ptr<CV_Object> root(in->GetObjectReader()->ReadObject());
    in.Reset();
    Document* doc = Document::Of(root.Get());
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc->title.Raw(), "road");

    // The list answers for the first member with the interface: the reference to a.
    CVI_FileReference* firstMember = CV_Query<CVI_FileReference>(doc->list.Get());
    ASSERT_NE(firstMember, nullptr);
    EXPECT_EQ(Resolve(firstMember), "contents of a");
    CV_Ptr<CV_Object> first, shared, direct;
    doc->table->Find(first.Receive(), "FIRST");
    doc->table->Find(shared.Receive(), "Shared");
    doc->table->Find(direct.Receive(), "direct");
    EXPECT_EQ(Resolve(first.Get()), "contents of a");
    EXPECT_EQ(Resolve(shared.Get()), std::string(5000, 'b'));
    EXPECT_EQ(Resolve(direct.Get()), "dir");
    EXPECT_EQ(Handler().loads, 2);  // a (two references) and b
    CV_Ptr<CV_Object> c;
    doc->table->Find(c.Receive(), "c");
    EXPECT_EQ(Resolve(c.Get()), "");
    EXPECT_STREQ(CV_Query<CVI_FileReference>(c.Get())->GetTitle(), "c");
    EXPECT_EQ(Handler().loads, 3);
}

}  // namespace

namespace {

const char* const kModuleVariable = "TC_HANDLER_MODULE_TEST";

std::string BesideSelf(const std::string& name)
{
    std::string self = SelfProgram();
    return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

// Runs one disabled test of this program in a process of its own; its exit code.
DWORD RunChild(const char* test)
{
    std::string line = "\"" + SelfProgram() + "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return 98;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code;
}

// A module registers a handler and is unloaded; the process then ends normally, and the
// library's shut-down (which frees the registry) does not touch the handler that went away.
TEST(HandlerModules, AProcessWhoseHandlerModuleWentAwayExitsCleanly)
{
#if defined(_WIN32)
    _putenv((std::string(kModuleVariable) + "=1").c_str());
#else
    setenv(kModuleVariable, "1", 1);
#endif
    EXPECT_EQ(RunChild("HandlerModulesChild.DISABLED_RegisterAndUnload"), 0u);
#if defined(_WIN32)
    _putenv((std::string(kModuleVariable) + "=").c_str());
#else
    unsetenv(kModuleVariable);
#endif
}

TEST(HandlerModulesChild, DISABLED_RegisterAndUnload)
{
    ASSERT_NE(std::getenv(kModuleVariable), nullptr);
    HMODULE module = LoadLibraryA(BesideSelf(TC_HANDLER_MODULE).c_str());
    ASSERT_NE(module, nullptr) << BesideSelf(TC_HANDLER_MODULE);
    auto registerHandler = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "RegisterGoneHandler")));
    ASSERT_NE(registerHandler, nullptr);
    registerHandler();
    EXPECT_NE(FindFileHandler("scene.gone"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
    // The pointer stays in the registry; it must not be used any more, and nothing else does.
}

}  // namespace
