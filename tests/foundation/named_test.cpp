// Named objects, the named-object cache and its thread, and named requests. The cache's clock
// is a fake one the tests move by hand, so nothing waits for seconds to pass.
#include "foundation/sync/sync.h"
#include "support/test_support.h"
#include "tarncore/named.h"

#include <atomic>
#include <vector>

namespace {

std::atomic<int> g_live{0};
std::atomic<CV_UInt32> g_now{1000000};
CV_UInt32 FakeClock() { return g_now.load(); }

class Thing final : public CV_NamedObject {
public:
    Thing()
    {
        Publish<CVI_Named>(this);
        ++g_live;
    }
    ~Thing() override { --g_live; }
};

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
        tctest::Hooks().cacheTickSource(FakeClock);
    }
    void TearDown() override
    {
        CV_NamedCache::StopCacheThread();
        tctest::Hooks().cacheTickSource(nullptr);
        EXPECT_EQ(g_live.load(), 0) << "objects left alive";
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
    thing->Release();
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

}  // namespace
