/*
 * Tests the byte string CV_String and the wide string CV_WideString against the rules their
 * callers rely on. A string with no text owns no block. Size counts the terminator. A failed
 * change throws and leaves the old text in place. Most tests walk a table of cases through one
 * method and name the failing row with SCOPED_TRACE or a streamed label. The allocation tests arm
 * tctest::FailAllocation, or run tctest::ForEachAllocationFailure, and then expect
 * CV_E_OUTOFMEMORY with the text unchanged.
 */
#include "support/test_support.h"
#include "tarncore/alloc.h"
#include "tarncore/string.h"

#include <cstring>
#include <string>

namespace {

// Adds nothing of its own, so every string test simply runs between tctest::HeapChecked's SetUp
// and TearDown.
class StringTest : public tctest::HeapChecked {};

TEST_F(StringTest, EmptyStringsHaveNoBlock)
{
    CV_String a;
    CV_String b("");
    // A null pointer must build the same empty string as the default constructor and "".
    CV_String c(static_cast<const char*>(nullptr));
    CV_String d("x");
    // Assigning "" to a string that already holds a block must drop that block, so d ends like the
    // other three.
    d = "";
    for (const CV_String* s : {&a, &b, &c, &d}) {
        EXPECT_EQ(s->Raw(), nullptr);
        // Text never returns null: a string without a block still reads as "".
        EXPECT_STREQ(s->Text(), "");
        EXPECT_EQ(s->Size(), 0u);
        EXPECT_TRUE(s->IsEmpty());
    }
}

TEST_F(StringTest, BlockIsExactlyTheTextAndTerminator)
{
    CV_String s("abc");
    // Size counts the terminator, so "abc" gives 4, not 3.
    EXPECT_EQ(s.Size(), 4u);
    s.Append("defgh");
    EXPECT_STREQ(s.Text(), "abcdefgh");
    // Trace: 4 bytes for "abc" plus 5 for "defgh" gives 9, one terminator being shared.
    EXPECT_EQ(s.Size(), 9u);
    s.Append('!');
    EXPECT_STREQ(s.Text(), "abcdefgh!");
    CV_String copy(s);
    // A copy gets its own block rather than sharing the source's pointer.
    EXPECT_NE(copy.Raw(), s.Raw());
    EXPECT_STREQ(copy.Text(), s.Text());
    CV_String one;
    one.Append('z');
    EXPECT_STREQ(one.Text(), "z");
    // Appending null or "" to a non-empty string leaves it as it was.
    one.Append(static_cast<const char*>(nullptr));
    one.Append("");
    EXPECT_STREQ(one.Text(), "z");
}

// One row of the append table: the starting text, what is appended, whether a block exists
// afterwards, and the Size expected.
struct AppendCase {
    const char* start;
    const char* appended;
    bool allocated;  // whether the result has a block
    CV_UInt32 size;
};

TEST_F(StringTest, AppendingAnEmptyTextGivesABlockButANullSourceChangesNothing)
{
    // Rows in order: null+null keeps no block (Size 0); null+"" makes a block holding only the
    // terminator (Size 1); "z"+null and "z"+"" stay "z" (Size 2); null+"ab" gives Size 3.
    const AppendCase cases[] = {
        {nullptr, nullptr, false, 0}, {nullptr, "", true, 1}, {"z", nullptr, true, 2}, {"z", "", true, 2}, {nullptr, "ab", true, 3},
    };
    for (const AppendCase& c : cases) {
        CV_String s(c.start);
        s.Append(c.appended);
        SCOPED_TRACE(std::string(c.start ? c.start : "(null)") + " + " + (c.appended ? c.appended : "(null)"));
        EXPECT_EQ(s.Raw() != nullptr, c.allocated);
        EXPECT_EQ(s.Size(), c.size);
        if (s.Raw()) {
            // Even a result of one to three bytes is expected to sit in a 16-byte block.
            EXPECT_EQ(CV_BlockSize(s.Raw()), 16u);
        }
    }
    CV_String empty;
    empty.Append("");
    // The block that holds only a terminator still counts as empty and equals "".
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Equals(""));
    EXPECT_FALSE(empty.Equals(nullptr));  // an allocated string never equals a null text
}

TEST_F(StringTest, AppendingItsOwnTextIsSafe)
{
    CV_String s("abcdefghijklmnop");
    // Raw()+10 points at "klmnop" inside s's own 17-byte block. Growing to 23 bytes needs a new
    // block, so Append must read the source before it releases the old block.
    s.Append(s.Raw() + 10);
    EXPECT_STREQ(s.Text(), "abcdefghijklmnopklmnop");
    // Assignment from a pointer into the string's own text must also work: Raw()+3 drops the first
    // three characters.
    s = s.Raw() + 3;
    EXPECT_STREQ(s.Text(), "defghijklmnopklmnop");
}

TEST_F(StringTest, Concatenation)
{
    CV_String s("mid");
    // Concatenation works with the C text on either side and returns a new CV_String.
    EXPECT_STREQ(("<" + s).Text(), "<mid");
    EXPECT_STREQ((s + ">").Text(), "mid>");
    // Concatenating two empties still yields "" from Text.
    EXPECT_STREQ((CV_String() + "").Text(), "");
}

struct EqualsCase {
    const char* string;
    const char* text;
    bool equal;
};

TEST_F(StringTest, EqualsIgnoresCaseAndTreatsNullAsEmpty)
{
    // Null counts as empty, so it equals null and "" but not "a". Equality is case-insensitive,
    // and "abcd" is not a prefix match. In "Straße" against "STRAßE" the ß bytes are the same on
    // both sides, so only the ASCII letters differ in case.
    const EqualsCase cases[] = {
        {nullptr, nullptr, true}, {nullptr, "", true}, {nullptr, "a", false}, {"abc", "ABC", true},
        {"abc", nullptr, false},  {"abc", "abd", false}, {"abc", "abcd", false}, {"Straße", "STRAßE", true},
    };
    for (const EqualsCase& c : cases) {
        CV_String s(c.string);
        EXPECT_EQ(s.Equals(c.text), c.equal) << (c.string ? c.string : "(null)") << " vs " << (c.text ? c.text : "(null)");
    }
}

struct SliceCase {
    const char* name;
    // A plain function pointer is enough because every slice lambda below captures nothing.
    CV_String (*slice)(const CV_String&);
    const char* expected;
};

TEST_F(StringTest, LeftRightMid)
{
    // Mid(start, count) with count 0 runs to the end. When start plus count passes the length the
    // result is empty, not cut short: Mid(4,3) on "abcdef" reaches 7 > 6 and gives "". Left and
    // Right cut short instead, so Left(9) and Right(9) give the whole text.
    const SliceCase cases[] = {
        {"Mid(2,0)", [](const CV_String& s) { return s.Mid(2, 0); }, "cdef"},
        {"Mid(3,3)", [](const CV_String& s) { return s.Mid(3, 3); }, "def"},
        {"Mid(4,3)", [](const CV_String& s) { return s.Mid(4, 3); }, ""},
        {"Mid(6,0)", [](const CV_String& s) { return s.Mid(6, 0); }, ""},
        {"Mid(0,6)", [](const CV_String& s) { return s.Mid(0, 6); }, "abcdef"},
        {"Mid(7,0)", [](const CV_String& s) { return s.Mid(7, 0); }, ""},
        {"Mid(1,0xFFFFFFFF)", [](const CV_String& s) { return s.Mid(1, 0xFFFFFFFFu); }, ""},
        {"Left(0)", [](const CV_String& s) { return s.Left(0); }, ""},
        {"Left(2)", [](const CV_String& s) { return s.Left(2); }, "ab"},
        {"Left(9)", [](const CV_String& s) { return s.Left(9); }, "abcdef"},
        {"Right(2)", [](const CV_String& s) { return s.Right(2); }, "ef"},
        {"Right(6)", [](const CV_String& s) { return s.Right(6); }, "abcdef"},
        {"Right(9)", [](const CV_String& s) { return s.Right(9); }, "abcdef"},
        {"Right(0)", [](const CV_String& s) { return s.Right(0); }, ""},
    };
    CV_String s("abcdef");
    for (const SliceCase& c : cases) {
        CV_String result = c.slice(s);
        EXPECT_STREQ(result.Text(), c.expected) << c.name;
        // Every empty slice must also own no block, not just read as "".
        if (!*c.expected) {
            EXPECT_EQ(result.Raw(), nullptr) << c.name;
        }
    }
    // Slicing a string with no block at all must give an empty result.
    EXPECT_STREQ(CV_String().Mid(0, 0).Text(), "");
}

TEST_F(StringTest, Searching)
{
    // The text is a\b\c.txt, with backslashes at indices 1 and 3 and the dot at 5.
    CV_String s("a\\b\\c.txt");
    EXPECT_EQ(s.ReverseFind('\\'), 3);
    EXPECT_EQ(s.ReverseFind('a'), 0);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    // The terminator is not searchable, so looking for '\0' reports -1 rather than the length.
    EXPECT_EQ(s.ReverseFind('\0'), -1);
    EXPECT_EQ(CV_String().ReverseFind('a'), -1);
    EXPECT_EQ(s.Find("\\c"), 3);
    EXPECT_EQ(s.Find("A"), -1);  // case-sensitive
    EXPECT_EQ(s.Find("txt"), 6);
    EXPECT_EQ(CV_String().Find("a"), -1);
    // FromLast keeps the character it found, and gives no block when the character is absent.
    EXPECT_STREQ(s.FromLast('.').Text(), ".txt");
    EXPECT_EQ(s.FromLast('#').Raw(), nullptr);
}

TEST_F(StringTest, SplitAtLast)
{
    CV_String path("C:\\dir\\file");
    CV_String tail("old");
    // SplitAtLast cuts at the last separator. The head stays in path, and the separator plus the
    // rest replace tail's old text.
    EXPECT_TRUE(path.SplitAtLast('\\', &tail));
    EXPECT_STREQ(path.Text(), "C:\\dir");
    EXPECT_STREQ(tail.Text(), "\\file");

    CV_String name("file");
    tail = "untouched";
    // Without a separator it returns false and touches neither string.
    EXPECT_FALSE(name.SplitAtLast('\\', &tail));
    EXPECT_STREQ(name.Text(), "file");
    EXPECT_STREQ(tail.Text(), "untouched");

    // The separator is at index 0, so the head is empty and must drop its block. A null tail
    // pointer means the tail is discarded.
    CV_String root("\\x");
    EXPECT_TRUE(root.SplitAtLast('\\', nullptr));
    EXPECT_EQ(root.Raw(), nullptr);
}

TEST_F(StringTest, KeepHexDigitsAndToLower)
{
    CV_String s("0x1f-Zz");
    // Trace: from "0x1f-Zz" only 0, 1 and f are hex digits; 'x', '-' and 'Z' go, and f comes back
    // upper case as "01F".
    s.KeepHexDigits();
    EXPECT_STREQ(s.Text(), "01F");
    EXPECT_EQ(s.Size(), 4u);
    CV_String none("xyz-");
    none.KeepHexDigits();
    // When no hex digit survives, the block is released.
    EXPECT_EQ(none.Raw(), nullptr);
    // The Ä bytes sit outside ASCII and must come through ToLower unchanged.
    CV_String mixed("MiXeD 123 ÄB");
    mixed.ToLower();
    EXPECT_STREQ(mixed.Text(), "mixed 123 Äb");  // the C locale lowers ASCII letters only
    CV_String empty;
    empty.ToLower();
    EXPECT_EQ(empty.Raw(), nullptr);
}

struct ReplaceCase {
    const char* text;
    const char* find;
    const char* replacement;
    CV_UInt32 count;
    const char* result;
};

TEST_F(StringTest, Replace)
{
    // Matches are taken left to right and never overlap: "aaa" with "aa" replaces once to "xa". An
    // empty find replaces nothing. A null replacement deletes each match. Replacement text is not
    // scanned again, so "abab" becomes "abababab" after 2 replacements.
    const ReplaceCase cases[] = {
        {"a.b.c", ".", "::", 2, "a::b::c"},
        {"aaaa", "aa", "b", 2, "bb"},          // non-overlapping, left to right
        {"aaa", "aa", "x", 1, "xa"},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"abc", "abc", "", 1, ""},
        {"abab", "ab", "abab", 2, "abababab"},
        {"%1 and %1", "%1", nullptr, 2, " and "},
    };
    for (const ReplaceCase& c : cases) {
        CV_String s(c.text);
        EXPECT_EQ(s.Replace(c.find, c.replacement), c.count) << c.text;
        EXPECT_STREQ(s.Text(), c.result) << c.text;
        // Size is checked only when a block remains, since removing every character may leave
        // none.
        if (s.Raw()) {
            EXPECT_EQ(s.Size(), std::strlen(c.result) + 1);
        }
    }
}

TEST_F(StringTest, FormatStoresAnExactlySizedBlock)
{
    CV_String s("old");
    // Format replaces the old text rather than appending to it.
    s.Format("%s-%d", "x", 42);
    EXPECT_STREQ(s.Text(), "x-42");
    std::string expected(300, 'q');
    s.Format("%s", expected.c_str());
    EXPECT_EQ(s.Size(), 301u);
    EXPECT_EQ(s.Text(), expected);
    // The 301 bytes of text and terminator are expected to occupy a 304-byte block.
    EXPECT_EQ(CV_BlockSize(s.Raw()), 304u);
    std::string big(256, 'w');  // exactly the scratch size: the terminator does not fit
    s.Format("%s", big.c_str());
    EXPECT_EQ(s.Text(), big);
    // Formatting to an empty result drops the block.
    s.Format("%s", "");
    EXPECT_EQ(s.Raw(), nullptr);
}

TEST_F(StringTest, ReserveGivesAWritableTerminatedBlock)
{
    CV_String s;
    // Reserve on an empty string makes a writable block already holding a terminator, so Text
    // reads "" before anything is copied in.
    s.Reserve(10);
    ASSERT_NE(s.Buffer(), nullptr);
    EXPECT_STREQ(s.Text(), "");
    std::strcpy(s.Buffer(), "filled");
    EXPECT_STREQ(s.Text(), "filled");
    // The reserved size includes the terminator: Reserve(4) on "filled" keeps 3 characters, "fil".
    s.Reserve(4);
    EXPECT_STREQ(s.Text(), "fil");
    // Reserve(0) releases the block entirely.
    s.Reserve(0);
    EXPECT_EQ(s.Raw(), nullptr);
}

TEST_F(StringTest, FailedChangesThrowAndKeepTheOldText)
{
    CV_String s("keep me, please");  // 16 bytes: any growth needs a new block
    const char* before = s.Raw();
    auto unchanged = [&] { EXPECT_STREQ(s.Text(), "keep me, please"); };
    // Each operation below must allocate, so arming one failure makes every one of them throw.
    struct Op {
        const char* name;
        void (*run)(CV_String&);
    };
    const Op ops[] = {
        {"assign", [](CV_String& t) { t = "something else entirely"; }},
        {"append", [](CV_String& t) { t.Append(" and a longer tail"); }},
        {"append char", [](CV_String& t) { t.Append('x'); }},
        {"reserve", [](CV_String& t) { t.Reserve(100); }},
        {"format", [](CV_String& t) { t.Format("%0300d", 7); }},
        {"replace", [](CV_String& t) { t.Replace("e", "EE"); }},
        {"split", [](CV_String& t) {
             CV_String tail;
             t.SplitAtLast(' ', &tail);
         }},
    };
    for (const Op& op : ops) {
        // The failure is re-armed for each operation, so each one meets a failing first
        // allocation.
        tctest::FailAllocation fail(1);
        try {
            op.run(s);
            // Reaching this line means no allocation failed, so the operation did not take the
            // failure path.
            ADD_FAILURE() << op.name << " did not throw";
        } catch (long e) {
            EXPECT_EQ(e, CV_E_OUTOFMEMORY) << op.name;
        }
        // After each thrown failure the old text must still read back intact.
        unchanged();
    }
    // None of the seven failures may have swapped or released the original block.
    EXPECT_EQ(s.Raw(), before);
    // Format fails on its second allocation too (the final block), still keeping the text.
    int runs = tctest::ForEachAllocationFailure([&] { CV_String(s).Format("%0300d", 7); }, [] {});
    // At least three runs means at least two allocation points inside Format were made to fail,
    // plus the final run that succeeded.
    EXPECT_GE(runs, 3);
}

TEST_F(StringTest, WideStrings)
{
    CV_WideString empty;
    // As with CV_String, an empty wide text makes no block.
    CV_WideString blank(CV_W(""));
    EXPECT_EQ(empty.Raw(), nullptr);
    EXPECT_EQ(blank.Raw(), nullptr);
    // Text on a blockless wide string still gives a terminator rather than null.
    EXPECT_EQ(empty.Text()[0], 0);
    EXPECT_EQ(empty.Size(), 0u);

    CV_WideString w(CV_W("Wide"));
    EXPECT_EQ(w.Size(), 5u);
    // "Wide" is 4 units plus the terminator, so Size is 5, and the block is again expected to be
    // 16 bytes.
    EXPECT_EQ(CV_BlockSize(w.Raw()), 16u);
    EXPECT_TRUE(w.Equals(CV_W("Wide")));
    EXPECT_FALSE(w.Equals(CV_W("wide")));  // case-sensitive
    EXPECT_FALSE(w.Equals(CV_W("Wid")));
    EXPECT_FALSE(w.Equals(nullptr));

    EXPECT_TRUE(empty.Equals(nullptr));
    EXPECT_FALSE(empty.Equals(CV_W("")));  // unlike CV_String, null differs from empty text

    // The copy owns its own block: changing it leaves w untouched, as the next check shows.
    CV_WideString copy(w);
    copy = CV_W("other");
    EXPECT_TRUE(w.Equals(CV_W("Wide")));
    w = copy;
    EXPECT_TRUE(w.Equals(CV_W("other")));
    // As with CV_String, the size includes the terminator: Reserve(3) keeps two units, "ot".
    w.Reserve(3);
    EXPECT_TRUE(w.Equals(CV_W("ot")));
    w = CV_W("");
    EXPECT_EQ(w.Raw(), nullptr);

    CV_WideString keep(CV_W("keep"));
    tctest::FailAllocation fail(1);
    // A failed wide assignment throws a long and keeps "keep".
    EXPECT_THROW(keep = CV_W("replacement"), long);
    EXPECT_TRUE(keep.Equals(CV_W("keep")));
}

}  // namespace
