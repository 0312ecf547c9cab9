// The stored forms of narrow strings, wide strings and blocks, read in the order the first byte
// chooses, until the data runs out or is refused.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 1 << 20) return 0;
    try {
        CV_Ptr<CVI_IStream> in = FuzzInput(data + 1, size - 1);
        CV_String narrow;
        CV_WideString wide;
        CV_AutoBlock block;
        for (int i = 0; i < 64; ++i) {
            switch ((data[0] >> (i % 4 * 2)) & 3) {
            case 0: *in >> narrow; break;
            case 1: *in >> wide; break;
            default: *in >> block; break;
            }
            // Whatever was read is a well-formed value.
            (void)narrow.Length();
            (void)wide.Length();
            (void)block.ByteSum();
        }
    } catch (long) {
    }
    return 0;
}
