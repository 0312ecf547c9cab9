// Object graphs read through the class registry with every class the library registers: the
// data blocks (both layouts), object lists, file references (both layouts) and whatever the
// reader is asked to build. Every object read is also asked for interfaces (a list searches its
// members), resolved when it is a file reference (no handlers are registered, so only direct
// objects come back and no file is opened) and written out again.
#include "fuzz_support.h"
#include "tarncore/collection.h"
#include "tarncore/file_reference.h"

namespace {

void Exercise(CV_Object* object)
{
    if (!object) return;
    for (CV_InterfaceId id : {0x10041u, 0x1003Eu, 0x10042u, 0x12345u}) (void)object->QueryInterface(id);
    if (CVI_FileReference* reference = CV_Query<CVI_FileReference>(object)) {
        (void)reference->GetTitle();
        (void)reference->PathEquals(reference->GetPath());
        CV_Ptr<CV_Object> made;
        reference->GetObject(made.Receive());
    }
    CV_AutoBlock saved;
    CV_Ptr<CVI_OStream> out;
    CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService)->OpenWrite(&saved, out.Receive());
    out->GetObjectWriter()->WriteObject(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) return 0;
    try {
        CV_Ptr<CVI_IStream> in = FuzzInput(data, size);
        CVI_ObjectReader* reader = in->GetObjectReader();
        for (int i = 0; i < 16; ++i) {
            CV_Object* object = reader->ReadObject();
            Exercise(object);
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
