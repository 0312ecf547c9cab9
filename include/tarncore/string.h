// Owning strings held in one exactly sized block from the library's heap.
//
// CV_String holds 8-bit text in the system code page, CV_WideString 16-bit text. The only field
// is the block pointer; null is the empty string, and operations that produce an empty string
// free the block, except appending an empty text and Reserve, which keep a block even for an
// empty text. Lengths are counted afresh from the terminator. Allocation failures throw
// E_OUTOFMEMORY and leave the string as it was.
#pragma once

#include "tarncore/base.h"

class CV_String {
public:
    CV_String() noexcept : m_p(nullptr) {}
    CV_String(const char* text);
    CV_String(const CV_String& other);
    CV_String(CV_String&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CV_String();

    CV_String& operator=(const char* text);
    CV_String& operator=(const CV_String& other);
    CV_String& operator=(CV_String&& other) noexcept;

    void Clear() noexcept;
    const char* Raw() const { return m_p; }   // null for the empty string
    const char* Text() const;                 // never null
    // The writable block (after Reserve), null when there is none.
    char* Buffer() { return m_p; }
    // Length plus terminator, 0 for the empty string.
    CV_UInt32 Size() const;
    CV_UInt32 Length() const;
    bool IsEmpty() const { return !m_p || !*m_p; }

    // Resizes the block to exactly `bytes` (0 frees it), keeping the text up to that size and
    // terminating it, so that the block can be filled by a caller. A size below the text's keeps
    // bytes - 1 characters: the last byte of the block is always a terminator, so that nothing
    // reads past the block.
    void Reserve(CV_UInt32 bytes);

    // A null text changes nothing; any other text, the empty one included, resizes the block to
    // the new length plus terminator.
    CV_String& Append(const char* text);
    CV_String& Append(char c);
    CV_String& operator+=(const char* text) { return Append(text); }
    CV_String& operator+=(const CV_String& other) { return Append(other.m_p); }
    CV_String& operator+=(char c) { return Append(c); }

    // Case-insensitive in the system code page. A null string equals a null or empty text; a
    // non-empty string never equals a null text.
    bool Equals(const char* text) const;

    // printf-style formatting; replaces the contents.
    void Format(const char* pattern, ...)
#if defined(__GNUC__) && !defined(_WIN32)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    CV_String Left(CV_UInt32 count) const;
    CV_String Right(CV_UInt32 count) const;
    // `count` characters from `start` when start + count <= length (count 0 takes the rest);
    // otherwise the empty string.
    CV_String Mid(CV_UInt32 start, CV_UInt32 count) const;
    CV_Int32 ReverseFind(char c) const;
    // Cuts the string at the last `c`; `tail` (when given) receives the text from the separator
    // on. Returns false, changing nothing, when `c` does not occur.
    bool SplitAtLast(char c, CV_String* tail);
    CV_String FromLast(char c) const;
    void KeepHexDigits();
    CV_Int32 Find(const char* text) const;
    void ToLower();
    // Replaces every non-overlapping occurrence; returns how many were replaced.
    CV_UInt32 Replace(const char* find, const char* replacement);

    friend CV_String operator+(const CV_String& a, const char* b);
    friend CV_String operator+(const char* a, const CV_String& b);

private:
    void AssignBytes(const char* text, CV_UInt32 length);

    char* m_p;
};

CV_String operator+(const CV_String& a, const char* b);
CV_String operator+(const char* a, const CV_String& b);

class CV_WideString {
public:
    CV_WideString() noexcept : m_p(nullptr) {}
    CV_WideString(const CV_WChar* text);
    CV_WideString(const CV_WideString& other);
    CV_WideString(CV_WideString&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CV_WideString();

    CV_WideString& operator=(const CV_WChar* text);
    CV_WideString& operator=(const CV_WideString& other);
    CV_WideString& operator=(CV_WideString&& other) noexcept;

    void Clear() noexcept;
    const CV_WChar* Raw() const { return m_p; }
    const CV_WChar* Text() const;
    CV_WChar* Buffer() { return m_p; }
    // Resizes the block to `count` characters (0 frees it), keeping and terminating the text
    // (a count below the text's keeps count - 1 characters, as CV_String::Reserve does).
    void Reserve(CV_UInt32 count);
    // Length plus terminator in characters, 0 for the empty string.
    CV_UInt32 Size() const;
    CV_UInt32 Length() const;
    bool IsEmpty() const { return !m_p || !*m_p; }
    // Case-sensitive. A null string equals only a null text.
    bool Equals(const CV_WChar* text) const;

private:
    CV_WChar* m_p;
};

// Length of a zero-terminated wide text.
CV_UInt32 CV_WideLength(const CV_WChar* text);
