#include "PluginBlockScope/PluginBlockScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// A thread is inside a block from its outermost scope's start to that scope's end, whatever other
// threads do meanwhile: hosts run one plug-in's blocks on several threads, and several plug-ins'
// blocks at once.
TEST (BlockScope, NestedScopesMarkOnlyTheirOwnThreadUntilTheOutermostEnds)
{
    EXPECT_FALSE (PluginBlockScope::isInsideBlock());
    {
        const PluginBlockScope wrapper;
        EXPECT_TRUE (PluginBlockScope::isInsideBlock());
        {
            const PluginBlockScope processor;
            const PluginBlockScope engine;
            EXPECT_TRUE (PluginBlockScope::isInsideBlock());
        }
        EXPECT_TRUE (PluginBlockScope::isInsideBlock()) << "an inner scope's end left the block";

        bool otherInside = true;
        std::thread ([&] { otherInside = PluginBlockScope::isInsideBlock(); }).join();
        EXPECT_FALSE (otherInside) << "another thread counted as inside this thread's block";
    }
    EXPECT_FALSE (PluginBlockScope::isInsideBlock());
}

TEST (BlockScope, ManyThreadsInsideBlocksAtOnceEachKnowItAndLeaveCleanly)
{
    constexpr int threadCount = 32;
    std::atomic<int> entered { 0 }, wrong { 0 };
    std::atomic<bool> release { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back ([&] {
            {
                const PluginBlockScope block;
                ++entered;
                while (! release.load())
                    std::this_thread::yield();
                if (! PluginBlockScope::isInsideBlock())
                    ++wrong;
            }
            if (PluginBlockScope::isInsideBlock())
                ++wrong;
        });
    while (entered.load() < threadCount)
        std::this_thread::yield();
    EXPECT_FALSE (PluginBlockScope::isInsideBlock()) << "the main thread holds no scope";
    release = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong.load(), 0);

    // Every slot came free again: a new round of threads finds room.
    std::vector<std::thread> again;
    std::atomic<int> inside { 0 };
    for (int i = 0; i < threadCount; ++i)
        again.emplace_back ([&] {
            const PluginBlockScope block;
            if (PluginBlockScope::isInsideBlock())
                ++inside;
        });
    for (auto& thread : again)
        thread.join();
    EXPECT_EQ (inside.load(), threadCount);
}
