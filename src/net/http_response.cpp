// The response reader of the HTTP client.
//
// The header block is read one byte per read (each read must deliver its byte: a connection
// that closes inside the header raises 0x80110203). CR bytes are dropped wherever they are, LF
// ends a line, an empty line ends the block. Only the first line is kept: it must be the status
// line, and no other header line is interpreted (the body runs to the end of the connection).
//
// The body arrives in 1024-byte reads, each into a chunk of its own, and is copied once into a
// block of its final size at the end, so nothing half-filled is ever handed out: a failure or a
// cancel leaves the caller's block as it was.
#include "net/http_response.h"
#include "net/text_scan.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tc {
namespace {

// "%f": blanks, an optional sign, then a decimal number (or inf / nan) as strtod reads it.
const char* ReadFloat(const char* p, float& value)
{
    p = SkipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p == '+' || *p == '-') return nullptr;
    const char* end = p + std::strlen(p);
    float v = 0;
    auto result = std::from_chars(p, end, v, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return nullptr;
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a float reads as infinity, too small as zero, as strtof gives them.
        double d = 0;
        auto wide = std::from_chars(p, result.ptr, d, std::chars_format::general);
        bool large = wide.ec == std::errc() ? std::fabs(d) > 1.0 : !std::memchr(p, '-', static_cast<std::size_t>(result.ptr - p));
        v = large ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    value = negative ? -v : v;
    return result.ptr;
}

// "%u": blanks, an optional sign, at least one digit; modulo 2^32.
const char* ReadUnsigned(const char* p, CV_UInt32& value)
{
    p = SkipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return nullptr;
    CV_UInt32 n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<CV_UInt32>(*p++ - '0');
    value = negative ? 0u - n : n;
    return p;
}

}  // namespace

bool ParseStatusLine(const char* line, float& version, CV_UInt32& status)
{
    if (std::strncmp(line, "HTTP/", 5) != 0) return false;
    const char* p = ReadFloat(line + 5, version);
    if (!p) return false;
    p = ReadUnsigned(SkipBlanks(p), status);
    if (!p) return false;
    p = SkipBlanks(p);
    return *p != 0;  // "%[^\n]": at least one character (a line holds no LF)
}

bool TransferCancelled(const ResponseOptions& options)
{
    if (options.aborted && options.aborted->load(std::memory_order_acquire)) return true;
    if (!options.cancelFlag) return false;
    // The caller's byte is set from another thread: read it atomically.
    return std::atomic_ref<CV_Byte>(*const_cast<CV_Byte*>(options.cancelFlag)).load(std::memory_order_acquire) != 0;
}

bool ReadResponse(CVI_IStream& in, const ResponseOptions& options, CV_AutoBlock& out)
{
    if (options.sink) options.sink->OnProgress(0);

    // The header block.
    CV_AutoBlock statusLine;  // the first line, then a terminating zero
    bool haveStatusLine = false;
    CV_UInt32 lineLength = 0;
    CV_UInt32 headerBytes = 0;
    for (;;) {
        if (TransferCancelled(options)) return false;
        if (headerBytes == ResponseOptions::kMaxHeaderBytes) CV_Throw(CV_E_FAIL);
        char c;
        in.Read(&c, 1, nullptr);
        ++headerBytes;
        if (c == '\r') continue;
        if (c != '\n') {
            if (!haveStatusLine) statusLine.Append(&c, 1);
            ++lineLength;
            continue;
        }
        if (lineLength == 0) break;
        lineLength = 0;
        if (!haveStatusLine) {
            statusLine.Append("", 1);
            float version;
            CV_UInt32 status;
            if (!ParseStatusLine(reinterpret_cast<const char*>(statusLine.Data()), version, status)) CV_Throw(CV_E_POINTER);
            haveStatusLine = true;
        }
    }
    if (TransferCancelled(options)) return false;

    // The status rules.
    float version = 0;
    CV_UInt32 status = 0;
    if (!haveStatusLine) CV_Throw(CV_E_POINTER);
    ParseStatusLine(reinterpret_cast<const char*>(statusLine.Data()), version, status);
    if (!(version >= 1.0f) || status != 200) CV_Throw(CV_E_ACCESSDENIED);

    // The body.
    const CV_UInt32 chunkSize = ResponseOptions::kChunkSize;
    CV_List<CV_AutoBlock> chunks;
    CV_UInt32 total = 0;
    for (;;) {
        if (TransferCancelled(options)) return false;
        CV_UInt32 count = 0;
        try {
            CV_AutoBlock& chunk = chunks.AddTail(CV_AutoBlock());
            chunk.Allocate(chunkSize);
            in.Read(chunk.Data(), chunkSize, &count);
            if (count > options.maxBodyBytes - total) CV_Throw(CV_E_OUTOFMEMORY);
            total += count;
            if (options.sink) options.sink->OnProgress(static_cast<CV_Int32>(total));
        } catch (long error) {
            if (error == CV_E_READ || error >= 0) break;  // the connection has nothing more
            throw;
        }
        if (count != chunkSize) break;
    }
    // An abort shuts the connection down, which ends the body early: what came is not all of it.
    if (options.aborted && options.aborted->load(std::memory_order_acquire)) return false;

    CV_AutoBlock body;
    body.Allocate(total + (options.terminator ? 1u : 0u));
    CV_UInt32 copied = 0;
    for (CV_AutoBlock& chunk : chunks) {
        if (copied == total) break;
        CV_UInt32 take = total - copied < chunkSize ? total - copied : chunkSize;
        std::memcpy(body.Data() + copied, chunk.Data(), take);
        copied += take;
    }
    if (options.terminator) body.Data()[total] = 0;
    out = static_cast<CV_AutoBlock&&>(body);
    return true;
}

}  // namespace tc
