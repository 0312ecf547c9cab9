// Profiles: configuration files of sections and "key = value" lines, held in memory in file
// order and read and written through typed accessors.
//
// A profile loads its whole file when its path is set. A getter whose key is missing returns the
// caller's default and writes that default into the profile, so reading with defaults completes
// the file. Changes stay in memory until Save, or until the last Release, which saves a profile
// with unsaved changes. All text is narrow text in the ANSI code page; section names and keys
// compare without regard to ASCII letter case.
//
// The file form, as Save writes it: per section "[name]", then one line per entry, then an empty
// line; every line ends with CR LF. Each entry is written as its line text, "key = value" from
// the key and value as they were given. The values: integers "%d"; pairs "%d, %d"; floats "%f"
// (six decimals); 64-bit values "0x" and sixteen upper-case hexadecimal digits, high half first;
// flags "true" / "false"; three-way flags "true" / "false" / "ask"; strings unchanged.
// Reading accepts what tarncore/convert.h accepts.
#pragma once

#include "tarncore/container.h"
#include "tarncore/object.h"
#include "tarncore/string.h"

#include <cstdint>

inline constexpr CV_ClassId CV_CLSID_Profile = 0x10500;

typedef CV_List<CV_String> CV_StringList;

// Two signed integers stored together ("%d, %d"): a size, a position.
struct CV_IntPair {
    CV_Int32 first;
    CV_Int32 second;
};

// One line of a section.
struct CV_ProfileEntry {
    CV_String line;   // what the file holds for the entry
    CV_String key;    // without trailing spaces
    CV_String value;  // without trailing spaces

    // The entry a setter makes: the line "key = value" from the texts as given, the key and
    // the value without their trailing spaces (code 32 only).
    static CV_ProfileEntry Of(const char* key, const char* value)
    {
        CV_ProfileEntry entry;
        entry.line.Format("%s = %s", key ? key : "", value ? value : "");
        entry.key = WithoutTrailingSpaces(key);
        entry.value = WithoutTrailingSpaces(value);
        return entry;
    }

private:
    static CV_String WithoutTrailingSpaces(const char* text)
    {
        CV_String copy(text);
        CV_UInt32 length = copy.Length();
        while (length > 0 && copy.Raw()[length - 1] == ' ') --length;
        return copy.Left(length);
    }
};

typedef CV_List<CV_ProfileEntry> CV_ProfileEntryList;

// ClassId 0x10500. Every operation holds the profile's lock (re-entrant) for its whole run, so
// one profile may be shared between threads. Section names and keys may be null (the same as
// empty).
//
// A section name, key, value or line text holding a line break (CR or LF) would not read back
// as one line: it is refused with E_INVALIDARG before anything changes. An entry whose line would
// read back as a section header ("[" followed by anything but "]") gets one leading blank in its
// line, so that it reads back as the same entry.
class CVI_Profile : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10044;

    // The path becomes `name`, or with `inModuleDir` the folder of this library's file, a
    // backslash and `name`; then Load.
    virtual void SetPath(const char* name, bool inModuleDir) = 0;
    // Replaces the contents with the file's. A missing file leaves the profile empty. Any other
    // failure to read raises 0x80110202 (E_OUTOFMEMORY when memory runs out) and keeps the
    // contents as they were; a profile whose last load failed does not save itself at its
    // release (it does not know what the file holds), though Save still writes it.
    virtual void Load() = 0;
    // Writes the file whole: the old file is replaced only once every byte is on disk, so a
    // failure (the file service's error is raised) leaves it as it was, and the changes remain
    // unsaved. No path: 0x80110201.
    virtual void Save() = 0;

    // Appends every value of the key to `values`, in entry order.
    virtual void GetStrings(const char* section, const char* key, CV_StringList& values) = 0;
    // The getters give the first entry of the key, converted. A missing key (or, for a pair, a
    // value without two numbers) gives `fallback`, which is written into the profile as the
    // matching setter writes it.
    virtual void GetPair(const char* section, const char* key, CV_IntPair& out, const CV_IntPair& fallback) = 0;
    virtual void GetString(const char* section, const char* key, CV_String& out, const char* fallback) = 0;
    virtual void GetTriState(const char* section, const char* key, CV_UInt32& out, CV_UInt32 fallback) = 0;
    virtual void GetBool(const char* section, const char* key, bool& out, bool fallback) = 0;
    virtual void GetFloat(const char* section, const char* key, float& out, float fallback) = 0;
    virtual void GetInt64(const char* section, const char* key, std::uint64_t& out, std::uint64_t fallback) = 0;
    virtual void GetInt(const char* section, const char* key, CV_Int32& out, CV_Int32 fallback) = 0;

    // Removes every entry of the key, then appends one entry per string at the end of the
    // section, in list order.
    virtual void SetStrings(const char* section, const char* key, const CV_StringList& values) = 0;
    // The setters remove every entry of the key and append one new entry at the end of the
    // section (made at the end of the profile when absent).
    virtual void SetPair(const char* section, const char* key, const CV_IntPair& value) = 0;
    virtual void SetString(const char* section, const char* key, const char* value) = 0;
    // CV_TRI_ON writes "true", CV_TRI_UNKNOWN "ask", anything else "false".
    virtual void SetTriState(const char* section, const char* key, CV_UInt32 value) = 0;
    virtual void SetBool(const char* section, const char* key, bool value) = 0;
    virtual void SetFloat(const char* section, const char* key, float value) = 0;
    virtual void SetInt64(const char* section, const char* key, std::uint64_t value) = 0;
    virtual void SetInt(const char* section, const char* key, CV_Int32 value) = 0;

    // When the section exists, `entries` is emptied and receives copies of its entries in
    // order; otherwise `entries` is left as it was.
    virtual void GetSection(const char* section, CV_ProfileEntryList& entries) = 0;
    // The section (made when absent) gets copies of `entries` in place of its own, line texts
    // included.
    virtual void SetSection(const char* section, const CV_ProfileEntryList& entries) = 0;
    // Removes the section with all its entries.
    virtual void DeleteSection(const char* section) = 0;
};

// Export 560: a new profile (one reference, the caller's), or null when no memory is left.
TARNCORE_API CVI_Profile* CreateProfile(void);
