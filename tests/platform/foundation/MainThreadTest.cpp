/*
 * Checks the two ways of handing a block to the main thread: the sync form returns only once the
 * block has run, the async form leaves it for the event loop. Both tests must start on the main
 * thread, as they turn its loop by hand.
 */
#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(MainThread, DispatchRunsOnTheMainThread)
{
    ASSERT_TRUE(isMainThread());
    std::atomic<bool> workerSaysMain{true};
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> syncRanOnMain{false};
    std::atomic<bool> syncDoneBeforeReturn{false};
    QEventLoop loop;
    std::thread worker([&] {
        workerSaysMain = isMainThread();
        bool done = false;
        dispatchToMainThreadSync([&] {
            syncRanOnMain = isMainThread();
            done = true;
        });
        syncDoneBeforeReturn = done;
        dispatchToMainThread([&] {
            ranOnMain = isMainThread();
            loop.quit();
        });
    });
    // Has to run before the join: the worker's sync call waits for this loop, so joining first
    // would deadlock.
    loop.exec();
    worker.join();
    EXPECT_FALSE(workerSaysMain);
    EXPECT_TRUE(syncRanOnMain);
    EXPECT_TRUE(syncDoneBeforeReturn);
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, SyncOnMainRunsAtOnceAsyncWaitsForTheLoop)
{
    bool syncRan = false;
    dispatchToMainThreadSync([&] { syncRan = true; });
    EXPECT_TRUE(syncRan);
    bool asyncRan = false;
    dispatchToMainThread([&] { asyncRan = true; });
    EXPECT_FALSE(asyncRan);
    QCoreApplication::processEvents();
    EXPECT_TRUE(asyncRan);
}
