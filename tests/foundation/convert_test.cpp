/*
 * Checks how setting texts become values: flags and tri-states from words, decimal integers,
 * hexadecimal 64-bit values and floats. Each converter gets typical, malformed and empty strings.
 * The 64-bit reader is also checked against the text Format writes with two eight-digit halves.
 */
#include "support/test_support.h"
#include "tarncore/convert.h"

#include <cstdint>

namespace {

struct WordCase {
    const char* text;
    bool flag;
    CV_UInt32 tri;
};

// Yes-words in any case give ON, and the unknown-words give UNKNOWN with the flag false. Anything
// else gives OFF, including a word with a leading space or a trailing tab. Trailing spaces are
// trimmed, leading ones are not.
TEST(TextToValue, FlagsAndTriStates)
{
    const WordCase cases[] = {
        {"TRUE", true, CV_TRI_ON},      {"Yes  ", true, CV_TRI_ON},      {"1", true, CV_TRI_ON},
        {"Enable", true, CV_TRI_ON},    {"enabled", true, CV_TRI_ON},    {"On", true, CV_TRI_ON},
        {"false", false, CV_TRI_OFF},   {"0", false, CV_TRI_OFF},        {" yes", false, CV_TRI_OFF},
        {"", false, CV_TRI_OFF},        {"   ", false, CV_TRI_OFF},      {"maybe", false, CV_TRI_OFF},
        {"Null", false, CV_TRI_UNKNOWN}, {"ask ", false, CV_TRI_UNKNOWN}, {"DUNNO", false, CV_TRI_UNKNOWN},
        {"indeterminate", false, CV_TRI_UNKNOWN}, {"yes\t", false, CV_TRI_OFF},  // only spaces are trimmed
    };
    for (const WordCase& c : cases) {
        CV_String text(c.text);
        EXPECT_EQ(CV_TextToFlag(text), c.flag) << "[" << c.text << "]";
        EXPECT_EQ(CV_TextToTriState(text), c.tri) << "[" << c.text << "]";
    }
    EXPECT_FALSE(CV_TextToFlag(CV_String()));
    EXPECT_EQ(CV_TextToTriState(CV_String()), CV_TRI_OFF);
}

TEST(TextToValue, Numbers)
{
    // Decimal reading takes a sign and stops at the first non-digit.
    EXPECT_EQ(CV_TextToInteger(CV_String("12abc")), 12);
    EXPECT_EQ(CV_TextToInteger(CV_String("-7")), -7);
    EXPECT_EQ(CV_TextToInteger(CV_String()), 0);
    EXPECT_EQ(CV_TextToInt64(CV_String("0x0000000180000000")), 6442450944ull);
    EXPECT_EQ(CV_TextToInt64(CV_String("0x00000000FFFFFFFF")), 4294967295ull);
    EXPECT_EQ(CV_TextToInt64(CV_String("0xFFFFFFFFFFFFFFFF")), ~std::uint64_t(0));
    // Without the 0x prefix TextToInt64 gives 0; with it, all sixteen digits count, so
    // 0x0000000180000000 reads as 6442450944.
    EXPECT_EQ(CV_TextToInt64(CV_String("12")), 0u);
    // The form the profile writer produces reads back as the value written.
    CV_String written;
    std::uint64_t value = 0x0123456789ABCDEFull;
    // Writing the high and low halves as eight hex digits each gives "0x0123456789ABCDEF".
    written.Format("0x%08X%08X", static_cast<unsigned>(value >> 32), static_cast<unsigned>(value));
    EXPECT_EQ(CV_TextToInt64(written), value);
    EXPECT_FLOAT_EQ(CV_TextToFloat(CV_String("2.5")), 2.5f);
    // Text that is not a number reads as 0.
    EXPECT_FLOAT_EQ(CV_TextToFloat(CV_String("abc")), 0.0f);
    EXPECT_FLOAT_EQ(CV_TextToFloat(CV_String()), 0.0f);
}

}  // namespace
