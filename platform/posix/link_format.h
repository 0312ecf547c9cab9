// The Shell Link Binary File Format (.lnk), read and written without any file-system access,
// so that the parser can be fed anything (it is fuzzed).
//
// Layout of a file, every number little-endian:
//
//   ShellLinkHeader      76 bytes: size 0x4C, the class id {00021401-...-46}, flags,
//                        target attributes, 3 target file times, target size, icon index,
//                        show command, hot key, 10 reserved bytes
//   [LinkTargetIDList]   when flags & HasLinkTargetIDList: u16 size, then item ids
//   [LinkInfo]           when flags & HasLinkInfo: u32 size, header size, flags and offsets
//                        of the volume id, the local base path, the network location and the
//                        common path suffix (plus Unicode offsets when the header is >= 0x24)
//   [StringData]         in this order, each present by its flag: name, relative path,
//                        working directory, arguments, icon location; each a u16 count of
//                        characters then the characters (UTF-16 when flags & IsUnicode,
//                        otherwise the ANSI code page), without terminator
//   ExtraData            blocks (u32 size, u32 signature, data) ended by a u32 below 4
//
// The target path comes from LinkInfo: local base path + common path suffix, or, for a
// network location, net name + '\' + suffix. Links without LinkInfo give their path from the
// item-id list when it names a drive and files (the form Windows writes for local files).
// Text is handed out in the native ANSI code page, UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tcplat {

struct LinkData {
    std::string path;         // the local target path
    std::string networkPath;  // the target as a UNC path, when the link has a network location
    std::string name;         // the description
    std::string relativePath;
    std::string workingDirectory;
    std::string arguments;
    std::string iconLocation;
    std::int32_t iconIndex = 0;
    std::uint32_t showCommand = 1;  // SW_SHOWNORMAL
    std::uint16_t hotKey = 0;
    // What the link records about its target.
    std::uint32_t attributes = 0;
    std::uint64_t creationTime = 0, accessTime = 0, writeTime = 0;  // FILETIME values
    std::uint32_t fileSize = 0;
};

// Reads a link; false when the bytes are not a well-formed link.
bool parseLink(const unsigned char* data, std::size_t size, LinkData& link) __attribute__((visibility("hidden")));

// Writes a link: the header, LinkInfo for a non-empty path, Unicode string data, no extra data.
// False when a text does not fit the format (more than 65535 UTF-16 units) or is not UTF-8.
bool writeLink(const LinkData& link, std::vector<unsigned char>& out) __attribute__((visibility("hidden")));

}  // namespace tcplat
