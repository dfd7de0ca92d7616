/*
 * Follows operations from being queued to being finished, with cancellation, dependencies,
 * concurrency limits and queue destruction on the way. Suspended queues, latches and a gate hold
 * operations at a known point, so the outcomes do not hang on timing. One rule runs through the
 * tests: a cancelled operation still finishes, without running its body if it had not started, so
 * waiters and dependents are released. The last test starts an operation directly, without a
 * queue.
 */
#include "platform/foundation/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

namespace {

// A gate that operations block on until the test opens it.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard guard(m_lock);
            m_open = true;
        }
        // Notified after the lock is released, so woken threads need not block on it again. The
        // gate never closes, and later waits pass straight through.
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock guard(m_lock);
        // The condition is checked under the lock, which covers both spurious wake-ups and a gate
        // opened before the wait began.
        m_changed.wait(guard, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Counts how often the body was reached, so a test can tell an operation that finished by running
// from one that finished by cancellation.
class CountingOperation : public Operation {
public:
    std::atomic<int> runs{0};

protected:
    void main() override { ++runs; }
};

}  // namespace

TEST(OperationQueue, RunsEveryOperationAndReportsFinished)
{
    OperationQueue queue;
    std::atomic<int> runs{0};
    std::atomic<int> completions{0};
    QList<std::shared_ptr<BlockOperation>> operations;
    for (int i = 0; i < 50; ++i) {
        auto op = std::make_shared<BlockOperation>([&] { ++runs; });
        op->setCompletionBlock([&] { ++completions; });
        operations.append(op);
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(runs, 50);
    // The wait covers completion blocks too, not just the operation bodies.
    EXPECT_EQ(completions, 50);
    EXPECT_EQ(queue.operationCount(), 0);
    for (const auto& op : operations) {
        EXPECT_TRUE(op->isFinished());
        EXPECT_FALSE(op->isExecuting());
    }
}

TEST(OperationQueue, CancelledBeforeStartFinishesWithoutRunning)
{
    OperationQueue queue;
    // Keeps the operation from starting before it is cancelled, which would otherwise be a race.
    queue.setSuspended(true);
    auto op = std::make_shared<CountingOperation>();
    std::atomic<bool> observed{false};
    op->addFinishedObserver([&] { observed = true; });
    queue.addOperation(op);
    EXPECT_EQ(queue.operationCount(), 1);
    queue.cancelAllOperations();
    EXPECT_TRUE(op->isCancelled());
    EXPECT_FALSE(op->isFinished());  // suspended: nothing starts
    queue.setSuspended(false);
    op->waitUntilFinished();
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(observed);
    EXPECT_EQ(op->runs, 0);
}

TEST(OperationQueue, RunningOperationSeesCancellation)
{
    OperationQueue queue;
    std::latch started(1);
    std::atomic<bool> sawCancel{false};
    // Declared ahead of the block, which captures it by reference; a copy taken while the
    // operation is being made would still be null. It is assigned before the queue can run the
    // block.
    std::shared_ptr<BlockOperation> poller;
    poller = std::make_shared<BlockOperation>([&] {
        started.count_down();
        // Cancelling only sets a flag on a running operation, so the body has to look for it and
        // return by itself.
        while (!poller->isCancelled())
            std::this_thread::yield();
        sawCancel = true;
    });
    queue.addOperation(poller);
    started.wait();
    EXPECT_TRUE(poller->isExecuting());
    poller->cancel();
    poller->waitUntilFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(poller->isFinished());
}

TEST(OperationQueue, DependenciesRunFirstEvenWhenCancelledOrElsewhere)
{
    OperationQueue queue;
    OperationQueue other;
    other.setSuspended(true);
    std::mutex lock;
    QStringList order;
    auto record = [&](const QString& name) {
        return std::make_shared<BlockOperation>([&, name] {
            std::lock_guard guard(lock);
            order.append(name);
        });
    };
    auto a = record(QStringLiteral("a"));
    auto b = record(QStringLiteral("b"));
    auto cancelledDependency = record(QStringLiteral("never"));
    auto last = record(QStringLiteral("last"));
    // last waits for all three and b waits for a, though last is queued first and two of the
    // dependencies sit in the other, suspended queue. Only the order a, b, last satisfies this.
    last->addDependency(a);
    last->addDependency(b);
    last->addDependency(cancelledDependency);
    b->addDependency(a);

    queue.addOperation(last);
    queue.addOperation(b);
    other.addOperation(a);
    other.addOperation(cancelledDependency);
    EXPECT_FALSE(last->isReady());
    // Cancelled while its queue is suspended, so its body cannot have run. It still has to finish,
    // or last would wait forever.
    cancelledDependency->cancel();
    other.setSuspended(false);
    last->waitUntilFinished();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("last")}));
}

TEST(OperationQueue, NeverExceedsMaxConcurrency)
{
    for (int maximum : {1, 3}) {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(maximum);
        EXPECT_EQ(queue.maxConcurrentOperationCount(), maximum);
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::latch allRunning(maximum);
        Gate gate;
        for (int i = 0; i < 12; ++i) {
            queue.addOperationWithBlock([&] {
                const int now = ++running;
                int seen = peak.load();
                // Raises peak to now unless it is already as high. A failed exchange reloads seen:
                // with now at 3 and seen at 2, another thread storing 3 first makes seen 3 and
                // ends the loop.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                if (now <= maximum)
                    allRunning.count_down();
                // Keeps the early operations counted in running until the gate opens, so an extra
                // one started beside them would push peak above maximum.
                gate.wait();
                --running;
            });
        }
        // The first `maximum` operations are all running at once before any finishes.
        allRunning.wait();
        gate.open();
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(peak, maximum);
    }
}

TEST(OperationQueue, SerialQueueKeepsOrder)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    QList<int> order;  // serial: no lock needed
    for (int i = 0; i < 20; ++i)
        queue.addOperationWithBlock([&order, i] { order.append(i); });
    queue.waitUntilAllOperationsAreFinished();
    QList<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.append(i);
    EXPECT_EQ(order, expected);
}

TEST(OperationQueue, DestroyedQueueCancelsPendingWorkAndWaits)
{
    auto blocker = std::make_shared<CountingOperation>();
    auto pending = std::make_shared<CountingOperation>();
    std::latch started(1);
    Gate gate;
    std::atomic<bool> runningFinished{false};
    std::thread opener;
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        queue.addOperationWithBlock([&] {
            started.count_down();
            gate.wait();
            runningFinished = true;
        });
        queue.addOperation(pending);
        // Makes sure the first operation is running before the queue goes away; still pending, it
        // would be cancelled and never set runningFinished.
        started.wait();
        // The destructor blocks this thread until the running operation ends, and that one waits
        // at the gate, so another thread has to open it. A destructor that waited before
        // cancelling would hang here.
        opener = std::thread([&] {
            // Opens only once the destructor has cancelled the pending work.
            while (!pending->isCancelled())
                std::this_thread::yield();
            gate.open();
        });
    }
    opener.join();
    EXPECT_TRUE(runningFinished);
    EXPECT_TRUE(pending->isFinished());
    EXPECT_EQ(pending->runs, 0);
}

TEST(Operation, FinishedObserverAddedLateIsCalledAtOnceAndRemovedOneIsNot)
{
    auto op = std::make_shared<CountingOperation>();
    int removedCalls = 0;
    // The id returned is what removeFinishedObserver needs to find this observer again.
    const int id = op->addFinishedObserver([&] { ++removedCalls; });
    op->removeFinishedObserver(id);
    op->start();
    EXPECT_EQ(op->runs, 1);
    EXPECT_EQ(removedCalls, 0);
    bool late = false;
    // The operation has already finished, so the observer is called before addFinishedObserver
    // returns.
    op->addFinishedObserver([&] { late = true; });
    EXPECT_TRUE(late);
    op->start();  // a second start does nothing
    EXPECT_EQ(op->runs, 1);
    OperationQueue queue;
    queue.addOperation(op);  // finished: not added
    EXPECT_EQ(queue.operationCount(), 0);
}
