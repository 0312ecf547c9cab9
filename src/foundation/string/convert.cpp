/*
 * Turns setting text into flags, three-state values and numbers; the flag and three-state words
 * are matched after trailing spaces are cut, case-insensitively through CV_String::Equals.
 */
#include "tarncore/convert.h"

#include "platform/win32.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The text without trailing spaces (code 32 only); leading spaces stay.
CV_String trimmed(const CV_String& text)
{
    CV_UInt32 length = text.Length();
    while (length > 0 && text.Raw()[length - 1] == ' ') --length;
    return text.Left(length);
}

// Matching ignores case: "TRUE " counts as on, but " true" does not, as leading spaces stay.
bool isOneOf(const CV_String& word, const char* const* list)
{
    for (; *list; ++list)
        if (word.Equals(*list) && !word.IsEmpty()) return true;
    return false;
}

const char* const kOnWords[] = {"1", "true", "yes", "on", "enabled", "enable", nullptr};
const char* const kUnknownWords[] = {"ask", "dunno", "indeterminate", "null", nullptr};

}  // namespace

bool CV_TextToFlag(const CV_String& text) { return isOneOf(trimmed(text), kOnWords); }

// Text in neither list, empty text included, is off.
CV_UInt32 CV_TextToTriState(const CV_String& text)
{
    CV_String word = trimmed(text);
    if (isOneOf(word, kOnWords)) return CV_TRI_ON;
    if (isOneOf(word, kUnknownWords)) return CV_TRI_UNKNOWN;
    return CV_TRI_OFF;
}

CV_Int32 CV_TextToInteger(const CV_String& text) { return text.IsEmpty() ? 0 : std::atoi(text.Text()); }

// Expects "0x" and then two groups of up to eight hex digits; "0x0000000100000002" gives (1 << 32)
// | 2, and text not starting with "0x" gives 0.
std::uint64_t CV_TextToInt64(const CV_String& text)
{
    unsigned int high = 0, low = 0;
    if (!text.IsEmpty()) std::sscanf(text.Text(), "0x%08X%08X", &high, &low);
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

float CV_TextToFloat(const CV_String& text)
{
    float value = 0.0f;
    if (!text.IsEmpty() && std::sscanf(text.Text(), "%f", &value) != 1) value = 0.0f;
    return value;
}
