// The entries of one folder that match a wildcard pattern, over FindFirstFileA/FindNextFileA.
// Made by the file service; not registered in the class registry. Any failure of
// FindNextFileA ends the walk, ERROR_FILENAME_EXCED_RANGE included: a name longer than the
// find record holds cannot be handed out, and the native layer reports those after every
// name that fits, so they are the only entries a walk leaves out.
#pragma once

#include "platform/win32.h"
#include "tarncore/file.h"

namespace tc {

class CV_DirectoryEnum final : public CVI_DirectoryEnum {
public:
    // Searches "<directory>\<pattern>"; no match or no folder gives an enumerator without
    // entries, and so does a null pattern (no search at all).
    CV_DirectoryEnum(const char* directory, const char* pattern);
    ~CV_DirectoryEnum() override;
    bool HasEntry() override { return m_find != nullptr; }
    bool IsDotEntry() override;
    void Next() override;
    const char* GetName() override { return m_data.cFileName; }
    const char* GetFullPath() override;
    CV_UInt32 GetAttributes() override { return m_data.dwFileAttributes; }
    CV_UInt32 GetSize() override { return m_data.nFileSizeLow; }
    bool IsDirectory() override { return (m_data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    std::uint64_t GetCreationTime() override { return timeOf(m_data.ftCreationTime); }
    std::uint64_t GetLastWriteTime() override { return timeOf(m_data.ftLastWriteTime); }

private:
    static std::uint64_t timeOf(const FILETIME& t) { return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

    WIN32_FIND_DATAA m_data;  // the current entry (kept as it was once the walk has ended)
    HANDLE m_find = nullptr;  // null once exhausted or when nothing matched
    CV_String m_directory;
    CV_String m_fullPath;
    bool m_fullPathValid = false;
};

}  // namespace tc
