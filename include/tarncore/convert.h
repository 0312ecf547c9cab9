// Settings stored as text (profile files, registry strings) turned into values, with the
// library's own words for on and for unknown.
#pragma once

#include "tarncore/string.h"

#include <cstdint>

// Tri-state flags.
inline constexpr CV_UInt32 CV_TRI_ON = 0;
inline constexpr CV_UInt32 CV_TRI_OFF = 1;
inline constexpr CV_UInt32 CV_TRI_UNKNOWN = 2;

// True when the text, without trailing spaces, is one of 1 true yes on enabled enable (any case).
bool CV_TextToFlag(const CV_String& text);
// CV_TRI_ON for an on-word, CV_TRI_UNKNOWN for ask dunno indeterminate null, else CV_TRI_OFF.
CV_UInt32 CV_TextToTriState(const CV_String& text);
// The leading decimal integer, as atoi reads it; 0 for the empty text.
CV_Int32 CV_TextToInteger(const CV_String& text);
// The form the profile writer produces: "0x" and sixteen hexadecimal digits, high half first.
std::uint64_t CV_TextToInt64(const CV_String& text);
// One number read as "%f"; 0 when none can be read.
float CV_TextToFloat(const CV_String& text);
