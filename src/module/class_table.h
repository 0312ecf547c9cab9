// The library's classes in registration order. Module start-up registers them in exactly this
// order (the order decides which classes share home slots and which go to overflow slots of
// the class registry); a class whose implementation is not in this build yet has no factory
// and is skipped.
#pragma once

#include "tarncore/object.h"

namespace tc {

struct LibraryClass {
    CV_ClassId id;
    const char* name;
};

inline constexpr LibraryClass kLibraryClasses[] = {
    {0x10100, "file service"},
    {0x10201, "object writer"},
    {0x10200, "object reader"},
    {0x10300, "buffered input stream"},
    {0x10301, "buffered output stream"},
    {0x10302, "decompressing input stream"},
    {0x10303, "compressing output stream"},
    {0x10304, "scrambling input filter"},
    {0x10305, "scrambling output filter"},
    {0x10101, "HTTP client"},
    {0x10500, "profile"},
    {0x10501, "download worker"},
    {0x10502, "asynchronous download"},
    {0x10503, "command thread"},
    {0x1000D, "colour gradient"},
    {0x10102, "memory stream service"},
    {0x10103, "resource stream service"},
    {0x10505, "file-type association"},
    {0x10506, "expression evaluator"},
    {0x10507, "system colour scheme"},
    {0x10508, "import hook"},
    {0x10509, "localisation"},
    {0x1050A, "data block (older stored layout)"},
    {0x1050E, "data block"},
    {0x1050B, "file reference (older stored layout)"},
    {0x1050D, "object list"},
    {0x1050F, "named object table"},
    {0x10510, "file reference"},
};

}  // namespace tc
