// The profile: sections and entries in memory (profile_text.h), loaded whole from the file and
// written whole through the file service, whose one write discipline replaces the old file only
// once every byte of the new one is on disk.
#include "profile/profile.h"

#include "platform/win32.h"
#include "tarncore/convert.h"
#include "tarncore/file.h"
#include "tarncore/shell.h"
#include "tarncore/stream.h"

#include <cstdio>
#include <cstring>

namespace tc {
namespace {

// A null text has length 0, matching orEmpty, so a null section or key is looked up as the empty
// name.
CV_UInt32 lengthOf(const char* text) { return text ? static_cast<CV_UInt32>(std::strlen(text)) : 0; }

const char* orEmpty(const char* text) { return text ? text : ""; }

// A text that holds a line break would not read back as one line.
void requireOneLine(const char* text)
{
    // A null text passes. Every caller checks before its first change, so a rejected text leaves
    // the profile as it was.
    if (text && std::strpbrk(text, "\r\n")) CV_Throw(CV_E_INVALIDARG);
}

CV_String intText(CV_Int32 value)
{
    CV_String text;
    text.Format("%d", static_cast<int>(value));
    return text;
}

CV_String pairText(const CV_IntPair& pair)
{
    CV_String text;
    text.Format("%d, %d", static_cast<int>(pair.first), static_cast<int>(pair.second));
    return text;
}

CV_String floatText(float value)
{
    CV_String text;
    text.Format("%f", static_cast<double>(value));
    return text;
}

CV_String int64Text(std::uint64_t value)
{
    CV_String text;
    // Always 18 characters: the high and then the low 32 bits as eight upper-case hex digits each,
    // so 0x1000000FF is written 0x00000001000000FF.
    text.Format("0x%08X%08X", static_cast<unsigned int>(value >> 32), static_cast<unsigned int>(value));
    return text;
}

const char* flagText(bool value) { return value ? "true" : "false"; }

const char* triStateText(CV_UInt32 value)
{
    // Any value other than CV_TRI_ON or CV_TRI_UNKNOWN is written as false.
    return value == CV_TRI_ON ? "true" : value == CV_TRI_UNKNOWN ? "ask" : "false";
}

// Whether nothing at all is at `path` (as opposed to something that cannot be read).
bool isAbsent(const char* path)
{
    // Opening with no access rights and every sharing mode only probes whether something is there;
    // any error but the two not-found codes counts as present.
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Gives an output stack up unless it was finished.
class OutputGuard {
public:
    explicit OutputGuard(CVI_OStream* out) : m_out(out) {}
    ~OutputGuard()
    {
        if (!m_out) return;
        try {
            if (CVI_Finish* end = CV_Query<CVI_Finish>(m_out)) end->Abandon();
        } catch (long) {
            // Letting go reports nothing.
        }
    }
    // Called once Finish has returned, so the destructor leaves a completed stream alone.
    void Finished() { m_out = nullptr; }

private:
    CVI_OStream* m_out;
};

}  // namespace

CV_Profile::~CV_Profile()
{
    // The save below runs as SaveLocked because this lock is already held.
    ScopedLock hold(m_lock);
    // A profile that does not know what its file holds leaves the file alone; so does one
    // without a path.
    if (!m_modified || m_loadFailed || m_path.IsEmpty()) return;
    // A release cannot raise. A failed save never replaced the old file, so the file is as it
    // was; a developer sees why on the debug output.
    long error = 0;
    try {
        SaveLocked();
        return;
    } catch (long e) {
        error = e;
    } catch (...) {
        error = CV_E_FAIL;
    }
    char text[400];
    // The path is cut to 200 characters so the whole message fits the 400-byte buffer; the error
    // is printed as its 32-bit pattern.
    std::snprintf(text, sizeof text,
                  "TarnCore: a profile released with unsaved changes could not save them (error 0x%08lX); %.200s was left as it was",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(error)), m_path.Text());
    OutputDebugStringA(text);
}

void CV_Profile::SetPath(const char* name, bool inModuleDir)
{
    ScopedLock hold(m_lock);
    // In the module directory the name is joined with a backslash, and a null name gives the
    // directory with a trailing backslash.
    CV_String path = inModuleDir ? GetLibraryDirectory() + "\\" + orEmpty(name) : CV_String(name);
    m_path = path;
    // m_path is changed before Load runs, so when Load throws the profile keeps the new path.
    Load();
}

void CV_Profile::Load()
{
    ScopedLock hold(m_lock);
    // The file is parsed into a separate list, so a failed read or parse leaves m_sections
    // untouched; the swap at the end leaves the old sections in `loaded`.
    ProfileSections loaded;
    try {
        CV_TextBuffer text;
        try {
            CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
            files->ReadText(m_path.Text(), text);
        } catch (long error) {
            // A file that cannot be opened counts as absent only when isAbsent confirms that
            // nothing is at the path.
            if (error == CV_E_FILE_OPEN && isAbsent(m_path.Text())) {
                // No file yet: the profile is empty, and a save makes the file.
                m_sections.Clear();
                m_loadFailed = false;
                return;
            }
            // Every other read error except running out of memory is reported as CV_E_FILE_IN_USE.
            CV_Throw(error == CV_E_OUTOFMEMORY ? CV_E_OUTOFMEMORY : CV_E_FILE_IN_USE);
        }
        ParseProfile(text, loaded);
    } catch (...) {
        m_loadFailed = true;  // the contents stay; the file is not overwritten at the release
        throw;
    }
    m_sections.Swap(loaded);
    m_loadFailed = false;
}

void CV_Profile::Save()
{
    ScopedLock hold(m_lock);
    SaveLocked();
}

void CV_Profile::SaveLocked()
{
    // Without a path nothing is created or opened.
    if (m_path.IsEmpty()) CV_Throw(CV_E_FILE_OPEN);
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    CV_Ptr<CVI_OStream> out;
    files->OpenBufferedWrite(m_path.Text(), out.Receive());
    // Until Finished is called, a throw from WriteProfile or Finish abandons the stream, so the
    // old file is never replaced.
    OutputGuard guard(out.Get());
    WriteProfile(m_sections, [&](const char* bytes, CV_UInt32 count) {
        // Zero-length pieces are not passed to the stream.
        if (count) out->Write(bytes, count);
    });
    CV_QueryRequired<CVI_Finish>(out.Get())->Finish();
    guard.Finished();
    // The flags are cleared only after Finish returns, so a failed save keeps the changes marked
    // unsaved and the destructor tries again.
    m_modified = false;
    m_loadFailed = false;  // the file now holds what the profile holds
}

// --- lookups ---------------------------------------------------------------------------------

// Keys are compared as entries hold them, without trailing spaces: a key given with them is the
// same key.
const ProfileEntry* CV_Profile::Lookup(const char* section, const char* key) const
{
    // Section names are compared at their full length, trailing spaces included; SameName ignores
    // case.
    const ProfileSection* s = m_sections.Find(orEmpty(section), lengthOf(section));
    return s ? s->Find(orEmpty(key), KeyLength(key)) : nullptr;
}

ProfileSection* CV_Profile::SectionFor(const char* section)
{
    ProfileSection* s = m_sections.Find(orEmpty(section), lengthOf(section));
    if (!s) {
        // A new section goes at the end of the list. Make can throw when out of memory, before
        // anything is appended.
        s = ProfileSection::Make(section, lengthOf(section));
        m_sections.Append(s);
    }
    return s;
}

void CV_Profile::RemoveKey(ProfileSection* section, const char* key)
{
    CV_UInt32 keyLength = KeyLength(key);
    for (ProfileEntry* e = section->head; e;) {
        // The next entry is taken first because Remove frees `e`.
        ProfileEntry* next = e->next;
        if (SameName(e->key, e->keyLength, orEmpty(key), keyLength)) section->Remove(e);
        e = next;
    }
}

void CV_Profile::Store(const char* section, const char* key, const char* value)
{
    requireOneLine(section);
    requireOneLine(key);
    requireOneLine(value);
    // Everything that can fail comes before the first change.
    ProfileEntry* entry = ProfileEntry::FromKeyValue(key, lengthOf(key), value, lengthOf(value));
    ProfileSection* s;
    try {
        s = SectionFor(section);
    } catch (...) {
        // The entry was never linked into any section, so it is freed on its own.
        ProfileEntry::Free(entry);
        throw;
    }
    // Every entry of the key goes, and the new one is appended at the end of the section rather
    // than where the old one stood.
    RemoveKey(s, key);
    s->Append(entry);
    m_modified = true;
}

void CV_Profile::GetStrings(const char* section, const char* key, CV_StringList& values)
{
    ScopedLock hold(m_lock);
    const ProfileSection* s = m_sections.Find(orEmpty(section), lengthOf(section));
    // Values are added to the end of the caller's list without clearing it; a missing section
    // leaves the list unchanged.
    if (!s) return;
    CV_UInt32 keyLength = KeyLength(key);
    for (const ProfileEntry* e = s->head; e; e = e->next)
        if (SameName(e->key, e->keyLength, orEmpty(key), keyLength)) values.AddTail(CV_String(e->value));
}

void CV_Profile::GetPair(const char* section, const char* key, CV_IntPair& out, const CV_IntPair& fallback)
{
    ScopedLock hold(m_lock);
    CV_IntPair def = fallback;  // `fallback` may be `out`
    if (const ProfileEntry* e = Lookup(section, key)) {
        int first = 0, second = 0;
        // The blank in the format matches any run of blanks, including none, but the comma must
        // follow the first number at once: "3,4" and "3, 4" give 2, while "3 , 4" gives 1 and is
        // overwritten by the fallback.
        if (std::sscanf(e->value, "%d, %d", &first, &second) == 2) {
            out = {first, second};
            return;
        }
    }
    // Writing the fallback marks the profile modified, so a read of a missing key also makes the
    // destructor save it.
    Store(section, key, pairText(def).Text());
    out = def;
}

void CV_Profile::GetString(const char* section, const char* key, CV_String& out, const char* fallback)
{
    ScopedLock hold(m_lock);
    if (const ProfileEntry* e = Lookup(section, key)) {
        // A value that is found is returned as it is; nothing is stored and the modified flag
        // stays as it was.
        out = e->value;
        return;
    }
    CV_String def(fallback);  // `fallback` may be `out`'s own text; copied before any change
    Store(section, key, def.Text());
    out = static_cast<CV_String&&>(def);
}

void CV_Profile::GetTriState(const char* section, const char* key, CV_UInt32& out, CV_UInt32 fallback)
{
    ScopedLock hold(m_lock);
    if (const ProfileEntry* e = Lookup(section, key)) {
        // Unlike GetPair, a value that is present is converted whatever it holds; the fallback is
        // stored only when the key is missing.
        out = CV_TextToTriState(CV_String(e->value));
        return;
    }
    Store(section, key, triStateText(fallback));
    out = fallback;
}

void CV_Profile::GetBool(const char* section, const char* key, bool& out, bool fallback)
{
    ScopedLock hold(m_lock);
    if (const ProfileEntry* e = Lookup(section, key)) {
        out = CV_TextToFlag(CV_String(e->value));
        return;
    }
    Store(section, key, flagText(fallback));
    out = fallback;
}

void CV_Profile::GetFloat(const char* section, const char* key, float& out, float fallback)
{
    ScopedLock hold(m_lock);
    if (const ProfileEntry* e = Lookup(section, key)) {
        out = CV_TextToFloat(CV_String(e->value));
        return;
    }
    Store(section, key, floatText(fallback).Text());
    out = fallback;
}

void CV_Profile::GetInt64(const char* section, const char* key, std::uint64_t& out, std::uint64_t fallback)
{
    ScopedLock hold(m_lock);
    if (const ProfileEntry* e = Lookup(section, key)) {
        out = CV_TextToInt64(CV_String(e->value));
        return;
    }
    Store(section, key, int64Text(fallback).Text());
    out = fallback;
}

void CV_Profile::GetInt(const char* section, const char* key, CV_Int32& out, CV_Int32 fallback)
{
    ScopedLock hold(m_lock);
    if (const ProfileEntry* e = Lookup(section, key)) {
        out = CV_TextToInteger(CV_String(e->value));
        return;
    }
    Store(section, key, intText(fallback).Text());
    out = fallback;
}

// --- setters ---------------------------------------------------------------------------------

void CV_Profile::SetStrings(const char* section, const char* key, const CV_StringList& values)
{
    ScopedLock hold(m_lock);
    requireOneLine(section);
    requireOneLine(key);
    for (const CV_String& value : values) requireOneLine(value.Raw());
    // The new entries are made first, so that running out of memory changes nothing.
    ProfileSection fresh{};
    ProfileSection* s;
    try {
        for (const CV_String& value : values) fresh.Append(ProfileEntry::FromKeyValue(key, lengthOf(key), value.Raw(), value.Length()));
        // An empty list still creates the section when absent and, further down, removes every
        // entry of the key.
        s = SectionFor(section);
    } catch (...) {
        fresh.Clear();
        throw;
    }
    RemoveKey(s, key);
    while (ProfileEntry* e = fresh.head) {
        // Each entry is unhooked from fresh before Append links it into `s`, keeping the values in
        // their given order.
        fresh.head = e->next;
        s->Append(e);
    }
    m_modified = true;
}

void CV_Profile::SetPair(const char* section, const char* key, const CV_IntPair& value)
{
    ScopedLock hold(m_lock);
    Store(section, key, pairText(value).Text());
}

void CV_Profile::SetString(const char* section, const char* key, const char* value)
{
    ScopedLock hold(m_lock);
    Store(section, key, value);
}

void CV_Profile::SetTriState(const char* section, const char* key, CV_UInt32 value)
{
    ScopedLock hold(m_lock);
    Store(section, key, triStateText(value));
}

void CV_Profile::SetBool(const char* section, const char* key, bool value)
{
    ScopedLock hold(m_lock);
    Store(section, key, flagText(value));
}

void CV_Profile::SetFloat(const char* section, const char* key, float value)
{
    ScopedLock hold(m_lock);
    Store(section, key, floatText(value).Text());
}

void CV_Profile::SetInt64(const char* section, const char* key, std::uint64_t value)
{
    ScopedLock hold(m_lock);
    Store(section, key, int64Text(value).Text());
}

void CV_Profile::SetInt(const char* section, const char* key, CV_Int32 value)
{
    ScopedLock hold(m_lock);
    Store(section, key, intText(value).Text());
}

// --- whole sections --------------------------------------------------------------------------

void CV_Profile::GetSection(const char* section, CV_ProfileEntryList& entries)
{
    ScopedLock hold(m_lock);
    const ProfileSection* s = m_sections.Find(orEmpty(section), lengthOf(section));
    // The caller's list is cleared only when the section exists; for a missing section it is left
    // untouched.
    if (!s) return;
    entries.Clear();
    for (const ProfileEntry* e = s->head; e; e = e->next) {
        CV_ProfileEntry copy;
        copy.line = e->line;
        copy.key = e->key;
        copy.value = e->value;
        entries.AddTail(copy);
    }
}

void CV_Profile::SetSection(const char* section, const CV_ProfileEntryList& entries)
{
    ScopedLock hold(m_lock);
    requireOneLine(section);
    for (const CV_ProfileEntry& entry : entries) {
        requireOneLine(entry.line.Raw());
        requireOneLine(entry.key.Raw());
        requireOneLine(entry.value.Raw());
    }
    ProfileSection fresh{};
    ProfileSection* s;
    try {
        // Make keeps the given line text as the line written back; only a line that would read as
        // a section header gets a leading blank.
        for (const CV_ProfileEntry& entry : entries) fresh.Append(ProfileEntry::Make(entry.line.Raw(), entry.key.Raw(), entry.value.Raw()));
        s = SectionFor(section);
    } catch (...) {
        fresh.Clear();
        throw;
    }
    // The old entries are freed and the fresh chain is taken over whole, so the section keeps its
    // place in the order; an empty list leaves the section present but empty.
    s->Clear();
    s->head = fresh.head;
    s->tail = fresh.tail;
    m_modified = true;
}

void CV_Profile::DeleteSection(const char* section)
{
    ScopedLock hold(m_lock);
    // For a missing section nothing changes and the modified flag stays as it was.
    if (ProfileSection* s = m_sections.Find(orEmpty(section), lengthOf(section))) {
        m_sections.Remove(s);
        m_modified = true;
    }
}

}  // namespace tc

CVI_Profile* CreateProfile(void)
{
    try {
        // The new profile is handed out holding one reference; a `long` thrown while it is built
        // becomes null.
        tc::CV_Profile* profile = new tc::CV_Profile();
        profile->SetClassId(CV_CLSID_Profile);
        profile->AddRef();
        return profile;
    } catch (long) {
        return nullptr;
    }
}
