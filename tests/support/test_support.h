// Helpers shared by the library's tests: the test hooks, a fixture that checks the process
// heap for leaks and damage after each test, and scoped allocation-failure injection.
#pragma once

#include "module/test_hooks.h"
#include "tarncore/errors.h"

#include <gtest/gtest.h>

namespace tctest {

// The error `action` throws, or 0 when it throws nothing.
template <class Action>
CV_HRESULT ErrorOf(Action action)
{
    try {
        action();
    } catch (long e) {
        return static_cast<CV_HRESULT>(e);
    }
    return 0;
}

inline const TcTestHooks& Hooks()
{
    static const TcTestHooks* hooks = TcGetTestHooks();
    return *hooks;
}

// Every test of the fixture must leave the process heap consistent and as full as it was.
class HeapChecked : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Hooks().heapCheck(), nullptr);
        m_usedBefore = Hooks().heapStats().usedBlocks;
    }
    void TearDown() override
    {
        Hooks().allocFailAfter(0);
        const char* problem = Hooks().heapCheck();
        EXPECT_EQ(problem, nullptr) << problem;
        EXPECT_EQ(Hooks().heapStats().usedBlocks, m_usedBefore) << "blocks leaked or freed twice";
    }

private:
    CV_UInt32 m_usedBefore = 0;
};

// Makes the `n`th allocation from now fail, for the lifetime of the object.
class FailAllocation {
public:
    explicit FailAllocation(CV_UInt32 n) { Hooks().allocFailAfter(n); }
    ~FailAllocation() { Hooks().allocFailAfter(0); }
};

// Runs `operation` with the 1st, 2nd, ... allocation failing until it succeeds; each failing
// run must throw E_OUTOFMEMORY and `consistent` must hold after it. Returns the runs made.
template <class Op, class Check>
int ForEachAllocationFailure(Op operation, Check consistent)
{
    for (CV_UInt32 n = 1; n < 1000; ++n) {
        bool threw = false;
        {
            FailAllocation fail(n);
            try {
                operation();
            } catch (long e) {
                EXPECT_EQ(e, CV_E_OUTOFMEMORY);
                threw = true;
            }
        }
        consistent();
        if (!threw) return static_cast<int>(n);
    }
    ADD_FAILURE() << "operation never succeeded";
    return 0;
}

}  // namespace tctest
