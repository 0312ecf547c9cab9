// UTF-8 <-> UTF-16 for the native Win32 layer (the native ANSI code page is UTF-8). Header-only
// so that the file-format parsers can be built into fuzz targets on their own.
//
// Strict conversions refuse invalid input (overlong forms, surrogates encoded in UTF-8, lone
// surrogates in UTF-16); lenient ones put U+FFFD in their place, as Windows does.
#pragma once

#include <cstddef>
#include <string>

namespace tcplat {
namespace utf {

// Decodes one code point at text[i], advancing i; -1 for an invalid sequence (i moves by one).
inline long decodeUtf8(const unsigned char* text, std::size_t length, std::size_t& i)
{
    unsigned char c = text[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= length) {
        ++i;
        return -1;
    }
    long value = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = text[i + k];
        if ((next & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    static const long kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += extra + 1;
    return value;
}

inline bool decode(const char* text, std::size_t length, std::u16string& out, bool strict)
{
    out.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        long cp = decodeUtf8(bytes, length, i);
        if (cp < 0) {
            if (strict) return false;
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return true;
}

inline bool encode(const char16_t* text, std::size_t length, std::string& out, bool strict)
{
    out.clear();
    for (std::size_t i = 0; i < length; ++i) {
        unsigned long cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (strict) return false;
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

inline bool toUtf16(const char* text, std::size_t length, std::u16string& out) { return decode(text, length, out, true); }
inline bool toUtf8(const char16_t* text, std::size_t length, std::string& out) { return encode(text, length, out, true); }

}  // namespace utf
}  // namespace tcplat
