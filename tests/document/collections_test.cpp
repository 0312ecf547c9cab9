// The object list (interface aggregation, refused cycles, stored form) and the named object
// table (case-insensitive lookup in insertion order, references it holds).
#include "support/streams.h"
#include "tarncore/collection.h"

#include <thread>
#include <vector>

namespace {

using tctest::Bytes;

// A plain object that publishes the test interfaces named at construction.
class Member final : public CV_Object {
public:
    // Count of live Members, reset in SetUp and required to be zero in TearDown.
    static int live;
    explicit Member(std::vector<CV_InterfaceId> ids)
    {
        // Publishes the object itself under each id, so a query for any of them returns the
        // object's own address.
        for (CV_InterfaceId id : ids) CV_AddInterface(this, id, this);
        ++live;
    }
    ~Member() override { --live; }
};
int Member::live = 0;

// An aggregating object of another module: it asks a list (held without a reference) for what
// it lacks, so a list holding it leads the search back to the list.
class Aggregator final : public CV_Object {
public:
    CV_Object* list = nullptr;
    // Answers from its own interfaces first and only then asks the list, which in turn asks its
    // members, this aggregator among them.
    void* QueryInterface(CV_InterfaceId id) override
    {
        if (void* own = CV_FindInterface(this, id)) return own;
        return list ? list->QueryInterface(id) : nullptr;
    }
};

class Collections : public tctest::HeapChecked {
protected:
    // Registers the node class first, then starts the heap check and clears the live count for
    // this test.
    void SetUp() override
    {
        tctest::RegisterNodeClass();
        HeapChecked::SetUp();
        Member::live = 0;
    }
    void TearDown() override
    {
        // Checked before the heap check, so a leaked member is reported with this message and not
        // only as leaked memory.
        EXPECT_EQ(Member::live, 0) << "members leaked";
        HeapChecked::TearDown();
    }
    // A fresh object list, created through the class registry and queried for the list interface.
    static CV_Ptr<CVI_ObjectList> NewList() { return CV_Create<CVI_ObjectList>(CV_CLSID_ObjectList); }
};

// One aggregation scenario: members built with the given interfaces and added in order, then one
// id asked of the list.
struct AggregationCase {
    const char* what;
    std::vector<std::vector<CV_InterfaceId>> members;  // interfaces of each member, in order
    CV_InterfaceId asked;
    int answeredBy;  // index of the member, -1: nobody, -2: the list itself
};

class ObjectListAggregation : public Collections, public ::testing::WithParamInterface<AggregationCase> {};

TEST_P(ObjectListAggregation, QueryInterfaceFallsThroughToTheFirstMemberThatHasIt)
{
    const AggregationCase& c = GetParam();
    CV_Ptr<CVI_ObjectList> list = NewList();
    std::vector<CV_Ptr<CV_Object>> members;
    for (const auto& ids : c.members) {
        members.push_back(CV_Ptr<CV_Object>(new Member(ids)));
        // AddObject hands back the object it was given.
        EXPECT_EQ(list->AddObject(members.back().Get()), members.back().Get());
    }
    // -1 expects null, -2 expects what the list publishes itself, and any other value expects that
    // member's own address.
    void* expected = c.answeredBy == -1   ? nullptr
                     : c.answeredBy == -2 ? CV_FindInterface(list.Get(), c.asked)
                                          : static_cast<void*>(members[c.answeredBy].Get());
    if (c.answeredBy == -2) {
        // Without this check, a list that does not publish the id would compare null with null and
        // pass.
        ASSERT_NE(expected, nullptr);
    }
    EXPECT_EQ(list->QueryInterface(c.asked), expected) << c.what;
    // No reference is added by the answer.
    for (auto& member : members) EXPECT_EQ(member->RefCount(), 2u) << c.what;
}

// The last three cases give a member an id that the list also answers itself, and the list's own
// answer comes first; id 0 yields the list's own object even though the member publishes something
// else.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectListAggregation,
    ::testing::Values(AggregationCase{"empty list", {}, 0x7D001, -1},
                      AggregationCase{"only member has it", {{0x7D001}}, 0x7D001, 0},
                      AggregationCase{"first of two wins", {{0x7D001}, {0x7D001}}, 0x7D001, 0},
                      AggregationCase{"second has it", {{0x7D002}, {0x7D001, 0x7D002}}, 0x7D001, 1},
                      AggregationCase{"nobody has it", {{0x7D002}, {0x7D003}}, 0x7D001, -1},
                      AggregationCase{"own list interface before members'", {{0x10047}}, 0x10047, -2},
                      AggregationCase{"own serialisable before members'", {{0x10008}}, 0x10008, -2},
                      AggregationCase{"id 0 is the list's own object", {{0x7D001}}, 0, -2}));

TEST_F(Collections, MembersAreHeldAndReleasedWithTheList)
{
    CV_Ptr<CV_Object> a(new Member({0x7D001}));
    {
        CV_Ptr<CVI_ObjectList> list = NewList();
        list->AddObject(a.Get());
        list->AddObject(a.Get());  // the same object twice is no cycle
        // The test's reference plus one per AddObject.
        EXPECT_EQ(a->RefCount(), 3u);
        // A null member is refused with CV_E_POINTER.
        EXPECT_EQ(tctest::ErrorOf([&] { list->AddObject(nullptr); }), CV_E_POINTER);
    }
    // Releasing the list releases both references it held.
    EXPECT_EQ(a->RefCount(), 1u);
}

TEST_F(Collections, ListsThatWouldHoldThemselvesAreRefused)
{
    CV_Ptr<CVI_ObjectList> a = NewList(), b = NewList(), c = NewList();
    // A list may not hold itself.
    EXPECT_EQ(tctest::ErrorOf([&] { a->AddObject(a.Get()); }), CV_E_INVALIDARG);
    b->AddObject(c.Get());
    a->AddObject(b.Get());
    // c -> a would close a -> b -> c -> a; b -> a would close a -> b -> a.
    EXPECT_EQ(tctest::ErrorOf([&] { c->AddObject(a.Get()); }), CV_E_INVALIDARG);
    EXPECT_EQ(tctest::ErrorOf([&] { b->AddObject(a.Get()); }), CV_E_INVALIDARG);
    // Through any of its interfaces.
    EXPECT_EQ(tctest::ErrorOf([&] { c->AddObject(CV_Query<CVI_Serializable>(a.Get())); }), CV_E_INVALIDARG);
    // The refused additions took no references: a is held by the test only, and b and c are each
    // held by the test and one list.
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(b->RefCount(), 2u);
    EXPECT_EQ(c->RefCount(), 2u);
    // A list may hold another one twice, or a sibling: no cycle.
    CV_Ptr<CVI_ObjectList> d = NewList();
    a->AddObject(d.Get());
    c->AddObject(d.Get());
    // Held by the test, a and c.
    EXPECT_EQ(d->RefCount(), 3u);
}

TEST_F(Collections, ASearchThatComesBackToTheListEnds)
{
    CV_Ptr<CVI_ObjectList> list = NewList();
    CV_Ptr<Aggregator> aggregator(new Aggregator);
    aggregator->list = list.Get();
    CV_Ptr<CV_Object> member(new Member({0x7D002}));
    list->AddObject(aggregator.Get());
    list->AddObject(member.Get());
    // Neither member has 0x7D001. The list asks the aggregator, the aggregator asks the list
    // again, and that second visit ends the search instead of recursing forever.
    EXPECT_EQ(list->QueryInterface(0x7D001), nullptr);
    // Starting the search from the aggregator ends the same way.
    EXPECT_EQ(aggregator->QueryInterface(0x7D001), nullptr);
    // An id that the other member has is still found through the list, from either side.
    EXPECT_EQ(aggregator->QueryInterface(0x7D002), member.Get());
    EXPECT_EQ(list->QueryInterface(0x7D002), member.Get());
    // The list still holds the aggregator; clearing the raw pointer first means the aggregator
    // never refers to a list that is being released.
    aggregator->list = nullptr;
}

// Counts the questions it is asked.
class CountingMember final : public CV_Object {
public:
    // Number of times QueryInterface was called on this object.
    int asked = 0;
    void* QueryInterface(CV_InterfaceId id) override
    {
        ++asked;
        return CV_FindInterface(this, id);
    }
};

TEST_F(Collections, ListsSharingMembersAreSearchedOnceEach)
{
    // 48 levels, each list holding the next one twice: 2^48 paths to the bottom, 48 lists.
    CV_Ptr<CountingMember> bottom(new CountingMember);
    CV_Ptr<CVI_ObjectList> next = NewList();
    next->AddObject(bottom.Get());
    for (int level = 0; level < 48; ++level) {
        CV_Ptr<CVI_ObjectList> list = NewList();
        list->AddObject(next.Get());
        list->AddObject(next.Get());
        next = list;
    }
    // Only the search below is counted, not any questions asked while the lists were built.
    bottom->asked = 0;
    EXPECT_EQ(next->QueryInterface(0x7D001), nullptr);
    // Asked once, not 2^48 times: each list is searched at most once per query, however many paths
    // reach it.
    EXPECT_EQ(bottom->asked, 1);
    // Id 0 is answered by the top list's own object before any member is asked.
    EXPECT_EQ(next->QueryInterface(0), CV_FindInterface(next.Get(), 0));
    // And the cycle check on insertion looks at each list once too.
    CV_Ptr<CVI_ObjectList> top = NewList();
    top->AddObject(next.Get());
    // Adding top under next would close next -> top -> next. The check must finish after visiting
    // each of the 49 lists, not every path.
    EXPECT_EQ(tctest::ErrorOf([&] { next->AddObject(top.Get()); }), CV_E_INVALIDARG);
}

class CollectionsThreads : public Collections {};

TEST_F(CollectionsThreads, SearchesOnManyThreadsKeepTheirOwnTrail)
{
    // Each thread searches the same shared lists for its own interface; the trail of one search
    // must not hide members from another.
    CV_Ptr<CVI_ObjectList> shared = NewList();
    std::vector<CV_Ptr<CV_Object>> members;
    // Eight members, each alone in its own holder list, and all the holders held by shared.
    for (CV_InterfaceId id = 0x7D100; id < 0x7D108; ++id) {
        members.push_back(CV_Ptr<CV_Object>(new Member({id})));
        CV_Ptr<CVI_ObjectList> holder = NewList();
        holder->AddObject(members.back().Get());
        shared->AddObject(holder.Get());
    }
    CV_Ptr<CVI_ObjectList> top = NewList();
    top->AddObject(shared.Get());
    // Held twice, so every search reaches shared and its holders a second time and must treat them
    // as already visited within that search alone.
    top->AddObject(shared.Get());
    // One counter per thread, so no two threads write the same element.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (top->QueryInterface(0x7D100 + t) != members[t].Get()) ++wrong[t];
                // An id that no member publishes must come back null on every thread.
                if (top->QueryInterface(0x7D1FF) != nullptr) ++wrong[t];
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

using tctest::LoadRoot;
using tctest::SaveRoot;

// Builds a stored object header: a two-byte marker, the index in the low byte of four, the marker
// again, then the class id's low three bytes, least significant first, followed by a zero byte.
Bytes Header(CV_UInt32 index, CV_UInt32 classId)
{
    return {0xC2, 0x0B, Bytes::value_type(index), 0, 0, 0, 0xC2, 0x0B,
            Bytes::value_type(classId), Bytes::value_type(classId >> 8), Bytes::value_type(classId >> 16), 0};
}

// Joins the byte sequences in order.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(Collections, StoredFormOfTheList)
{
    CV_Ptr<CVI_ObjectList> list = NewList();
    // An empty list stores its header and a single 0 byte.
    EXPECT_EQ(SaveRoot(list.Get()), Concat({Header(0, 0x1050D), {0x00}}));

    CV_Ptr<CV_Object> block(tctest::Block({'h', 'i'}).Get());
    list->AddObject(block.Get());
    list->AddObject(block.Get());
    // Each member is preceded by 1, and a 0 ends the list. The block's first occurrence carries
    // its full header and data; the second carries only the marker, index 1 and marker part of the
    // header.
    const Bytes expected = Concat({Header(0, 0x1050D), {0x01}, Header(1, 0x1050E), {2, 0, 0, 0, 'h', 'i'}, {0x01},
                                   {0xC2, 0x0B, 1, 0, 0, 0, 0xC2, 0x0B}, {0x00}});
    EXPECT_EQ(SaveRoot(list.Get()), expected);

    CV_Ptr<CV_Object> copy = LoadRoot(expected);
    ASSERT_EQ(copy->ClassId(), 0x1050Du);
    auto* data = CV_Query<CVI_DataBlock>(copy.Get());  // aggregated from the first member
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Size(), 2u);
    // Saving the loaded copy gives the same bytes, so both entries came back as one block object.
    EXPECT_EQ(SaveRoot(copy.Get()), expected);
    // An empty list also survives a load and a save unchanged.
    EXPECT_EQ(SaveRoot(LoadRoot(Concat({Header(0, 0x1050D), {0x00}})).Get()), Concat({Header(0, 0x1050D), {0x00}}));
}

// Stored bytes that must not load, and the error each must produce.
struct DamagedList {
    const char* what;
    Bytes bytes;
    CV_HRESULT error;
};

class DamagedLists : public Collections, public ::testing::WithParamInterface<DamagedList> {};

TEST_P(DamagedLists, FailWithTheStreamErrorsAndLeaveNothing)
{
    // Anything built before the error must be freed, which the fixture's heap check in TearDown
    // catches.
    EXPECT_EQ(tctest::ErrorOf([&] { LoadRoot(GetParam().bytes); }), GetParam().error) << GetParam().what;
}

// Truncated input fails with CV_E_READ, and malformed input that is fully present fails with
// CV_E_FAIL. In list holding itself, the member refers back to index 0, the list being read; in
// two lists holding each other, the inner list at index 1 refers to index 0; bad marker changes
// the marker's second byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedLists,
    ::testing::Values(DamagedList{"no terminator", Header(0, 0x1050D), CV_E_READ},
                      DamagedList{"flag without member", Concat({Header(0, 0x1050D), {0x01}}), CV_E_READ},
                      DamagedList{"member cut short", Concat({Header(0, 0x1050D), {0x01}, Header(1, 0x1050E), {9, 0, 0, 0, 'x'}}),
                                  CV_E_READ},
                      DamagedList{"null member", Concat({Header(0, 0x1050D), {0x01, 0xC2, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xC2, 0x0B, 0x00}}),
                                  CV_E_FAIL},
                      DamagedList{"list holding itself", Concat({Header(0, 0x1050D), {0x01, 0xC2, 0x0B, 0, 0, 0, 0, 0xC2, 0x0B, 0x00}}),
                                  CV_E_FAIL},
                      DamagedList{"two lists holding each other",
                                  Concat({Header(0, 0x1050D), {0x01}, Header(1, 0x1050D), {0x01, 0xC2, 0x0B, 0, 0, 0, 0, 0xC2, 0x0B, 0x00, 0x00}}),
                                  CV_E_FAIL},
                      DamagedList{"bad marker", Concat({Header(0, 0x1050D), {0x01, 0xC2, 0x0C, 0, 0, 0, 0, 0xC2, 0x0B, 0x00}}), CV_E_FAIL}));

TEST_F(Collections, NestedListsRoundTrip)
{
    CV_Ptr<CVI_ObjectList> outer = NewList(), inner = NewList();
    CV_Ptr<CV_Object> node = tctest::NewNode("leaf");
    inner->AddObject(node.Get());
    outer->AddObject(inner.Get());
    // The node is both inside inner and a direct member of outer.
    outer->AddObject(node.Get());
    Bytes bytes = SaveRoot(outer.Get());
    CV_Ptr<CV_Object> copy = LoadRoot(bytes);
    EXPECT_EQ(SaveRoot(copy.Get()), bytes);
    // Saved again identically: the node read back is one object in both places (its second
    // occurrence is stored as its index only).
    const Bytes backReference = {0x01, 0xC2, 0x0B, 2, 0, 0, 0, 0xC2, 0x0B, 0x00};
    // The reverse iterators compare the last ten bytes: outer's final member flag, the index-only
    // reference to object 2 (outer is 0, inner is 1, node is 2) and the terminator.
    EXPECT_TRUE(std::equal(backReference.rbegin(), backReference.rend(), bytes.rbegin()));
}

// ---- named object table ----

struct TableCase {
    // One lookup scenario: names added in order with a fresh object each, one name sought, and the
    // index of the object expected.
    const char* what;
    std::vector<const char*> names;  // added in order, object i for names[i]
    const char* sought;
    int found;  // index of the object delivered, -1 for null
};

class NamedTableLookup : public Collections, public ::testing::WithParamInterface<TableCase> {};

TEST_P(NamedTableLookup, FindsTheFirstPairWithTheNameCaseIgnored)
{
    const TableCase& c = GetParam();
    CV_Ptr<CVI_NamedObjectTable> table = CV_Create<CVI_NamedObjectTable>(CV_CLSID_NamedObjectTable);
    std::vector<CV_Ptr<CV_Object>> objects;
    for (const char* name : c.names) {
        objects.push_back(CV_Ptr<CV_Object>(new Member({0x7D001})));
        table->Add(name, objects.back().Get());
    }
    CV_Ptr<CV_Object> result(new Member({}));  // the slot's old content is released
    // The slot starts out holding a reference to an unrelated member, so Find must release it when
    // it stores its answer; TearDown's live count would catch a leak.
    CV_Object* slot = result.Detach();
    // Find returns the slot it was given.
    EXPECT_EQ(table->Find(&slot, c.sought), &slot);
    // Adopt takes over the reference Find left in the slot without adding another.
    CV_Ptr<CV_Object> got = CV_Ptr<CV_Object>::Adopt(slot);
    EXPECT_EQ(got.Get(), c.found < 0 ? nullptr : objects[c.found].Get()) << c.what;
    if (c.found >= 0) {
        EXPECT_EQ(got->RefCount(), 3u) << c.what;  // ours, the table's, the caller's
    }
}

// A name must match whole, case is ignored, and the first pair added wins. A null name counts as
// equal to the empty name in either direction, and null finds nothing when no empty name was
// added.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamedTableLookup,
    ::testing::Values(TableCase{"empty table", {}, "a", -1},
                      TableCase{"same case", {"Alpha"}, "Alpha", 0},
                      TableCase{"other case finds the first added", {"A", "a"}, "a", 0},
                      TableCase{"later pair", {"one", "two", "Three"}, "THREE", 2},
                      TableCase{"no such name", {"one", "two"}, "on", -1},
                      TableCase{"prefix is no match", {"one"}, "one two", -1},
                      TableCase{"null name matches empty", {"x", ""}, nullptr, 1},
                      TableCase{"empty matches null", {nullptr}, "", 0},
                      TableCase{"null is not a name", {"x"}, nullptr, -1}));

TEST_F(Collections, NamedTableHoldsItsObjectsUntilCleared)
{
    CV_Ptr<CVI_NamedObjectTable> table = CV_Create<CVI_NamedObjectTable>(CV_CLSID_NamedObjectTable);
    // The temporary CV_Ptr is gone after each Add, so from then on the table alone keeps the 100
    // members alive.
    for (int i = 0; i < 100; ++i) table->Add(i % 2 ? "odd" : "even", CV_Ptr<CV_Object>(new Member({})).Get());
    EXPECT_EQ(Member::live, 100);
    CV_Object* slot = nullptr;
    // Finds the first pair named odd, the member added at i = 1, with a reference for the caller.
    table->Find(&slot, "ODD");
    ASSERT_NE(slot, nullptr);
    table->Clear();
    EXPECT_EQ(Member::live, 1);  // only the one the caller still holds
    slot->Release();
    slot = nullptr;
    EXPECT_EQ(Member::live, 0);
    // After Clear the name is gone and the slot stays null.
    table->Find(&slot, "odd");
    EXPECT_EQ(slot, nullptr);
    // Null objects and null slots are refused with CV_E_POINTER.
    EXPECT_EQ(tctest::ErrorOf([&] { table->Add("x", nullptr); }), CV_E_POINTER);
    EXPECT_EQ(tctest::ErrorOf([&] { table->Find(nullptr, "x"); }), CV_E_POINTER);
}

}  // namespace
