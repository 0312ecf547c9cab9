// A profile's contents in memory and its text form: the ordered sections and entries, how one
// line of a file is read, and the bytes a save writes.
//
// Reading a line (the first rule that applies):
//   - "[" then 1 to 32 characters other than "]" (more are cut off; the closing bracket is not
//     required) names a section;
//   - blanks, a key of 1 to 256 non-blank characters, blanks, "=", blanks, a value of 1 to 1024
//     characters up to the line's end;
//   - blanks, a key of 1 to 256 characters other than "=" (blanks before the "=" belong to it),
//     blanks, "=", blanks, the value as above;
//   - anything else (a comment, a blank line, a key without a value) is no entry.
// These are the scanf patterns "[%32[^]]]", " %256s = %1024[^\r\n]" and
// " %256[^=] = %1024[^\r\n]", read by hand: blanks are the C locale's white space (space, tab,
// CR, LF, VT, FF) and the line ends at its zero byte. The entry's line text is "key = value" from
// the key and value as scanned; its key and value lose their trailing spaces. A line that would
// read as a section header ("[" and anything but "]": the key of an indented line, say) gets one
// leading blank, so that the entry reads back as itself instead of taking the rest of its
// section into a new one.
//
// Text form written by a save:
//
//   "[" name "]" CR LF            one block per section, in order
//   line CR LF                    one per entry, in order (an empty line text gives CR LF)
//   CR LF                         after every section, the last included
#pragma once

#include "tarncore/container.h"
#include "tarncore/string.h"

namespace tc {

// The two ends of a doubly linked list whose nodes carry their own `prev` and `next`.
template <class Node>
void LinkAtEnd(Node*& head, Node*& tail, Node* node) noexcept
{
    node->prev = tail;
    node->next = nullptr;
    (tail ? tail->next : head) = node;
    tail = node;
}

template <class Node>
void Unlink(Node*& head, Node*& tail, Node* node) noexcept
{
    (node->prev ? node->prev->next : head) = node->next;
    (node->next ? node->next->prev : tail) = node->prev;
}

// One entry in one heap block: the node, then the line, key and value texts, each terminated.
struct ProfileEntry {
    ProfileEntry* prev;
    ProfileEntry* next;
    const char* line;
    const char* key;
    const char* value;
    CV_UInt32 lineLength;
    CV_UInt32 keyLength;
    CV_UInt32 valueLength;

    // Copies the three texts as given (null is empty; a line read as a header gets its blank).
    // Throws E_OUTOFMEMORY.
    static ProfileEntry* Make(const char* line, const char* key, const char* value);
    // The entry of a key and a value: line "key = value", key and value without trailing
    // spaces. Lengths are the texts' own (no terminator needed). Throws E_OUTOFMEMORY.
    static ProfileEntry* FromKeyValue(const char* key, CV_UInt32 keyLength, const char* value, CV_UInt32 valueLength);
    static void Free(ProfileEntry* entry) noexcept;
};

// One section in one heap block: the node, the ends of its entry list, then its name.
struct ProfileSection {
    ProfileSection* prev;
    ProfileSection* next;
    ProfileEntry* head;
    ProfileEntry* tail;
    const char* name;
    CV_UInt32 nameLength;

    // Throws E_OUTOFMEMORY.
    static ProfileSection* Make(const char* name, CV_UInt32 nameLength);
    // Frees the section and its entries.
    static void Free(ProfileSection* section) noexcept;

    void Append(ProfileEntry* entry) noexcept;
    // Unlinks and frees.
    void Remove(ProfileEntry* entry) noexcept;
    void Clear() noexcept;
    // The first entry whose key equals the `keyLength` characters of `key`, or null.
    ProfileEntry* Find(const char* key, CV_UInt32 keyLength) const;
};

// The sections of a profile, in order; owns them.
class ProfileSections {
public:
    ProfileSections() = default;
    ProfileSections(const ProfileSections&) = delete;
    ProfileSections& operator=(const ProfileSections&) = delete;
    ~ProfileSections() { Clear(); }

    ProfileSection* First() const { return m_head; }
    // The first section whose name equals the `nameLength` characters of `name`, or null.
    ProfileSection* Find(const char* name, CV_UInt32 nameLength) const;
    void Append(ProfileSection* section) noexcept;
    // Unlinks and frees.
    void Remove(ProfileSection* section) noexcept;
    void Clear() noexcept;
    void Swap(ProfileSections& other) noexcept;

private:
    ProfileSection* m_head = nullptr;
    ProfileSection* m_tail = nullptr;
};

// Equality of names and keys of the given lengths, without regard to case (the runtime's
// _strnicmp).
bool SameName(const char* a, CV_UInt32 aLength, const char* b, CV_UInt32 bLength);
// The length of a key as entries hold it: without its trailing spaces (0 for null).
CV_UInt32 KeyLength(const char* key);

// What one line of a file says.
struct ProfileLine {
    enum Kind { kNothing, kSection, kEntry } kind = kNothing;
    const char* name = nullptr;  // the section's name, or the entry's key as scanned
    CV_UInt32 nameLength = 0;
    const char* value = nullptr;  // the entry's value as scanned
    CV_UInt32 valueLength = 0;
};

// Reads one line (no line end inside; it ends at its zero byte).
ProfileLine ScanProfileLine(const char* line);

// Reads every line of `text` into `into` (which the caller gives empty): section headers start
// or reopen a section (names compare ignoring case), entries join the current section, lines
// before the first section and lines that say nothing are dropped. Throws E_OUTOFMEMORY, after
// which `into` holds part of the text.
void ParseProfile(const CV_TextBuffer& text, ProfileSections& into);

// Hands the bytes of the text form to `put(const char* bytes, CV_UInt32 count)`, piece by piece.
template <class Put>
void WriteProfile(const ProfileSections& sections, Put put)
{
    for (const ProfileSection* s = sections.First(); s; s = s->next) {
        put("[", 1);
        put(s->name, s->nameLength);
        put("]\r\n", 3);
        for (const ProfileEntry* e = s->head; e; e = e->next) {
            put(e->line, e->lineLength);
            put("\r\n", 2);
        }
        put("\r\n", 2);
    }
}

}  // namespace tc
