// Text conversion for the native Win32 layer. The native ANSI code page is UTF-8 (the encoding
// of Linux file names), so both conversions are between UTF-8 and UTF-16.
//
// Counts follow Windows: a length of -1 means "up to and including the terminator"; a target
// size of 0 asks for the size needed; a target too small fails with ERROR_INSUFFICIENT_BUFFER.
// Without MB_ERR_INVALID_CHARS, invalid UTF-8 becomes U+FFFD, as does a lone surrogate.
#include "internal.h"
#include "utf.h"

#include <cstring>

namespace tcplat {
namespace {

using utf::decode;
using utf::encode;


bool knownCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

}  // namespace

}  // namespace tcplat

using namespace tcplat;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, WCHAR* wide, int wideSize)
{
    if (!knownCodePage(codePage) || !text || length < -1 || length == 0 || wideSize < 0 || (wideSize && !wide)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t count = length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
    std::u16string out;
    if (!decode(text, count, out, flags & MB_ERR_INVALID_CHARS)) {
        setLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (wideSize == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(wideSize)) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int length, LPSTR text, int size,
                        LPCSTR defaultChar, BOOL* usedDefault)
{
    // UTF-8 has no default character; Windows refuses one for CP_UTF8 as well.
    if (!knownCodePage(codePage) || !wide || length < -1 || length == 0 || size < 0 || (size && !text) ||
        defaultChar || usedDefault) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t count = length;
    if (length == -1) {
        count = 0;
        while (wide[count]) ++count;
        ++count;
    }
    std::string out;
    encode(wide, count, out, false);
    if (size == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(size)) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(text, out.data(), out.size());
    return static_cast<int>(out.size());
}
