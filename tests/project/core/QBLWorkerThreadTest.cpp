#include "project/core/QBLWorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// A thread whose task has returned is the one the next start runs on, and
// has let go of what the task held by the time join() returns (a hinge is
// destroyed right after).
TEST(WorkerThreadTest, TheNextTaskRunsOnTheThreadTheLastOneLeft)
{
    auto held = std::make_shared<int>(0);
    std::thread::id first, second, third;
    {
        QBLWorkerThread a;
        a.start([&first, held] { first = std::this_thread::get_id(); });
        a.join();
        EXPECT_FALSE(a.isStarted());
        EXPECT_EQ(held.use_count(), 1);
        EXPECT_GE(QBLWorkerThread::parkedCount(), 1u);
    }
    QBLWorkerThread b, c;
    std::atomic<bool> release{false};
    b.start([&] {
        second = std::this_thread::get_id();
        while (!release.load())
            std::this_thread::yield();
    });
    // Busy: a second worker gets a thread of its own.
    c.start([&third] { third = std::this_thread::get_id(); });
    release.store(true);
    b.join();
    c.join();
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(second, first);
    EXPECT_NE(third, first);
}

// A reserved thread is no other start's until its own start runs on it, and
// one given back without a task is the next start's.
TEST(WorkerThreadTest, AReservedThreadWaitsForItsOwnStart)
{
    std::thread::id parked, other, own, next;
    {
        QBLWorkerThread w;
        w.start([&parked] { parked = std::this_thread::get_id(); });
        w.join();
    }
    QBLWorkerThread a, b;
    a.reserve();
    EXPECT_TRUE(a.isReserved());
    EXPECT_FALSE(a.isStarted());
    b.start([&other] { other = std::this_thread::get_id(); });
    b.join();
    a.start([&own] { own = std::this_thread::get_id(); });
    EXPECT_TRUE(a.isStarted());
    a.join();
    EXPECT_EQ(own, parked);
    EXPECT_NE(other, parked);

    QBLWorkerThread c, d;
    c.reserve();
    c.join();
    EXPECT_FALSE(c.isReserved());
    d.start([&next] { next = std::this_thread::get_id(); });
    d.join();
    EXPECT_EQ(next, parked);
}
