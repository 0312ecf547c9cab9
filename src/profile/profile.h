// ClassId 0x10500 and export 560: a profile file held in memory (tarncore/profile.h).
#pragma once

#include "foundation/sync/sync.h"
#include "profile/profile_text.h"
#include "tarncore/profile.h"

namespace tc {

class CV_Profile final : public CVI_Profile {
public:
    CV_Profile() { Publish<CVI_Profile>(this); }
    // Saves a profile with unsaved changes first. A release cannot raise: a failed save is
    // reported on the debug output and the file is left as it was.
    ~CV_Profile() override;

    void SetPath(const char* name, bool inModuleDir) override;
    void Load() override;
    void Save() override;
    void GetStrings(const char* section, const char* key, CV_StringList& values) override;
    void GetPair(const char* section, const char* key, CV_IntPair& out, const CV_IntPair& fallback) override;
    void GetString(const char* section, const char* key, CV_String& out, const char* fallback) override;
    void GetTriState(const char* section, const char* key, CV_UInt32& out, CV_UInt32 fallback) override;
    void GetBool(const char* section, const char* key, bool& out, bool fallback) override;
    void GetFloat(const char* section, const char* key, float& out, float fallback) override;
    void GetInt64(const char* section, const char* key, std::uint64_t& out, std::uint64_t fallback) override;
    void GetInt(const char* section, const char* key, CV_Int32& out, CV_Int32 fallback) override;
    void SetStrings(const char* section, const char* key, const CV_StringList& values) override;
    void SetPair(const char* section, const char* key, const CV_IntPair& value) override;
    void SetString(const char* section, const char* key, const char* value) override;
    void SetTriState(const char* section, const char* key, CV_UInt32 value) override;
    void SetBool(const char* section, const char* key, bool value) override;
    void SetFloat(const char* section, const char* key, float value) override;
    void SetInt64(const char* section, const char* key, std::uint64_t value) override;
    void SetInt(const char* section, const char* key, CV_Int32 value) override;
    void GetSection(const char* section, CV_ProfileEntryList& entries) override;
    void SetSection(const char* section, const CV_ProfileEntryList& entries) override;
    void DeleteSection(const char* section) override;

private:
    // The first entry of the key, or null. Under the lock.
    const ProfileEntry* Lookup(const char* section, const char* key) const;
    // The section, appended when absent. Under the lock.
    ProfileSection* SectionFor(const char* section);
    // Replaces every entry of the key by one of `value`. Under the lock.
    void Store(const char* section, const char* key, const char* value);
    // Removes every entry of the key from the section. Under the lock.
    void RemoveKey(ProfileSection* section, const char* key);
    void SaveLocked();

    // Guards everything below; held for the whole of every operation. It comes before the
    // heap's lock and the file service's work in the lock order.
    CriticalSection m_lock;
    CV_String m_path;
    ProfileSections m_sections;
    bool m_modified = false;    // changed since the last save
    bool m_loadFailed = false;  // the last load failed: the file's contents are unknown
};

}  // namespace tc
