// Object creation through the class registry and interface lookup.
#include "peers.h"

#include "tarncore/object.h"

#include <benchmark/benchmark.h>

namespace {

// Declares an interface with its own interface id; Small publishes it in its constructor, so a
// lookup of this id on a Small succeeds.
class IFirst : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x7A001;
};
class ISecond : public virtual CV_Object {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x7A002;
};
// Small derives from both interfaces, and IFirst and ISecond inherit CV_Object virtually, so a
// Small holds one shared CV_Object base.
class Small final : public IFirst, public ISecond {
public:
    Small()
    {
        Publish<IFirst>(this);
        Publish<ISecond>(this);
    }
};

// The factory handed to CV_RegisterClass for kClass.
CV_Factory<Small> g_factory;
constexpr CV_ClassId kClass = 0x7A000;

void ensureRegistered()
{
    // A function-local static is initialised only once, so the comma expression registers the
    // class on the first call of any of the benchmarks here and does nothing on later calls.
    static const bool done = (CV_RegisterClass(&g_factory, kClass, 0), true);
    (void)done;
}

void CreateAndRelease(benchmark::State& state)
{
    ensureRegistered();
    for (auto _ : state) {
        CV_Object* object = CV_CreateObject(kClass);
        benchmark::DoNotOptimize(object);
        // Pairs each creation with a Release, so each iteration times a create and release round
        // trip.
        object->Release();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(CreateAndRelease);

void QueryInterfaceHit(benchmark::State& state)
{
    ensureRegistered();
    // Created once before the loop, so only QueryInterface is timed.
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(CV_CreateObject(kClass));
    for (auto _ : state) benchmark::DoNotOptimize(object->QueryInterface(ISecond::kInterfaceId));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(QueryInterfaceHit);

void QueryInterfaceMiss(benchmark::State& state)
{
    ensureRegistered();
    CV_Ptr<CV_Object> object = CV_Ptr<CV_Object>::Adopt(CV_CreateObject(kClass));
    // Small publishes only 0x7A001 and 0x7A002, so this id is never found and the loop times a
    // failing lookup.
    for (auto _ : state) benchmark::DoNotOptimize(object->QueryInterface(0x7A0FF));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(QueryInterfaceMiss);

}  // namespace
