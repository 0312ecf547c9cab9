// Object graphs read through the class registry with every class the library registers: the
// data blocks (both layouts) and whatever the reader is asked to build.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    try {
        CV_Ptr<CVI_IStream> in = FuzzInput(data, size);
        CVI_ObjectReader* reader = in->GetObjectReader();
        for (int i = 0; i < 16; ++i) {
            CV_Object* object = reader->ReadObject();
            if (CVI_DataBlock* block = CV_Query<CVI_DataBlock>(object)) {
                const auto* bytes = static_cast<const std::uint8_t*>(block->Data());
                unsigned sum = 0;
                for (CV_UInt32 k = 0; k < block->Size(); ++k) sum += bytes[k];
                (void)sum;
            }
        }
    } catch (long) {
    }
    return 0;
}
