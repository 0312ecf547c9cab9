// Reading numbers out of text the way the C runtime's scanf does: what counts as a blank.
#pragma once

namespace tc {

// The blanks scanf skips before a conversion (isspace in the C locale).
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p)) ++p;
    return p;
}

}  // namespace tc
