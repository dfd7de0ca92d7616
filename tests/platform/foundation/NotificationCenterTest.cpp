/*
 * Exercises registration, posting and removal of observers on one center, first from a single
 * thread and then from several. A post calls the matching observers in the order they were
 * registered, on the posting thread, before it returns. The tests lean on that: they read counters
 * and logs right after a post or a join, without further waiting. Removal is tried from inside a
 * callback, during a callback on another thread, and by scope.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

TEST(NotificationCenter, DeliversByNameAndObjectFilters)
{
    NotificationCenter center;
    int objectA = 0, objectB = 0;
    struct Case {
        QString name;
        const void* object;
        QStringList heard;
    };
    std::vector<Case> cases = {
        {"Changed", nullptr, {}},
        {"Changed", &objectA, {}},
        {"", &objectB, {}},
        {"", nullptr, {}},
    };
    std::vector<ObserverToken> tokens;
    // Each callback keeps a reference to its own element of cases, so the vector must not grow or
    // move while the observers are registered.
    for (auto& c : cases)
        tokens.push_back(center.addObserver(c.name, c.object, [&c](const Notification& n) {
            // Writes each notification as text: a post for objectA with k set to 1 becomes
            // "Changed@1", one for objectB without user info "Changed@", and one without an object
            // plain "Changed".
            c.heard << n.name + (n.object ? "@" : "") + n.userInfo.value("k").toString();
        }));

    center.post("Changed", &objectA, {{"k", "1"}});
    center.post("Changed", &objectB);
    center.post("Other", &objectB);
    center.post("Changed");

    // A null object filter hears posts for either object and for none, while the &objectA filter
    // below lets only the first post through.
    EXPECT_EQ(cases[0].heard, (QStringList{"Changed@1", "Changed@", "Changed"}));
    EXPECT_EQ(cases[1].heard, (QStringList{"Changed@1"}));
    EXPECT_EQ(cases[2].heard, (QStringList{"Changed@", "Other@"}));
    EXPECT_EQ(cases[3].heard.size(), 4);

    for (auto t : tokens)
        center.removeObserver(t);
    center.post("Changed", &objectA);
    EXPECT_EQ(cases[3].heard.size(), 4);
    center.removeObserver(tokens[0]);  // twice: ignored
    // A default-made token belongs to no observer, so there is nothing to remove.
    center.removeObserver({});
}

TEST(NotificationCenter, CallbacksMayRemoveAddAndPostWithoutDeadlock)
{
    NotificationCenter center;
    QStringList log;
    ObserverToken first, second, third;
    // The token is captured by reference because it gets its value only when addObserver returns,
    // which is before the first post can run the callback.
    first = center.addObserver("Ping", nullptr, [&](const Notification&) {
        log << "first";
        center.removeObserver(first);   // itself
        center.removeObserver(second);  // a later one, not yet called in this post
        center.addObserver("Ping", nullptr, [&](const Notification&) { log << "added"; });
        center.post("Pong");
    });
    second = center.addObserver("Ping", nullptr, [&](const Notification&) { log << "second"; });
    third = center.addObserver("", nullptr, [&](const Notification& n) { log << "third:" + n.name; });

    center.post("Ping");
    // The inner Pong post finishes inside the first callback, so third hears Pong before Ping. The
    // observer added along the way is left out of the post in progress and shows up in the next
    // one, behind third.
    EXPECT_EQ(log, (QStringList{"first", "third:Pong", "third:Ping"}));
    log.clear();
    center.post("Ping");
    EXPECT_EQ(log, (QStringList{"third:Ping", "added"}));
}

TEST(NotificationCenter, PostsFromOtherThreadsAreDeliveredOnThePostingThread)
{
    NotificationCenter center;
    std::atomic<int> count{0};
    std::atomic<bool> wrongThread{false};
    std::thread::id poster;
    std::mutex posterLock;
    auto token = center.addObserver("Tick", nullptr, [&](const Notification& n) {
        std::lock_guard lock(posterLock);
        if (std::this_thread::get_id() != poster || n.userInfo.value("n").toInt() != 7)
            wrongThread = true;
        ++count;
    });
    std::thread t([&] {
        {
            std::lock_guard lock(posterLock);
            poster = std::this_thread::get_id();
        }
        for (int i = 0; i < 100; ++i)
            center.post("Tick", nullptr, {{"n", 7}});
    });
    t.join();
    // Delivery happens inside post, so once the thread has joined, all 100 calls have been made.
    EXPECT_EQ(count, 100);
    EXPECT_FALSE(wrongThread);
    center.removeObserver(token);
}

TEST(NotificationCenter, RemovalWaitsForACallbackRunningOnAnotherThread)
{
    NotificationCenter center;
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    auto token = center.addObserver("Work", nullptr, [&](const Notification&) {
        // Only the first call signals, since setting a promise twice throws. The sleep keeps that
        // call running while the main thread enters removeObserver; a removal that did not wait
        // would return with finished still false.
        if (calls++ == 0) {
            started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
    });
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop)
            center.post("Work");
    });
    started.get_future().wait();
    center.removeObserver(token);
    EXPECT_TRUE(finished);
    // The poster is still posting at this point, so a callback left registered would push the
    // count up during the short sleep.
    const int callsAtRemoval = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls, callsAtRemoval);
    stop = true;
    poster.join();
}

TEST(NotificationCenter, ConcurrentPostsAndRegistrations)
{
    NotificationCenter center;
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < 200; ++j) {
                // Registers and removes an observer in every round, so the list changes while
                // other threads are posting from it. The threads with i of 1 and 3 post Load 200
                // times each, which gives the minimum of 400; overlapping observers may add more.
                ScopedObserver scoped("Load", nullptr, [&](const Notification&) { ++delivered; }, center);
                center.post(i % 2 ? "Load" : "Other");
            }
        });
    for (auto& t : threads)
        t.join();
    // Each Load post reaches at least its own thread's observer.
    EXPECT_GE(delivered, 400);
}

TEST(NotificationCenter, ScopedObserverRemovesOnDestructionAndMoves)
{
    NotificationCenter center;
    int calls = 0;
    {
        ScopedObserver outer;
        {
            ScopedObserver inner("N", nullptr, [&](const Notification&) { ++calls; }, center);
            center.post("N");
            // Hands the registration to outer, so the end of inner's scope removes nothing. The
            // posts inside and just after that scope count, and the one after outer is gone does
            // not: 2 calls.
            outer = std::move(inner);
        }
        center.post("N");  // the moved-to observer is still registered
    }
    center.post("N");
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenter, ScatteredRemovalsLeaveTheRestInOrder)
{
    // Enough removals that the list closes up its empty slots several times,
    // with additions in between; a removal must still find its own entry.
    NotificationCenter center;
    std::vector<int> heard;
    std::vector<ObserverToken> tokens;
    const auto add = [&](int n) {
        tokens.push_back(center.addObserver("Tick", nullptr, [&heard, n](const Notification&) { heard.push_back(n); }));
    };
    for (int n = 0; n < 100; ++n)
        add(n);
    std::vector<int> expected;
    for (int n = 0; n < 100; ++n) {
        if (n % 3 != 0)
            center.removeObserver(tokens[size_t(n)]);
        else
            expected.push_back(n);
        // Additions go to the end of tokens, so tokens[n] stays the token of observer n for the
        // first hundred. The first addition here is 109, made after round 9.
        if (n % 10 == 9)
            add(100 + n);
    }
    // Late observers were registered after all of the first hundred, so they are heard last: 109,
    // 119 and so on up to 199.
    for (int n = 9; n < 100; n += 10)
        expected.push_back(100 + n);
    center.removeObserver(tokens[1]);  // again: ignored
    center.post("Tick");
    EXPECT_EQ(heard, expected);

    heard.clear();
    for (int n = 0; n < 100; n += 3)
        center.removeObserver(tokens[size_t(n)]);
    center.post("Tick");
    // The multiples of 3 from 0 to 99 are 34 observers, all removed by now, which leaves the ten
    // late ones.
    expected.erase(expected.begin(), expected.begin() + 34);
    EXPECT_EQ(heard, expected);
}
