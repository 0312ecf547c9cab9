// Path pieces shared by the shell utilities and the file service. Both separators count:
// Windows takes '/' as well as '\', and native paths use '/'.
#pragma once

#include "tarncore/string.h"

namespace tc {

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The text before the last separator (the folder without its trailing separator); the whole
// text when there is no separator.
inline CV_String DirectoryOf(const char* path)
{
    CV_String text(path);
    CV_Int32 cut = -1;
    for (CV_Int32 i = 0; path[i]; ++i)
        if (IsPathSeparator(path[i])) cut = i;
    return cut < 0 ? text : text.Left(static_cast<CV_UInt32>(cut));
}

}  // namespace tc
