// The class registry: private registries for the table's exact layout, the process-wide one
// for the exported functions.
#include "foundation/object/class_registry.h"
#include "foundation/sync/sync.h"
#include "module/class_table.h"
#include "support/test_support.h"

namespace {

// An empty object type; the tests only need something that a factory can create.
class Widget final : public CV_Object {};

class ThrowingFactory final : public CV_ClassFactory {
public:
    CV_Object* Create() override { CV_Throw(CV_E_ACCESSDENIED); }
};

class ClassRegistryTest : public tctest::HeapChecked {
protected:
    // A single factory registered under many class ids; the ids returned by ClassId show that the
    // registry, not the factory, decides them.
    CV_Factory<Widget> widgets;
};

TEST_F(ClassRegistryTest, EmptyRegistryKnowsNothing)
{
    CV_ClassRegistry registry;
    EXPECT_FALSE(registry.IsRegistered(0x10100));
    EXPECT_EQ(registry.SlotCount(), 0u);
    try {
        registry.Create(0x10100);
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_CLASS_NOT_REGISTERED);
    }
    // For an unknown class, IsEnabled throws instead of answering false.
    EXPECT_THROW(registry.IsEnabled(0x10100), long);
}

TEST_F(ClassRegistryTest, LibraryOrderPutsTheBufferedInputStreamInTheFirstOverflowSlot)
{
    CV_ClassRegistry registry;
    for (const tc::LibraryClass& c : tc::kLibraryClasses) registry.Register(&widgets, c.id, 0);
    // The expected slots fit a home slot made by XOR of the id's three low bytes: 0x10201 gives
    // 0x01^0x02^0x01 = 2, and 0x10300 gives 0x00^0x03^0x01 = 2 as well, so it goes to the first
    // overflow slot, 256.
    EXPECT_EQ(registry.SlotOf(0x10100), 0u);
    EXPECT_EQ(registry.SlotOf(0x10201), 2u);
    EXPECT_EQ(registry.SlotOf(0x10300), 256u);
    for (const tc::LibraryClass& c : tc::kLibraryClasses) EXPECT_TRUE(registry.IsRegistered(c.id)) << c.name;
    EXPECT_EQ(sizeof(tc::kLibraryClasses) / sizeof(tc::kLibraryClasses[0]), 28u);
}

TEST_F(ClassRegistryTest, CollidingNumbersAreBothFound)
{
    CV_ClassRegistry registry;
    registry.Register(&widgets, 0x10200, 0);
    registry.Register(&widgets, 0x20100, 0);
    // 0x10200 and 0x20100 share home slot 3, so the second registered goes to an overflow slot.
    EXPECT_EQ(registry.SlotOf(0x10200), 3u);
    EXPECT_GE(registry.SlotOf(0x20100), 256u);
    CV_Ptr<CV_Object> a = CV_Ptr<CV_Object>::Adopt(registry.Create(0x10200));
    CV_Ptr<CV_Object> b = CV_Ptr<CV_Object>::Adopt(registry.Create(0x20100));
    EXPECT_EQ(a->ClassId(), 0x10200u);
    EXPECT_EQ(b->ClassId(), 0x20100u);
    // Create hands back one reference, which Adopt takes over without adding another.
    EXPECT_EQ(a->RefCount(), 1u);
}

TEST_F(ClassRegistryTest, FeatureMaskDecidesWhetherAClassIsEnabled)
{
    CV_ClassRegistry registry;
    registry.Register(&widgets, 0x30000, 0x6);
    registry.Register(&widgets, 0x30001, 0);
    EXPECT_TRUE(registry.IsEnabled(0x30001));
    EXPECT_FALSE(registry.IsEnabled(0x30000));
    // SetFeatureMask(clear, set) returns the new mask: 0 becomes 0x2, then 0x6, then clearing 0x2
    // leaves 0x4; the class needing 0x6 is enabled only while both bits are set.
    EXPECT_EQ(registry.SetFeatureMask(0, 0x2), 0x2u);
    EXPECT_FALSE(registry.IsEnabled(0x30000));
    EXPECT_EQ(registry.SetFeatureMask(0, 0x4), 0x6u);
    EXPECT_TRUE(registry.IsEnabled(0x30000));
    EXPECT_EQ(registry.SetFeatureMask(0x2, 0), 0x4u);
    EXPECT_FALSE(registry.IsEnabled(0x30000));
    EXPECT_EQ(registry.FeatureMask(), 0x4u);
    // The mask does not stop creation.
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(registry.Create(0x30000));
    EXPECT_TRUE(object);
}

// A factory that creates another object through the same registry while it runs.
class NestingFactory final : public CV_ClassFactory {
public:
    explicit NestingFactory(CV_ClassRegistry& registry) : m_registry(registry) {}
    // Create runs inside the registry's own Create, so the registry must allow a call back into
    // itself from a factory.
    CV_Object* Create() override
    {
        CV_Ptr<CV_Object> inner = CV_Ptr<CV_Object>::Adopt(m_registry.Create(0x40001));
        innerClass = inner->ClassId();
        CV_Object* outer = new Widget();
        // The new object goes back with one reference, as Create's callers expect to adopt one.
        outer->AddRef();
        return outer;
    }
    CV_ClassId innerClass = 0;

private:
    CV_ClassRegistry& m_registry;
};

TEST_F(ClassRegistryTest, FactoriesMayCreateThroughTheRegistry)
{
    CV_ClassRegistry registry;
    NestingFactory nesting(registry);
    registry.Register(&nesting, 0x40000, 0);
    registry.Register(&widgets, 0x40001, 0);
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(registry.Create(0x40000));
    // The factory made a plain Widget, yet its ClassId is 0x40000: the id is set by the registry
    // after the factory returns.
    EXPECT_EQ(object->ClassId(), 0x40000u);
    EXPECT_EQ(nesting.innerClass, 0x40001u);
}

TEST_F(ClassRegistryTest, FailedRegistrationThrowsAndKeepsTheTable)
{
    CV_ClassRegistry registry;
    registry.Register(&widgets, 0x10201, 0);
    // The second callable checks that 0x10201 is still in slot 2 after each registration attempt
    // that fails.
    tctest::ForEachAllocationFailure([&] { registry.Register(&widgets, 0x10300, 0); },
                                     [&] { EXPECT_EQ(registry.SlotOf(0x10201), 2u); });
    EXPECT_EQ(registry.SlotOf(0x10300), 256u);
    // 256 home slots plus the one overflow slot taken by 0x10300.
    EXPECT_EQ(registry.SlotCount(), 257u);
}

unsigned __stdcall registerFromThread(void* p)
{
    // Static, so the factory outlives the thread and the registry that keeps a pointer to it.
    static CV_Factory<Widget> factory;
    auto* registry = static_cast<CV_ClassRegistry*>(p);
    registry->Register(&factory, 0x50001, 0);
    // 7 rather than 1 marks success, so the exit code tells both outcomes apart.
    return registry->IsRegistered(0x50001) ? 7 : 1;
}

TEST_F(ClassRegistryTest, ThrowingFactoryLeavesTheRegistryUnlockedThreads)
{
    CV_ClassRegistry registry;
    ThrowingFactory throwing;
    registry.Register(&throwing, 0x50000, 0);
    try {
        registry.Create(0x50000);
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_ACCESSDENIED);
    }
    tc::Thread thread;
    ASSERT_TRUE(thread.Start(registerFromThread, &registry));
    // If the throwing factory had left the registry locked, Register on the other thread would
    // block and this join would time out.
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_EQ(thread.ExitCode(), 7u);
}

// The process-wide registry behind the exported functions. (Its first registration makes the
// table, which stays for the life of the process, so no leak check here.)
TEST(ExportedRegistry, CreatesByNumberAndRejectsUnknownNumbers)
{
    // Static, because the process-wide registry keeps this factory pointer for the life of the
    // process.
    static CV_Factory<Widget> factory;
    EXPECT_FALSE(CV_IsClassRegistered(0x7E000));
    try {
        CV_CreateObject(0x7E000);
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_CLASS_NOT_REGISTERED);
    }
    try {
        CV_IsClassEnabled(0x7E000);
        FAIL() << "no throw";
    } catch (long e) {
        EXPECT_EQ(e, CV_E_CLASS_NOT_REGISTERED);
    }
    CV_RegisterClass(&factory, 0x7E000, 0x80000000u);
    EXPECT_TRUE(CV_IsClassRegistered(0x7E000));
    EXPECT_FALSE(CV_IsClassEnabled(0x7E000));
    CV_UInt32 mask = CV_GetFeatureMask();
    // The old mask is saved so the bit can be cleared again and the process-wide mask left as it
    // was for other tests.
    EXPECT_EQ(CV_SetFeatureMask(0, 0x80000000u), mask | 0x80000000u);
    EXPECT_TRUE(CV_IsClassEnabled(0x7E000));
    CV_SetFeatureMask(0x80000000u, 0);
    EXPECT_EQ(CV_GetFeatureMask(), mask);

    CV_Ptr<CV_Object> made = CV_Create<CV_Object>(0x7E000);
    EXPECT_EQ(made->ClassId(), 0x7E000u);
    EXPECT_EQ(tctest::Hooks().registrySlotOf(0x7E000), 0xE0u ^ 0x07u);  // its home slot
    // The next id was never registered, so creating it throws.
    EXPECT_THROW(CV_Create<CV_Object>(0x7E001), long);
    EXPECT_EQ(tctest::Hooks().heapCheck(), nullptr);
}

}  // namespace
