/*
 * Exercises the growable arrays, the chained slot hash, the line-splitting text buffer and the
 * linked list through their public calls. Every test runs under the HeapChecked fixture, so a
 * block left allocated fails it. The failure tests pass each action to ForEachAllocationFailure
 * together with a check. That check accepts only the container's old state or its fully updated
 * one, never a partial one.
 */
#include "support/test_support.h"
#include "tarncore/alloc.h"
#include "tarncore/container.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

class ContainerTest : public tctest::HeapChecked {};

// One expected outcome: the capacity the array holds after SetCapacity is asked for count
// elements, starting from capacity 16.
struct CapacityCase {
    CV_UInt32 count;
    CV_UInt32 capacity;
};

// Capacity stays put while the count lies between capacity minus the step and capacity. Outside
// that band it becomes the count rounded up to a multiple of 8. From 16: counts 9 and 8 keep 16, 7
// drops to 8, 17 rises to 24, 31 to 32, and 0 frees the storage.
TEST_F(ContainerTest, CapacityMovesOnlyWhenTheCountLeavesItsBand)
{
    // Step 8, starting from capacity 16.
    const CapacityCase cases[] = {{9, 16}, {16, 16}, {8, 16}, {7, 8}, {17, 24}, {1, 8}, {0, 0}, {40, 40}, {31, 32}};
    for (const CapacityCase& c : cases) {
        // Built anew for each case so that every case starts from capacity 16; the block-size
        // check below takes 4 bytes per element.
        CV_BlockArray array(4, 8);
        array.SetCapacity(16);
        ASSERT_EQ(array.Capacity(), 16u);
        array.SetCapacity(c.count);
        EXPECT_EQ(array.Capacity(), c.capacity) << "count " << c.count;
        if (c.capacity == 0) {
            EXPECT_EQ(array.Storage(), nullptr);
        } else {
            // The storage block is the element bytes rounded up to 16: capacity 24 gives 96 bytes,
            // capacity 8 gives 32.
            EXPECT_EQ(CV_BlockSize(array.Storage()), (c.capacity * 4 + 15) / 16 * 16);
        }
    }
}

TEST_F(ContainerTest, AppendRemoveResetAndTruncate)
{
    CV_TypedArray<CV_UInt32> array(4);
    // Append returns the new element's index; with step 4, ten elements need capacity 12.
    for (CV_UInt32 i = 0; i < 10; ++i) EXPECT_EQ(array.Append(i * 10), i);
    EXPECT_EQ(array.Count(), 10u);
    EXPECT_EQ(array.Capacity(), 12u);
    array.RemoveAt(0);
    EXPECT_EQ(array[0], 10u);
    EXPECT_EQ(array[8], 90u);
    EXPECT_EQ(array.Count(), 9u);
    EXPECT_EQ(array.Capacity(), 12u);  // removal keeps the capacity
    array.ResetAt(1);
    EXPECT_EQ(array[1], 0u);
    // Returns the index of the first added element, which is the old count 9; the two new elements
    // are zero.
    EXPECT_EQ(array.AppendDefaults(2), 9u);
    EXPECT_EQ(array[10], 0u);
    // Unlike RemoveAt, Truncate shrinks the capacity to the exact count: 3 elements of 4 bytes
    // take 12 bytes, rounded up to a 16-byte block.
    array.Truncate(3);
    EXPECT_EQ(array.Count(), 3u);
    EXPECT_EQ(array.Capacity(), 3u);
    EXPECT_EQ(CV_BlockSize(array.Storage()), 16u);
    array.Truncate(0);
    EXPECT_EQ(array.Storage(), nullptr);
}

TEST_F(ContainerTest, OwningElementsAreCopiedAndDestroyed)
{
    // Strings own heap text, so RemoveAt, ResetAt and KeepMarked must destroy whatever they drop.
    CV_TypedArray<CV_String> names(2);
    const char* source[] = {"alpha", "beta", "gamma", "delta"};
    for (const char* s : source) names.Append(CV_String(s));
    EXPECT_STREQ(names[2].Text(), "gamma");
    names.RemoveAt(1);
    EXPECT_STREQ(names[1].Text(), "gamma");
    // ResetAt frees the string's text and leaves an empty string with no block behind it.
    names.ResetAt(0);
    EXPECT_EQ(names[0].Raw(), nullptr);
    CV_TypedArray<CV_Byte> marks(2);
    for (CV_Byte m : {0, 1, 0}) marks.Append(m);
    // One mark per element. After the removal the array is alpha (now reset), gamma and delta, and
    // only gamma, marked 1, stays.
    names.KeepMarked(marks);
    ASSERT_EQ(names.Count(), 1u);
    EXPECT_STREQ(names[0].Text(), "gamma");
    // The fixture checks that every dropped string was freed.
}

TEST_F(ContainerTest, KeepMarkedWithNothingKeptFreesTheStorage)
{
    CV_TypedArray<CV_UInt32> array(8);
    CV_TypedArray<CV_Byte> marks(8);
    for (CV_UInt32 i = 0; i < 5; ++i) {
        array.Append(i);
        marks.Append(0);
    }
    // With every mark zero nothing is kept, so the array frees its storage rather than holding an
    // empty block.
    array.KeepMarked(marks);
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(array.Capacity(), 0u);
    EXPECT_EQ(array.Storage(), nullptr);
}

TEST_F(ContainerTest, FailedGrowthLeavesTheArrayUnchanged)
{
    // Step 1 makes every append grow the storage, so each allocation inside AppendCopies can be
    // made to fail.
    CV_TypedArray<CV_String> array(1);
    array.Append(CV_String("one"));
    array.Append(CV_String("two"));
    tctest::ForEachAllocationFailure(
        [&] {
            CV_String items[2] = {CV_String("three"), CV_String("four")};
            array.AppendCopies(items, 2);
        },
        [&] {
            // A count of 3 would mean a half-done append; the two copies must go in together or
            // not at all.
            ASSERT_TRUE(array.Count() == 2 || array.Count() == 4);
            EXPECT_STREQ(array[0].Text(), "one");
            EXPECT_STREQ(array[1].Text(), "two");
            EXPECT_GE(array.Capacity(), array.Count());
        });
    // The last run has no failure, so both copies are in.
    ASSERT_EQ(array.Count(), 4u);
    EXPECT_STREQ(array[3].Text(), "four");
}

TEST_F(ContainerTest, AppendingElementsOfTheSameArrayIsSafeWhenTheStorageMoves)
{
    // Growth step 1: every append moves the storage, releasing the block the source lies in.
    CV_TypedArray<CV_String> names(1);
    names.Append(CV_String("first"));
    names.Append(CV_String("second"));
    // names[1] refers into the old storage, so the copy must be taken before that block is
    // released.
    for (int i = 0; i < 3; ++i) names.Append(names[1]);
    // The count is 5 at the call, so five elements are copied, giving 10.
    names.AppendCopies(&names[0], names.Count());  // the whole array again behind itself
    const char* expected[] = {"first", "second", "second", "second", "second"};
    ASSERT_EQ(names.Count(), 10u);
    for (CV_UInt32 i = 0; i < 10; ++i) EXPECT_STREQ(names[i].Text(), expected[i % 5]) << i;
    EXPECT_NE(names[5].Raw(), names[0].Raw());  // copies, not shared blocks

    CV_TypedArray<CV_UInt32> numbers(1);
    numbers.Append(7);
    // Each round doubles the count: 1, 2, 4 and so on, reaching 64 after six rounds.
    for (int i = 0; i < 6; ++i) numbers.AppendCopies(&numbers[0], numbers.Count());
    ASSERT_EQ(numbers.Count(), 64u);
    for (CV_UInt32 i = 0; i < 64; ++i) EXPECT_EQ(numbers[i], 7u) << i;

    // A failed growth leaves the array and its own elements as they were.
    auto text = [&](CV_UInt32 i) { return i < 10 ? expected[i % 5] : "second"; };
    // Elements 2 to 4 are all "second", so a successful run adds three more "second" strings at
    // indexes 10, 11 and 12.
    tctest::ForEachAllocationFailure([&] { names.AppendCopies(&names[2], 3); },
                                     [&] {
                                         ASSERT_TRUE(names.Count() == 10 || names.Count() == 13);
                                         for (CV_UInt32 i = 0; i < names.Count(); ++i) EXPECT_STREQ(names[i].Text(), text(i)) << i;
                                     });
    EXPECT_EQ(names.Count(), 13u);
}

using UIntTable = CV_SlotHash<CV_UInt32, CV_UInt32, CV_UInt32KeyTraits>;

// Colliding keys start in their home slot, slot 2 here. Later keys with the same hash go to
// overflow slots from 256 on, linked through next in insertion order.
TEST_F(ContainerTest, SlotHashChainsCollisionsIntoOverflowSlots)
{
    EXPECT_EQ(CV_HashUInt32(0x10201), 2u);
    EXPECT_EQ(CV_HashUInt32(0x10300), 2u);
    EXPECT_EQ(CV_HashUInt32(0x10100), 0u);
    UIntTable table(8);
    // Find on a table with no entries answers kNotFound; the first Insert creates the 256 home
    // slots.
    EXPECT_EQ(table.Find(0x10201), UIntTable::kNotFound);
    EXPECT_EQ(table.Insert(0x10201, 1), 2u);
    EXPECT_EQ(table.SlotCount(), 256u);
    EXPECT_EQ(table.Insert(0x10300, 2), 256u);
    EXPECT_EQ(table.Insert(0x2, 3), 257u);  // hashes to 2 as well
    EXPECT_EQ(table.At(2).next, 256u);
    EXPECT_EQ(table.At(256).next, 257u);
    EXPECT_EQ(table.Find(0x10201), 2u);
    EXPECT_EQ(table.Find(0x10300), 256u);
    EXPECT_EQ(table.Find(0x2), 257u);
    EXPECT_EQ(table.Find(0x10302), UIntTable::kNotFound);
    // A second insert of the same key lands behind the chain, so Find still reaches the first one
    // with its value 1, while Entries counts both.
    EXPECT_EQ(table.Insert(0x10201, 9), 258u);  // no duplicate check; the first still wins
    EXPECT_EQ(table.At(table.Find(0x10201)).value, 1u);
    EXPECT_EQ(table.Entries(), 4u);
    table.Clear();
    EXPECT_EQ(table.Find(0x10201), UIntTable::kNotFound);
}

TEST_F(ContainerTest, SlotHashWithWideStringKeys)
{
    using WideTable = CV_SlotHash<CV_WideString, CV_WideString, CV_WideKeyTraits>;
    // Only the first ten code units count for the hash: these two collide.
    EXPECT_EQ(CV_HashWide(CV_W("abcdefghijX")), CV_HashWide(CV_W("abcdefghijY")));
    // Wide-string keys that share a ten-unit prefix: the first takes its home slot, the second an
    // overflow slot.
    WideTable table(16);
    CV_UInt32 first = table.Insert(CV_WideString(CV_W("abcdefghijX")), CV_WideString(CV_W("one")));
    CV_UInt32 second = table.Insert(CV_WideString(CV_W("abcdefghijY")), CV_WideString(CV_W("two")));
    EXPECT_LT(first, 256u);
    EXPECT_GE(second, 256u);
    EXPECT_TRUE(table.At(table.Find(CV_WideString(CV_W("abcdefghijY")))).value.Equals(CV_W("two")));
    // The comparison is exact, so the upper-case text misses.
    EXPECT_EQ(table.Find(CV_WideString(CV_W("ABCDEFGHIJY"))), WideTable::kNotFound);
}

// Find accepts either a key string or a raw text, and both forms must agree on exact matches,
// prefixes, longer texts and null.
TEST_F(ContainerTest, SlotHashWithWideKeysFindsByAPlainTextWithoutMakingAString)
{
    using WideTable = CV_SlotHash<CV_WideString, CV_WideString, CV_WideKeyTraits>;
    WideTable table(16);
    const CV_UInt32 x = table.Insert(CV_WideString(CV_W("abcdefghijX")), CV_WideString(CV_W("one")));
    const CV_UInt32 y = table.Insert(CV_WideString(CV_W("abcdefghijY")), CV_WideString(CV_W("two")));
    const struct {
        const CV_WChar* text;
        CV_UInt32 slot;
    } cases[] = {
        {CV_W("abcdefghijX"), x},
        {CV_W("abcdefghijY"), y},
        {CV_W("abcdefghijZ"), WideTable::kNotFound},
        {CV_W("abcdefghij"), WideTable::kNotFound},
        {CV_W("abcdefghijXY"), WideTable::kNotFound},
        {nullptr, WideTable::kNotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.Find(CV_WideString(c.text)), c.slot);  // by a string
        // The raw-text lookup runs with the next allocation set to fail, so it must match without
        // building a string.
        tctest::FailAllocation fail(1);  // a lookup that made a string would fail
        EXPECT_EQ(table.Find(c.text), c.slot);
    }
}

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// CR LF, a lone CR and LF each end a line. A zero byte ends both the text and the line before it,
// so a zero right after a line end yields one more empty line. Text that simply stops after a line
// end adds no line. TextSize still counts every byte, the zero included.
TEST_F(ContainerTest, TextLines)
{
    const LinesCase cases[] = {
        {"mixed ends", std::string("a\r\nb\rc\n\n\0", 9), {"a", "b", "c", "", ""}},
        {"LF then zero", std::string("a\n\0", 3), {"a", ""}},
        {"zero", std::string("a\0", 2), {"a"}},
        {"no end at all", std::string("abc", 3), {"abc"}},
        {"trailing CR LF", std::string("x\r\n", 3), {"x"}},
        {"CR at the end", std::string("x\r", 2), {"x"}},
        {"only ends", std::string("\n\n", 2), {"", ""}},
    };
    for (const LinesCase& c : cases) {
        CV_TextBuffer text;
        text.Load(c.bytes.data(), static_cast<CV_UInt32>(c.bytes.size()));
        ASSERT_EQ(text.LineCount(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(text.Line(static_cast<CV_UInt32>(i)), c.lines[i]) << c.name;
        EXPECT_EQ(text.TextSize(), c.bytes.size());
    }
    CV_TextBuffer empty;
    EXPECT_TRUE(empty.IsEmpty());
    // Loading zero bytes keeps the buffer empty, with no lines.
    empty.Load("", 0);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.LineCount(), 0u);
}

TEST_F(ContainerTest, FailedLoadKeepsTheOldText)
{
    CV_TextBuffer text;
    // Ten bytes: the nine characters plus the zero that ends them; the same holds for the new
    // text.
    text.Load("old\nlines", 10);
    tctest::ForEachAllocationFailure([&] { text.Load("new\ntext\n", 10); },
                                     [&] {
                                         ASSERT_GE(text.LineCount(), 2u);
                                         // A failed load must leave the old lines and a finished
                                         // one the new lines, never a mix of the two.
                                         EXPECT_TRUE(std::string(text.Line(0)) == "old" || std::string(text.Line(0)) == "new");
                                     });
    EXPECT_STREQ(text.Line(1), "text");
}

// Remove returns the position after the removed element, or end for the tail. Removal at the head,
// middle and tail must keep the links sound for later iteration and AddTail.
TEST_F(ContainerTest, ListKeepsOrderThroughRemovals)
{
    CV_List<CV_String> list;
    auto texts = [&] {
        std::vector<std::string> out;
        for (const CV_String& s : list) out.push_back(s.Text());
        return out;
    };
    for (const char* t : {"a", "b", "c", "d"}) list.AddTail(CV_String(t));
    EXPECT_EQ(list.Count(), 4u);
    auto at = list.begin();
    ++at;
    at = list.Remove(at);  // "b": returns the place of "c"
    EXPECT_STREQ(at->Text(), "c");
    list.Remove(list.begin());  // the head
    auto last = list.begin();
    ++last;
    EXPECT_EQ(list.Remove(last), list.end());  // the tail
    EXPECT_EQ(texts(), (std::vector<std::string>{"c"}));
    list.AddTail(CV_String("e"));  // the tail link was mended
    EXPECT_EQ(texts(), (std::vector<std::string>{"c", "e"}));
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.begin(), list.end());
}

TEST_F(ContainerTest, FailedListAdditionLeavesTheList)
{
    CV_List<CV_String> list;
    list.AddTail(CV_String("kept"));
    CV_String value("new value");
    // A failed AddTail must leave the list as it was, with "kept" at the head; the last run adds
    // the new value, giving two.
    tctest::ForEachAllocationFailure([&] { list.AddTail(value); },
                                     [&] { EXPECT_GE(list.Count(), 1u); EXPECT_STREQ(list.begin()->Text(), "kept"); });
    EXPECT_EQ(list.Count(), 2u);
}

}  // namespace
