// The HTTP client's response reader (status line, header block, body) over arbitrary bytes, fed
// through a memory stream standing in for the socket. The first byte chooses whether the body
// gets the text terminator. A response that reads must give exactly the bytes after its header
// block; one that fails must leave the caller's block as it was.
#include "fuzz_support.h"
#include "net/http_response.h"

#include <cstdlib>
#include <cstring>

namespace {

// Where the body starts: after the first empty line (CR bytes ignored), or -1.
long BodyStart(const std::uint8_t* data, std::size_t size)
{
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\r') continue;
        if (data[i] != '\n') {
            ++lineLength;
            continue;
        }
        if (lineLength == 0) return static_cast<long>(i + 1);
        lineLength = 0;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const bool terminator = data[0] & 1;
    ++data;
    --size;
    CV_AutoBlock out;
    out.Allocate(3);
    std::memcpy(out.Data(), "old", 3);
    bool read = false;
    try {
        CV_Ptr<CVI_IStream> in = FuzzInput(data, size);
        tc::ResponseOptions options;
        options.terminator = terminator;
        read = tc::ReadResponse(*in, options, out);
    } catch (long) {
    }
    if (!read) {
        if (out.Size() != 3 || std::memcmp(out.Data(), "old", 3) != 0) std::abort();  // touched on failure
        return 0;
    }
    long start = BodyStart(data, size);
    if (start < 0) std::abort();  // read a response whose header never ended
    std::size_t body = size - static_cast<std::size_t>(start);
    if (out.Size() != body + (terminator ? 1 : 0)) std::abort();
    if (body && std::memcmp(out.Data(), data + start, body) != 0) std::abort();
    if (terminator && out.Data()[body] != 0) std::abort();
    return 0;
}
