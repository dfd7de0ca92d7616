#include "platform/foundation/HelperThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Work that waits for other work started after it must still run: every
// start has a thread of its own, kept ones or new.
TEST(HelperThread, StartedWorkRunsAtOnceEvenWhenEveryKeptThreadIsBusy)
{
    constexpr int count = 24;  // more than are kept idle
    std::barrier meet(count + 1);
    std::vector<HelperThread> threads(count);
    for (HelperThread& thread : threads)
        ASSERT_TRUE(thread.start([&] { meet.arrive_and_wait(); }));
    meet.arrive_and_wait();
    for (HelperThread& thread : threads)
        thread.join();
    EXPECT_FALSE(threads[0].joinable());
}

TEST(HelperThread, JoinWaitsForTheWorkAndReleasesWhatItCaptured)
{
    auto held = std::make_shared<int>(0);
    std::atomic<bool> done{false};
    HelperThread thread;
    ASSERT_TRUE(thread.start([held, &done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++*held;
        done = true;
    }));
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(*held, 1);
    EXPECT_EQ(held.use_count(), 1);
    thread.join();  // a second join does nothing
}

// Joined threads are given the next work instead of new ones being made.
TEST(HelperThread, JoinedThreadsAreReused)
{
    // Kernel thread ids, which new threads do not take over at once as
    // they may a gone thread's std::thread::id.
    std::set<pid_t> seen;
    for (int round = 0; round < 20; ++round) {
        std::vector<HelperThread> threads(2);
        pid_t ids[2] = {};
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(threads[size_t(i)].start([&ids, i] { ids[i] = gettid(); }));
        for (HelperThread& thread : threads)
            thread.join();
        seen.insert(ids, ids + 2);
    }
    // Other tests' threads may take part, never one per start.
    EXPECT_LT(seen.size(), 20u);
}

TEST(HelperThread, DestructionAndMoveJoin)
{
    std::atomic<int> ran{0};
    {
        HelperThread first;
        ASSERT_TRUE(first.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++ran;
        }));
        HelperThread moved(std::move(first));
        EXPECT_FALSE(first.joinable());
        EXPECT_TRUE(moved.joinable());
    }
    EXPECT_EQ(ran, 1);
}

} // namespace
