// The decompressing filter (through the compressed memory stack) over arbitrary bytes.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    try {
        CV_Ptr<CVI_IStream> in = FuzzInput(data, size, true);
        std::uint8_t buffer[3000];
        CV_UInt32 got = 0;
        std::size_t total = 0;
        do {
            in->Read(buffer, sizeof buffer, &got);
            total += got;
        } while (got == sizeof buffer && total < (64u << 20));
    } catch (long) {
    }
    return 0;
}
