// The profile's accessors: what each getter and setter reads and writes, defaults written back,
// whole sections, names without case, the changes that make a release save, text that would not
// read back, running out of memory, and threads sharing one profile.
#include "platform/win32.h"
#include "profile/profile_support.h"
#include "tarncore/convert.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace {

using tctest::ErrorOf;
using tctest::ReadFile;

// Each test gets a new fixture object, so each test has its own m_temp and m_path; this class adds
// nothing to it.
class Profiles : public tctest::ProfileFixture {};

// A list of strings made in place (lists are not copied).
struct ListOf {
    // The texts are appended in the order given. SetStrings writes them in list order, so the
    // order here is the order of the lines in the saved file.
    ListOf(std::initializer_list<const char*> texts)
    {
        for (const char* text : texts) list.AddTail(CV_String(text));
    }
    // Lets a temporary ListOf be passed straight to SetStrings. The temporary lives to the end of
    // the full expression, so the call sees the whole list.
    operator const CV_StringList&() const { return list; }
    // Public so a test can also hand the list to GetStrings, which appends to it.
    CV_StringList list;
};

// Flattens each entry to "key|value|line" so one comparison checks all three. For example, "n|v|n
// = v  " shows the key and value trimmed while the line keeps its spaces as given.
std::vector<std::string> Lines(const CV_ProfileEntryList& entries)
{
    std::vector<std::string> out;
    // The line text is kept apart from key and value, so a hand-made line can differ from what key
    // and value alone would produce.
    for (const CV_ProfileEntry& e : entries) out.push_back(std::string(e.key.Text()) + "|" + e.value.Text() + "|" + e.line.Text());
    return out;
}

// Runs the same checks on a profile made by class id and on one made by the library's export with
// ordinal 560, so both ways must give an equal object.
TEST_F(Profiles, MadeByClassIdAndByExport560)
{
    CV_Ptr<CVI_Profile> byClass = New();
    EXPECT_EQ(byClass->ClassId(), 0x10500u);
    EXPECT_EQ(byClass->RefCount(), 1u);
    // Asking for this id gives back the object's own address, not a separate object.
    EXPECT_EQ(byClass->QueryInterface(0x10044), static_cast<void*>(byClass.Get()));

    // GetModuleHandleA only finds a module that is already loaded, so this relies on TARNCORE.dll
    // being in the process through the library calls above.
    auto create = reinterpret_cast<CVI_Profile* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("TARNCORE.dll"), MAKEINTRESOURCEA(560))));
    ASSERT_NE(create, nullptr);
    // Adopt takes over the reference that create returned rather than adding one, which is why the
    // count checked next is still 1.
    CV_Ptr<CVI_Profile> byExport = CV_Ptr<CVI_Profile>::Adopt(create());
    ASSERT_TRUE(byExport);
    EXPECT_EQ(byExport->ClassId(), 0x10500u);
    EXPECT_EQ(byExport->RefCount(), 1u);
    EXPECT_EQ(byExport->QueryInterface(CVI_Profile::kInterfaceId), static_cast<void*>(byExport.Get()));
    {
        // While this object is alive the first allocation fails. The scope closes before the
        // profiles are released, so only the export call sees the failure.
        tctest::FailAllocation fail(1);
        EXPECT_EQ(create(), nullptr);  // no memory: null, nothing thrown
    }
}

// A profile built by a table of calls, every operation among them, saves exactly the bytes of
// the golden file; the getters along the way give what the table says.
TEST_F(Profiles, ATableOfCallsWritesTheGoldenFile)
{
    // An empty file loads as a profile with no sections, so everything Saved writes later comes
    // from the calls in the table.
    CV_Ptr<CVI_Profile> p = OpenWith("");
    CV_Int32 i = 0;
    CV_String s;
    CV_IntPair pair = {0, 0};
    bool flag = true;
    // The calls run strictly in table order, and the order shapes the golden file. Width is set
    // twice and then a third time through "window", and each setter moves the entry to the end of
    // its section. Getters of missing keys also write their defaults, so Depth, Plugins and
    // Audio's Mute appear in built.ini.
    const std::vector<std::function<void()>> calls = {
        [&] { p->SetInt("Window", "Width", 1024); },
        [&] { p->SetInt("Window", "Height", -768); },
        [&] { p->SetPair("Window", "Position", CV_IntPair{10, -20}); },
        [&] { p->SetBool("Window", "Maximised", true); },
        [&] { p->SetString("Paths", "Scenas", "C:\\Scenas\\My Scenas"); },
        [&] { p->SetTriState("Window", "Restore", CV_TRI_UNKNOWN); },
        [&] { p->SetFloat("Render", "Gamma", 2.2f); },
        [&] { p->SetFloat("Render", "Speed", -0.125f); },
        [&] { p->SetInt64("Render", "Seed", 0x0000000180000000ull); },
        [&] { p->SetInt64("Render", "Mask", 0xFEDCBA9876543210ull); },
        [&] { p->SetTriState("Render", "Vsync", 5); },
        [&] { p->SetTriState("Render", "Dither", CV_TRI_ON); },
        [&] { p->SetBool("Render", "Shadows", false); },
        [&] { p->SetInt("Window", "Width", 800); },  // moves to the end of its section
        [&] { p->SetStrings("Recent", "File", ListOf({"a.scena", "b.scena", "c.scena"})); },
        [&] { p->SetString("Paths", "Empty", ""); },
        [&] { p->SetString("Paths", "Padded  ", "  value  "); },
        [&] {
            // SetSection on a name that does not exist yet creates the section at the end of the
            // profile.
            CV_ProfileEntryList entries;
            entries.AddTail(CV_ProfileEntry::Of("Sky", "#87CEEB"));
            entries.AddTail(CV_ProfileEntry::Of("Sea", "#006994"));
            p->SetSection("Colours", entries);
        },
        [&] { p->SetInt("Doomed", "x", 1); },
        [&] { p->DeleteSection("Doomed"); },
        [&] {
            // Depth is missing, so the default 32 comes back and is also written into Window.
            p->GetInt("Window", "Depth", i, 32);
            EXPECT_EQ(i, 32);
        },
        [&] {
            p->GetString("Paths", "Plugins", s, "Plug-ins");
            EXPECT_STREQ(s.Text(), "Plug-ins");
        },
        [&] {
            // Position is present, so the default {1, 2} is ignored and the stored 10, -20 comes
            // back.
            p->GetPair("Window", "Position", pair, CV_IntPair{1, 2});
            EXPECT_EQ(pair.first, 10);
            EXPECT_EQ(pair.second, -20);
        },
        [&] {
            // flag starts true, so this check shows that the default false was stored into it, not
            // just left alone.
            p->GetBool("Audio", "Mute", flag, false);
            EXPECT_FALSE(flag);
        },
        [&] { p->SetInt("window", "Width", 640); },  // the section found without case
        [&] { p->SetString("Paths", "SCENAS", "D:\\"); },  // replaces "Scenas"
    };
    // Each call may check its own getter results, so a failure points to the step that broke.
    for (const auto& call : calls) call();
    // The comparison is byte for byte: CR LF line ends and the blank line after each section must
    // match as well.
    EXPECT_EQ(Saved(p.Get()), ReadFile(tctest::DataFile("profile/data/built.ini")));
}

// The golden file read back: every typed value as written. Two lines do not come back as they
// went: a value given with leading blanks loses them, and an empty value makes no entry.
TEST_F(Profiles, TheGoldenFileReadsBackAsWritten)
{
    // Every read below is either of a present key or by a call that does not write, so the release
    // does not rewrite the golden data file.
    CV_Ptr<CVI_Profile> p = Open(tctest::DataFile("profile/data/built.ini"));
    CV_Int32 i = 0;
    p->GetInt("Window", "Width", i, 0);
    EXPECT_EQ(i, 640);
    p->GetInt("Window", "Height", i, 0);
    EXPECT_EQ(i, -768);
    CV_IntPair pair = {0, 0};
    p->GetPair("Window", "Position", pair, CV_IntPair{0, 0});
    EXPECT_EQ(pair.first, 10);
    EXPECT_EQ(pair.second, -20);
    bool flag = false;
    p->GetBool("Window", "Maximised", flag, false);
    EXPECT_TRUE(flag);
    // Both the start value and the default are 9, so only a stored value can change tri.
    CV_UInt32 tri = 9;
    p->GetTriState("Window", "Restore", tri, 9);
    EXPECT_EQ(tri, CV_TRI_UNKNOWN);
    // Vsync was set to 5, which was written as "false", so it reads back as CV_TRI_OFF and not as
    // 5.
    p->GetTriState("Render", "Vsync", tri, 9);
    EXPECT_EQ(tri, CV_TRI_OFF);
    p->GetTriState("Render", "Dither", tri, 9);
    EXPECT_EQ(tri, CV_TRI_ON);
    float f = 0;
    p->GetFloat("Render", "Gamma", f, 0);
    // The setter writes six decimals ("2.200000"), and that text parses back to the same float, so
    // an exact comparison holds.
    EXPECT_EQ(f, 2.2f);
    p->GetFloat("Render", "Speed", f, 0);
    EXPECT_EQ(f, -0.125f);
    std::uint64_t big = 0;
    p->GetInt64("Render", "Seed", big, 0);
    // The Seed was set as 0x0000000180000000, which is 6442450944 in decimal.
    EXPECT_EQ(big, 6442450944ull);
    p->GetInt64("Render", "Mask", big, 0);
    EXPECT_EQ(big, 0xFEDCBA9876543210ull);
    EXPECT_EQ(Strings(p.Get(), "Recent", "File"), (std::vector<std::string>{"a.scena", "b.scena", "c.scena"}));
    CV_String s;
    p->GetString("Paths", "SCENAS", s, "");
    EXPECT_STREQ(s.Text(), "D:\\");
    // The key was saved as "Padded  " and still matches "Padded"; the value "  value  " comes back
    // trimmed.
    p->GetString("Paths", "Padded", s, "");
    EXPECT_STREQ(s.Text(), "value");
    // Doomed went with DeleteSection, and its entry was not saved.
    EXPECT_TRUE(Strings(p.Get(), "Paths", "Empty").empty());
    EXPECT_TRUE(Strings(p.Get(), "Doomed", "x").empty());
    CV_ProfileEntryList colours;
    p->GetSection("Colours", colours);
    // The line texts come back exactly as saved, in the profile's "key = value" form.
    EXPECT_EQ(Lines(colours), (std::vector<std::string>{"Sky|#87CEEB|Sky = #87CEEB", "Sea|#006994|Sea = #006994"}));
}

struct GetterCase {
    const char* what;
    std::function<std::string(CVI_Profile*, const char* key)> get;  // calls the getter, gives what it returned
    // The getter's output turned into text, so values of all types compare as strings.
    std::string returned;
    std::string line;  // the entry written for the default
};

// Used for both halves of a pair and for ints, so negative numbers print with their sign.
std::string Text(CV_Int32 i) { return std::to_string(i); }

// A getter of a missing key gives the default and writes it as the matching setter would; asked
// again with another default, it gives what was written.
TEST_F(Profiles, AMissingKeyGivesTheDefaultAndWritesIt)
{
    // Each factory fills the output with a value the case never expects (77, !def, 99, "old" or
    // {99, 99}). A getter that left its output alone therefore fails the check.
    auto tri = [](CV_UInt32 def) {
        return [def](CVI_Profile* p, const char* key) {
            CV_UInt32 out = 77;
            p->GetTriState("S", key, out, def);
            return std::to_string(out);
        };
    };
    auto boolean = [](bool def) {
        return [def](CVI_Profile* p, const char* key) {
            bool out = !def;
            p->GetBool("S", key, out, def);
            return std::string(out ? "yes" : "no");
        };
    };
    auto real = [](float def) {
        return [def](CVI_Profile* p, const char* key) {
            float out = 99;
            p->GetFloat("S", key, out, def);
            char text[64];
            // %g prints 0.5 and -3.25 without trailing zeros, to match the expected text.
            std::snprintf(text, sizeof text, "%g", static_cast<double>(out));
            return std::string(text);
        };
    };
    auto integer = [](CV_Int32 def) {
        return [def](CVI_Profile* p, const char* key) {
            CV_Int32 out = 99;
            p->GetInt("S", key, out, def);
            return Text(out);
        };
    };
    auto wide = [](std::uint64_t def) {
        return [def](CVI_Profile* p, const char* key) {
            std::uint64_t out = 99;
            p->GetInt64("S", key, out, def);
            return std::to_string(out);
        };
    };
    auto text = [](const char* def) {
        return [def](CVI_Profile* p, const char* key) {
            CV_String out("old");
            p->GetString("S", key, out, def);
            return std::string(out.Text());
        };
    };
    auto pair = [](CV_IntPair def) {
        return [def](CVI_Profile* p, const char* key) {
            CV_IntPair out = {99, 99};
            p->GetPair("S", key, out, def);
            return Text(out.first) + "/" + Text(out.second);
        };
    };
    // Notable cases: the most negative int keeps its sign in the file. 0x80000000 is written with
    // all sixteen hex digits and a zero high half. The float 0.5 is written as "0.500000". A null
    // string default gives "" and the line "k = ".
    const std::vector<GetterCase> cases = {
        {"int", integer(5), "5", "k = 5"},
        {"negative int", integer(-2147483647 - 1), "-2147483648", "k = -2147483648"},
        {"bool true", boolean(true), "yes", "k = true"},
        {"bool false", boolean(false), "no", "k = false"},
        {"tri on", tri(CV_TRI_ON), "0", "k = true"},
        {"tri off", tri(CV_TRI_OFF), "1", "k = false"},
        {"tri ask", tri(CV_TRI_UNKNOWN), "2", "k = ask"},
        {"tri out of range", tri(7), "7", "k = false"},  // given back as asked, written as "false"
        {"float", real(0.5f), "0.5", "k = 0.500000"},
        {"negative float", real(-3.25f), "-3.25", "k = -3.250000"},
        {"int64", wide(0x0123456789ABCDEFull), "81985529216486895", "k = 0x0123456789ABCDEF"},
        {"int64 low half's top bit", wide(0x80000000ull), "2147483648", "k = 0x0000000080000000"},
        {"string", text("some text"), "some text", "k = some text"},
        {"null string", text(nullptr), "", "k = "},
        {"pair", pair(CV_IntPair{3, -4}), "3/-4", "k = 3, -4"},
    };
    // Each case starts from a new profile on an empty file, so the key is always missing on the
    // first call.
    for (const GetterCase& c : cases) {
        SCOPED_TRACE(c.what);
        CV_Ptr<CVI_Profile> p = OpenWith("");
        EXPECT_EQ(c.get(p.Get(), "k"), c.returned);
        // The first save shows the entry the default wrote, in the form the matching setter would
        // use.
        EXPECT_EQ(Saved(p.Get()), "[S]\r\n" + c.line + "\r\n\r\n");
        // Present now: another default changes nothing (for the string, the stored text comes
        // back; an out-of-range tri-state reads back as what was written).
        std::string again = c.get(p.Get(), "k");
        if (std::string(c.what) == "tri out of range") {
            EXPECT_EQ(again, "1");
        } else if (std::string(c.what) != "null string") {
            EXPECT_EQ(again, c.returned);
        }
        // The second read must not rewrite or add anything: the file must still be byte for byte
        // what the first save gave.
        EXPECT_EQ(Saved(p.Get()), "[S]\r\n" + c.line + "\r\n\r\n");
    }
}

// For one stored text, the value each typed getter must return.
struct StoredCase {
    const char* value;
    CV_Int32 integer;
    bool flag;
    CV_UInt32 tri;
    float real;
    std::uint64_t wide;
};

// A present value is converted by the text-to-value rules and never replaced, whatever it holds.
TEST_F(Profiles, PresentValuesAreConvertedAndKept)
{
    // The text-to-value rules, traced. For example, "12abc" gives int 12 and float 12 (reading
    // stops at 'a') but bool false. "-17.75" gives int -17 and float -17.75. "TRUE", "Enable" and
    // "1" turn on both the bool and the tri-state. "Null" gives CV_TRI_UNKNOWN. Only the 64-bit
    // getter reads the hexadecimal forms.
    const StoredCase cases[] = {
        {"12abc", 12, false, CV_TRI_OFF, 12.0f, 0},
        {"TRUE", 0, true, CV_TRI_ON, 0.0f, 0},
        {"Enable", 0, true, CV_TRI_ON, 0.0f, 0},
        {"1", 1, true, CV_TRI_ON, 1.0f, 0},
        {"Null", 0, false, CV_TRI_UNKNOWN, 0.0f, 0},
        {"maybe", 0, false, CV_TRI_OFF, 0.0f, 0},
        {"abc", 0, false, CV_TRI_OFF, 0.0f, 0},
        {"-17.75", -17, false, CV_TRI_OFF, -17.75f, 0},
        {"0x0000000180000000", 0, false, CV_TRI_OFF, 0.0f, 6442450944ull},
        {"0x00000000FFFFFFFF", 0, false, CV_TRI_OFF, 0.0f, 4294967295ull},
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.value);
        CV_Ptr<CVI_Profile> p = OpenWith(std::string("[S]\r\nk = ") + c.value + "\r\n");
        // Each output starts away from its expected value, so every getter must really have
        // written it.
        CV_Int32 i = 99;
        bool b = !c.flag;
        CV_UInt32 t = 99;
        float f = 99;
        std::uint64_t w = 99;
        CV_String s;
        p->GetInt("S", "k", i, 5);
        p->GetBool("S", "k", b, !c.flag);
        // The default is chosen so it never equals the expected value. ON (0) gives default 1, OFF
        // (1) gives 0, and UNKNOWN (2) gives 1. A default wrongly returned would fail the check.
        p->GetTriState("S", "k", t, 1 - c.tri % 2);
        p->GetFloat("S", "k", f, 5);
        p->GetInt64("S", "k", w, 5);
        p->GetString("S", "k", s, "default");
        EXPECT_EQ(i, c.integer);
        EXPECT_EQ(b, c.flag);
        EXPECT_EQ(t, c.tri);
        // (The run-time libraries disagree on "%f" over "0x...": glibc reads a hexadecimal
        // float there, msvcrt reads 0. The conversion is theirs.)
        if (std::string(c.value).rfind("0x", 0) != 0) {
            EXPECT_EQ(f, c.real);
        }
        EXPECT_EQ(w, c.wide);
        // The string getter hands back the stored text untouched, with none of the other getters'
        // conversions.
        EXPECT_STREQ(s.Text(), c.value);
        // After six getters the file is the input plus one blank line, so no getter replaced a
        // present value, however poorly it read.
        EXPECT_EQ(Saved(p.Get()), std::string("[S]\r\nk = ") + c.value + "\r\n\r\n");
    }
}

struct PairCase {
    const char* value;
    bool readable;
    // What the getter must give when readable is true; otherwise unused, since the default {3, 4}
    // is expected.
    CV_IntPair read;
};

// A pair needs two numbers as "%d, %d" reads them; anything less counts as missing, and the
// default's text replaces the value (at the end of the section).
TEST_F(Profiles, APairWithoutTwoNumbersIsReplacedByTheDefault)
{
    // A space in the format matches any amount of blank space, so "7,8" and "-1,   -2" read. The
    // comma must directly follow the first number, so "7 ,8" fails. Text after the second number,
    // as in "7, 8, 9", is ignored.
    const PairCase cases[] = {
        {"7, 8", true, {7, 8}},   {"7,8", true, {7, 8}},   {"-1,   -2", true, {-1, -2}},
        {"7, 8, 9", true, {7, 8}}, {"7", false, {0, 0}},    {"7 ,8", false, {0, 0}},
        {"x, 1", false, {0, 0}},  {"7, x", false, {0, 0}}, {"", false, {0, 0}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.value);
        std::string line = std::string("k = ") + c.value;
        // The "after" entry follows k, so a replaced value can be seen moving to the end of the
        // section.
        CV_Ptr<CVI_Profile> p = OpenWith("[S]\r\n" + line + "\r\nafter = 1\r\n");
        CV_IntPair out = {99, 99};
        p->GetPair("S", "k", out, CV_IntPair{3, 4});
        if (c.readable) {
            EXPECT_EQ(out.first, c.read.first);
            EXPECT_EQ(out.second, c.read.second);
            // A readable pair changes nothing: the save only adds the blank line after the
            // section.
            EXPECT_EQ(Saved(p.Get()), "[S]\r\n" + line + "\r\nafter = 1\r\n\r\n");
        } else {
            EXPECT_EQ(out.first, 3);
            EXPECT_EQ(out.second, 4);
            // ("k = " alone was no entry to begin with.)
            EXPECT_EQ(Saved(p.Get()), "[S]\r\nafter = 1\r\nk = 3, 4\r\n\r\n");
        }
    }
}

TEST_F(Profiles, SettersReplaceEveryEntryOfTheKeyAtTheEndOfItsSection)
{
    // S holds the key as both "k" and "K", and section T holds its own k.
    CV_Ptr<CVI_Profile> p = OpenWith("[S]\r\nk = 1\r\nother = 2\r\nK = 3\r\n[T]\r\nk = 4\r\n");
    // Both "k" and "K" in S are removed and one "k = 9" goes at the end of S. T's k is untouched
    // because keys are matched only within their section.
    p->SetInt("S", "k", 9);
    EXPECT_EQ(Saved(p.Get()), "[S]\r\nother = 2\r\nk = 9\r\n\r\n[T]\r\nk = 4\r\n\r\n");
    p->SetString("New", "k", "v");  // a new section goes to the end
    EXPECT_EQ(Saved(p.Get()), "[S]\r\nother = 2\r\nk = 9\r\n\r\n[T]\r\nk = 4\r\n\r\n[New]\r\nk = v\r\n\r\n");
    // A key given with trailing spaces is the same key; the line keeps the text as given.
    p->SetInt("T", "k  ", 5);
    // Only one value is found, so "k  " replaced T's existing k instead of adding a second entry.
    EXPECT_EQ(Strings(p.Get(), "T", "k"), std::vector<std::string>{"5"});
    CV_Int32 i = 0;
    // The trailing space is ignored on lookup too.
    p->GetInt("T", "k ", i, 0);
    EXPECT_EQ(i, 5);
    // The saved line is the key text as given ("k  ") plus " = 5", which gives three spaces before
    // the equals sign.
    EXPECT_EQ(Saved(p.Get()), "[S]\r\nother = 2\r\nk = 9\r\n\r\n[T]\r\nk   = 5\r\n\r\n[New]\r\nk = v\r\n\r\n");
}

struct WordCase {
    std::function<void(CVI_Profile*)> set;
    const char* line;
};

TEST_F(Profiles, EachSetterWritesItsTextForm)
{
    // Tri-states other than 0, 1 and 2 (5 and 0xFFFFFFFF) are written as "false". Floats get six
    // decimals, so 1e-7 becomes "0.000000". 64-bit values get "0x" and sixteen uppercase hex
    // digits. '=' and ';' in a value are written as they are.
    const std::vector<WordCase> cases = {
        {[](CVI_Profile* p) { p->SetTriState("S", "k", 0); }, "k = true"},
        {[](CVI_Profile* p) { p->SetTriState("S", "k", 1); }, "k = false"},
        {[](CVI_Profile* p) { p->SetTriState("S", "k", 2); }, "k = ask"},
        {[](CVI_Profile* p) { p->SetTriState("S", "k", 5); }, "k = false"},
        {[](CVI_Profile* p) { p->SetTriState("S", "k", 0xFFFFFFFFu); }, "k = false"},
        {[](CVI_Profile* p) { p->SetBool("S", "k", true); }, "k = true"},
        {[](CVI_Profile* p) { p->SetBool("S", "k", false); }, "k = false"},
        {[](CVI_Profile* p) { p->SetInt("S", "k", 2147483647); }, "k = 2147483647"},
        {[](CVI_Profile* p) { p->SetInt("S", "k", 0); }, "k = 0"},
        {[](CVI_Profile* p) { p->SetFloat("S", "k", 0.0f); }, "k = 0.000000"},
        {[](CVI_Profile* p) { p->SetFloat("S", "k", 1234.5f); }, "k = 1234.500000"},
        {[](CVI_Profile* p) { p->SetFloat("S", "k", 1e-7f); }, "k = 0.000000"},
        {[](CVI_Profile* p) { p->SetInt64("S", "k", 0); }, "k = 0x0000000000000000"},
        {[](CVI_Profile* p) { p->SetInt64("S", "k", ~0ull); }, "k = 0xFFFFFFFFFFFFFFFF"},
        {[](CVI_Profile* p) { p->SetPair("S", "k", CV_IntPair{-2147483647 - 1, 2147483647}); }, "k = -2147483648, 2147483647"},
        {[](CVI_Profile* p) { p->SetString("S", "k", "a = b ; c"); }, "k = a = b ; c"},
        {[](CVI_Profile* p) { p->SetString("S", "k", nullptr); }, "k = "},
        {[](CVI_Profile* p) { p->SetString("S", "key with spaces", "v"); }, "key with spaces = v"},
        {[](CVI_Profile* p) { p->SetString("S", "[]", "v"); }, "[] = v"},  // reads back as a key
    };
    // A new profile for each case, so each saved file holds exactly one entry.
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.line);
        CV_Ptr<CVI_Profile> p = OpenWith("");
        c.set(p.Get());
        EXPECT_EQ(Saved(p.Get()), std::string("[S]\r\n") + c.line + "\r\n\r\n");
    }
}

TEST_F(Profiles, StringListsOfOneKey)
{
    // "f" and "F" are the same key, matched without regard to case; x sits between them.
    CV_Ptr<CVI_Profile> p = OpenWith("[S]\r\nf = 1\r\nx = 0\r\nF = 2\r\n");
    ListOf values({"kept"});
    p->GetStrings("S", "f", values.list);  // appends
    std::vector<std::string> got;
    for (const CV_String& v : values.list) got.push_back(v.Text());
    // The appended values follow the one already in the list, in file order.
    EXPECT_EQ(got, (std::vector<std::string>{"kept", "1", "2"}));
    EXPECT_TRUE(Strings(p.Get(), "S", "missing").empty());
    EXPECT_TRUE(Strings(p.Get(), "Missing", "f").empty());
    p->SetStrings("S", "f", ListOf({"a", "b ", "c"}));
    // Reading trims the trailing blank of "b ", while the saved line keeps it.
    EXPECT_EQ(Strings(p.Get(), "S", "f"), (std::vector<std::string>{"a", "b", "c"}));
    // The setter removes every f, so x moves to the front and the three new lines follow it in
    // list order.
    EXPECT_EQ(Saved(p.Get()), "[S]\r\nx = 0\r\nf = a\r\nf = b \r\nf = c\r\n\r\n");
    p->SetStrings("S", "f", CV_StringList());  // an empty list removes the key
    p->SetStrings("T", "f", CV_StringList());  // and still makes the section
    EXPECT_EQ(Saved(p.Get()), "[S]\r\nx = 0\r\n\r\n[T]\r\n\r\n");
}

TEST_F(Profiles, WholeSections)
{
    // "a=1" has no spaces; after loading, the save writes it in the profile's own form, "a = 1".
    CV_Ptr<CVI_Profile> p = OpenWith("[S]\r\na=1\r\nb = 2\r\n[T]\r\nc = 3\r\n");
    CV_ProfileEntryList list;
    list.AddTail(CV_ProfileEntry::Of("old", "entry"));
    p->GetSection("Missing", list);  // left as it was
    EXPECT_EQ(Lines(list), std::vector<std::string>{"old|entry|old = entry"});
    // The name "s" finds S regardless of case; the list's old entry is dropped first.
    p->GetSection("s", list);  // emptied, then filled
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a|1|a = 1", "b|2|b = 2"}));

    // Copies go in as given, line texts included.
    CV_ProfileEntryList replacement;
    // A hand-made entry whose line text differs from key and value. The save writes the line text,
    // not a rebuilt "custom = text".
    CV_ProfileEntry custom;
    custom.line = "custom   =  text";
    custom.key = "custom";
    custom.value = "text";
    replacement.AddTail(custom);
    // The line is built as the key as given, then " = ", then the value as given: "n   = v  ".
    replacement.AddTail(CV_ProfileEntry::Of("n  ", "v  "));
    p->SetSection("T", replacement);
    p->SetSection("U", replacement);  // made at the end
    EXPECT_EQ(Saved(p.Get()), "[S]\r\na = 1\r\nb = 2\r\n\r\n[T]\r\ncustom   =  text\r\nn   = v  \r\n\r\n"
                              "[U]\r\ncustom   =  text\r\nn   = v  \r\n\r\n");
    CV_String s;
    // The lookup key "n" matches "n  ", and the value comes back trimmed.
    p->GetString("T", "n", s, "");
    EXPECT_STREQ(s.Text(), "v");
    p->GetSection("U", list);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"custom|text|custom   =  text", "n|v|n   = v  "}));

    // The lowercase "t" still removes T; removing a missing section changes nothing.
    p->DeleteSection("t");
    p->DeleteSection("Missing");
    EXPECT_EQ(Saved(p.Get()), "[S]\r\na = 1\r\nb = 2\r\n\r\n[U]\r\ncustom   =  text\r\nn   = v  \r\n\r\n");
    // An empty list clears the entries but keeps the "[S]" header.
    p->SetSection("S", CV_ProfileEntryList());
    EXPECT_EQ(Saved(p.Get()), "[S]\r\n\r\n[U]\r\ncustom   =  text\r\nn   = v  \r\n\r\n");
}

TEST_F(Profiles, NamesAndKeysCompareWithoutCaseAndNullIsEmpty)
{
    CV_Ptr<CVI_Profile> p = OpenWith("");
    p->SetInt("Window", "Width", 1);
    CV_Int32 i = 0;
    p->GetInt("WINDOW", "wIdTh", i, 7);
    EXPECT_EQ(i, 1);
    // A null section and a null key count as empty text, so this call writes a section named ""
    // holding the line " = 2".
    p->SetInt(nullptr, nullptr, 2);
    p->GetInt("", "", i, 7);
    EXPECT_EQ(i, 2);
    // A null section finds the same empty-named section as "".
    p->GetInt(nullptr, "", i, 7);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(Saved(p.Get()), "[Window]\r\nWidth = 1\r\n\r\n[]\r\n = 2\r\n\r\n");
}

// Text holding a line break would turn into other entries or sections when the file is read
// again: refused, and nothing changes.
TEST_F(Profiles, TextThatWouldNotReadBackIsRefused)
{
    const std::string before = "[S]\r\nk = 1\r\n\r\n";
    CV_ProfileEntryList badLine, badKey, badValue;
    CV_ProfileEntry e = CV_ProfileEntry::Of("k", "v");
    // Saved as it is, this line would start an "[Evil]" section on the next load.
    e.line = "k = v\r\n[Evil]";
    badLine.AddTail(e);
    e = CV_ProfileEntry::Of("k", "v");
    e.key = "k\n";
    // A good entry comes before the bad one. The whole call is still refused, since the save
    // afterwards equals the original text.
    badKey.AddTail(CV_ProfileEntry::Of("ok", "fine"));
    badKey.AddTail(e);
    e = CV_ProfileEntry::Of("k", "v");
    e.value = "v\r";
    badValue.AddTail(e);
    const std::vector<std::pair<const char*, std::function<void(CVI_Profile*)>>> cases = {
        {"value with LF", [](CVI_Profile* p) { p->SetString("S", "k", "1\n[Evil]\nx = 2"); }},
        {"value with CR", [](CVI_Profile* p) { p->SetString("S", "k", "1\rx = 2"); }},
        {"key with CR LF", [](CVI_Profile* p) { p->SetInt("S", "k\r\nx", 2); }},
        {"section with LF", [](CVI_Profile* p) { p->SetInt("S]\n[T", "k", 2); }},
        {"strings with one bad", [](CVI_Profile* p) { p->SetStrings("S", "k", ListOf({"a", "b\nc", "d"})); }},
        {"strings with a bad key", [](CVI_Profile* p) { p->SetStrings("S", "k\n", ListOf({"a"})); }},
        {"default with LF", [](CVI_Profile* p) {
             CV_String out("untouched");
             p->GetString("S", "missing", out, "a\nb");
         }},
        {"section of entries with a bad line", [&](CVI_Profile* p) { p->SetSection("S", badLine); }},
        {"section of entries with a bad key", [&](CVI_Profile* p) { p->SetSection("S", badKey); }},
        {"section of entries with a bad value", [&](CVI_Profile* p) { p->SetSection("S", badValue); }},
        {"section name with CR", [](CVI_Profile* p) { p->SetSection("S\r", CV_ProfileEntryList()); }},
    };
    // Each case runs twice: first to show the refusal sets no mark that would make the release
    // save, then to show the contents are unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CV_Ptr<CVI_Profile> p = OpenWith(before);
        EXPECT_EQ(ErrorOf([&] { c.second(p.Get()); }), CV_E_INVALIDARG);
        // The file is overwritten after the refused call; if the release saved, the sentinel would
        // be replaced.
        m_temp.Write("profile.ini", "sentinel");
        p.Reset();  // nothing changed: no save at the release
        EXPECT_EQ(ReadFile(m_path), "sentinel");
        p = OpenWith(before);
        EXPECT_EQ(ErrorOf([&] { c.second(p.Get()); }), CV_E_INVALIDARG);
        // The save writes exactly the starting text, so nothing from the refused call was kept.
        EXPECT_EQ(Saved(p.Get()), before);
    }
    CV_String out("untouched");
    CV_Ptr<CVI_Profile> p = OpenWith(before);
    EXPECT_EQ(ErrorOf([&] { p->GetString("S", "missing", out, "a\nb"); }), CV_E_INVALIDARG);
    // A refused default leaves the caller's output as it was.
    EXPECT_STREQ(out.Text(), "untouched");
    // A present key with a bad default needs no writing: no error.
    p->GetString("S", "k", out, "a\nb");
    // The stored value comes back even though the default is bad.
    EXPECT_STREQ(out.Text(), "1");
}

struct HeaderCase {
    const char* what;
    std::function<void(CVI_Profile*)> op;
    const char* line;  // as saved
    const char* key;   // as read back
};

// An entry whose line would read back as a section header would take the rest of its section
// into a new one: its line gets one leading blank, and it reads back as itself.
TEST_F(Profiles, AnEntryThatWouldReadAsAHeaderGetsALeadingBlank)
{
    // Only a line that would read as a header gets the blank. "[]" does not, as the last case
    // shows: "[]" already reads back as a key.
    const std::vector<HeaderCase> cases = {
        {"a bracketed key", [](CVI_Profile* p) { p->SetInt("S", "[T]", 2); }, " [T] = 2", "[T]"},
        {"a key of one bracket", [](CVI_Profile* p) { p->SetInt("S", "[", 2); }, " [ = 2", "["},
        {"strings", [](CVI_Profile* p) { p->SetStrings("S", "[T", ListOf({"2"})); }, " [T = 2", "[T"},
        {"a default", [](CVI_Profile* p) { CV_Int32 i; p->GetInt("S", "[x]", i, 2); }, " [x] = 2", "[x]"},
        {"a whole section", [](CVI_Profile* p) {
             CV_ProfileEntryList entries;
             entries.AddTail(CV_ProfileEntry::Of("[Evil", "2"));
             p->SetSection("S", entries);
         }, " [Evil = 2", "[Evil"},
        {"an indented line of the file", [&](CVI_Profile* p) {
             // The file's own line is indented by two blanks; after loading it is saved with
             // exactly one.
             m_temp.Write("profile.ini", "[S]\r\n  [Indented = 2\r\n");
             p->Load();
         }, " [Indented = 2", "[Indented"},
        {"a key of empty brackets needs none", [](CVI_Profile* p) { p->SetInt("S", "[]", 2); }, "[] = 2", "[]"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        CV_Ptr<CVI_Profile> p = OpenWith("");
        c.op(p.Get());
        // "after" is written after the tricky entry; if that entry read back as a header, "after"
        // would end up in another section.
        p->SetInt("S", "after", 3);
        EXPECT_EQ(Saved(p.Get()), std::string("[S]\r\n") + c.line + "\r\nafter = 3\r\n\r\n");
        // The profile is reopened from the saved file, so the next checks test how the lines
        // really read back.
        p = Open(m_path);
        CV_ProfileEntryList entries;
        p->GetSection("S", entries);
        // The key reads back without the blank while the line keeps it, and "after" stays in S.
        EXPECT_EQ(Lines(entries), (std::vector<std::string>{std::string(c.key) + "|2|" + c.line, "after|3|after = 3"}));
    }
}

struct FlagCase {
    const char* what;
    std::function<void(CVI_Profile*)> op;
    bool saves;  // at the release
};

// What makes the release save: every change, and nothing else.
TEST_F(Profiles, OnlyChangesMakeTheReleaseSave)
{
    // "bad = 7" is not a pair, so GetPair of it replaces the entry and counts as a change.
    const std::string content = "[S]\r\nk = 1\r\nbad = 7\r\n";
    CV_StringList none;
    // Setting a value equal to the stored one still counts as a change. The "readable pair" case
    // saves first to clear the mark left by its own SetString. In the Load case, the Load does not
    // clear the mark the change set, so the release writes what the Load read.
    const std::vector<FlagCase> cases = {
        {"nothing", [](CVI_Profile*) {}, false},
        {"a present int", [](CVI_Profile* p) { CV_Int32 i; p->GetInt("S", "k", i, 0); }, false},
        {"a present string", [](CVI_Profile* p) { CV_String s; p->GetString("S", "k", s, ""); }, false},
        {"a readable pair", [](CVI_Profile* p) { p->SetString("S", "pair", "1, 2"); p->Save(); CV_IntPair x; p->GetPair("S", "pair", x, CV_IntPair{0, 0}); }, false},
        {"strings", [](CVI_Profile* p) { CV_StringList l; p->GetStrings("S", "k", l); }, false},
        {"a section", [](CVI_Profile* p) { CV_ProfileEntryList l; p->GetSection("S", l); }, false},
        {"deleting a missing section", [](CVI_Profile* p) { p->DeleteSection("T"); }, false},
        {"a change, then Save", [](CVI_Profile* p) { p->SetInt("S", "k", 2); p->Save(); }, false},
        {"a refused change", [](CVI_Profile* p) { ErrorOf([&] { p->SetString("S", "k", "\n"); }); }, false},
        {"a missing int", [](CVI_Profile* p) { CV_Int32 i; p->GetInt("S", "new", i, 0); }, true},
        {"an unreadable pair", [](CVI_Profile* p) { CV_IntPair x; p->GetPair("S", "bad", x, CV_IntPair{0, 0}); }, true},
        {"setting the same value", [](CVI_Profile* p) { p->SetInt("S", "k", 1); }, true},
        {"an empty list of strings", [&](CVI_Profile* p) { p->SetStrings("S", "none", none); }, true},
        {"a section set", [](CVI_Profile* p) { p->SetSection("S", CV_ProfileEntryList()); }, true},
        {"deleting a section", [](CVI_Profile* p) { p->DeleteSection("s"); }, true},
        {"a change lost by a Load", [](CVI_Profile* p) { p->SetInt("S", "k", 2); p->Load(); }, true},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.what);
        CV_Ptr<CVI_Profile> p = OpenWith(content);
        c.op(p.Get());
        // The sentinel goes in after the operation: if the release saved, the file no longer holds
        // it.
        m_temp.Write("profile.ini", "sentinel");
        p.Reset();
        if (c.saves) EXPECT_NE(ReadFile(m_path), "sentinel");
        else EXPECT_EQ(ReadFile(m_path), "sentinel");
    }
}

// The file's contents are what a Load of it gives, whatever the profile held before.
TEST_F(Profiles, LoadReplacesTheContents)
{
    CV_Ptr<CVI_Profile> p = OpenWith("[S]\r\nk = 1\r\n");
    // The unsaved entry in T is dropped by the Load below, along with S.
    p->SetInt("T", "x", 1);
    m_temp.Write("profile.ini", "[U]\r\ny = 2\r\n");
    p->Load();
    EXPECT_EQ(Saved(p.Get()), "[U]\r\ny = 2\r\n\r\n");
    std::filesystem::remove(m_path);
    // Without a file the profile becomes empty, and Saved gives empty text.
    p->Load();  // no file: empty
    EXPECT_EQ(Saved(p.Get()), "");
}

// Running out of memory anywhere in an operation leaves the profile as it was.
TEST_F(Profiles, RunningOutOfMemoryChangesNothing)
{
    // S holds k twice, so a setter's replacement must remove two entries.
    const std::string content = "[S]\r\nk = 1\r\nother = 2\r\nk = 3\r\n[T]\r\nx = 0\r\n";
    ListOf three({"one", "two", "three"});
    CV_ProfileEntryList entries;
    entries.AddTail(CV_ProfileEntry::Of("a", "1"));
    entries.AddTail(CV_ProfileEntry::Of("b", "2"));
    const std::vector<std::pair<const char*, std::function<void(CVI_Profile*)>>> ops = {
        {"SetInt", [](CVI_Profile* p) { p->SetInt("S", "k", 5); }},
        {"SetInt in a new section", [](CVI_Profile* p) { p->SetInt("New", "k", 5); }},
        {"SetString", [](CVI_Profile* p) { p->SetString("S", "k", "a longer text than before"); }},
        {"SetPair", [](CVI_Profile* p) { p->SetPair("T", "x", CV_IntPair{1, 2}); }},
        {"SetFloat", [](CVI_Profile* p) { p->SetFloat("T", "f", 1.5f); }},
        {"SetInt64", [](CVI_Profile* p) { p->SetInt64("T", "w", 99); }},
        {"SetStrings", [&](CVI_Profile* p) { p->SetStrings("S", "k", three); }},
        {"SetStrings in a new section", [&](CVI_Profile* p) { p->SetStrings("New", "k", three); }},
        {"SetSection", [&](CVI_Profile* p) { p->SetSection("S", entries); }},
        {"SetSection new", [&](CVI_Profile* p) { p->SetSection("New", entries); }},
        {"GetInt of a missing key", [](CVI_Profile* p) { CV_Int32 i; p->GetInt("New", "k", i, 4); }},
        {"GetString of a missing key", [](CVI_Profile* p) { CV_String s; p->GetString("S", "m", s, "default"); }},
        {"GetPair replacing", [](CVI_Profile* p) { CV_IntPair x; p->GetPair("S", "k", x, CV_IntPair{1, 1}); }},
        {"GetSection", [](CVI_Profile* p) { CV_ProfileEntryList l; p->GetSection("S", l); }},
        {"GetStrings", [](CVI_Profile* p) { CV_StringList l; p->GetStrings("S", "k", l); }},
        {"Load of another file", [&](CVI_Profile* p) {
             m_temp.Write("profile.ini", "[Other]\r\na = 1\r\nb = 2\r\n");
             p->Load();
         }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.first);
        m_temp.Write("profile.ini", content);
        // The reference: what an untouched profile saves. The file is rewritten again before each
        // run below.
        std::string before = Saved(OpenWith(content).Get());
        std::string after;
        {
            // The result when no allocation fails.
            CV_Ptr<CVI_Profile> p = OpenWith(content);
            op.second(p.Get());
            after = Saved(p.Get());
        }
        // n picks which allocation fails. It grows until the operation needs fewer than n
        // allocations and finishes, so every allocation it makes is failed once.
        CV_UInt32 n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 1000u);
            CV_Ptr<CVI_Profile> p = OpenWith(content);
            bool threw = false;
            {
                // Only the operation runs under the failure; the save that checks it does not.
                tctest::FailAllocation fail(n);
                try {
                    op.second(p.Get());
                } catch (long e) {
                    EXPECT_EQ(e, CV_E_OUTOFMEMORY) << "allocation " << n;
                    threw = true;
                }
            }
            m_temp.Write("profile.ini", "sentinel");  // a Load's file: back to the snapshot's
            // A thrown failure must leave exactly the starting contents; a finished run must give
            // the full result, not part of it.
            EXPECT_EQ(Saved(p.Get()), threw ? before : after) << "allocation " << n;
            if (!threw) break;
        }
        // n above 1 shows the operation allocated at least once, so a failure path was really
        // tested.
        EXPECT_GT(n, 1u);
    }
}

// Threads share one profile: each works in a section of its own and all race on one key; every
// value lands, the raced key stays one entry, and saves along the way are whole.
TEST_F(Profiles, ThreadsShareOneProfile)
{
    CV_Ptr<CVI_Profile> p = OpenWith("");
    constexpr int kThreads = 4, kRounds = 150;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own section Tt, reusing the keys k0 to k24 every 25 rounds.
        threads.emplace_back([&, t] {
            std::string section = "T" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                std::string key = "k" + std::to_string(i % 25);
                p->SetInt(section.c_str(), key.c_str(), i);
                CV_Int32 got = -1;
                // No other thread writes this section, so anything other than i means a write was
                // lost or mixed up.
                p->GetInt(section.c_str(), key.c_str(), got, -2);
                if (got != i) ++wrong;
                p->SetInt("Shared", "counter", t * 1000 + i);
                CV_StringList values;
                p->GetStrings("Shared", "counter", values);
                // Every thread replaces the one Shared counter. Seeing 0 or 2 entries would mean a
                // replace had been seen only partly done.
                if (values.Count() != 1) ++wrong;
                CV_ProfileEntryList entries;
                p->GetSection(section.c_str(), entries);
                // Saves at rounds 0, 50 and 100 run while the other threads keep writing.
                if (i % 50 == 0) p->Save();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    p->Save();
    CV_Ptr<CVI_Profile> copy = Open(m_path);
    for (int t = 0; t < kThreads; ++t) {
        std::string section = "T" + std::to_string(t);
        for (int k = 0; k < 25; ++k) {
            CV_Int32 got = -1;
            copy->GetInt(section.c_str(), ("k" + std::to_string(k)).c_str(), got, -1);
            // The last round that wrote key k is 125 + k, the largest i below 150 with i % 25 ==
            // k. For example, k3 holds 128.
            EXPECT_EQ(got, kRounds - 25 + k) << section << " k" << k;
        }
    }
    // After all the racing, the counter is still a single entry in the saved file.
    EXPECT_EQ(Strings(copy.Get(), "Shared", "counter").size(), 1u);
}

}  // namespace
