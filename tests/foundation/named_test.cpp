// Named objects, the named-object cache and its thread, and named requests. The cache's clock
// is a fake one the tests move by hand, so nothing waits for seconds to pass. Objects count
// themselves and check, when they die, that nobody holds them any more.
#include "foundation/sync/sync.h"
#include "support/test_support.h"
#include "tarncore/named.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_live{0};
std::atomic<int> g_diedHeld{0};  // destroyed while their count was not 0
std::atomic<CV_UInt32> g_now{1000000};
CV_UInt32 FakeClock() { return g_now.load(); }

class Thing final : public CV_NamedObject {
public:
    static constexpr CV_InterfaceId kInterfaceId = 0x7E570001;
    static constexpr CV_UInt32 kAlive = 0xA11FE;

    Thing()
    {
        Publish<CVI_Named>(this);
        Publish<Thing>(this);
        ++g_live;
    }
    ~Thing() override
    {
        if (RefCount() != 0) ++g_diedHeld;
        magic = 0;
        --g_live;
    }

    std::atomic<CV_UInt32> magic{kAlive};
};

// True when `object` is a Thing that has not been destroyed.
bool Alive(CV_Object* object)
{
    Thing* thing = CV_Query<Thing>(object);
    return thing && thing->magic.load() == Thing::kAlive;
}

CVI_Named* NamedOf(CV_Object* object) { return CV_Query<CVI_Named>(object); }

// True when the request's event is signalled now (and takes the signal).
bool Signalled(CV_NamedRequest& request) { return WaitForSingleObject(static_cast<HANDLE>(request.event), 0) == WAIT_OBJECT_0; }

// A registered object with one reference (the caller's).
CV_Object* NewThing(const char* name)
{
    CV_Object* thing = new Thing();
    thing->AddRef();
    if (name) CV_NamedCache::Register(thing, name);
    return thing;
}

class NamedCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_live = 0;
        g_diedHeld = 0;
        tctest::Hooks().cacheTickSource(FakeClock);
    }
    void TearDown() override
    {
        CV_NamedCache::StopCacheThread();
        tctest::Hooks().cacheTickSource(nullptr);
        tctest::Hooks().allocFailAfter(0);
        EXPECT_EQ(g_live.load(), 0) << "objects left alive";
        EXPECT_EQ(g_diedHeld.load(), 0) << "objects destroyed while held";
        EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
        EXPECT_EQ(tctest::Hooks().heapCheck(), nullptr);
    }
};

TEST_F(NamedCache, WithoutTheThreadTheLastReleaseDestroysAtOnce)
{
    CV_Object* thing = NewThing("alpha");
    CV_Ptr<CV_Object> found = CV_NamedCache::Lookup("alpha");
    EXPECT_FALSE(CV_NamedCache::Lookup("ALPHA"));  // the hash does not ignore case, so this misses
    EXPECT_EQ(found.Get(), thing);
    EXPECT_EQ(thing->RefCount(), 2u);
    EXPECT_STREQ(CV_Query<CVI_Named>(thing)->GetName(), "alpha");
    EXPECT_EQ(thing->Release(), 1u);
    found.Reset();
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_FALSE(CV_NamedCache::Lookup("alpha"));
}

TEST_F(NamedCache, AnUnnamedObjectIsAnOrdinaryOne)
{
    CV_Object* thing = NewThing(nullptr);
    EXPECT_EQ(CV_Query<CVI_Named>(thing)->GetName(), nullptr);
    CV_NamedCache::StartCacheThread();
    thing->Release();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(NamedCache, RegisteringUnderANewNameDropsTheOldOne)
{
    CV_Object* thing = NewThing("old name");
    CV_NamedCache::Register(thing, "new name");
    EXPECT_FALSE(CV_NamedCache::Lookup("old name"));
    EXPECT_EQ(CV_NamedCache::Lookup("new name").Get(), thing);
    EXPECT_EQ(tctest::Hooks().cacheEntries(), 1);
    // Another object under the same name: both stay, the first registered is found.
    CV_Object* second = NewThing("new name");
    EXPECT_EQ(CV_NamedCache::Lookup("new name").Get(), thing);
    thing->Release();
    EXPECT_EQ(CV_NamedCache::Lookup("new name").Get(), second);
    second->Release();
}

TEST_F(NamedCache, RegisteringUnderItsOwnNameKeepsTheEntry)
{
    CV_Object* thing = NewThing("alpha");
    CV_NamedCache::Register(thing, NamedOf(thing)->GetName());  // the name passed is the object's own
    EXPECT_STREQ(NamedOf(thing)->GetName(), "alpha");
    EXPECT_EQ(tctest::Hooks().cacheEntries(), 1);
    EXPECT_EQ(CV_NamedCache::Lookup("alpha").Get(), thing);
    thing->Release();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(NamedCache, RegisteringWithoutANameMakesAnOrdinaryObject)
{
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(none ? "empty name" : "null name");
        CV_NamedCache::StartCacheThread();
        CV_Object* thing = NewThing("named");
        CV_NamedCache::Register(thing, none);
        EXPECT_EQ(NamedOf(thing)->GetName(), nullptr);
        EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
        EXPECT_FALSE(CV_NamedCache::Lookup("named"));
        thing->Release();  // destroyed at once, although the cache thread runs
        EXPECT_EQ(g_live.load(), 0);
        CV_NamedCache::StopCacheThread();
    }
}

// Whether renamed through the cache or behind its back, an object has at most one entry, and
// that entry goes when the object dies.
TEST_F(NamedCache, ARenamedObjectKeepsOneEntryForItsWholeLife)
{
    struct Case {
        bool byRegister;
        bool threadRuns;
        const char* keptUnder;  // null: destroyed by its last release
    };
    const Case cases[] = {
        {false, false, nullptr},
        {false, true, "original"},  // SetName does not tell the cache: the entry keeps its key
        {true, false, nullptr},
        {true, true, "renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.byRegister ? "Register" : "SetName")
                                        << (c.threadRuns ? ", thread runs" : ", no thread"));
        if (c.threadRuns) CV_NamedCache::StartCacheThread();
        CV_Object* thing = NewThing("original");
        if (c.byRegister)
            CV_NamedCache::Register(thing, "renamed");
        else
            NamedOf(thing)->SetName("renamed");
        EXPECT_STREQ(NamedOf(thing)->GetName(), "renamed");
        thing->Release();
        EXPECT_EQ(g_live.load(), c.keptUnder ? 1 : 0);
        EXPECT_EQ(tctest::Hooks().cacheEntries(), c.keptUnder ? 1 : 0);
        for (const char* name : {"original", "renamed"}) {
            CV_Ptr<CV_Object> found = CV_NamedCache::Lookup(name);
            bool kept = c.keptUnder && std::strcmp(name, c.keptUnder) == 0;
            EXPECT_EQ(found.Get(), kept ? thing : nullptr) << name;
            if (found) {
                EXPECT_TRUE(Alive(found.Get()));
            }
        }
        CV_NamedCache::StopCacheThread();
        EXPECT_EQ(g_live.load(), 0);
        EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
    }
}

// Enough entries for long chains, by name and by address; they go in a scrambled order, a
// third of them moved to another name first, and each release takes exactly its own.
TEST_F(NamedCache, ManyEntriesGoInAnyOrder)
{
    constexpr int kCount = 1000;
    std::vector<CV_Object*> things;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        names.push_back("entry " + std::to_string(i));
        things.push_back(NewThing(names.back().c_str()));
    }
    ASSERT_EQ(tctest::Hooks().cacheEntries(), kCount);
    std::vector<bool> gone(kCount, false);
    for (int k = 0; k < kCount; ++k) {
        int i = (k * 7919) % kCount;
        if (i % 3 == 0) {
            names[i] = "moved " + names[i];
            CV_NamedCache::Register(things[i], names[i].c_str());
        }
        things[i]->Release();
        gone[i] = true;
        ASSERT_EQ(g_live.load(), kCount - k - 1);
        ASSERT_EQ(tctest::Hooks().cacheEntries(), kCount - k - 1);
        EXPECT_FALSE(CV_NamedCache::Lookup(names[i].c_str()));
        if (k % 101 == 0) {
            for (int j = 0; j < kCount; ++j) {
                if (gone[j]) continue;
                ASSERT_EQ(CV_NamedCache::Lookup(names[j].c_str()).Get(), things[j]) << names[j];
            }
        }
    }
}

TEST_F(NamedCache, ARegisterThatRunsOutOfMemoryChangesNothing)
{
    struct Case {
        const char* from;  // the object's name before
        const char* to;
        CV_Int32 entriesBefore;
        CV_Int32 entriesAfter;
    };
    const Case cases[] = {
        {nullptr, "fresh", 0, 1},      // the first entry makes the table
        {"old name", "fresh", 1, 1},   // a free home slot
        {"old name", "busy", 2, 2},    // behind another object's entry of the same name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        CV_Object* thing = NewThing(c.from);
        CV_Object* other = std::strcmp(c.to, "busy") == 0 ? NewThing("busy") : nullptr;
        ASSERT_EQ(tctest::Hooks().cacheEntries(), c.entriesBefore);
        int runs = tctest::ForEachAllocationFailure([&] { CV_NamedCache::Register(thing, c.to); },
                                                    [&] {
            const char* now = NamedOf(thing)->GetName();
            bool moved = now && std::strcmp(now, c.to) == 0;
            if (!moved) {
                EXPECT_STREQ(now, c.from);
            }
            EXPECT_EQ(tctest::Hooks().cacheEntries(), moved ? c.entriesAfter : c.entriesBefore);
            if (c.from) {
                EXPECT_EQ(CV_NamedCache::Lookup(c.from).Get(), moved ? nullptr : thing);
            }
            CV_Ptr<CV_Object> under = CV_NamedCache::Lookup(c.to);
            EXPECT_EQ(under.Get(), other ? other : moved ? thing : nullptr);
        });
        EXPECT_GT(runs, 1);
        thing->Release();
        if (other) other->Release();
        EXPECT_EQ(g_live.load(), 0);
        EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
    }
}

TEST_F(NamedCache, APublishWithoutANameCachesNothing)
{
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(none ? "empty name" : "null name");
        CV_Object* thing = NewThing(nullptr);
        {
            CV_NamedRequest request(none);
            ASSERT_EQ(request.Wait(), nullptr);
            request.Publish(NamedOf(thing));
        }
        EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
        EXPECT_EQ(NamedOf(thing)->GetName(), nullptr);
        thing->Release();  // an ordinary object: destroyed
        EXPECT_EQ(g_live.load(), 0);
        EXPECT_FALSE(CV_NamedCache::Lookup(""));
        EXPECT_FALSE(CV_NamedCache::Lookup(nullptr));
    }
}

TEST_F(NamedCache, RequestsWithoutANameEachLoadForThemselves)
{
    // Nothing can be shared under no name, so no request waits for another.
    CV_NamedRequest first(nullptr);
    CV_NamedRequest second("");
    CV_NamedRequest third(nullptr);
    EXPECT_TRUE(Signalled(first));
    EXPECT_TRUE(Signalled(second));
    EXPECT_TRUE(Signalled(third));
    EXPECT_EQ(first.result.Get(), nullptr);
    EXPECT_EQ(second.result.Get(), nullptr);
    EXPECT_EQ(third.result.Get(), nullptr);
}

TEST_F(NamedCache, PublishingARegisteredObjectMovesItsEntry)
{
    CV_Object* thing = NewThing("registered");
    {
        CV_NamedRequest request("published");
        ASSERT_EQ(request.Wait(), nullptr);
        request.Publish(NamedOf(thing));
    }
    EXPECT_STREQ(NamedOf(thing)->GetName(), "published");
    EXPECT_EQ(tctest::Hooks().cacheEntries(), 1);
    EXPECT_FALSE(CV_NamedCache::Lookup("registered"));
    EXPECT_EQ(CV_NamedCache::Lookup("published").Get(), thing);
    thing->Release();
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
    EXPECT_FALSE(CV_NamedCache::Lookup("registered"));
}

// Only the loader's cancel sends the waiters off to load for themselves; a waiter that gives
// up leaves the others waiting for the loader.
TEST_F(NamedCache, AWaiterThatGivesUpLeavesTheOthersWaiting)
{
    CV_NamedRequest loader("shared");
    auto* quitter = new CV_NamedRequest("shared");
    CV_NamedRequest waiter("shared");
    ASSERT_TRUE(Signalled(loader));
    ASSERT_FALSE(Signalled(waiter));
    delete quitter;
    EXPECT_FALSE(Signalled(loader));
    EXPECT_EQ(loader.pending, 1);
    EXPECT_FALSE(Signalled(waiter));
    EXPECT_EQ(waiter.pending, 1);
    CV_Ptr<CV_Object> thing = CV_Ptr<CV_Object>::Adopt(NewThing(nullptr));
    loader.Publish(NamedOf(thing.Get()));
    EXPECT_TRUE(Signalled(waiter));
    EXPECT_EQ(waiter.result.Get(), NamedOf(thing.Get()));
}

// A loader gives up, so its waiter loads for itself; meanwhile a new request became the loader
// of the name and was sent off to load. The first waiter's Publish must not answer that loader
// a second time (its Wait has returned: writing its result then races with its own thread).
TEST_F(NamedCache, APublishFromAWaiterSentToLoadLeavesTheNewLoaderAlone)
{
    auto* gaveUp = new CV_NamedRequest("shared");
    CV_NamedRequest sentOff("shared");
    delete gaveUp;
    ASSERT_TRUE(Signalled(sentOff));
    ASSERT_EQ(sentOff.result.Get(), nullptr);  // to load for itself
    CV_NamedRequest newLoader("shared");
    ASSERT_TRUE(Signalled(newLoader));
    CV_NamedRequest behind("shared");
    CV_Ptr<CV_Object> first = CV_Ptr<CV_Object>::Adopt(NewThing(nullptr));
    sentOff.Publish(NamedOf(first.Get()));
    EXPECT_FALSE(Signalled(newLoader));
    EXPECT_EQ(newLoader.result.Get(), nullptr);
    EXPECT_FALSE(Signalled(behind));  // the new loader answers its own waiters
    CV_Ptr<CV_Object> second = CV_Ptr<CV_Object>::Adopt(NewThing(nullptr));
    newLoader.Publish(NamedOf(second.Get()));
    EXPECT_TRUE(Signalled(behind));
    EXPECT_EQ(behind.result.Get(), NamedOf(second.Get()));
}

// Publish at each of its allocations failing: the waiters are woken all the same (with the
// loaded object, which they may use although it is not cached), and the loader has left the
// rendezvous, so destroying it leaves nothing behind.
TEST_F(NamedCache, APublishThatRunsOutOfMemoryStillEndsTheRendezvous)
{
    bool published = false;
    CV_UInt32 n = 1;
    for (; !published; ++n) {
        ASSERT_LT(n, 20u) << "Publish never succeeded";
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        {
            CV_Object* thing = NewThing(nullptr);
            auto* loader = new CV_NamedRequest("loaded");
            CV_NamedRequest waiter("loaded");
            ASSERT_EQ(loader->Wait(), nullptr);
            ASSERT_FALSE(Signalled(waiter));
            CV_HRESULT error;
            {
                tctest::FailAllocation fail(n);
                error = tctest::ErrorOf([&] { loader->Publish(NamedOf(thing)); });
            }
            delete loader;
            published = error == 0;
            if (!published) {
                EXPECT_EQ(error, CV_E_OUTOFMEMORY);
            }
            EXPECT_TRUE(Signalled(waiter));
            EXPECT_EQ(waiter.pending, 0);
            EXPECT_EQ(waiter.result.Get(), NamedOf(thing));
            {
                CV_NamedRequest next("next");  // walks the pending list
                EXPECT_EQ(next.Wait(), nullptr);
            }
            CV_Ptr<CV_Object> cached = CV_NamedCache::Lookup("loaded");
            EXPECT_EQ(cached.Get(), published ? thing : nullptr);
            EXPECT_EQ(tctest::Hooks().cacheEntries(), published ? 1 : 0);
            if (published) {
                EXPECT_STREQ(NamedOf(thing)->GetName(), "loaded");
            } else {
                EXPECT_EQ(NamedOf(thing)->GetName(), nullptr);
            }
            thing->Release();  // the waiter still holds it
            EXPECT_EQ(g_live.load(), 1);
        }
        EXPECT_EQ(g_live.load(), 0);
        EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
    }
    EXPECT_GT(n, 2u) << "no allocation failed";
}

TEST_F(NamedCache, ReleasedObjectsLiveFiveSecondsThenGoThreads)
{
    CV_NamedCache::StartCacheThread();
    CV_Object* thing = NewThing("kept");
    thing->Release();  // count 0: kept by the cache
    EXPECT_EQ(g_live.load(), 1);
    g_now += 4000;
    ASSERT_TRUE(tctest::Hooks().cacheSweepNow());
    CV_Ptr<CV_Object> again = CV_NamedCache::Lookup("kept");
    ASSERT_EQ(again.Get(), thing);
    g_now += 10000;  // held for longer than the idle time: the sweep leaves it alone
    ASSERT_TRUE(tctest::Hooks().cacheSweepNow());
    EXPECT_EQ(g_live.load(), 1);
    again.Reset();  // a fresh release time
    g_now += 5000;
    ASSERT_TRUE(tctest::Hooks().cacheSweepNow());
    EXPECT_EQ(g_live.load(), 1);  // not more than 5000 ms yet
    g_now += 1;
    ASSERT_TRUE(tctest::Hooks().cacheSweepNow());
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_FALSE(CV_NamedCache::Lookup("kept"));
}

TEST_F(NamedCache, StoppingTheThreadDestroysEveryReleasedEntryThreads)
{
    CV_NamedCache::StartCacheThread();
    CV_NamedCache::StartCacheThread();  // a second start does nothing
    std::vector<CV_Object*> released;
    for (const char* name : {"a", "b", "c"}) released.push_back(NewThing(name));
    CV_Object* held = NewThing("held");
    for (CV_Object* thing : released) thing->Release();
    EXPECT_EQ(g_live.load(), 4);
    CV_NamedCache::StopCacheThread();
    EXPECT_EQ(g_live.load(), 1);
    EXPECT_EQ(tctest::Hooks().cacheEntries(), 1);
    held->Release();  // no thread now: destroyed at once
}

struct Rendezvous {
    tc::Event go{nullptr, false, true};  // not signalled, manual reset
    std::atomic<int> loaders{0};
    std::atomic<int> gotObject{0};
    std::atomic<bool> cancel{false};
    CVI_Named* published = nullptr;
};

unsigned __stdcall requestThread(void* p)
{
    auto* r = static_cast<Rendezvous*>(p);
    r->go.Wait(tc::kInfinite);
    CV_NamedRequest request("shared resource");
    CVI_Named* result = request.Wait();
    if (result) {
        ++r->gotObject;
        return 1;
    }
    ++r->loaders;
    Sleep(50);  // loading; the others are pending meanwhile
    if (r->cancel) return 2;  // the request goes without publishing
    CV_Object* thing = new Thing();
    thing->AddRef();
    request.Publish(CV_Query<CVI_Named>(thing));
    r->published = CV_Query<CVI_Named>(thing);
    return 3;
}

TEST_F(NamedCache, OneRequestLoadsAndTheOthersGetItsResultThreads)
{
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "loader cancels" : "loader publishes");
        Rendezvous r;
        r.cancel = cancel;
        tc::Thread threads[3];
        for (tc::Thread& t : threads) ASSERT_TRUE(t.Start(requestThread, &r));
        r.go.Set();
        for (tc::Thread& t : threads) ASSERT_TRUE(t.Join(10000));
        if (!cancel) {
            EXPECT_EQ(r.loaders.load(), 1);
            EXPECT_EQ(r.gotObject.load(), 2);
            EXPECT_EQ(tctest::Hooks().cacheEntries(), 1);
            CV_Ptr<CV_Object> cached = CV_NamedCache::Lookup("shared resource");
            EXPECT_EQ(static_cast<CV_Object*>(r.published), cached.Get());
            // A request for a cached name is answered at once.
            {
                CV_NamedRequest request("shared resource");
                EXPECT_EQ(request.Wait(), r.published);
            }
            cached.Reset();
            static_cast<CV_Object*>(r.published)->Release();  // the loader's reference
        } else {
            // Every thread found itself loading in the end, as each cancelled in turn.
            EXPECT_EQ(r.loaders.load(), 3);
            EXPECT_EQ(r.gotObject.load(), 0);
        }
    }
}

// Many threads on a few names: lookups, releases, registrations, renames and requests, while
// another thread starts and stops the cache thread and moves the clock so that sweeps expire
// entries. The counts are fixed; what is checked is that no object dies while held or is used
// after it died (the sanitizers watch too), and that nothing is left at the end.
constexpr int kStressWorkers = 4;
constexpr int kStressOperations = 4000;
constexpr int kStressControlRounds = 2000;
const char* const kStressNames[] = {"s0", "s1", "s2"};

struct Stress {
    tc::Event go{nullptr, false, true};  // not signalled, manual reset
    std::atomic<int> running{kStressWorkers};
    std::atomic<int> deadSeen{0};
    std::atomic<int> loaded{0};
    std::atomic<int> shared{0};
};

struct StressWorker {
    Stress* stress;
    CV_UInt32 seed;
};

CV_UInt32 NextRandom(CV_UInt32& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

unsigned __stdcall stressWorker(void* p)
{
    auto* worker = static_cast<StressWorker*>(p);
    Stress& s = *worker->stress;
    CV_UInt32 random = worker->seed;
    auto check = [&](CV_Object* object) {
        if (object && !Alive(object)) ++s.deadSeen;
    };
    s.go.Wait(tc::kInfinite);
    CV_Ptr<CV_Object> held;  // one reference kept across operations
    for (int i = 0; i < kStressOperations; ++i) {
        const char* name = kStressNames[NextRandom(random) % 3];
        const char* other = kStressNames[NextRandom(random) % 3];
        switch (NextRandom(random) % 8) {
        case 0:
        case 1: {  // look up, use, let go
            CV_Ptr<CV_Object> found = CV_NamedCache::Lookup(name);
            check(found.Get());
            break;
        }
        case 2: {  // register a new object and let it go: the cache keeps it, or it dies
            CV_Ptr<CV_Object> thing = CV_Ptr<CV_Object>::Adopt(NewThing(name));
            break;
        }
        case 3: {  // rename a cached object
            CV_Ptr<CV_Object> found = CV_NamedCache::Lookup(name);
            check(found.Get());
            if (found) CV_NamedCache::Register(found.Get(), other);
            break;
        }
        case 4: {  // a request: use what it brings, or load and publish
            CV_NamedRequest request(name);
            if (CVI_Named* result = request.Wait()) {
                check(result);
                ++s.shared;
            } else {
                CV_Ptr<CV_Object> thing = CV_Ptr<CV_Object>::Adopt(NewThing(nullptr));
                request.Publish(NamedOf(thing.Get()));
                ++s.loaded;
            }
            break;
        }
        case 5: {  // a request given up without waiting, as a failed load does
            CV_NamedRequest request(name);
            break;
        }
        case 6:  // keep one across operations
            held = CV_NamedCache::Lookup(name);
            check(held.Get());
            break;
        case 7:  // move the kept one, or make it an ordinary object, and let it go
            if (held) CV_NamedCache::Register(held.Get(), NextRandom(random) % 2 ? other : "");
            held.Reset();
            break;
        }
    }
    --s.running;
    return 0;
}

unsigned __stdcall stressControl(void* p)
{
    Stress& s = *static_cast<Stress*>(p);
    s.go.Wait(tc::kInfinite);
    for (int round = 0; round < kStressControlRounds && s.running.load() > 0; ++round) {
        switch (round % 4) {
        case 0:
            CV_NamedCache::StartCacheThread();
            break;
        case 1:
        case 2:
            g_now += 3000;  // two passes: whatever was released before the first one expires
            tctest::Hooks().cacheSweepNow();
            break;
        case 3:
            CV_NamedCache::StopCacheThread();
            break;
        }
    }
    return 0;
}

TEST_F(NamedCache, ManyThreadsOnAFewNamesThreads)
{
    Stress stress;
    StressWorker workers[kStressWorkers];
    tc::Thread threads[kStressWorkers];
    tc::Thread control;
    for (int i = 0; i < kStressWorkers; ++i) {
        workers[i] = {&stress, 0x9E3779B9u * static_cast<CV_UInt32>(i + 1)};
        ASSERT_TRUE(threads[i].Start(stressWorker, &workers[i]));
    }
    ASSERT_TRUE(control.Start(stressControl, &stress));
    stress.go.Set();
    for (tc::Thread& t : threads) ASSERT_TRUE(t.Join(tc::kInfinite));
    ASSERT_TRUE(control.Join(tc::kInfinite));
    EXPECT_EQ(stress.deadSeen.load(), 0);
    EXPECT_GT(stress.loaded.load(), 0);
    CV_NamedCache::StopCacheThread();  // destroys whatever the cache still keeps
    EXPECT_EQ(g_live.load(), 0);
    EXPECT_EQ(tctest::Hooks().cacheEntries(), 0);
}

}  // namespace
