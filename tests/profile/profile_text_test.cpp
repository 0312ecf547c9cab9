// How one line of a profile file is read, checked against the C runtime's own scanf on the same
// patterns, and how a whole text becomes sections and entries.
#include "platform/win32.h"
#include "profile/profile_text.h"
#include "support/test_support.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tc::ProfileLine;

// What the C runtime's sscanf makes of a line with the three patterns of the file form.
ProfileLine ByScanf(const std::string& line, std::string& first, std::string& second)
{
    // Stays as constructed when no pattern matches; KindName reports any kind other than section
    // or entry as "nothing".
    ProfileLine out;
    // Each buffer is longer than the widest conversion, which is 1024 characters plus the
    // terminating zero, so no width in the patterns can overrun it.
    std::vector<char> a(line.size() + 1100), b(line.size() + 1100);
    // %32[^]] needs at least one character before a ']' or the end, and the closing literal ']'
    // does not change the count of 1. So "[General" counts as a section, "[]" yields 0 and falls
    // through, and a longer name is cut at 32.
    if (!line.empty() && line[0] == '[' && std::sscanf(line.c_str(), "[%32[^]]]", a.data()) == 1) {
        out.kind = ProfileLine::kSection;
        first = a.data();
        return out;
    }
    // The first pattern wants a key without blanks: for "x=1", %256s swallows the whole line and
    // the count is 1. The second then reads up to the first '=' and keeps trailing blanks ("my key
    // "). A missing value fails both, since %[ needs one character. The blank before the value
    // skips only leading white space, so "k = \tv\t" gives "v\t".
    if (std::sscanf(line.c_str(), " %256s = %1024[^\r\n]", a.data(), b.data()) == 2 ||
        std::sscanf(line.c_str(), " %256[^=] = %1024[^\r\n]", a.data(), b.data()) == 2) {
        out.kind = ProfileLine::kEntry;
        first = a.data();
        second = b.data();
    }
    return out;
}

// One line and what the parser must make of it; value stays empty for sections and for lines read
// as nothing.
struct LineCase {
    std::string line;
    ProfileLine::Kind kind;
    std::string name;   // section name or scanned key
    std::string value;  // scanned value
};

// Gives kinds as text so that a mismatch shows a readable word in the failure message.
const char* KindName(ProfileLine::Kind kind)
{
    return kind == ProfileLine::kSection ? "section" : kind == ProfileLine::kEntry ? "entry" : "nothing";
}

TEST(ProfileLines, EachLineReadsAsTheScanfPatternsReadIt)
{
    // key256 is exactly the %256s width. key257 is cut one short, and the next character is a 'k'
    // rather than blank or '=', so both patterns fail. value1030 overruns the 1024 width.
    const std::string key256(256, 'k'), key257(257, 'k'), value1030(1030, 'v');
    const std::vector<LineCase> cases = {
        {"[General]", ProfileLine::kSection, "General", ""},
        {"[General", ProfileLine::kSection, "General", ""},  // the closing bracket is not required
        {"[ Spaced ]", ProfileLine::kSection, " Spaced ", ""},
        {"[a=b] trailing", ProfileLine::kSection, "a=b", ""},
        {"[" + std::string(40, 'S') + "]", ProfileLine::kSection, std::string(32, 'S'), ""},
        {"[]", ProfileLine::kNothing, "", ""},
        {"[]=x", ProfileLine::kEntry, "[]", "x"},  // no name: read as an entry
        {" [Indented]", ProfileLine::kNothing, "", ""},
        {"x=1", ProfileLine::kEntry, "x", "1"},  // the first pattern takes "x=1" as its key and fails
        {"x = 1", ProfileLine::kEntry, "x", "1"},
        {"  x\t=\t1", ProfileLine::kEntry, "x", "1"},
        {"my key = value  ", ProfileLine::kEntry, "my key ", "value  "},
        {"my key  =value", ProfileLine::kEntry, "my key  ", "value"},
        {"a=b=c", ProfileLine::kEntry, "a", "b=c"},
        {"a=b = c", ProfileLine::kEntry, "a=b", "c"},
        {"a==b", ProfileLine::kEntry, "a", "=b"},
        {"k = v = w", ProfileLine::kEntry, "k", "v = w"},
        {"x =", ProfileLine::kNothing, "", ""},
        {"x =   ", ProfileLine::kNothing, "", ""},
        {"= value", ProfileLine::kNothing, "", ""},
        {"   = value", ProfileLine::kNothing, "", ""},
        {"; comment", ProfileLine::kNothing, "", ""},
        {"; comment = with equals", ProfileLine::kEntry, "; comment ", "with equals"},
        {"# key = value", ProfileLine::kEntry, "# key ", "value"},
        {"", ProfileLine::kNothing, "", ""},
        {"   \t ", ProfileLine::kNothing, "", ""},
        {"JustText", ProfileLine::kNothing, "", ""},
        {"tab\tkey = v", ProfileLine::kEntry, "tab\tkey ", "v"},
        {"k = \tv\t", ProfileLine::kEntry, "k", "v\t"},
        {"k\v=\fv", ProfileLine::kEntry, "k", "v"},
        {key256 + " = v", ProfileLine::kEntry, key256, "v"},
        {key256 + "=v", ProfileLine::kEntry, key256, "v"},
        {key257 + " = v", ProfileLine::kNothing, "", ""},  // a key cut at 256 is followed by no "="
        {std::string(250, 'k') + " x" + std::string(10, ' ') + "= v", ProfileLine::kEntry,
         std::string(250, 'k') + " x" + std::string(4, ' '), "v"},  // 256 characters, then blanks and "="
        {"k = " + value1030, ProfileLine::kEntry, "k", std::string(1024, 'v')},  // the rest is ignored
        {"caf\xE9 = cr\xE8me", ProfileLine::kEntry, "caf\xE9", "cr\xE8me"},
        {"\xA0k = v", ProfileLine::kEntry, "\xA0k", "v"},  // only the C locale's white space is blank
    };
    for (const LineCase& c : cases) {
        ProfileLine got = tc::ScanProfileLine(c.line.c_str());
        // A null pointer means no name or value and becomes empty; otherwise exactly the given
        // number of bytes is taken.
        std::string name = got.name ? std::string(got.name, got.nameLength) : "";
        std::string value = got.value ? std::string(got.value, got.valueLength) : "";
        // The line is printed in brackets so that leading and trailing blanks stay visible in the
        // failure message.
        EXPECT_STREQ(KindName(got.kind), KindName(c.kind)) << "[" << c.line << "]";
        EXPECT_EQ(name, c.name) << "[" << c.line << "]";
        EXPECT_EQ(value, c.value) << "[" << c.line << "]";
        std::string first, second;
        ProfileLine scanf = ByScanf(c.line, first, second);
        EXPECT_STREQ(KindName(got.kind), KindName(scanf.kind)) << "scanf disagrees on [" << c.line << "]";
        // Names and values are compared only when both readers agree on a kind that carries them,
        // so a kind mismatch is reported once.
        if (scanf.kind == got.kind && got.kind != ProfileLine::kNothing) {
            EXPECT_EQ(name, first) << "[" << c.line << "]";
            EXPECT_EQ(value, second) << "[" << c.line << "]";
        }
    }
}

// Parses `text` and lists it as "[name]" and "key|value|line" strings.
std::vector<std::string> Parsed(const std::string& text)
{
    CV_TextBuffer buffer;
    // The count includes the terminating zero that c_str() provides.
    buffer.Load(text.c_str(), static_cast<CV_UInt32>(text.size() + 1));  // as the file service reads it
    tc::ProfileSections sections;
    tc::ParseProfile(buffer, sections);
    std::vector<std::string> out;
    // Each entry's line is its rewritten form: "x=1" is stored with the line "x = 1", while the
    // key keeps the spacing the scan produced.
    for (const tc::ProfileSection* s = sections.First(); s; s = s->next) {
        out.push_back("[" + std::string(s->name) + "]");
        for (const tc::ProfileEntry* e = s->head; e; e = e->next)
            out.push_back(std::string(e->key) + "|" + e->value + "|" + e->line);
    }
    return out;
}

// Parses like Parsed, then gathers every chunk that WriteProfile hands to the callback into one
// string.
std::string Written(const std::string& text)
{
    CV_TextBuffer buffer;
    buffer.Load(text.c_str(), static_cast<CV_UInt32>(text.size() + 1));
    tc::ProfileSections sections;
    tc::ParseProfile(buffer, sections);
    std::string out;
    tc::WriteProfile(sections, [&](const char* bytes, CV_UInt32 count) { out.append(bytes, count); });
    return out;
}

TEST(ProfileText, SectionsReopenAndEntriesKeepTheirScannedSpacing)
{
    // "[a]" reopens "[A]" because names compare without case, so z joins x and B keeps its place
    // after A.
    EXPECT_EQ(Parsed("[A]\nx=1\n[B]\ny = 2\n[a]\nz = 3\n"),
              (std::vector<std::string>{"[A]", "x|1|x = 1", "z|3|z = 3", "[B]", "y|2|y = 2"}));
    // Output uses CRLF line ends and a blank line after each section.
    EXPECT_EQ(Written("[A]\nx=1\n[B]\ny = 2\n[a]\nz = 3\n"), "[A]\r\nx = 1\r\nz = 3\r\n\r\n[B]\r\ny = 2\r\n\r\n");
    EXPECT_EQ(Parsed("[S]\nmy key = value  \n"), (std::vector<std::string>{"[S]", "my key|value|my key  = value  "}));
    EXPECT_EQ(Written("[S]\nmy key = value  \n"), "[S]\r\nmy key  = value  \r\n\r\n");
}

TEST(ProfileText, WhatIsDropped)
{
    // Lines before the first section, comments, blank lines, keys without values, "[]".
    EXPECT_EQ(Parsed("before = 1\n; note\n\n[S]\nx =\nJust text\n[]\ny = 2\n"),
              (std::vector<std::string>{"[S]", "y|2|y = 2"}));
    // A 40-character header is known by its first 32 characters, and meets a 32-character one.
    std::string name40(40, 'N');
    // The 40-character header is cut to 32 'N's, which match the 32 'n's without case, so both
    // entries land in one section.
    EXPECT_EQ(Parsed("[" + name40 + "]\na = 1\n[" + std::string(32, 'n') + "]\nb = 2\n"),
              (std::vector<std::string>{"[" + std::string(32, 'N') + "]", "a|1|a = 1", "b|2|b = 2"}));
    EXPECT_EQ(Written(""), "");
    // A section with no entries is still written, with its trailing blank line.
    EXPECT_EQ(Written("[Empty]"), "[Empty]\r\n\r\n");
}

TEST(ProfileText, AnIndentedKeyThatWouldReadAsAHeaderKeepsABlank)
{
    // The line "[x = 1" would itself scan as a section named "x = 1". The stored line therefore
    // keeps one leading blank, which leaves it an entry.
    EXPECT_EQ(Parsed("[S]\n  [x = 1\ny = 2\n"), (std::vector<std::string>{"[S]", "[x|1| [x = 1", "y|2|y = 2"}));
    EXPECT_EQ(Written("[S]\n  [x = 1\ny = 2\n"), "[S]\r\n [x = 1\r\ny = 2\r\n\r\n");
    // Writing the output a second time yields the same text, so the kept blank is stable.
    EXPECT_EQ(Written(Written("[S]\n  [x = 1\ny = 2\n")), "[S]\r\n [x = 1\r\ny = 2\r\n\r\n");
}

TEST(ProfileText, LineEndsOfEveryKindAndNone)
{
    const std::vector<std::string> expected = {"[S]", "a|1|a = 1", "b|2|b = 2", "c|3|c = 3"};
    for (const char* end : {"\r\n", "\n", "\r"}) {
        // The blank line between a and b, and the missing final line end, must not change the
        // result for any of the three line-end kinds.
        std::string text = std::string("[S]") + end + "a = 1" + end + end + "b = 2" + end + "c = 3";  // no end at the end
        EXPECT_EQ(Parsed(text), expected) << "line end of " << std::string(end).size() << " bytes";
        EXPECT_EQ(Parsed(text + end), expected);
    }
    EXPECT_EQ(Parsed("[S]\r\na = 1\nb = 2\rc = 3\r\n"), expected);  // mixed
}

TEST(ProfileText, AByteOrderMarkDoesNotHideTheFirstSection)
{
    // The three bytes before "[S]" are skipped only at offset 0. Elsewhere the line fails the '['
    // test and is neither a header nor an entry.
    EXPECT_EQ(Parsed("\xEF\xBB\xBF[S]\r\na = 1\r\n"), (std::vector<std::string>{"[S]", "a|1|a = 1"}));
    // Only at the very start of the file: elsewhere the line is no header, and what follows
    // stays in the section before.
    EXPECT_EQ(Parsed("[S]\r\n\xEF\xBB\xBF[T]\r\na = 1\r\n"), (std::vector<std::string>{"[S]", "a|1|a = 1"}));
}

TEST(ProfileText, NamesCompareWithoutCaseAndByLength)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Window", "wINDOW", true},       {"Window", "Windows", false},     {"", "", true},
        {"Section12", "SECTION12", true}, {"Section12", "Section13", false}, {"Section12", "Tection12", false},
        {"a[b]", "A[B]", true},           {"k@", "k`", false},               {"Z", "z", true},
        {"caf\xE9", "caf\xE9", true},     {"\xE9t\xE9", "\xE9T\xE9", true},  {"x\xE9", "x\xEA", false},
        {"1", "2", false},                {"_", "_", true},
    };
    for (const Case& c : cases) {
        // Lengths are passed explicitly; SameName needs equal lengths as well as a case-blind
        // match, as the second check against _stricmp shows.
        CV_UInt32 a = static_cast<CV_UInt32>(std::strlen(c.a)), b = static_cast<CV_UInt32>(std::strlen(c.b));
        EXPECT_EQ(tc::SameName(c.a, a, c.b, b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(tc::SameName(c.a, a, c.b, b), a == b && _stricmp(c.a, c.b) == 0) << "as the runtime compares: " << c.a;
    }
    // Only the first 3 bytes of "key  " take part, so the trailing spaces do not matter.
    EXPECT_TRUE(tc::SameName("key  ", 3, "KEY", 3));
    EXPECT_EQ(tc::KeyLength("key  "), 3u);
    EXPECT_EQ(tc::KeyLength("  "), 0u);
    // A tab is kept, so "k\t" stays 2 long.
    EXPECT_EQ(tc::KeyLength("k\t"), 2u);  // only spaces are trimmed
    // A null key has length 0 rather than failing.
    EXPECT_EQ(tc::KeyLength(nullptr), 0u);
}

}  // namespace
