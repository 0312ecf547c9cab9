// The PE version-resource finder and the version-block lookups of the native layer, over any
// bytes taken as a file.
#include "platform/posix/pe_version.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    tcplat::ImageReader read = [data, size](std::uint64_t offset, void* buffer, std::size_t length) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(buffer, data + offset, length);
        return true;
    };
    std::vector<unsigned char> block;
    if (tcplat::findVersionResource(read, block) != tcplat::VersionLookup::Found) {
        // Also take the input as a version block on its own.
        block.assign(data, data + size);
    }
    for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion",
                             "\\StringFileInfo\\040904b0\\ProductName"}) {
        std::size_t offset = 0, length = 0;
        bool text = false;
        if (tcplat::findVersionValue(block.data(), block.size(), path, offset, length, text)) {
            std::size_t bytes = text ? length * 2 : length;
            if (offset > block.size() || bytes > block.size() - offset) __builtin_trap();
        }
    }
    return 0;
}
