// Shared by the profile tests: a fixture with a folder of its own and a profile file in it.
#pragma once

#include "support/temp_folder.h"
#include "support/test_support.h"
#include "tarncore/profile.h"

#include <string>
#include <vector>

namespace tctest {

class ProfileFixture : public HeapChecked {
protected:
    static CV_Ptr<CVI_Profile> New() { return CV_Create<CVI_Profile>(CV_CLSID_Profile); }
    // A profile on `path` (loaded).
    static CV_Ptr<CVI_Profile> Open(const std::string& path)
    {
        CV_Ptr<CVI_Profile> profile = New();
        profile->SetPath(path.c_str(), false);
        return profile;
    }
    // A profile on the fixture's file, which first gets `content` (none: no file).
    CV_Ptr<CVI_Profile> OpenWith(const std::string& content)
    {
        m_temp.Write("profile.ini", content);
        return Open(m_path);
    }
    // What Save writes for `profile` (whose path is the fixture's file).
    std::string Saved(CVI_Profile* profile)
    {
        profile->Save();
        return ReadFile(m_path);
    }
    // Every value of the key, in order.
    static std::vector<std::string> Strings(CVI_Profile* profile, const char* section, const char* key)
    {
        CV_StringList values;
        profile->GetStrings(section, key, values);
        std::vector<std::string> out;
        for (const CV_String& value : values) out.push_back(value.Text());
        return out;
    }

    TempFolder m_temp;
    const std::string m_path = m_temp / "profile.ini";
};

}  // namespace tctest
