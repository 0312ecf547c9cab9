/*
 * Walks the entries of one folder that match a pattern: the constructor finds the first entry,
 * Next moves on and closes the search once it fails, and GetFullPath builds folder plus name on
 * first request for each entry.
 */
#include "file/directory_enum.h"

#include <cstring>

namespace tc {

CV_DirectoryEnum::CV_DirectoryEnum(const char* directory, const char* pattern) : m_directory(directory)
{
    Publish<CVI_DirectoryEnum>(this);
    std::memset(&m_data, 0, sizeof m_data);
    if (!pattern) return;
    CV_String search;
    search.Format("%s\\%s", directory ? directory : "", pattern);
    HANDLE find = FindFirstFileA(search.Text(), &m_data);
    // A failed search is stored as null, the one value that HasEntry and the destructor test.
    m_find = find == INVALID_HANDLE_VALUE ? nullptr : find;
}

CV_DirectoryEnum::~CV_DirectoryEnum()
{
    if (m_find) FindClose(m_find);
}

bool CV_DirectoryEnum::IsDotEntry()
{
    return std::strcmp(m_data.cFileName, ".") == 0 || std::strcmp(m_data.cFileName, "..") == 0;
}

void CV_DirectoryEnum::Next()
{
    if (!m_find) return;
    // The cached path belongs to the previous entry.
    m_fullPathValid = false;
    m_fullPath.Clear();
    if (!FindNextFileA(m_find, &m_data)) {
        FindClose(m_find);
        m_find = nullptr;
    }
}

const char* CV_DirectoryEnum::GetFullPath()
{
    if (!m_fullPathValid) {
        m_fullPath.Format("%s\\%s", m_directory.Text(), m_data.cFileName);
        m_fullPathValid = true;
    }
    return m_fullPath.Text();
}

}  // namespace tc
