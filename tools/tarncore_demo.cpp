// tarncore-demo: loads the library and shows its runtime at work: the shared heap, objects
// created by class number through the process-wide class registry, interface lookup, strings
// and containers, and a document saved to a compressed, scrambled memory block and loaded back.
#include "tarncore/alloc.h"
#include "tarncore/container.h"
#include "tarncore/file.h"
#include "tarncore/object.h"
#include "tarncore/shell.h"
#include "tarncore/stream.h"
#include "tarncore/string.h"

#include <cstdio>

namespace {

// A small component of this program's own, as any module of the product would define one.
class IGreeter : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x7F001;
    virtual void Greet(const char* name) = 0;
};

class ICounter : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x7F002;
    virtual CV_UInt32 Next() = 0;
};

class Greeter final : public IGreeter, public ICounter {
public:
    Greeter()
    {
        Publish<IGreeter>(this);
        Publish<ICounter>(this);
    }
    void Greet(const char* name) override
    {
        CV_String line;
        line.Format("hello, %s (greeting #%u)", name, Next());
        std::printf("    %s\n", line.Text());
    }
    CV_UInt32 Next() override { return ++m_count; }

private:
    CV_UInt32 m_count = 0;
};

constexpr CV_ClassId kGreeterClass = 0x7F000;
CV_Factory<Greeter> g_greeterFactory;

void showHeap()
{
    std::printf("heap:\n");
    void* small = CV_Alloc(1);
    void* medium = CV_Alloc(1000);
    void* zeroed = CV_AllocZeroed(5);
    std::printf("    CV_Alloc(1)       -> block of %u bytes, 16-byte aligned: %s\n", CV_BlockSize(small),
                (reinterpret_cast<std::uintptr_t>(small) & 15) == 0 ? "yes" : "no");
    std::printf("    CV_Alloc(1000)    -> block of %u bytes\n", CV_BlockSize(medium));
    std::printf("    CV_AllocZeroed(5) -> block of %u bytes\n", CV_BlockSize(zeroed));
    void* grown = CV_Realloc(medium, 5000);
    std::printf("    CV_Realloc(.., 5000) -> block of %u bytes\n", CV_BlockSize(grown));
    CV_Free(small);
    CV_Free(grown);
    CV_Free(zeroed);
    CV_HeapWalk();
}

void showRegistry()
{
    std::printf("class registry:\n");
    CV_RegisterClass(&g_greeterFactory, kGreeterClass, 0x1);
    std::printf("    registered class 0x%X (requires feature bit 0x1)\n", kGreeterClass);
    std::printf("    enabled with feature mask 0x%X: %s\n", CV_GetFeatureMask(), CV_IsClassEnabled(kGreeterClass) ? "yes" : "no");
    CV_SetFeatureMask(0, 0x1);
    std::printf("    enabled with feature mask 0x%X: %s\n", CV_GetFeatureMask(), CV_IsClassEnabled(kGreeterClass) ? "yes" : "no");

    CV_Ptr<CV_Object> object = CV_Create<CV_Object>(kGreeterClass);
    std::printf("    CV_CreateObject(0x%X) -> object with ClassId 0x%X, %u reference(s)\n", kGreeterClass,
                object->ClassId(), object->RefCount());
    CV_Ptr<IGreeter> greeter = CV_QueryRequired<IGreeter>(object.Get());
    greeter->Greet("TarnCore");
    greeter->Greet("again");
    std::printf("    QueryInterface(0x%X) -> %s\n", 0x7F0FF, object->QueryInterface(0x7F0FF) ? "found" : "null");

    try {
        CV_CreateObject(0x7D001);
    } catch (long e) {
        std::printf("    CV_CreateObject(0x7D001) -> error 0x%08lX (no such class)\n", static_cast<unsigned long>(e) & 0xFFFFFFFFul);
    }
}

void showValues()
{
    std::printf("strings and containers:\n");
    CV_String path("C:\\Scenas\\Harbour.scena");
    CV_String file;
    path.SplitAtLast('\\', &file);
    std::printf("    SplitAtLast: folder \"%s\", tail \"%s\"\n", path.Text(), file.Text());
    CV_String hex("0x1f-Zz");
    hex.KeepHexDigits();
    std::printf("    KeepHexDigits(\"0x1f-Zz\") -> \"%s\"\n", hex.Text());

    const char text[] = "first line\r\nsecond line\nthird line";
    CV_TextBuffer lines;
    lines.Load(text, sizeof text);
    for (CV_UInt32 i = 0; i < lines.LineCount(); ++i) std::printf("    line %u: \"%s\"\n", i, lines.Line(i));
}

// A small document: a scene made of layers, some shared between groups, saved through the
// object writer into a compressed, scrambled memory block and loaded back through the registry.
class Layer final : public CVI_Serializable {
public:
    static constexpr CV_ClassId kClassId = 0x7F010;
    Layer() : children(4) { Publish<CVI_Serializable>(this); }
    void Save(CVI_OStream* out) override
    {
        CV_UInt32 count = children.Count();
        *out << name;
        out->Write(&count, 4);  // little-endian on every target of this program
        for (CV_UInt32 i = 0; i < count; ++i) out->GetObjectWriter()->WriteObject(children[i].Get());
    }
    void Load(CVI_IStream* in) override
    {
        CV_UInt32 count = 0;
        *in >> name;
        in->Read(&count, 4, nullptr);
        for (CV_UInt32 i = 0; i < count; ++i) children.Append(CV_Ptr<CV_Object>(in->GetObjectReader()->ReadObject()));
    }
    static Layer* Of(CV_Object* object) { return static_cast<Layer*>(CV_Query<CVI_Serializable>(object)); }

    CV_String name;
    CV_TypedArray<CV_Ptr<CV_Object>> children;
};

CV_Factory<Layer> g_layerFactory;

CV_Ptr<CV_Object> newLayer(const char* name)
{
    CV_Ptr<CV_Object> layer = CV_Create<CV_Object>(Layer::kClassId);
    Layer::Of(layer.Get())->name = name;
    return layer;
}

void showDocumentRoad()
{
    std::printf("a document, saved to a file and loaded:\n");
    CV_RegisterClass(&g_layerFactory, Layer::kClassId, 0);
    CV_Ptr<CV_Object> scene = newLayer("Harbour at dusk");
    CV_Ptr<CV_Object> water = newLayer("water");
    CV_Ptr<CV_Object> sky = newLayer("sky");
    Layer::Of(scene.Get())->children.Append(water);
    Layer::Of(scene.Get())->children.Append(sky);
    Layer::Of(sky.Get())->children.Append(water);  // water is shared: stored once

    // The file service makes the stacks: file <- deflate <- buffer <- scrambler, and back.
    CV_Ptr<CVI_FileService> files = CV_Create<CVI_FileService>(CV_CLSID_FileService);
    CV_String path;
    MakeTempPath("Harbour.scena", path);
    CV_String title;
    files->MakeUniqueFileName(path, &title);
    constexpr CV_UInt32 kKey = 0x4E696D62;
    {
        CV_Ptr<CVI_OStream> out;
        files->OpenCompressedScrambledWrite(path.Text(), out.Receive());
        CV_QueryRequired<CVI_ScrambleKey>(out.Get())->SetKey(kKey);
        out->GetObjectWriter()->WriteObject(scene.Get());
        // Flushes the buffer, ends the compressed data and puts the file in place; any failure
        // on the way is raised here, and then the file is not replaced.
        CV_QueryRequired<CVI_Finish>(out.Get())->Finish();
    }
    CV_String folder, name;
    SplitPath(path, folder, name);
    CV_Ptr<CVI_DirectoryEnum> found = CV_Ptr<CVI_DirectoryEnum>::Adopt(files->EnumerateDirectory(
        folder.Left(folder.Length() - 1).Text(), name.Text()));  // the folder without its separator
    std::printf("    saved 3 layers (one shared) as \"%s\": %u compressed, scrambled bytes\n", title.Text(),
                found->HasEntry() ? found->GetSize() : 0u);

    CV_Ptr<CVI_IStream> in;
    files->OpenCompressedScrambledRead(path.Text(), in.Receive());
    CV_QueryRequired<CVI_ScrambleKey>(in.Get())->SetKey(kKey);
    CV_Ptr<CV_Object> loaded(in->GetObjectReader()->ReadObject());
    in.Reset();  // closes the file
    Layer* root = Layer::Of(loaded.Get());
    std::printf("    loaded \"%s\" (ClassId 0x%X) with %u layers:", root->name.Text(), loaded->ClassId(), root->children.Count());
    for (CV_UInt32 i = 0; i < root->children.Count(); ++i) std::printf(" \"%s\"", Layer::Of(root->children[i].Get())->name.Text());
    Layer* loadedSky = Layer::Of(root->children[1].Get());
    std::printf("\n    the water layer is shared after loading too: %s\n",
                loadedSky->children[0].Get() == root->children[0].Get() ? "yes" : "no");
    found.Reset();
    std::remove(path.Text());
}

}  // namespace

int main()
{
    try {
        std::printf("TarnCore runtime demo\n");
        showHeap();
        showRegistry();
        showValues();
        showDocumentRoad();
    } catch (long e) {
        std::printf("failed with error 0x%08lX\n", static_cast<unsigned long>(e) & 0xFFFFFFFFul);
        return 1;
    }
    return 0;
}
