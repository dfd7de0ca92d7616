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
