// Object graphs through the object writer and reader: shared and cyclic references, identity,
// failures that must leave nothing behind, and the road of a document from objects to a
// compressed, scrambled block and back.
#include "support/streams.h"

namespace {

using tctest::Bytes;
using tctest::Node;

class ObjectGraph : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        tctest::RegisterNodeClass();
        HeapChecked::SetUp();
        Node::live = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(Node::live, 0) << "nodes leaked";
        HeapChecked::TearDown();
    }

    static void Link(CV_Object* parent, CV_Object* child) { Node::Of(parent)->children.Append(CV_Ptr<CV_Object>(child)); }
    // Cycles are broken by hand before the last references go.
    static void Unlink(CV_Object* node) { Node::Of(node)->children.Clear(); }
};

Bytes Save(CV_Object* root, CV_UInt32 key = 0)
{
    CV_AutoBlock block;
    {
        CV_Ptr<CVI_OStream> out;
        if (key) {
            tctest::MemoryStreams()->OpenCompressedScrambledWrite(&block, out.Receive());
            CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(key);
        } else {
            tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
        }
        out->GetObjectWriter()->WriteObject(root);
    }
    return tctest::ToBytes(block);
}

TEST_F(ObjectGraph, SharedObjectsAreStoredOnceAndReadBackAsOne)
{
    CV_Ptr<CV_Object> root = tctest::NewNode("root");
    CV_Ptr<CV_Object> shared = tctest::NewNode("shared");
    Link(root.Get(), shared.Get());
    Link(root.Get(), shared.Get());
    Link(root.Get(), nullptr);
    Bytes bytes = Save(root.Get());
    // The second reference to the shared node is its index only.
    const Bytes secondReference = {0xC2, 0x0B, 1, 0, 0, 0, 0xC2, 0x0B};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), secondReference.begin(), secondReference.end()), bytes.end());

    CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
    CV_Ptr<CV_Object> copy(in->GetObjectReader()->ReadObject());
    Node* node = Node::Of(copy.Get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(copy->ClassId(), Node::kClassId);
    EXPECT_STREQ(node->name.Text(), "root");
    ASSERT_EQ(node->children.Count(), 3u);
    EXPECT_EQ(node->children[0].Get(), node->children[1].Get());
    EXPECT_EQ(node->children[2].Get(), nullptr);
    EXPECT_STREQ(Node::Of(node->children[0].Get())->name.Text(), "shared");
    EXPECT_EQ(Node::live, 4);
}

TEST_F(ObjectGraph, CyclesResolveToTheObjectsBeingRead)
{
    CV_Ptr<CV_Object> a = tctest::NewNode("a");
    CV_Ptr<CV_Object> b = tctest::NewNode("b");
    Link(a.Get(), b.Get());
    Link(b.Get(), a.Get());
    Link(a.Get(), a.Get());
    Bytes bytes = Save(a.Get());
    Unlink(a.Get());
    Unlink(b.Get());

    CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
    CV_Ptr<CV_Object> copyA(in->GetObjectReader()->ReadObject());
    Node* na = Node::Of(copyA.Get());
    ASSERT_EQ(na->children.Count(), 2u);
    CV_Object* copyB = na->children[0].Get();
    EXPECT_EQ(Node::Of(copyB)->children[0].Get(), copyA.Get());
    EXPECT_EQ(na->children[1].Get(), copyA.Get());
    Unlink(copyB);
    Unlink(copyA.Get());
}

TEST_F(ObjectGraph, TheDocumentRoadThroughACompressedScrambledBlock)
{
    CV_Ptr<CV_Object> root = tctest::NewNode("document");
    CV_Ptr<CV_Object> layer = tctest::NewNode("layer");
    for (int i = 0; i < 200; ++i) {
        CV_Ptr<CV_Object> item = tctest::NewNode("item");
        Node::Of(item.Get())->name.Format("item %d", i);
        Link(layer.Get(), item.Get());
        if (i % 10 == 0) Link(root.Get(), item.Get());  // shared between root and layer
    }
    Link(root.Get(), layer.Get());
    constexpr CV_UInt32 kKey = 0xC0FFEE11;
    Bytes stored = Save(root.Get(), kKey);
    EXPECT_EQ(Save(root.Get(), kKey), stored);

    CV_Ptr<CVI_IStream> in;
    tctest::MemoryStreams()->OpenCompressedScrambledRead(tctest::Block(stored).Get(), in.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(kKey);
    CV_Ptr<CV_Object> copy(in->GetObjectReader()->ReadObject());
    Node* doc = Node::Of(copy.Get());
    ASSERT_EQ(doc->children.Count(), 21u);
    Node* copyLayer = Node::Of(doc->children[20].Get());
    ASSERT_EQ(copyLayer->children.Count(), 200u);
    for (CV_UInt32 i = 0; i < 20; ++i) EXPECT_EQ(doc->children[i].Get(), copyLayer->children[i * 10].Get());
    EXPECT_STREQ(Node::Of(copyLayer->children[199].Get())->name.Text(), "item 199");

    // The wrong key gives damaged data, not a crash.
    CV_Ptr<CVI_IStream> wrong;
    tctest::MemoryStreams()->OpenCompressedScrambledRead(tctest::Block(stored).Get(), wrong.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(wrong.Get())->SetKey(kKey + 1);
    EXPECT_THROW(wrong->GetObjectReader()->ReadObject(), long);
}

TEST_F(ObjectGraph, AFailedReadReleasesEverythingItMade)
{
    CV_Ptr<CV_Object> root = tctest::NewNode("root");
    for (int i = 0; i < 5; ++i) Link(root.Get(), tctest::NewNode("child").Get());
    Bytes bytes = Save(root.Get());
    root.Reset();
    ASSERT_EQ(Node::live, 0);
    for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t(20)}) {
        CV_Ptr<CVI_IStream> in = tctest::Reader(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_THROW(in->GetObjectReader()->ReadObject(), long);
        EXPECT_EQ(Node::live, 0) << "cut at " << cut;
    }
    // Running out of memory anywhere in the read: the same.
    tctest::ForEachAllocationFailure(
        [&] {
            CV_Ptr<CVI_IStream> in = tctest::Reader(bytes);
            CV_Ptr<CV_Object> copy(in->GetObjectReader()->ReadObject());
        },
        [] { EXPECT_EQ(Node::live, 0); });
}

TEST_F(ObjectGraph, DeepGraphsFailInsteadOfExhaustingTheStack)
{
    // A chain 2000 deep, written by hand: object i holds one child, object i + 1.
    CV_AutoBlock block;
    {
        CV_Ptr<CVI_OStream> out;
        tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
        using tc::operator<<;
        for (CV_UInt32 i = 0; i < 2000; ++i) *out << std::uint16_t(0x0BC2) << i << std::uint16_t(0x0BC2) << Node::kClassId << CV_String("n") << CV_UInt32(1);
        *out << std::uint16_t(0x0BC2) << CV_UInt32(0xFFFFFFFF) << std::uint16_t(0x0BC2);
    }
    CV_Ptr<CVI_IStream> in = tctest::Reader(tctest::ToBytes(block));
    try {
        in->GetObjectReader()->ReadObject();
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_FAIL);
    }
    EXPECT_EQ(Node::live, 0);

    // The writer refuses such a graph too, before the stack is in danger.
    CV_Ptr<CV_Object> head = tctest::NewNode("head");
    CV_Ptr<CV_Object> tail = head;
    for (int i = 0; i < 2000; ++i) {
        CV_Ptr<CV_Object> next = tctest::NewNode("n");
        Link(tail.Get(), next.Get());
        tail = next;
    }
    EXPECT_THROW(Save(head.Get()), long);
    // Take the chain apart from the tail end, so no release recurses 2000 deep.
    std::vector<CV_Ptr<CV_Object>> chain;
    for (CV_Ptr<CV_Object> n = head; n;) {
        chain.push_back(n);
        Node* node = Node::Of(n.Get());
        n = node->children.Count() ? node->children[0] : CV_Ptr<CV_Object>();
    }
    head.Reset();
    tail.Reset();
    for (auto& n : chain) Unlink(n.Get());
}

// Keeps what it is given, except that it refuses (writing nothing) while `refuse` is set.
class RefusingSink final : public CVI_OStream {
public:
    RefusingSink()
    {
        Publish<CVI_Stream>(this);
        Publish<CVI_OStream>(this);
    }
    CVI_Stream* FindStream(CV_ClassId id) override { return tc::FindSelf(this, id); }
    void Write(const void* buffer, CV_UInt32 count) override
    {
        if (refuse) CV_Throw(CV_E_WRITE);
        bytes.insert(bytes.end(), static_cast<const CV_Byte*>(buffer), static_cast<const CV_Byte*>(buffer) + count);
    }
    CVI_ObjectWriter* GetObjectWriter() override { return m_writer.Get(CV_CLSID_ObjectWriter, this); }
    Bytes bytes;
    bool refuse = false;

private:
    tc::WriterCache m_writer;
};

struct FailedWriteCase {
    const char* name;
    long error;
    bool refuse;  // the sink refuses, else the heap fails
};

TEST_F(ObjectGraph, AnObjectWhoseWriteFailedGetsNoIndexAndIsWrittenWholeLater)
{
    // Forty objects are written once each, every other write failing; then all forty again. A
    // failed write must leave no trace: the next object takes the index it would have had, and
    // the failed object, met again, is written whole under an index of its own, so that every
    // reference reads back as the object it was written for.
    const FailedWriteCase cases[] = {
        {"the sink refuses", CV_E_WRITE, true},
        {"memory runs out", CV_E_OUTOFMEMORY, false},
    };
    constexpr int kObjects = 40;
    for (const FailedWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CV_Ptr<CV_Object>> objects;
        for (int i = 0; i < kObjects; ++i) objects.push_back(tctest::NewNode(("n" + std::to_string(i)).c_str()));
        auto sink = tctest::Make<RefusingSink>();
        CVI_ObjectWriter* writer = sink->GetObjectWriter();
        std::vector<int> written;  // the objects of the first round that were written
        for (int i = 0; i < kObjects; ++i) {
            CV_HRESULT error;
            if (i % 2 == 0 && c.refuse) {
                sink->refuse = true;
                error = tctest::ErrorOf([&] { writer->WriteObject(objects[i].Get()); });
                sink->refuse = false;
            } else if (i % 2 == 0) {
                tctest::FailAllocation fail(1);
                error = tctest::ErrorOf([&] { writer->WriteObject(objects[i].Get()); });
            } else {
                error = tctest::ErrorOf([&] { writer->WriteObject(objects[i].Get()); });
            }
            if (error == 0) written.push_back(i);
            else EXPECT_EQ(error, c.error) << i;
        }
        ASSERT_LT(written.size(), std::size_t(kObjects));  // some writes did fail
        for (int i = 0; i < kObjects; ++i) writer->WriteObject(objects[i].Get());

        CV_Ptr<CVI_IStream> in = tctest::Reader(sink->bytes);
        CVI_ObjectReader* reader = in->GetObjectReader();
        std::vector<CV_Object*> first(kObjects, nullptr);
        CV_HRESULT readError = tctest::ErrorOf([&] {
            for (int i : written) {
                first[i] = reader->ReadObject();
                ASSERT_NE(first[i], nullptr);
                EXPECT_STREQ(Node::Of(first[i])->name.Text(), ("n" + std::to_string(i)).c_str());
            }
            for (int i = 0; i < kObjects; ++i) {
                CV_Object* again = reader->ReadObject();
                ASSERT_NE(again, nullptr);
                EXPECT_STREQ(Node::Of(again)->name.Text(), ("n" + std::to_string(i)).c_str()) << i;
                if (first[i]) {
                    EXPECT_EQ(again, first[i]) << i;
                }
            }
            CV_UInt32 left = 1;
            CV_Byte spare;
            in->Read(&spare, 1, &left);
            EXPECT_EQ(left, 0u);
        });
        EXPECT_EQ(readError, 0) << "what was written does not read back";
    }
}

TEST_F(ObjectGraph, ObjectsThatCannotBeSavedLeaveTheStreamUntouched)
{
    class Plain final : public CV_Object {};
    CV_Ptr<CV_Object> plain(new Plain());
    CV_AutoBlock block;
    CV_Ptr<CVI_OStream> out;
    tctest::MemoryStreams()->OpenWrite(&block, out.Receive());
    try {
        out->GetObjectWriter()->WriteObject(plain.Get());
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_NOINTERFACE);
    }
    EXPECT_EQ(block.Size(), 0u);
}

}  // namespace
