// Reading an HTTP/1.0 response from an input stream: the header block, the status rules and
// the body, as the HTTP client does over its socket stream (and the fuzz target over memory).
#pragma once

#include "tarncore/net.h"

#include <atomic>

namespace tc {

struct ResponseOptions {
    static constexpr CV_UInt32 kChunkSize = 1024;
    // The header block, its line ends and the empty line that ends it included, may hold at most
    // this many bytes; a longer one raises E_FAIL (a server that never ends its header must not
    // take the caller's memory).
    static constexpr CV_UInt32 kMaxHeaderBytes = 65536;
    // The largest body that can be held: its size, with the terminating zero, must fit the
    // signed 32-bit counts of the progress reports. Larger bodies raise E_OUTOFMEMORY.
    static constexpr CV_UInt32 kMaxBodyBytes = 0x7FFFFFFEu;

    const CV_Byte* cancelFlag = nullptr;          // the caller's byte, polled
    const std::atomic<bool>* aborted = nullptr;   // the client's abort, polled with it
    CV_ProgressSink* sink = nullptr;
    bool terminator = false;                      // one zero byte after the body
    CV_UInt32 maxBodyBytes = kMaxBodyBytes;       // (lowered by tests)
};

// True when the caller's byte (read atomically) or the abort asks the transfer to stop.
bool TransferCancelled(const ResponseOptions& options);

// Reads the response: OnProgress(0) first (with a sink), the header block one byte per read,
// the status line checked as soon as it is in (E_POINTER unless it reads as "HTTP/%f %u %[^\n]"
// with all three fields), then E_ACCESSDENIED unless its version is at least 1.0 and its status
// exactly 200, then the body in 1024-byte reads until a read delivers less, reporting the total
// after each. A read failing with 0x80110203 (nothing more came) or a non-negative code ends the
// body; other codes pass on. True with `out` replaced by the body (and the terminator); false
// when the transfer was cancelled, and `out` is untouched; a failure leaves it untouched too.
bool ReadResponse(CVI_IStream& in, const ResponseOptions& options, CV_AutoBlock& out);

// "HTTP/%f %u %[^\n]" as the C library's sscanf reads it, with all three fields: the literal
// "HTTP/", a decimal floating-point number (blanks and a sign allowed before it; "inf" and
// "nan" as strtod takes them, not the hexadecimal form), blanks, an unsigned number (blanks and
// a sign allowed; taken modulo 2^32), blanks, and at least one more character.
bool ParseStatusLine(const char* line, float& version, CV_UInt32& status);

}  // namespace tc
