// Script threads and the main thread: calls queued for the main thread never
// outlive the script frame that queued them, and the pool starts a script at
// once while it has room.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptThreading.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs the main loop (which drains the queued calls) until `done`; the bound
// only turns a hang into a failure.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

struct CancellationReset {
    ~CancellationReset() { ScriptThreading::resetCancellation(); }
};

}  // namespace

TEST(ScriptThreading, ACallQueuedForTheMainThreadEndsBeforeItsScriptThreadUnwinds)
{
    CancellationReset reset;
    // Cancelled while still queued: withdrawn, it never runs.
    {
        Script::cancelAllWaits();
        std::atomic<bool> ran{false};
        std::atomic<int> number{0};
        std::thread script([&] {
            try {
                ScriptThreading::runOnMainThread([&] { ran = true; });
            } catch (const ScriptException& e) {
                number = e.error.number;
            }
        });
        script.join();
        EXPECT_EQ(number.load(), -128);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_FALSE(ran.load());
        ScriptThreading::resetCancellation();
    }
    // Cancelled while running (quit from inside the call): the script thread
    // waits for the call before it unwinds the frame the call writes to.
    {
        std::atomic<bool> finished{false};
        std::atomic<int> number{0}, observed{-1};
        std::thread script([&] {
            int local = 0;
            try {
                ScriptThreading::runOnMainThread([&] {
                    Script::cancelAllWaits();
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    local = 1;
                });
            } catch (const ScriptException& e) {
                number = e.error.number;
            }
            observed = local;
            finished = true;
        });
        EXPECT_TRUE(spinUntil([&] { return finished.load(); }));
        script.join();
        EXPECT_EQ(number.load(), -128);
        EXPECT_EQ(observed.load(), 1);
    }
}

TEST(ScriptThreading, APoolWithRoomStartsEveryTaskAtOnce)
{
    ScriptThreadPool pool(4);
    // Three tasks on new threads, then four on those three gone idle and one
    // more (a woken idle thread counts as idle until it takes its task).
    for (const int tasks : {3, 4}) {
        SCOPED_TRACE(tasks);
        std::atomic<int> running{0}, finished{0};
        std::atomic<bool> release{false};
        for (int i = 0; i < tasks; ++i)
            pool.start([&] {
                ++running;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++finished;
            });
        EXPECT_TRUE(spinUntil([&] { return running.load() == tasks; })) << running.load() << " started";
        release = true;
        ASSERT_TRUE(spinUntil([&] { return finished.load() == tasks; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
