// Version information of files for the native Win32 layer: the version resource of Windows
// executables (PE images), read straight from the file.
//
// The buffer GetFileVersionInfoA fills, of the size GetFileVersionInfoSizeA reports:
//   [the version block, its root length clamped to the bytes present][padding to 4]
//   [room for ANSI copies of text values: 3 bytes per 2-byte character]
// VerQueryValueA converts a text value found at offset k of the block into that room at
// 3k/2 (values never overlap, so neither do their copies) and returns the copy, as the ANSI
// call on Windows hands out ANSI text. The native ANSI code page is UTF-8.
#include "internal.h"
#include "pe_version.h"
#include "utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tcplat {
namespace {

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }
std::size_t bufferSize(std::size_t block) { return align4(block) + block / 2 * 3 + 8; }

// The version block of the file at `path`; false with the last error set.
bool readVersionBlock(LPCSTR path, std::vector<unsigned char>& block)
{
    std::string native = nativePath(path);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setLastError(errorFromErrno(errno, native));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    ImageReader read = [fd, size = static_cast<std::uint64_t>(st.st_size)](std::uint64_t offset, void* buffer,
                                                                           std::size_t length) {
        if (offset > size || length > size - offset) return false;
        auto* out = static_cast<unsigned char*>(buffer);
        while (length) {
            ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    };
    VersionLookup found = findVersionResource(read, block);
    ::close(fd);
    if (found == VersionLookup::NotPe) setLastError(193);  // ERROR_BAD_EXE_FORMAT
    if (found == VersionLookup::NoResource) setLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return found == VersionLookup::Found;
}

}  // namespace
}  // namespace tcplat

using namespace tcplat;

DWORD GetFileVersionInfoSizeA(LPCSTR path, DWORD* handle)
{
    if (handle) *handle = 0;
    std::vector<unsigned char> block;
    if (!path || !readVersionBlock(path, block)) return 0;
    return static_cast<DWORD>(bufferSize(block.size()));
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data)
{
    std::vector<unsigned char> block;
    if (!path || !data) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!readVersionBlock(path, block)) return FALSE;
    if (size < bufferSize(block.size())) {  // the conversion room must fit too
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<unsigned char*>(data);
    std::memset(out, 0, bufferSize(block.size()));
    std::memcpy(out, block.data(), block.size());
    // The root's length bounds every lookup: it may not claim more than the file gave.
    if (std::size_t claimed = out[0] | out[1] << 8; claimed > block.size()) {
        out[0] = static_cast<unsigned char>(block.size());
        out[1] = static_cast<unsigned char>(block.size() >> 8);
    }
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length)
{
    if (!block || !subBlock || !value) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(block));
    std::size_t size = bytes[0] | bytes[1] << 8;
    std::size_t offset = 0, count = 0;
    bool text = false;
    if (!findVersionValue(bytes, size, subBlock, offset, count, text)) {
        setLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (!text) {
        *value = bytes + offset;
        if (length) *length = static_cast<UINT>(count);
        return TRUE;
    }
    std::u16string wide(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) wide[i] = static_cast<char16_t>(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8);
    while (!wide.empty() && wide.back() == 0) wide.pop_back();
    std::string ansi;
    utf::encode(wide.data(), wide.size(), ansi, false);
    // The copy may take up to 3 bytes per character; its room is 3 bytes per 2 bytes of block.
    unsigned char* room = bytes + align4(size) + offset / 2 * 3;
    std::memcpy(room, ansi.c_str(), ansi.size() + 1);
    *value = room;
    if (length) *length = static_cast<UINT>(ansi.size() + 1);
    return TRUE;
}
