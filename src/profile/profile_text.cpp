#include "profile/profile_text.h"

#include "platform/win32.h"
#include "tarncore/alloc.h"
#include "tarncore/errors.h"

#include <cstring>
#include <new>

namespace tc {
namespace {

CV_UInt32 lengthOf(const char* text)
{
    std::size_t length = text ? std::strlen(text) : 0;
    if (length > 0x7FFFFFF0u) CV_Throw(CV_E_OUTOFMEMORY);  // no block of the library's heap holds it
    return static_cast<CV_UInt32>(length);
}

CV_UInt32 withoutTrailingSpaces(const char* text, CV_UInt32 length)
{
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

// White space as the C locale's isspace sees it, which is what scanf skips.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skipBlanks(const char* p)
{
    while (isBlank(*p)) ++p;
    return p;
}

constexpr CV_UInt32 kMaxName = 32;
constexpr CV_UInt32 kMaxKey = 256;
constexpr CV_UInt32 kMaxValue = 1024;

// After the key: blanks, "=", blanks, then 1 to 1024 characters up to CR, LF or the end.
bool scanValue(const char* p, ProfileLine& out)
{
    p = skipBlanks(p);
    if (*p != '=') return false;
    p = skipBlanks(p + 1);
    const char* value = p;
    CV_UInt32 n = 0;
    while (n < kMaxValue && *p && *p != '\r' && *p != '\n') ++p, ++n;
    if (n == 0) return false;
    out.value = value;
    out.valueLength = n;
    return true;
}

// Whether a line would read back as a section header rather than as its entry.
bool readsAsHeader(const char* line, CV_UInt32 length) { return length >= 2 && line[0] == '[' && line[1] != ']'; }

// Copies `length` bytes of `text` to `to`, terminates them and returns the place after.
char* put(char* to, const char* text, CV_UInt32 length)
{
    if (length) std::memcpy(to, text, length);
    to[length] = '\0';
    return to + length + 1;
}

}  // namespace

// Two bytes that cannot be equal without regard to case in any code page: both ASCII, and
// different once folded. (Outside ASCII only the runtime knows.)
inline bool surelyDifferent(unsigned char a, unsigned char b)
{
    if (a == b || a >= 0x80 || b >= 0x80) return false;
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    return a != b;
}

bool SameName(const char* a, CV_UInt32 aLength, const char* b, CV_UInt32 bLength)
{
    if (aLength != bLength) return false;
    if (aLength == 0) return true;
    // Names of one family ("Section12", "Section13") differ at the end more often than at the
    // start: a look at both ends spares most calls into the runtime.
    if (surelyDifferent(a[aLength - 1], b[aLength - 1]) || surelyDifferent(a[0], b[0])) return false;
    return _strnicmp(a, b, aLength) == 0;
}

CV_UInt32 KeyLength(const char* key) { return key ? withoutTrailingSpaces(key, lengthOf(key)) : 0; }

// --- entries ---------------------------------------------------------------------------------

ProfileEntry* ProfileEntry::Make(const char* line, const char* key, const char* value)
{
    CV_UInt32 l = lengthOf(line), k = lengthOf(key), v = lengthOf(value);
    CV_UInt32 blank = readsAsHeader(line, l) ? 1 : 0;
    std::size_t size = sizeof(ProfileEntry) + std::size_t(l) + blank + k + v + 3;
    if (size > 0xFFFFFFF0u) CV_Throw(CV_E_OUTOFMEMORY);
    void* block = CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(size)));
    ProfileEntry* entry = static_cast<ProfileEntry*>(block);
    char* text = static_cast<char*>(block) + sizeof(ProfileEntry);
    entry->prev = entry->next = nullptr;
    entry->line = text;
    if (blank) *text++ = ' ';
    text = put(text, line, l);
    entry->key = text;
    text = put(text, key, k);
    entry->value = text;
    put(text, value, v);
    entry->lineLength = l + blank;
    entry->keyLength = k;
    entry->valueLength = v;
    return entry;
}

ProfileEntry* ProfileEntry::FromKeyValue(const char* key, CV_UInt32 keyLength, const char* value, CV_UInt32 valueLength)
{
    if (!key) keyLength = 0;
    if (!value) valueLength = 0;
    CV_UInt32 k = withoutTrailingSpaces(key, keyLength), v = withoutTrailingSpaces(value, valueLength);
    // A key such as "[x" would make its line a section header: the line gets a leading blank.
    CV_UInt32 blank = keyLength > 0 && key[0] == '[' && !(keyLength > 1 && key[1] == ']') ? 1 : 0;
    std::size_t l = blank + std::size_t(keyLength) + 3 + valueLength;
    std::size_t size = sizeof(ProfileEntry) + l + k + v + 3;
    if (size > 0xFFFFFFF0u) CV_Throw(CV_E_OUTOFMEMORY);
    void* block = CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(size)));
    ProfileEntry* entry = static_cast<ProfileEntry*>(block);
    char* text = static_cast<char*>(block) + sizeof(ProfileEntry);
    entry->prev = entry->next = nullptr;
    entry->line = text;
    if (blank) *text++ = ' ';
    if (keyLength) std::memcpy(text, key, keyLength);
    std::memcpy(text + keyLength, " = ", 3);
    text = put(text + keyLength + 3, value, valueLength);
    entry->key = text;
    text = put(text, key, k);
    entry->value = text;
    put(text, value, v);
    entry->lineLength = static_cast<CV_UInt32>(l);
    entry->keyLength = k;
    entry->valueLength = v;
    return entry;
}

void ProfileEntry::Free(ProfileEntry* entry) noexcept { CV_Free(entry); }

// --- sections --------------------------------------------------------------------------------

ProfileSection* ProfileSection::Make(const char* name, CV_UInt32 nameLength)
{
    if (!name) nameLength = 0;
    std::size_t size = sizeof(ProfileSection) + std::size_t(nameLength) + 1;
    if (size > 0xFFFFFFF0u) CV_Throw(CV_E_OUTOFMEMORY);
    void* block = CV_CheckAlloc(CV_Alloc(static_cast<CV_UInt32>(size)));
    ProfileSection* section = static_cast<ProfileSection*>(block);
    char* text = static_cast<char*>(block) + sizeof(ProfileSection);
    put(text, name, nameLength);
    section->prev = section->next = nullptr;
    section->head = section->tail = nullptr;
    section->name = text;
    section->nameLength = nameLength;
    return section;
}

void ProfileSection::Free(ProfileSection* section) noexcept
{
    section->Clear();
    CV_Free(section);
}

void ProfileSection::Append(ProfileEntry* entry) noexcept { LinkAtEnd(head, tail, entry); }

void ProfileSection::Remove(ProfileEntry* entry) noexcept
{
    Unlink(head, tail, entry);
    ProfileEntry::Free(entry);
}

void ProfileSection::Clear() noexcept
{
    while (head) Remove(head);
}

ProfileEntry* ProfileSection::Find(const char* key, CV_UInt32 keyLength) const
{
    for (ProfileEntry* e = head; e; e = e->next)
        if (SameName(e->key, e->keyLength, key, keyLength)) return e;
    return nullptr;
}

ProfileSection* ProfileSections::Find(const char* name, CV_UInt32 nameLength) const
{
    for (ProfileSection* s = m_head; s; s = s->next)
        if (SameName(s->name, s->nameLength, name, nameLength)) return s;
    return nullptr;
}

void ProfileSections::Append(ProfileSection* section) noexcept { LinkAtEnd(m_head, m_tail, section); }

void ProfileSections::Remove(ProfileSection* section) noexcept
{
    Unlink(m_head, m_tail, section);
    ProfileSection::Free(section);
}

void ProfileSections::Clear() noexcept
{
    while (m_head) Remove(m_head);
}

void ProfileSections::Swap(ProfileSections& other) noexcept
{
    ProfileSection* head = m_head;
    ProfileSection* tail = m_tail;
    m_head = other.m_head;
    m_tail = other.m_tail;
    other.m_head = head;
    other.m_tail = tail;
}

// --- reading ---------------------------------------------------------------------------------

ProfileLine ScanProfileLine(const char* line)
{
    ProfileLine out;
    if (line[0] == '[') {
        // "[%32[^]]]": the name ends at "]", at the end, or after 32 characters.
        CV_UInt32 n = 0;
        while (n < kMaxName && line[1 + n] && line[1 + n] != ']') ++n;
        if (n > 0) {
            out.kind = ProfileLine::kSection;
            out.name = line + 1;
            out.nameLength = n;
            return out;
        }
    }
    // " %256s = %1024[^\r\n]": a key of non-blank characters.
    const char* start = skipBlanks(line);
    const char* p = start;
    CV_UInt32 n = 0;
    while (n < kMaxKey && *p && !isBlank(*p)) ++p, ++n;
    if (n > 0 && scanValue(p, out)) {
        out.kind = ProfileLine::kEntry;
        out.name = start;
        out.nameLength = n;
        return out;
    }
    // " %256[^=] = %1024[^\r\n]": a key of anything but "=", blanks included.
    p = start;
    n = 0;
    while (n < kMaxKey && *p && *p != '=') ++p, ++n;
    if (n > 0 && scanValue(p, out)) {
        out.kind = ProfileLine::kEntry;
        out.name = start;
        out.nameLength = n;
        return out;
    }
    out = ProfileLine();
    return out;
}

void ParseProfile(const CV_TextBuffer& text, ProfileSections& into)
{
    ProfileSection* current = nullptr;
    for (CV_UInt32 i = 0; i < text.LineCount(); ++i) {
        const char* line = text.Line(i);
        // A file saved as UTF-8 by many editors starts with a byte order mark; it is not part of
        // the first line (whose section would be lost with it).
        if (i == 0 && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) line += 3;
        ProfileLine scanned = ScanProfileLine(line);
        if (scanned.kind == ProfileLine::kSection) {
            current = into.Find(scanned.name, scanned.nameLength);
            if (!current) {
                current = ProfileSection::Make(scanned.name, scanned.nameLength);
                into.Append(current);
            }
        } else if (scanned.kind == ProfileLine::kEntry && current) {
            current->Append(ProfileEntry::FromKeyValue(scanned.name, scanned.nameLength, scanned.value, scanned.valueLength));
        }
    }
}

}  // namespace tc
