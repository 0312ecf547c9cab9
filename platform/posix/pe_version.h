// The version resource of a Windows executable (PE/COFF image, 32- or 64-bit), found without
// loading the image, and the lookups VerQueryValue does in it. No file-system access: the
// parsers work on bytes handed in, so they can be fuzzed.
//
// Where the resource sits:
//   DOS header   "MZ" ... u32 at 0x3C: offset of the PE signature
//   "PE\0\0"     then the COFF header (20 bytes: machine, section count, ..., optional
//                header size) and the optional header (magic 0x10B for PE32, 0x20B for PE32+);
//                its data directory 2 gives the resource table's RVA and size
//   sections     40 bytes each: virtual size, virtual address, raw size, raw offset map RVAs
//                to file offsets
//   resources    a three-level tree (type, name, language) of directory tables: 16-byte
//                header with named and id entry counts, then 8-byte entries whose top bit
//                marks a subdirectory; leaves give the data's RVA and size. Version
//                resources have type 16; the first name and the first language are taken.
//
// The version block (VS_VERSIONINFO) is a tree of nodes, each 32-bit aligned:
//   u16 length (whole node), u16 value length (bytes, or characters for text), u16 type
//   (0 binary, 1 text), the key (UTF-16, zero-terminated), padding, the value, padding, the
//   children. The root's key is "VS_VERSION_INFO" and its value a VS_FIXEDFILEINFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tcplat {

// Reads `length` bytes at `offset` of the image; false when they are not all there.
using ImageReader = std::function<bool(std::uint64_t offset, void* buffer, std::size_t length)>;

enum class VersionLookup { Found, NotPe, NoResource };

// Finds the version resource and copies it into `block`.
VersionLookup findVersionResource(const ImageReader& read, std::vector<unsigned char>& block)
    __attribute__((visibility("hidden")));

// Looks up a sub-block ("\", "\StringFileInfo\040904b0\FileVersion", ...) in a version block
// of `size` bytes. Gives the value's offset in the block, its length as VerQueryValue reports it
// (bytes for binary values, characters with the terminator for text) and whether it is text.
bool findVersionValue(const unsigned char* block, std::size_t size, const char* path, std::size_t& offset,
                      std::size_t& length, bool& text) __attribute__((visibility("hidden")));

}  // namespace tcplat
