// tarncore-demo: loads the library and shows its runtime at work: the shared heap, objects
// created by class number through the process-wide class registry, interface lookup, strings
// and containers.
#include "tarncore/alloc.h"
#include "tarncore/container.h"
#include "tarncore/object.h"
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
        CV_CreateObject(0x10100);
    } catch (long e) {
        std::printf("    CV_CreateObject(0x10100) -> error 0x%08lX (not in this build)\n", static_cast<unsigned long>(e) & 0xFFFFFFFFul);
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

}  // namespace

int main()
{
    try {
        std::printf("TarnCore runtime demo\n");
        showHeap();
        showRegistry();
        showValues();
    } catch (long e) {
        std::printf("failed with error 0x%08lX\n", static_cast<unsigned long>(e) & 0xFFFFFFFFul);
        return 1;
    }
    return 0;
}
