// CV_String and CV_WideString.
//
// Every change computes the final text size first and makes one block of exactly that size
// (text + terminator), so a string never has spare capacity. A change that cannot get its block
// throws E_OUTOFMEMORY before anything is modified.
#include "tarncore/string.h"

#include "foundation/alloc/resize.h"
#include "platform/win32.h"
#include "tarncore/errors.h"

#include <cstdarg>
#include <cstring>

namespace {

// Returned by Text for a null string, so callers always get a terminated text.
const char g_emptyText[1] = {0};
const CV_WChar g_emptyWide[1] = {0};

CV_UInt32 textLength(const char* text) { return text ? static_cast<CV_UInt32>(std::strlen(text)) : 0; }

// A new block holding `length` bytes of `text` and a terminator; null for length 0.
char* copyText(const char* text, CV_UInt32 length)
{
    // A length of 0 is held as a null pointer, never as an allocated empty block.
    if (length == 0) return nullptr;
    // 0xFFFFFFFF would wrap length + 1 to zero.
    if (length == 0xFFFFFFFFu) CV_Throw(CV_E_OUTOFMEMORY);
    auto* block = static_cast<char*>(CV_CheckAlloc(CV_Alloc(length + 1)));
    std::memcpy(block, text, length);
    block[length] = 0;
    return block;
}

// Only A to Z change; all other bytes stay as they are.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

// --- CV_String ----------------------------------------------------------------------------

CV_String::CV_String(const char* text) : m_p(copyText(text, textLength(text))) {}

CV_String::CV_String(const CV_String& other) : m_p(copyText(other.m_p, textLength(other.m_p))) {}

CV_String::~CV_String() { CV_Free(m_p); }

void CV_String::AssignBytes(const char* text, CV_UInt32 length)
{
    char* block = copyText(text, length);  // before freeing: the source may be our own text
    CV_Free(m_p);
    m_p = block;
}

CV_String& CV_String::operator=(const char* text)
{
    AssignBytes(text, textLength(text));
    return *this;
}

CV_String& CV_String::operator=(const CV_String& other)
{
    if (this != &other) AssignBytes(other.m_p, textLength(other.m_p));
    return *this;
}

// Takes the other block without copying and leaves the other string null.
CV_String& CV_String::operator=(CV_String&& other) noexcept
{
    if (this != &other) {
        CV_Free(m_p);
        m_p = other.m_p;
        other.m_p = nullptr;
    }
    return *this;
}

void CV_String::Clear() noexcept
{
    CV_Free(m_p);
    m_p = nullptr;
}

const char* CV_String::Text() const { return m_p ? m_p : g_emptyText; }

CV_UInt32 CV_String::Length() const { return textLength(m_p); }

// A null string has size 0; an allocated empty one, which Append and Reserve can make, has size 1.
CV_UInt32 CV_String::Size() const { return m_p ? textLength(m_p) + 1 : 0; }

// Writing a zero at the last byte bounds the text at bytes - 1 characters, so Reserve(4) on a
// longer text leaves at most three; on a null string the new block starts empty.
void CV_String::Reserve(CV_UInt32 bytes)
{
    if (bytes == 0) {
        Clear();
        return;
    }
    bool wasNull = m_p == nullptr;
    auto* block = static_cast<char*>(CV_CheckAlloc(tc::resizeOrKeep(m_p, bytes)));
    if (wasNull) block[0] = 0;
    block[bytes - 1] = 0;
    m_p = block;
}

CV_String& CV_String::Append(const char* text)
{
    if (!text) return *this;
    // An empty text still gives the string its exact block: a null string becomes the
    // allocated empty string, as with any other append.
    CV_UInt32 extra = textLength(text);
    CV_UInt32 length = Length();
    // Keeps length + extra + 1 within 32 bits; with length 10, any extra above 0xFFFFFFF4 throws.
    if (extra > 0xFFFFFFFEu - length) CV_Throw(CV_E_OUTOFMEMORY);
    // The source may lie inside our own block, which the resize may move: copy it first
    // when it does.
    bool inside = m_p && text >= m_p && text <= m_p + length;
    CV_UInt32 offset = inside ? static_cast<CV_UInt32>(text - m_p) : 0;
    auto* block = static_cast<char*>(CV_CheckAlloc(tc::resizeOrKeep(m_p, length + extra + 1)));
    if (!m_p) block[0] = 0;
    // memmove, because the copied bytes may overlap the destination when the source is our own
    // text.
    std::memmove(block + length, inside ? block + offset : text, extra);
    block[length + extra] = 0;
    m_p = block;
    return *this;
}

CV_String& CV_String::Append(char c)
{
    // A null string has length 0, so its first character makes a two-byte block.
    CV_UInt32 length = Length();
    auto* block = static_cast<char*>(CV_CheckAlloc(tc::resizeOrKeep(m_p, length + 2)));
    block[length] = c;
    block[length + 1] = 0;
    m_p = block;
    return *this;
}

CV_String operator+(const CV_String& a, const char* b)
{
    CV_String result(a);
    result.Append(b);
    return result;
}

CV_String operator+(const char* a, const CV_String& b)
{
    CV_String result(a);
    result.Append(b.Raw());
    return result;
}

// A null string equals a null or empty text; otherwise the comparison ignores letter case, so
// "Yes" equals "yes".
bool CV_String::Equals(const char* text) const
{
    if (!m_p) return !text || !*text;
    if (!text) return false;
    return _stricmp(m_p, text) == 0;
}

void CV_String::Format(const char* pattern, ...)
{
    // Print into a scratch block that grows by 256 bytes until the text fits; the result then
    // gets a block of exactly its length. The printer may report a text that does not fit
    // either as a negative result or by the length it needs; both are handled.
    CV_UInt32 scratchSize = 256;
    char* scratch = nullptr;
    int printed;
    for (;;) {
        char* grown = static_cast<char*>(CV_Alloc(scratchSize));
        if (!grown) {
            CV_Free(scratch);
            CV_Throw(CV_E_OUTOFMEMORY);
        }
        CV_Free(scratch);
        scratch = grown;
        va_list args;
        va_start(args, pattern);
        printed = _vsnprintf(scratch, scratchSize, pattern, args);
        va_end(args);
        // A text that fits leaves room for the terminator; printed equal to scratchSize leaves
        // none, so the loop goes on.
        if (printed >= 0 && static_cast<CV_UInt32>(printed) < scratchSize) break;
        // A reported length asks for exactly that plus the terminator, as 300 in a 256-byte block
        // gives 301; a negative result grows the block by 256.
        CV_UInt32 next = printed > 0 ? static_cast<CV_UInt32>(printed) + 1 : scratchSize + 256;
        if (printed > 0 && next <= scratchSize) next = scratchSize + 256;
        if (next < scratchSize) {  // wrapped: no block can hold this text
            CV_Free(scratch);
            CV_Throw(CV_E_OUTOFMEMORY);
        }
        scratchSize = next;
    }
    char* block = nullptr;
    try {
        // A printed length of 0 gives a null block, so formatting to empty text leaves the string
        // null.
        block = copyText(scratch, static_cast<CV_UInt32>(printed));
    } catch (...) {
        CV_Free(scratch);
        throw;
    }
    CV_Free(scratch);
    CV_Free(m_p);
    m_p = block;
}

CV_String CV_String::Left(CV_UInt32 count) const
{
    CV_String result;
    CV_UInt32 length = Length();
    // count is clamped to the length; Left(99) of "abc" is "abc".
    result.AssignBytes(m_p, count < length ? count : length);
    return result;
}

CV_String CV_String::Right(CV_UInt32 count) const
{
    CV_String result;
    CV_UInt32 length = Length();
    if (count > length) count = length;
    result.AssignBytes(m_p ? m_p + (length - count) : nullptr, count);
    return result;
}

CV_String CV_String::Mid(CV_UInt32 start, CV_UInt32 count) const
{
    CV_String result;
    CV_UInt32 length = Length();
    // count 0 means up to the end, and a range past the end gives an empty result: for "abcdef",
    // Mid(2, 0) is "cdef" and Mid(4, 3) is empty.
    if (start <= length && count <= length - start)
        result.AssignBytes(m_p ? m_p + start : nullptr, count == 0 ? length - start : count);
    return result;
}

CV_Int32 CV_String::ReverseFind(char c) const
{
    if (!m_p) return -1;
    const char* hit = std::strrchr(m_p, c);
    // For c equal to 0, strrchr finds the terminator, which is not a character of the text, so
    // that case answers -1.
    return hit && c ? static_cast<CV_Int32>(hit - m_p) : -1;
}

// Cuts at the last c and the tail keeps the separator: "a/b/c" with '/' becomes "a/b" with tail
// "/c"; without c, the string and the tail stay unchanged.
bool CV_String::SplitAtLast(char c, CV_String* tail)
{
    CV_Int32 at = ReverseFind(c);
    if (at < 0) return false;
    CV_UInt32 length = Length();
    CV_String head;
    head.AssignBytes(m_p, static_cast<CV_UInt32>(at));
    if (tail) tail->AssignBytes(m_p + at, length - static_cast<CV_UInt32>(at));
    *this = static_cast<CV_String&&>(head);
    return true;
}

CV_String CV_String::FromLast(char c) const
{
    CV_String result;
    CV_Int32 at = ReverseFind(c);
    // The result starts with c itself, as the tail of SplitAtLast does.
    if (at >= 0) result.AssignBytes(m_p + at, Length() - static_cast<CV_UInt32>(at));
    return result;
}

void CV_String::KeepHexDigits()
{
    if (!m_p) return;
    char* out = m_p;
    // Digits are compacted in place, with a to f made upper case; "0x1f-Z" keeps "01F".
    for (const char* in = m_p; *in; ++in) {
        if (!isHexDigit(*in)) continue;
        *out++ = (*in >= 'a' && *in <= 'f') ? static_cast<char>(*in - 32) : *in;
    }
    *out = 0;
    // Shrink to the exact size; the kept text is a prefix of the block, so it can be copied
    // from the block itself.
    AssignBytes(m_p, static_cast<CV_UInt32>(out - m_p));
}

CV_Int32 CV_String::Find(const char* text) const
{
    if (!m_p || !text) return -1;
    // Unlike Equals, the search is case-sensitive.
    const char* hit = std::strstr(m_p, text);
    return hit ? static_cast<CV_Int32>(hit - m_p) : -1;
}

void CV_String::ToLower()
{
    if (!m_p) return;
    for (char* p = m_p; *p; ++p) *p = asciiLower(*p);
}

CV_UInt32 CV_String::Replace(const char* find, const char* replacement)
{
    CV_UInt32 findLength = textLength(find);
    if (!m_p || findLength == 0) return 0;
    CV_UInt32 count = 0;
    // Matches are counted without overlap, each scan resuming after the last match; "aaaa" with
    // "aa" counts 2, and the copy loop below steps the same way.
    for (const char* p = std::strstr(m_p, find); p; p = std::strstr(p + findLength, find)) ++count;
    if (count == 0) return 0;
    CV_UInt32 replacementLength = textLength(replacement);
    // Computed in 64 bits so that neither product can wrap before the size check.
    std::uint64_t finalLength =
        std::uint64_t(Length()) - std::uint64_t(count) * findLength + std::uint64_t(count) * replacementLength;
    if (finalLength >= 0xFFFFFFFFu) CV_Throw(CV_E_OUTOFMEMORY);
    char* block = nullptr;
    // When every character is replaced by nothing, the string becomes null.
    if (finalLength > 0) {
        block = static_cast<char*>(CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(finalLength) + 1)));
        char* out = block;
        const char* in = m_p;
        for (const char* hit = std::strstr(in, find); hit; hit = std::strstr(in, find)) {
            std::memcpy(out, in, static_cast<std::size_t>(hit - in));
            out += hit - in;
            if (replacementLength) std::memcpy(out, replacement, replacementLength);
            out += replacementLength;
            in = hit + findLength;
        }
        std::strcpy(out, in);
    }
    CV_Free(m_p);
    m_p = block;
    return count;
}

// --- CV_WideString ------------------------------------------------------------------------

CV_UInt32 CV_WideLength(const CV_WChar* text)
{
    CV_UInt32 n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

namespace {

CV_WChar* copyWide(const CV_WChar* text)
{
    CV_UInt32 length = CV_WideLength(text);
    if (length == 0) return nullptr;
    // The bound keeps (length + 1) * 2 within 32 bits; the copy includes the terminator.
    if (length >= 0x7FFFFFFFu) CV_Throw(CV_E_OUTOFMEMORY);
    auto* block = static_cast<CV_WChar*>(CV_CheckAlloc(CV_Alloc((length + 1) * 2)));
    std::memcpy(block, text, (length + 1) * 2);
    return block;
}

}  // namespace

CV_WideString::CV_WideString(const CV_WChar* text) : m_p(copyWide(text)) {}

CV_WideString::CV_WideString(const CV_WideString& other) : m_p(copyWide(other.m_p)) {}

CV_WideString::~CV_WideString() { CV_Free(m_p); }

CV_WideString& CV_WideString::operator=(const CV_WChar* text)
{
    CV_WChar* block = copyWide(text);
    CV_Free(m_p);
    m_p = block;
    return *this;
}

CV_WideString& CV_WideString::operator=(const CV_WideString& other)
{
    if (this != &other) *this = other.m_p;
    return *this;
}

CV_WideString& CV_WideString::operator=(CV_WideString&& other) noexcept
{
    if (this != &other) {
        CV_Free(m_p);
        m_p = other.m_p;
        other.m_p = nullptr;
    }
    return *this;
}

void CV_WideString::Clear() noexcept
{
    CV_Free(m_p);
    m_p = nullptr;
}

const CV_WChar* CV_WideString::Text() const { return m_p ? m_p : g_emptyWide; }

void CV_WideString::Reserve(CV_UInt32 count)
{
    if (count == 0) {
        Clear();
        return;
    }
    // count is in characters; the bound keeps count * 2 within 32 bits.
    if (count >= 0x80000000u) CV_Throw(CV_E_OUTOFMEMORY);
    bool wasNull = m_p == nullptr;
    auto* block = static_cast<CV_WChar*>(CV_CheckAlloc(tc::resizeOrKeep(m_p, count * 2)));
    if (wasNull) block[0] = 0;
    block[count - 1] = 0;
    m_p = block;
}

CV_UInt32 CV_WideString::Length() const { return CV_WideLength(m_p); }

CV_UInt32 CV_WideString::Size() const { return m_p ? CV_WideLength(m_p) + 1 : 0; }

bool CV_WideString::Equals(const CV_WChar* text) const
{
    // Unlike CV_String, a null string equals only a null pointer and not an empty text, and
    // copyWide never allocates empty text; characters are compared exactly, without case folding.
    if (!m_p || !text) return m_p == nullptr && text == nullptr;
    CV_UInt32 i = 0;
    for (; m_p[i] && m_p[i] == text[i]; ++i) {
    }
    return m_p[i] == text[i];
}
