// The command thread (class 0x10503): tasks one at a time in posting order, a ring of 16 jobs
// that makes posting wait, Quit and Stop behind the queued tasks, and what it refuses.
#include "support/test_support.h"
#include "tarncore/command.h"

#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// What the tasks of one test did, in order.
struct Journal {
    std::mutex lock;
    std::vector<int> ran;
    std::atomic<int> live{0};  // tasks not yet destroyed
    void Add(int id)
    {
        std::lock_guard<std::mutex> hold(lock);
        ran.push_back(id);
    }
    std::vector<int> Ran()
    {
        std::lock_guard<std::mutex> hold(lock);
        return ran;
    }
};

// Records its number when run; throws when asked to; waits for `gate` when given one.
class Task final : public CVI_CommandTask {
public:
    enum class Throws { No, Long, Other };
    Task(Journal& journal, int id, Throws throws = Throws::No, std::atomic<bool>* gate = nullptr)
        : m_journal(journal), m_id(id), m_throws(throws), m_gate(gate)
    {
        Publish<CVI_CommandTask>(this);
        ++m_journal.live;
    }
    ~Task() override { --m_journal.live; }
    CV_Int32 Run() override
    {
        while (m_gate && !m_gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_journal.Add(m_id);
        if (m_throws == Throws::Long) CV_Throw(CV_E_FAIL);
        if (m_throws == Throws::Other) throw std::runtime_error("task failed");
        return 7;
    }

private:
    Journal& m_journal;
    int m_id;
    Throws m_throws;
    std::atomic<bool>* m_gate;
};

CV_Ptr<CV_Object> NewTask(Journal& journal, int id, Task::Throws throws = Task::Throws::No, std::atomic<bool>* gate = nullptr)
{
    return CV_Ptr<CV_Object>(static_cast<CVI_CommandTask*>(new Task(journal, id, throws, gate)));
}

std::vector<int> Sequence(int from, int to)
{
    std::vector<int> all;
    for (int i = from; i < to; ++i) all.push_back(i);
    return all;
}

// Waits (at most 30 s) for `done`.
template <class Done>
bool Eventually(Done done)
{
    for (int i = 0; i < 30000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

class CommandThreadThreads : public tctest::HeapChecked {
protected:
    void SetUp() override
    {
        HeapChecked::SetUp();
        m_blocks = tctest::Hooks().heapStats().usedBlocks;
    }
    void TearDown() override
    {
        EXPECT_TRUE(Eventually([&] { return journal.live.load() == 0; })) << "tasks still alive";
        // A thread object released by its caller goes on its own thread once that ends.
        EXPECT_TRUE(Eventually([&] { return tctest::Hooks().heapStats().usedBlocks == m_blocks; }));
        HeapChecked::TearDown();
    }
    static CV_Ptr<CVI_CommandThread> NewThread() { return CV_Create<CVI_CommandThread>(CV_CLSID_CommandThread); }
    Journal journal;

private:
    CV_UInt32 m_blocks = 0;
};

TEST_F(CommandThreadThreads, TasksRunInOrderBeforeQuitEndsTheThread)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    thread->Start();
    for (int i = 0; i < 40; ++i) thread->Post(NewTask(journal, i).Get());
    thread->Quit();
    thread->Post(NewTask(journal, 99).Get());  // behind the quit: never runs
    EXPECT_FALSE(thread->Stop());               // (another quit, behind the first)
    EXPECT_EQ(journal.Ran(), Sequence(0, 40));
}

TEST_F(CommandThreadThreads, TheSeventeenthPostWaitsForTheThreadToTakeAJob)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    for (int i = 0; i < 16; ++i) thread->Post(NewTask(journal, i).Get());  // not started: the ring fills
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        thread->Post(NewTask(journal, 16).Get());
        posted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(posted.load()) << "a seventeenth job found room in a ring of sixteen";
    EXPECT_TRUE(journal.Ran().empty());
    thread->Start();
    poster.join();
    EXPECT_TRUE(posted.load());
    EXPECT_FALSE(thread->Stop());
    EXPECT_EQ(journal.Ran(), Sequence(0, 17));
}

TEST_F(CommandThreadThreads, ManyProducersLoseNothing)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    thread->Start();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < 100; ++i) thread->Post(NewTask(journal, p * 1000 + i).Get());
        });
    }
    for (std::thread& t : producers) t.join();
    EXPECT_FALSE(thread->Stop());
    std::vector<int> ran = journal.Ran();
    ASSERT_EQ(ran.size(), 400u);
    // Each producer's tasks run in the order it posted them.
    for (int p = 0; p < 4; ++p) {
        std::vector<int> mine;
        for (int id : ran)
            if (id / 1000 == p) mine.push_back(id);
        EXPECT_EQ(mine, Sequence(p * 1000, p * 1000 + 100));
    }
}

TEST_F(CommandThreadThreads, TasksThatThrowAreDroppedAndTheThreadGoesOn)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    thread->Start();
    thread->Post(NewTask(journal, 0).Get());
    thread->Post(NewTask(journal, 1, Task::Throws::Long).Get());
    thread->Post(NewTask(journal, 2).Get());
    thread->Post(NewTask(journal, 3, Task::Throws::Other).Get());
    thread->Post(NewTask(journal, 4).Get());
    EXPECT_FALSE(thread->Stop());
    EXPECT_EQ(journal.Ran(), Sequence(0, 5));
}

TEST_F(CommandThreadThreads, NullTasksAndObjectsThatAreNoTasksAreRefusedAtPost)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    EXPECT_EQ(tctest::ErrorOf([&] { thread->Post(nullptr); }), CV_E_POINTER);
    CV_Ptr<CV_Object> notATask = CV_Create<CV_Object>(CV_CLSID_CommandThread);
    EXPECT_EQ(tctest::ErrorOf([&] { thread->Post(notATask.Get()); }), CV_E_NOINTERFACE);
    // Nothing took a slot: sixteen tasks still fit before the thread runs.
    for (int i = 0; i < 16; ++i) thread->Post(NewTask(journal, i).Get());
    thread->Start();
    EXPECT_FALSE(thread->Stop());
    EXPECT_EQ(journal.Ran(), Sequence(0, 16));
}

TEST_F(CommandThreadThreads, StartingTwiceWhileRunningIsRefusedAndAnEndedThreadMayStartAgain)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    thread->Start();
    EXPECT_EQ(tctest::ErrorOf([&] { thread->Start(); }), CV_E_UNEXPECTED);
    thread->Post(NewTask(journal, 0).Get());
    EXPECT_FALSE(thread->Stop());
    thread->Post(NewTask(journal, 1).Get());
    thread->Start();
    EXPECT_FALSE(thread->Stop());
    EXPECT_EQ(journal.Ran(), Sequence(0, 2));
}

TEST_F(CommandThreadThreads, StopWithoutAThreadReportsNothingRunning)
{
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    EXPECT_FALSE(thread->Stop());
    // The quit job stays queued: a thread started now ends before the tasks posted after it.
    thread->Post(NewTask(journal, 0).Get());
    thread->Start();
    EXPECT_FALSE(thread->Stop());
    EXPECT_TRUE(journal.Ran().empty());
}

TEST_F(CommandThreadThreads, TheThreadKeepsItsObjectUntilItEnds)
{
    std::atomic<bool> gate{false};
    {
        CV_Ptr<CVI_CommandThread> thread = NewThread();
        thread->Start();
        thread->Post(NewTask(journal, 0, Task::Throws::No, &gate).Get());
        thread->Post(NewTask(journal, 1).Get());
        thread->Quit();
    }  // the caller's last reference goes while a task still waits
    gate = true;
    EXPECT_TRUE(Eventually([&] { return journal.live.load() == 0; }));
    EXPECT_EQ(journal.Ran(), Sequence(0, 2));
}

// A task that runs past Stop's ten seconds: Stop says so and leaves the thread alone, which
// ends on its own once the task is done.
TEST_F(CommandThreadThreads, StopReportsAThreadThatDidNotEndInTime)
{
    std::atomic<bool> gate{false};
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    thread->Start();
    thread->Post(NewTask(journal, 0, Task::Throws::No, &gate).Get());
    EXPECT_TRUE(thread->Stop());
    EXPECT_TRUE(journal.Ran().empty());
    gate = true;
    EXPECT_FALSE(thread->Stop());  // the task ended, the first quit ended the thread
    EXPECT_EQ(journal.Ran(), Sequence(0, 1));
}

// The component object model is ready on the command thread.
class ComProbe final : public CVI_CommandTask {
public:
    ComProbe() { Publish<CVI_CommandTask>(this); }
    CV_Int32 Run() override
    {
        HRESULT again = CoInitialize(nullptr);
        if (SUCCEEDED(again)) CoUninitialize();
        result = again;
        return 0;
    }
    std::atomic<HRESULT> result{E_FAIL};
};

TEST_F(CommandThreadThreads, TasksRunWithTheComponentObjectModelInitialised)
{
    CV_Ptr<ComProbe> probe(new ComProbe());
    CV_Ptr<CVI_CommandThread> thread = NewThread();
    thread->Start();
    thread->Post(probe.Get());
    EXPECT_FALSE(thread->Stop());
    EXPECT_EQ(probe->result.load(), S_FALSE);  // already initialised for this thread
}

}  // namespace
