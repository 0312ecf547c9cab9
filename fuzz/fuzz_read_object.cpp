// Object graphs read through the class registry with every class the library registers: the
// data blocks (both layouts), colour gradients, object lists, file references (both layouts)
// and whatever the reader is asked to build. Every object read is used through the interfaces it
// publishes, as a document's reader would: asked for interfaces (a list searches its members),
// resolved when it is a file reference (no handlers are registered, so only direct objects come
// back and no file is opened) and written out again.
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

#include "tarncore/gradient.h"

namespace {

void useDataBlock(CVI_DataBlock* block)
{
    const auto* bytes = static_cast<const std::uint8_t*>(block->Data());
    unsigned sum = 0;
    for (CV_UInt32 k = 0; k < block->Size(); ++k) sum += bytes[k];
    (void)sum;
}

// Palettes and single evaluations in both blending modes, at the ends, between and beyond the
// keys, and the gradient's stored form written again.
void useGradient(CVI_ColourGradient* gradient)
{
    CV_UInt32 palette[256];
    for (bool hsl : {gradient->GetHslMode(), !gradient->GetHslMode()}) {
        gradient->SetHslMode(hsl);
        gradient->BuildPalette(palette);
        for (float t : {-1.0f, 0.0f, 0.37f, 0.5f, 1.0f, 2.0f}) {
            CV_Colour colour;
            CV_ConstancyInterval interval;
            gradient->Evaluate(t, &colour, &interval);
        }
    }
    CV_TypedArray<CV_GradientKey> keys(8);
    gradient->GetKeys(keys);
    CV_AutoBlock saved;
    CV_Ptr<CVI_MemoryStreams> streams = CV_Create<CVI_MemoryStreams>(CV_CLSID_MemoryStreamService);
    CV_Ptr<CVI_OStream> out;
    streams->OpenWrite(&saved, out.Receive());
    CV_QueryRequired<CVI_Serializable>(gradient)->Save(out.Get());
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
            if (CVI_DataBlock* block = CV_Query<CVI_DataBlock>(object)) useDataBlock(block);
            if (CVI_ColourGradient* gradient = CV_Query<CVI_ColourGradient>(object)) useGradient(gradient);
        }
    } catch (long) {
    }
    return 0;
}
