// File references: titles and paths, loading through the handler registry and the named-object
// cache (once per file, on many threads), children, direct objects, the stored forms (the older
// layout, replacements, damaged data) and the handler registry.
#include "support/streams.h"
#include "support/temp_folder.h"
#include "tarncore/file_reference.h"
#include "tarncore/named.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tctest::Bytes;

// Returns the file's bytes, or "" when it cannot be opened. A missing file therefore loads as an
// empty data block and does not fail; PathsAreUsedAsTheyAre depends on this.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the file into a data block (the shared data); each object made is a new data block with
// the same bytes. A file whose first line is "fail" fails to load; lines "child <path>" name the
// files it depends on. Counts every call and keeps the paths it was given.
class TestHandler final : public CV_FileHandler {
public:
    // Counts the call, records the path and stores a new data block holding the whole file in out.
    // The only failure it raises is CV_E_FILE_OPEN, for content starting with "fail".
    void LoadShared(CV_Object** out, const char* path) override
    {
        ++loads;
        Remember(path);
        std::string content = ReadWhole(path);
        // rfind with position 0 is a prefix test, so "fail" and "failure" both throw, while "good
        // now" does not.
        if (content.rfind("fail", 0) == 0) CV_Throw(CV_E_FILE_OPEN);
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->SetData(content.data(), static_cast<CV_UInt32>(content.size()));
        // The block's QueryInterface(0) result is cast to CV_Object* so that it fits the
        // CV_Object** slot the caller passes.
        CV_StoreInSlot(out, static_cast<CV_Object*>(block->QueryInterface(0)));
    }
    // Copies the shared block's bytes into a fresh block, so each call gives a distinct object
    // with equal data. The child list is ignored here, and shared data that is not a data block
    // throws CV_E_UNEXPECTED.
    void CreateObject(CV_Object** out, CV_Object* shared, const char* path, CV_FileChildList*) override
    {
        ++creates;
        Remember(path);
        CVI_DataBlock* data = CV_Query<CVI_DataBlock>(shared);
        if (!data) CV_Throw(CV_E_UNEXPECTED);
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->SetData(data->Data(), data->Size());
        CV_StoreInSlot(out, static_cast<CV_Object*>(block->QueryInterface(0)));
    }
    // Scans the shared data one line at a time and adds a reference to children for each line that
    // starts with "child ". Other lines are skipped, so the body of a file such as "leaf" adds
    // nothing.
    void Prepare(CV_Object* shared, const char*, CV_FileChildList* children) override
    {
        ++prepares;
        CVI_DataBlock* data = CV_Query<CVI_DataBlock>(shared);
        std::istringstream lines(std::string(static_cast<const char*>(data->Data()), data->Size()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("child ", 0) != 0) continue;
            CVI_FileReference* child = nullptr;
            // Adding 6 skips the six characters of "child ", so "child a.tst" names "a.tst". The
            // rest of the line is passed on verbatim.
            CreateFileReference(&child, line.c_str() + 6);
            // Adopt takes over the count that CreateFileReference produced, and held drops it at
            // the end of each iteration.
            CV_Ptr<CVI_FileReference> held = CV_Ptr<CVI_FileReference>::Adopt(child);
            children->Add(held.Get());
        }
    }
    // The counters are atomics and are zeroed without the lock; only the path list needs the
    // mutex. Tests call this between cases and rounds, when no worker thread is running.
    void Reset()
    {
        loads = creates = prepares = 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.clear();
    }
    // Returns a copy taken under the lock, so the caller can search it without holding the mutex.
    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paths;
    }

    // These are atomics because the thread tests run LoadShared, CreateObject and Prepare from
    // many threads at once.
    std::atomic<int> loads{0}, creates{0}, prepares{0};

private:
    // Appends under the mutex, because concurrent loads and creates both record their paths here.
    void Remember(const char* path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paths.push_back(path);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// Handlers stay registered for the life of the process, as the registry requires.
TestHandler& Handler()
{
    // The handler is a function-local static, so the pointer handed to the registry stays valid
    // for the rest of the process. The flag makes registration happen only on the first call.
    static TestHandler handler;
    static bool registered = false;
    if (!registered) {
        RegisterFileHandler(".tst", &handler);
        registered = true;
    }
    return handler;
}

// CreateFileReference returns the slot address it was given, and the check confirms this. Adopt
// then takes the single reference it stored.
CV_Ptr<CVI_FileReference> NewReference(const std::string& path)
{
    CVI_FileReference* slot = nullptr;
    EXPECT_EQ(CreateFileReference(&slot, path.c_str()), &slot);
    return CV_Ptr<CVI_FileReference>::Adopt(slot);
}

std::string DataOf(CV_Object* object)
{
    CVI_DataBlock* block = CV_Query<CVI_DataBlock>(object);
    return block ? std::string(static_cast<const char*>(block->Data()), block->Size()) : "<none>";
}

// Three handlers for the registry test: two for one extension spelled in different cases, and one
// for the empty extension.
TestHandler first, second, empty;

// Registered before the heap is checked: the registry's entries live as long as the process.
void RegisterHandlers()
{
    // SetUp runs before every test, and the flag keeps these registrations to the first run only.
    static bool done = false;
    if (done) return;
    Handler();
    RegisterFileHandler(".first", &first);
    // Extensions are compared without case, so ".FIRST" is the same extension as ".first". Since
    // the first registration is kept, second is never returned.
    RegisterFileHandler(".FIRST", &second);
    // The empty extension receives paths with no dot and null paths. It does not receive
    // "a\\dir.tst\\river"; that case only checks that the ".tst" handler is not chosen.
    RegisterFileHandler("", &empty);
    done = true;
}

class FileReferences : public tctest::HeapChecked {
protected:
    // Node class and handlers are registered before HeapChecked::SetUp, so their lasting
    // allocations already exist when the heap check begins. Reset clears the counts and paths left
    // by the previous test.
    void SetUp() override
    {
        tctest::RegisterNodeClass();
        RegisterHandlers();
        Handler().Reset();
        HeapChecked::SetUp();
    }
    tctest::TempFolder folder;
};

// ---- titles, paths, extensions ----

struct PathCase {
    const char* path;
    const char* title;
    bool handled;  // by the ".tst" handler
};

class ReferencePaths : public FileReferences, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ReferencePaths, TitleAndHandlerFollowTheFileName)
{
    Handler();
    const PathCase& c = GetParam();
    CV_Ptr<CVI_FileReference> reference = NewReference(c.path);
    EXPECT_EQ(reference->ClassId(), CV_CLSID_FileReference);
    // For an empty path GetPath gives null, not "".
    EXPECT_STREQ(reference->GetPath(), *c.path ? c.path : nullptr);
    // A null title is compared as "". This lets ".tst", which has nothing before its dot, expect
    // "".
    EXPECT_STREQ(reference->GetTitle() ? reference->GetTitle() : "", c.title) << c.path;
    EXPECT_EQ(FindFileHandler(c.path) == &Handler(), c.handled) << c.path;
}

// The title is the text after the last '\\' or '/' and before the last dot: "river.bak.tst" gives
// "river.bak" and "trailing." gives "trailing". The extension must match whole but without case,
// so ".TST" matches while ".tst2" and ".ts" do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReferencePaths,
    ::testing::Values(PathCase{"C:\\scenes\\forest.tst", "forest", true}, PathCase{"forest.TST", "forest", true},
                      PathCase{"a\\b.c\\river.bak.tst", "river.bak", true}, PathCase{"a/b/river.tst", "river", true},
                      PathCase{"a\\dir.tst\\river", "river", false},  // the dot of a folder is no extension
                      PathCase{"noext", "noext", false}, PathCase{"", "", false}, PathCase{"trailing.", "trailing", false},
                      PathCase{".tst", "", true}, PathCase{"x.tst2", "x", false}, PathCase{"x.ts", "x", false}));

// An empty reference equals both null and "" but not "x". A reference with a path never equals
// null.
TEST_F(FileReferences, PathEqualsIgnoresCase)
{
    CV_Ptr<CVI_FileReference> reference = NewReference("C:\\Scenes\\Forest.tst");
    EXPECT_TRUE(reference->PathEquals("c:\\scenes\\FOREST.TST"));
    EXPECT_FALSE(reference->PathEquals("c:\\scenes\\forest.ts"));
    EXPECT_FALSE(reference->PathEquals(nullptr));
    CV_Ptr<CVI_FileReference> empty = NewReference("");
    EXPECT_TRUE(empty->PathEquals(nullptr));
    EXPECT_TRUE(empty->PathEquals(""));
    EXPECT_FALSE(empty->PathEquals("x"));
}

// Lookup ignores case. Paths without a dot, and a null path, fall to the handler registered for
// the empty extension; an unregistered extension gives null.
TEST_F(FileReferences, RegistryKeepsTheFirstHandlerOfAnExtension)
{
    EXPECT_EQ(FindFileHandler("a.first"), &first);
    EXPECT_EQ(FindFileHandler("a.First"), &first);
    EXPECT_EQ(FindFileHandler("no-dot"), &empty);  // the empty extension name
    EXPECT_EQ(FindFileHandler("a.unknown"), nullptr);
    EXPECT_EQ(FindFileHandler(nullptr), &empty);
}

// ---- loading ----

TEST_F(FileReferences, TwoReferencesToOneFileLoadItOnceAndGetObjectsOfTheirOwn)
{
    std::string path = folder.Write("one.tst", "payload");
    CV_Ptr<CVI_FileReference> a = NewReference(path), b = NewReference(path);
    CV_Ptr<CV_Object> first, second, third;
    a->GetObject(first.Receive());
    b->GetObject(second.Receive());
    a->GetObject(third.Receive());
    // The file is loaded once because b finds the shared data a cached under the path.
    // CreateObject still runs on each of the three GetObject calls, which is why the objects
    // differ.
    EXPECT_EQ(Handler().loads, 1);
    EXPECT_EQ(Handler().creates, 3);
    EXPECT_EQ(DataOf(first.Get()), "payload");
    EXPECT_EQ(DataOf(second.Get()), "payload");
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_NE(first.Get(), third.Get());
    // 7 is the byte count of "payload".
    EXPECT_EQ(a->GetFileSize(), 7u);
    // The shared data is the cached named object under the path.
    CV_Ptr<CV_Object> cached = CV_NamedCache::Lookup(path.c_str());
    ASSERT_TRUE(cached);
    EXPECT_EQ(DataOf(cached.Get()), "payload");
}

TEST_F(FileReferences, WithoutHandlerOrPathNothingIsDelivered)
{
    std::string path = folder.Write("one.unhandled", "x");
    // The test passes a slot that already holds a node, to check that GetObject lets go of the old
    // content.
    CV_Ptr<CV_Object> object(new tctest::Node);  // the slot's old content goes
    for (const std::string& p : {path, std::string()}) {
        CV_Ptr<CVI_FileReference> reference = NewReference(p);
        // The slot gets its own extra count on the node. GetObject must release it and store null;
        // otherwise the count checked after the loop would stay above 1.
        CV_Object* slot = object.Get();
        slot->AddRef();
        reference->GetObject(&slot);
        EXPECT_EQ(slot, nullptr);
        // Preload is also a no-op in both passes, one with no handler for the extension and one
        // with an empty path, so LoadShared never runs.
        reference->Preload();
    }
    EXPECT_EQ(object->RefCount(), 1u);
    EXPECT_EQ(Handler().loads, 0);
}

// A failed load is not cached. Each GetObject calls LoadShared again (two loads), and once the
// file is rewritten the third call succeeds with the new bytes.
TEST_F(FileReferences, AFailingLoadPassesItsErrorAndLetsTheNextTry)
{
    std::string path = folder.Write("bad.tst", "fail");
    CV_Ptr<CVI_FileReference> reference = NewReference(path);
    CV_Ptr<CV_Object> object;
    EXPECT_EQ(tctest::ErrorOf([&] { reference->GetObject(object.Receive()); }), CV_E_FILE_OPEN);
    EXPECT_EQ(tctest::ErrorOf([&] { reference->GetObject(object.Receive()); }), CV_E_FILE_OPEN);
    EXPECT_EQ(Handler().loads, 2);
    folder.Write("bad.tst", "good now");
    reference->GetObject(object.Receive());
    EXPECT_EQ(DataOf(object.Get()), "good now");
}

TEST_F(FileReferences, PathsAreUsedAsTheyAre)
{
    // Paths that a shell or an expanding routine would turn into something else reach the
    // handler and the file system verbatim; a file at the expanded place is never opened.
    folder.Write("home.tst", "expanded");
    // None of these names exists as given, so ReadWhole returns "" and each object is an empty
    // block with size 0. The handler's path list must contain each name exactly as written.
    const std::vector<std::string> paths = {"~/home.tst", "$HOME/home.tst", "%TEMP%\\home.tst", "`touch x`.tst",
                                            "a; rm -rf x.tst", "|cmd.tst"};
    for (const std::string& path : paths) {
        CV_Ptr<CVI_FileReference> reference = NewReference(path);
        CV_Ptr<CV_Object> object;
        reference->GetObject(object.Receive());
        EXPECT_EQ(DataOf(object.Get()), "") << path;
        EXPECT_EQ(reference->GetFileSize(), 0u) << path;
    }
    std::vector<std::string> seen = Handler().Paths();
    for (const std::string& path : paths) EXPECT_NE(std::find(seen.begin(), seen.end(), path), seen.end()) << path;
    // "x" could appear only if something had run the command text inside one of the names.
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(FileReferences, PreloadLoadsChildrenOnceAndLeavesThemWhenLoadedElsewhere)
{
    std::string leaf = folder.Write("leaf.tst", "leaf");
    // The tree: middle lists leaf, and top lists middle, leaf and itself. Leaf is therefore
    // reached twice and top is reached from itself.
    std::string middle = folder.Write("middle.tst", "child " + leaf + "\n");
    std::string top = folder / "top.tst";
    folder.Write("top.tst", "child " + middle + "\nchild " + leaf + "\nchild " + top + "\n");  // lists itself too
    CV_Ptr<CVI_FileReference> reference = NewReference(top);
    reference->Preload();
    // The self-listing does not make top load again, and the second route to leaf does not load
    // leaf again.
    EXPECT_EQ(Handler().loads, 3);     // top, middle, leaf: each once
    EXPECT_EQ(Handler().prepares, 3);  // only where this thread loaded the file
    reference->Preload();              // loaded already: nothing
    CV_Ptr<CVI_FileReference> again = NewReference(top);
    again->Preload();  // from the cache: children left as they are
    CV_Ptr<CV_Object> object;
    // GetObject on the second reference uses the cached shared data, so the load count stays at 3.
    again->GetObject(object.Receive());
    EXPECT_EQ(Handler().loads, 3);
    EXPECT_EQ(Handler().prepares, 3);
    // The object is a copy of top's content, whose first line is its first child line.
    EXPECT_EQ(DataOf(object.Get()).substr(0, 6), "child ");
}

// SetObject replaces the path with a held object. Path and title become null and the size 0, and
// GetObject returns that same object instead of a new copy.
TEST_F(FileReferences, SetObjectHoldsAnObjectDirectly)
{
    std::string path = folder.Write("one.tst", "payload");
    CV_Ptr<CVI_FileReference> reference = NewReference(path);
    CV_Ptr<CV_Object> loaded;
    reference->GetObject(loaded.Receive());
    CV_Ptr<CV_Object> node = tctest::NewNode("direct");
    reference->SetObject(CV_Query<CVI_Serializable>(node.Get()));
    EXPECT_EQ(reference->GetPath(), nullptr);
    EXPECT_EQ(reference->GetTitle(), nullptr);
    EXPECT_EQ(reference->GetFileSize(), 0u);
    CV_Ptr<CV_Object> got;
    reference->GetObject(got.Receive());
    EXPECT_EQ(got.Get(), node.Get());
    // Three holders: node, the reference, and got.
    EXPECT_EQ(node->RefCount(), 3u);
    reference->SetObject(nullptr);
    reference->GetObject(got.Receive());
    EXPECT_EQ(got.Get(), nullptr);
    // After SetObject(nullptr) and overwriting got with null, only node still counts it.
    EXPECT_EQ(node->RefCount(), 1u);
    // The single load comes from the GetObject that ran before SetObject.
    EXPECT_EQ(Handler().loads, 1);
}

// AddChild refuses a reference as its own child and any child that already holds the parent. The
// check is by object, so a's CVI_Serializable interface is refused as a. A non-reference gives
// CV_E_INVALIDARG, null gives CV_E_POINTER, and a successful call returns its argument.
TEST_F(FileReferences, ChildrenThatWouldHoldTheirParentAreRefused)
{
    CV_Ptr<CVI_FileReference> a = NewReference("a.tst"), b = NewReference("b.tst"), c = NewReference("c.tst");
    auto children = [](const CV_Ptr<CVI_FileReference>& r) { return CV_Query<CVI_FileReferenceChildren>(r.Get()); };
    EXPECT_EQ(tctest::ErrorOf([&] { children(a)->AddChild(a.Get()); }), CV_E_INVALIDARG);
    EXPECT_EQ(children(a)->AddChild(b.Get()), b.Get());
    children(b)->AddChild(c.Get());
    EXPECT_EQ(tctest::ErrorOf([&] { children(c)->AddChild(a.Get()); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { children(b)->AddChild(CV_Query<CVI_Serializable>(a.Get())); }), CV_E_INVALIDARG);
    CV_Ptr<CV_Object> node = tctest::NewNode("not a reference");
    EXPECT_EQ(tctest::ErrorOf([&] { children(a)->AddChild(node.Get()); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { children(a)->AddChild(nullptr); }), CV_E_POINTER);
    // a and b both hold c. This is shared but has no cycle, so it is accepted.
    children(a)->AddChild(c.Get());  // shared, no cycle
    // The refused adds leave no count on a, so only the test holds it.
    EXPECT_EQ(a->RefCount(), 1u);
    // c is held by the test, by b and by a.
    EXPECT_EQ(c->RefCount(), 3u);
}

// Adding the top under bottom has to find bottom below it. The search must visit each reference
// once, since following every path would take 2^48 steps.
TEST_F(FileReferences, ChildrenSharedByManyPathsAreCheckedOnceEach)
{
    // 48 levels, each reference holding the next one twice: 2^48 paths, 49 references.
    CV_Ptr<CVI_FileReference> bottom = NewReference("bottom.tst");
    CV_Ptr<CVI_FileReference> next = bottom;
    for (int level = 0; level < 48; ++level) {
        CV_Ptr<CVI_FileReference> reference = NewReference("level.tst");
        CV_Query<CVI_FileReferenceChildren>(reference.Get())->AddChild(next.Get());
        CV_Query<CVI_FileReferenceChildren>(reference.Get())->AddChild(next.Get());
        next = reference;
    }
    EXPECT_EQ(tctest::ErrorOf([&] { CV_Query<CVI_FileReferenceChildren>(bottom.Get())->AddChild(next.Get()); }), CV_E_INVALIDARG);
}

// ---- stored forms ----

Bytes Narrow(const std::string& text)
{
    // n counts a trailing zero byte, and an empty string stores no bytes at all, only the fixed
    // marker.
    CV_UInt32 n = text.empty() ? 0 : static_cast<CV_UInt32>(text.size() + 1);
    // The length is XORed with the constant and written low byte first, between two pairs of fixed
    // marker bytes.
    CV_UInt32 mangled = n ^ 0xA5F9;
    Bytes bytes = {0xFB, 0xBE, Bytes::value_type(mangled), Bytes::value_type(mangled >> 8), 0x2A, 0xAF};
    // The key starts as n's low byte, and each stored byte is the key XORed with the next
    // character, which then becomes the key. For "a", n is 2, so the bytes are 0x02^0x61 = 0x63
    // and then 0x63 again for the zero.
    unsigned char k = static_cast<unsigned char>(n);
    for (CV_UInt32 i = 0; i < n; ++i) {
        k = static_cast<unsigned char>(k ^ static_cast<unsigned char>(i < text.size() ? text[i] : 0));
        bytes.push_back(k);
    }
    return bytes;
}

// Writes the object's index as one byte and the class id as three bytes, low first. index must be
// below 256 and classId below 2^24.
Bytes Header(CV_UInt32 index, CV_UInt32 classId)
{
    return {0xC2, 0x0B, Bytes::value_type(index), 0, 0, 0, 0xC2, 0x0B,
            Bytes::value_type(classId), Bytes::value_type(classId >> 8), Bytes::value_type(classId >> 16), 0};
}
// Refers back to an object already written under that index; a second add of the same child is
// written this way.
Bytes Index(CV_UInt32 index) { return {0xC2, 0x0B, Bytes::value_type(index), 0, 0, 0, 0xC2, 0x0B}; }
// Written wherever no object is stored, as for a reference without shared data or a direct object.
const Bytes kNull = {0xC2, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x0B};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

using tctest::LoadRoot;
using tctest::SaveRoot;

TEST_F(FileReferences, StoredFormWithChildren)
{
    CV_Ptr<CVI_FileReference> top = NewReference("dir\\top.tst");
    CV_Ptr<CVI_FileReference> child = NewReference("dir\\child.tst");
    CV_Query<CVI_FileReferenceChildren>(top.Get())->AddChild(child.Get());
    CV_Query<CVI_FileReferenceChildren>(top.Get())->AddChild(child.Get());
    // Order: path, shared data, direct object, then the children, each led by 0x01, with 0x00
    // ending the list. The child's own empty list is the inner 0x00, and the second add of child
    // is Index(1).
    const Bytes expected = Concat({Header(0, 0x10510), Narrow("dir\\top.tst"), kNull, kNull, {0x01}, Header(1, 0x10510),
                                   Narrow("dir\\child.tst"), kNull, kNull, {0x00}, {0x01}, Index(1), {0x00}});
    EXPECT_EQ(SaveRoot(top.Get()), expected);
    CV_Ptr<CV_Object> copy = LoadRoot(expected);
    CVI_FileReference* reference = CV_Query<CVI_FileReference>(copy.Get());
    ASSERT_NE(reference, nullptr);
    EXPECT_STREQ(reference->GetTitle(), "top");
    EXPECT_EQ(SaveRoot(copy.Get()), expected);
    // An empty reference stores only the path marker, two nulls and an empty list.
    EXPECT_EQ(SaveRoot(NewReference("").Get()), Concat({Header(0, 0x10510), Narrow(""), kNull, kNull, {0x00}}));
}

TEST_F(FileReferences, OlderLayoutLoadsWithoutChildrenAndIsSavedInTheCurrentOne)
{
    std::string path = folder.Write("old.tst", "old data");
    // Class 0x1050B is the older layout, which ends after the direct object with no child list.
    const Bytes old = Concat({Header(0, 0x1050B), Narrow(path), kNull, kNull});
    CV_Ptr<CV_Object> copy = LoadRoot(old);
    EXPECT_EQ(copy->ClassId(), 0x10510u);
    CVI_FileReference* reference = CV_Query<CVI_FileReference>(copy.Get());
    EXPECT_STREQ(reference->GetTitle(), "old");
    // Loading switches the class to 0x10510, so saving writes the current id and an empty child
    // list.
    EXPECT_EQ(SaveRoot(copy.Get()), Concat({Header(0, 0x10510), Narrow(path), kNull, kNull, {0x00}}));
    CV_Ptr<CV_Object> object;
    reference->GetObject(object.Receive());
    EXPECT_EQ(DataOf(object.Get()), "old data");
    // A trailing byte after the older layout is not read as a child list.
    EXPECT_EQ(SaveRoot(LoadRoot(Concat({old, {0x01}})).Get()), Concat({Header(0, 0x10510), Narrow(path), kNull, kNull, {0x00}}));
}

TEST_F(FileReferences, StoredSharedDataIsUsedWithoutLoadingTheFile)
{
    std::string path = folder.Write("one.tst", "from the file");
    Bytes stored;
    {
        CV_Ptr<CVI_FileReference> reference = NewReference(path);
        CV_Ptr<CV_Object> object;
        reference->GetObject(object.Receive());
        // Saved after GetObject so that the shared data exists and is written into the stream.
        stored = SaveRoot(reference.Get());
    }
    folder.Write("one.tst", "changed on disk");
    // Reset so that only the loaded copy's handler calls are counted.
    Handler().Reset();
    CV_Ptr<CV_Object> copy = LoadRoot(stored);
    CV_Ptr<CV_Object> object;
    CV_Query<CVI_FileReference>(copy.Get())->GetObject(object.Receive());
    // The copy uses the shared data from the stream, not the changed file: there are no loads and
    // one create.
    EXPECT_EQ(DataOf(object.Get()), "from the file");
    EXPECT_EQ(Handler().loads, 0);
    EXPECT_EQ(Handler().creates, 1);
}

// A stored stand-in: its replacement is a data block holding "replacement".
class StandIn final : public CV_NamedObject, public CVI_Serializable, public CVI_Replaceable {
public:
    static constexpr CV_ClassId kClassId = 0x7C010;
    StandIn()
    {
        // Publishes the three interfaces the loader uses: CVI_Named, CVI_Serializable and
        // CVI_Replaceable.
        Publish<CVI_Named>(this);
        Publish<CVI_Serializable>(this);
        Publish<CVI_Replaceable>(this);
    }
    void Load(CVI_IStream*) override {}
    void Save(CVI_OStream*) override {}
    // Fills out with a new 11-byte block holding "replacement" and returns out.
    CV_Object** GetReplacement(CV_Object** out) override
    {
        CV_Ptr<CVI_DataBlock> block = CV_Create<CVI_DataBlock>(CV_CLSID_DataBlock);
        block->SetData("replacement", 11);
        CV_StoreInSlot(out, static_cast<CV_Object*>(block->QueryInterface(0)));
        return out;
    }
};

void RegisterStandIn()
{
    static CV_Factory<StandIn> factory;
    static bool done = false;
    // Registers the factory once per process under kClassId.
    if (!done) CV_RegisterClass(&factory, StandIn::kClassId, 0);
    done = true;
}

TEST_F(FileReferences, StandInsAreReplacedOnLoad)
{
    RegisterStandIn();
    // As the direct object: GetObject delivers the replacement itself.
    CV_Ptr<CV_Object> direct = LoadRoot(Concat({Header(0, 0x10510), Narrow(""), kNull, Header(1, StandIn::kClassId), {0x00}}));
    CV_Ptr<CV_Object> object;
    CV_Query<CVI_FileReference>(direct.Get())->GetObject(object.Receive());
    EXPECT_EQ(DataOf(object.Get()), "replacement");
    // The save writes the replacement, not the StandIn: a block under class 0x1050E with a
    // four-byte length of 11 and then its bytes.
    EXPECT_EQ(SaveRoot(direct.Get()), Concat({Header(0, 0x10510), Narrow(""), kNull, Header(1, 0x1050E),
                                              {11, 0, 0, 0}, tctest::ToBytes(std::string("replacement")), {0x00}}));
    // As the shared data: the handler makes objects from the replacement.
    Handler();
    // Here the StandIn is in the shared slot. CreateObject works from its replacement, so no load
    // happens.
    CV_Ptr<CV_Object> shared = LoadRoot(Concat({Header(0, 0x10510), Narrow("x.tst"), Header(1, StandIn::kClassId), kNull, {0x00}}));
    CV_Query<CVI_FileReference>(shared.Get())->GetObject(object.Receive());
    EXPECT_EQ(DataOf(object.Get()), "replacement");
    EXPECT_EQ(Handler().loads, 0);
}

struct Damaged {
    const char* what;
    Bytes bytes;
    CV_HRESULT error;
};

class DamagedReferences : public FileReferences, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedReferences, FailWithTheStreamErrors)
{
    tctest::RegisterNodeClass();
    EXPECT_EQ(tctest::ErrorOf([&] { LoadRoot(GetParam().bytes); }), GetParam().error) << GetParam().what;
}

// A node of class 0x7C000 with an empty name and four zero bytes; it is not a file reference.
const Bytes kNode = Concat({Header(1, 0x7C000), Narrow(""), {0, 0, 0, 0}});

// Streams that end early fail with CV_E_READ: a missing child list, or a path shorter than its
// length. A wrong marker byte (0xBF where Narrow writes 0xBE), a node where a reference or named
// data is needed, a null child, or a child that is the reference itself give CV_E_FAIL. An unknown
// class id gives CV_E_CLASS_NOT_REGISTERED.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedReferences,
    ::testing::Values(Damaged{"no child list", Concat({Header(0, 0x10510), Narrow("a.tst"), kNull, kNull}), CV_E_READ},
                      Damaged{"path cut short", Concat({Header(0, 0x10510), {0xFB, 0xBE, 0xF0, 0xA5, 0x2A, 0xAF, 1}}), CV_E_READ},
                      Damaged{"path marker", Concat({Header(0, 0x10510), {0xFB, 0xBF, 0xF9, 0xA5, 0x2A, 0xAF}}), CV_E_FAIL},
                      Damaged{"shared data not named", Concat({Header(0, 0x10510), Narrow("a.tst"), kNode, kNull, {0x00}}), CV_E_FAIL},
                      Damaged{"child not a reference", Concat({Header(0, 0x10510), Narrow("a.tst"), kNull, kNull, {0x01}, kNode, {0x00}}),
                              CV_E_FAIL},
                      Damaged{"null child", Concat({Header(0, 0x10510), Narrow("a.tst"), kNull, kNull, {0x01}, kNull, {0x00}}), CV_E_FAIL},
                      Damaged{"child is itself", Concat({Header(0, 0x10510), Narrow("a.tst"), kNull, kNull, {0x01}, Index(0), {0x00}}),
                              CV_E_FAIL},
                      Damaged{"unknown class", Concat({Header(0, 0x10510), Narrow("a.tst"), Header(1, 0x7C0FF), kNull, {0x00}}),
                              CV_E_CLASS_NOT_REGISTERED}));

// The saved form includes shared data (from the GetObject) and one child. Every shorter prefix
// must fail with CV_E_READ or CV_E_FAIL, and the whole form must load and save back byte for byte.
TEST_F(FileReferences, EveryCutOfAStoredReferenceFailsCleanly)
{
    std::string path = folder.Write("one.tst", "payload");
    CV_Ptr<CVI_FileReference> top = NewReference(path);
    CV_Ptr<CV_Object> loaded;
    top->GetObject(loaded.Receive());
    CV_Query<CVI_FileReferenceChildren>(top.Get())->AddChild(NewReference("child.tst").Get());
    Bytes whole = SaveRoot(top.Get());
    for (std::size_t n = 0; n < whole.size(); ++n) {
        CV_HRESULT error = tctest::ErrorOf([&] { LoadRoot(Bytes(whole.begin(), whole.begin() + n)); });
        EXPECT_TRUE(error == CV_E_READ || error == CV_E_FAIL) << n << ": " << std::hex << error;
    }
    EXPECT_EQ(SaveRoot(LoadRoot(whole).Get()), whole);
}

// ---- threads ----

class FileReferencesThreads : public FileReferences {};

TEST_F(FileReferencesThreads, SixteenThreadsLoadOneFileOnce)
{
    std::string path = folder.Write("shared.tst", "one copy");
    for (int round = 0; round < 20; ++round) {
        Handler().Reset();
        std::vector<CV_Ptr<CVI_FileReference>> references;
        // Each thread gets its own reference to the same path.
        for (int i = 0; i < 16; ++i) references.push_back(NewReference(path));
        std::vector<std::string> results(16);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                // A spin barrier: no thread calls GetObject until all 16 have started, so the
                // calls overlap.
                ++ready;
                while (ready < 16) std::this_thread::yield();
                CV_Ptr<CV_Object> object;
                references[i]->GetObject(object.Receive());
                results[i] = DataOf(object.Get());
            });
        for (auto& t : threads) t.join();
        // Exactly one load per round while 16 threads race; each thread still gets its own object
        // through CreateObject.
        ASSERT_EQ(Handler().loads, 1) << "round " << round;
        EXPECT_EQ(Handler().creates, 16);
        for (const std::string& r : results) EXPECT_EQ(r, "one copy");
    }
}

// Sixteen concurrent preloads of top, which lists leaf. Each file must be loaded and prepared once
// in total.
TEST_F(FileReferencesThreads, PreloadOnManyThreadsPreparesEachFileOnce)
{
    std::string leaf = folder.Write("leaf.tst", "leaf");
    std::string top = folder.Write("top.tst", "child " + leaf + "\n");
    std::vector<CV_Ptr<CVI_FileReference>> references;
    for (int i = 0; i < 16; ++i) references.push_back(NewReference(top));
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { references[i]->Preload(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Handler().loads, 2);
    EXPECT_EQ(Handler().prepares, 2);
}

}  // namespace
