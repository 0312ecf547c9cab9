/*
 * Checks the reference counting and interface lookup of CV_Object through a test class that
 * publishes three numbered interfaces, then CV_Ptr ownership and the singleton factory. Square and
 * Service raise g_destroyed in their destructors, and the fixture resets it before each test, so a
 * test can tell exactly when the last Release destroyed an object. The published interfaces form a
 * list that begins with entry 0, the object itself, followed by each Publish call in order. A
 * lookup returns the first entry whose number matches and adds no reference.
 */
#include "foundation/object/singleton.h"
#include "support/test_support.h"
#include "tarncore/object.h"

namespace {

// Two interfaces, one deriving from the other, and a second unrelated one.
class IShape : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10F01;
    virtual int Sides() = 0;
};

class IPolygon : public virtual IShape {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10F02;
    virtual int Corners() = 0;
};

class INamed : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x10F03;
    virtual const char* Name() = 0;
};

// Counts destructor runs of Square and Service; reset to 0 in SetUp.
int g_destroyed = 0;

class Square final : public IPolygon, public INamed {
public:
    Square()
    {
        // The order of these calls sets the order of the list after entry 0, which
        // InterfacesAreFoundByNumberAndShareOneObject checks.
        Publish<IShape>(this);
        Publish<IPolygon>(this);
        Publish<INamed>(this);
    }
    ~Square() override { ++g_destroyed; }
    int Sides() override { return 4; }
    int Corners() override { return 4; }
    const char* Name() override { return "square"; }
};

class ObjectTest : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        HeapChecked::SetUp();
        g_destroyed = 0;
    }
};

TEST_F(ObjectTest, CountsFromTheFactorysReference)
{
    // A factory hands out its object with a count of 1, and Release returns the count after the
    // decrement, so the second Release (1 to 0) is the one that destroys it.
    CV_Factory<Square> factory;
    CV_Object* object = factory.Create();
    EXPECT_EQ(object->RefCount(), 1u);
    EXPECT_EQ(object->ClassId(), 0u);  // made directly, not through the registry
    EXPECT_EQ(object->AddRef(), 1u);   // the count before the increment
    EXPECT_EQ(object->RefCount(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ObjectTest, InterfacesAreFoundByNumberAndShareOneObject)
{
    CV_Factory<Square> factory;
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(factory.Create());
    // Number 0 is the object itself, so it compares equal to the CV_Object pointer.
    EXPECT_EQ(object->QueryInterface(0), static_cast<void*>(object.Get()));
    IShape* shape = CV_Query<IShape>(object.Get());
    IPolygon* polygon = CV_Query<IPolygon>(object.Get());
    INamed* named = CV_Query<INamed>(object.Get());
    ASSERT_TRUE(shape && polygon && named);
    EXPECT_EQ(shape->Sides(), 4);
    EXPECT_EQ(polygon->Corners(), 4);
    EXPECT_STREQ(named->Name(), "square");
    // Every interface reaches the same count and list.
    EXPECT_EQ(static_cast<CV_Object*>(named), object.Get());
    EXPECT_EQ(named->QueryInterface(IShape::kInterfaceId), static_cast<void*>(shape));
    EXPECT_EQ(object->RefCount(), 1u);  // lookups are borrowed
    EXPECT_EQ(object->QueryInterface(0x10F99), nullptr);
    EXPECT_EQ(object->RefCount(), 1u);

    // Publication order: 0 first, then the interfaces as the constructor published them.
    const CV_UInt32 expected[] = {0, IShape::kInterfaceId, IPolygon::kInterfaceId, INamed::kInterfaceId};
    const CV_InterfaceNode* node = object->Interfaces();
    for (CV_UInt32 id : expected) {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->id, id);
        node = node->next;
    }
    EXPECT_EQ(node, nullptr);
}

TEST_F(ObjectTest, FirstOfTwoEqualNumbersWins)
{
    CV_Factory<Square> factory;
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(factory.Create());
    int other = 0;
    // INamed is already in the list from the constructor, and a lookup stops at the first match,
    // so this later entry stays hidden. A new number (0x10F77) is found normally.
    CV_AddInterface(object.Get(), INamed::kInterfaceId, &other);
    EXPECT_NE(object->QueryInterface(INamed::kInterfaceId), static_cast<void*>(&other));
    CV_AddInterface(object.Get(), 0x10F77, &other);
    EXPECT_EQ(object->QueryInterface(0x10F77), static_cast<void*>(&other));
}

TEST_F(ObjectTest, ClearingAnEmptyListDoesNothing)
{
    CV_Factory<Square> factory;
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(factory.Create());
    // Clearing also removes entry 0, so the object can no longer be found even by number 0; a
    // second clear on the empty list must not fail.
    CV_ClearInterfaces(object.Get());
    EXPECT_EQ(object->Interfaces(), nullptr);
    CV_ClearInterfaces(object.Get());
    EXPECT_EQ(object->QueryInterface(0), nullptr);
}

TEST_F(ObjectTest, FailedConstructionThrowsAndLeaksNothing)
{
    CV_Factory<Square> factory;
    int runs = tctest::ForEachAllocationFailure(
        [&] { CV_Ptr<CV_Object>::Adopt(factory.Create()); }, [] {});
    EXPECT_EQ(runs, 6);  // the object, then one node per published interface (0 and three)
    EXPECT_EQ(g_destroyed, 1);  // only the object that was fully built ran its destructor
}

TEST_F(ObjectTest, SmartPointerCountsReferences)
{
    CV_Factory<Square> factory;
    CV_Ptr<CV_Object> a = CV_Ptr<CV_Object>::Adopt(factory.Create());
    {
        CV_Ptr<CV_Object> b = a;
        EXPECT_EQ(a->RefCount(), 2u);
        CV_Ptr<INamed> named = CV_QueryRequired<INamed>(a.Get());
        EXPECT_EQ(a->RefCount(), 3u);
        // Moving leaves b empty and passes its reference on without touching the count, so it
        // stays 3.
        CV_Ptr<CV_Object> c = static_cast<CV_Ptr<CV_Object>&&>(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->RefCount(), 3u);
    }
    EXPECT_EQ(a->RefCount(), 1u);

    // An out-parameter slot: what it held is released, the callee's reference is received.
    CV_Ptr<CV_Object> slotOwner = CV_Ptr<CV_Object>::Adopt(factory.Create());
    CV_Object* second = slotOwner.Get();
    second->AddRef();
    CV_Ptr<CV_Object> out = a;
    CV_StoreInSlot(out.Receive(), second);
    EXPECT_EQ(out.Get(), second);
    EXPECT_EQ(a->RefCount(), 1u);
    EXPECT_EQ(second->RefCount(), 3u);
    second->Release();
    // A required query throws a long instead of returning null.
    EXPECT_THROW(CV_QueryRequired<IShape>(nullptr), long);
}

class Service final : public INamed, public CV_SingletonObject {
public:
    Service() { Publish<INamed>(this); }
    ~Service() override { ++g_destroyed; }
    const char* Name() override { return "service"; }
};

TEST_F(ObjectTest, SingletonFactorySharesOneInstanceWhileItIsHeld)
{
    CV_SingletonFactory<Service> factory;
    // The second Create returns the live instance and adds a reference, giving a count of 2.
    CV_Object* first = factory.Create();
    CV_Object* second = factory.Create();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->RefCount(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    // Instance() stays set while any reference remains, becomes nullptr after the last Release
    // destroys the object, and the next Create builds a new one with count 1.
    EXPECT_EQ(factory.Instance(), first);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(factory.Instance(), nullptr);
    CV_Object* third = factory.Create();
    EXPECT_EQ(third->RefCount(), 1u);
    EXPECT_EQ(g_destroyed, 1);
    third->Release();
    EXPECT_EQ(g_destroyed, 2);
}

}  // namespace
