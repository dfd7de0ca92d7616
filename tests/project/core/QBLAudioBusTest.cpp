/*
 * Checks how buses and connections carry a block of audio between processors. Most tests wire one
 * source to one sink, prefill a buffer with a value the source does not produce, render through
 * the sink's input bus and read the buffer back: source values mean the pull went through, zeros
 * mean an open or inactive path, and the old value means the format was refused. The later tests
 * hold a render inside its source on another thread, to show that switching a connection off waits
 * for passes in progress while a new pass returns without waiting.
 */
#include "project/core/QBLAudioConnection.h"
#include "tests/project/core/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

// Counts the calls around a render and keeps the first frame's value as it stood afterwards. The
// -1 in seen marks a target that has not been told, since the sources here give no negative
// values.
struct CountingTarget : QBLAudioBusPreRender, QBLAudioBusPostRender {
    void willRender(QBLAudioBufferList&, QBLAudioBus&, QBLAudioStreamRenderInfo&) override { ++before; }
    void didRender(QBLAudioBufferList& buffer, QBLAudioBus&, QBLAudioStreamRenderInfo&) override
    {
        ++after;
        seen = buffer.valueAtFrame(0);
    }
    int before = 0;
    int after = 0;
    float seen = -1;
};

// source -> connection -> input bus of `sink`, with a 2-channel, 64-frame format.
struct Edge {
    // Wires both directions: the connection names its two buses, and each bus names the
    // connection. Pulls travel from the sink through the connection to the source, pushes the
    // other way. Nothing is initialized, so the format is set by hand.
    Edge()
    {
        source = QBLAudioProcessor::create<GraphTestSource>();
        source->setSettings({{"constant", 0.5}});
        sink = QBLAudioProcessor::create<GraphTestCounter>();
        connection = std::make_shared<QBLAudioConnection>();
        connection->setNumberOfChannels(2);
        connection->setMaxFrames(64);
        connection->setInput(source->outputBuses().front());
        source->outputBus()->setConnection(connection);
        connection->setOutput(sink->inputBuses().front());
        sink->inputBus()->setConnection(connection);
    }
    std::shared_ptr<GraphTestSource> source;
    std::shared_ptr<GraphTestCounter> sink;
    std::shared_ptr<QBLAudioConnection> connection;
    QBLAudioStreamRenderInfo info;
};

}  // namespace

TEST(QBLAudioBus, MissingConnectionOrSourceGivesSilence)
{
    QBLAudioStreamRenderInfo info;
    CountingTarget target;
    auto sink = QBLAudioProcessor::create<GraphTestCounter>();
    sink->inputBus()->addPreRenderTarget(&target);
    sink->inputBus()->addPostRenderTarget(&target);
    // Filled with ones, so that zeros afterwards prove the bus wrote silence rather than left the
    // buffer alone.
    auto buffer = filledBuffer(2, 16, {1, 1});
    sink->inputBus()->render(*buffer, info);
    EXPECT_EQ(buffer->magnitude(), 0.0f);
    EXPECT_EQ(target.before + target.after, 0);

    // An output bus on its own has no source processor, which must give silence as well.
    auto bus = std::make_shared<QBLAudioOutputBus>();
    buffer = filledBuffer(2, 16, {1, 1});
    bus->render(*buffer, info);
    EXPECT_EQ(buffer->magnitude(), 0.0f);
}

TEST(QBLAudioConnection, PullAndPushRules)
{
    Edge e;
    struct Case {
        const char* name;
        bool active;
        uint64_t channels;
        uint64_t frames;
        float expected;  // sample 0 afterwards; the buffer starts at 0.25
        bool pulled;
    } cases[] = {
        {"matching", true, 2, 64, 0.5f, true},
        {"fewer frames", true, 2, 10, 0.5f, true},
        {"switched off", false, 2, 64, 0.0f, false},
        {"one channel more", true, 3, 64, 0.25f, false},
        {"more frames than the maximum", true, 2, 65, 0.25f, false},
    };
    // The edge takes 2 channels and up to 64 frames. A block of 10 frames fits; 65 frames or a
    // third channel is refused, which leaves 0.25 in place and does not reach the source. An
    // inactive connection writes zeros instead, so the two kinds of failure can be told apart.
    for (const Case& c : cases) {
        e.connection->setActive(c.active);
        // The edge is shared by all cases, so the count starts again for each.
        e.source->renders = 0;
        auto buffer = filledBuffer(c.channels, c.frames, {0.25f, 0.25f, 0.25f});
        e.sink->inputBus()->render(*buffer, e.info);
        EXPECT_EQ(buffer->valueAtFrame(0), c.expected) << c.name;
        EXPECT_EQ(e.source->renders > 0, c.pulled) << c.name;
    }

    // Pushes reach the downstream destination only when active and matching.
    e.connection->setActive(true);
    auto buffer = filledBuffer(2, 64);
    struct Receiver : GraphTestCounter {
        void input(QBLAudioBufferList&, QBLAudioInputBus&, QBLAudioStreamRenderInfo&) override { ++pushes; }
        int pushes = 0;
    } receiver;
    // Takes the sink's place as destination, so that arriving pushes can be counted.
    e.sink->inputBus()->setDestination(&receiver);
    e.source->outputBus()->input(*buffer, e.info);
    EXPECT_EQ(receiver.pushes, 1);
    e.connection->setActive(false);
    e.source->outputBus()->input(*buffer, e.info);
    // Switched on again so that the channel count alone can stop the next push.
    e.connection->setActive(true);
    auto wide = filledBuffer(3, 64);
    e.source->outputBus()->input(*wide, e.info);
    // Still 1: neither the push while inactive nor the one with three channels arrived.
    EXPECT_EQ(receiver.pushes, 1);
    // The receiver is destroyed before the edge, so the bus must not be left pointing at it.
    e.sink->inputBus()->setDestination(e.sink.get());
}

// A pass follows raw pointers kept beside the weak references: an end that
// died while still wired must read as open (under AddressSanitizer a stale
// pointer would be a use after free), and rewiring must be followed.
TEST(QBLAudioBus, EndsThatDiedWhileWiredAreOpenAndRewiringIsFollowed)
{
    {
        Edge e;
        auto buffer = filledBuffer(2, 16, {1, 1});
        e.connection.reset();  // the bus still names it, weakly
        e.sink->inputBus()->render(*buffer, e.info);
        EXPECT_EQ(buffer->magnitude(), 0.0f);
        EXPECT_EQ(e.source->renders, 0);
    }
    {
        Edge e;
        auto buffer = filledBuffer(2, 16, {1, 1});
        e.source.reset();  // and with it the upstream bus
        e.sink->inputBus()->render(*buffer, e.info);
        EXPECT_EQ(buffer->magnitude(), 0.0f);
    }
    {
        Edge e;
        auto other = QBLAudioProcessor::create<GraphTestSource>();
        other->setSettings({{"constant", 0.25}});
        // Changing the connection's input is enough for a pull: the new source's own output bus is
        // not told of the connection, yet its 0.25 arrives.
        e.connection->setInput(other->outputBuses().front());
        auto buffer = filledBuffer(2, 16);
        e.sink->inputBus()->render(*buffer, e.info);
        EXPECT_EQ(buffer->valueAtFrame(0, 1), 0.25f);
        auto next = std::make_shared<QBLAudioConnection>();
        // Takes over 2 channels and 64 frames, so the 16-frame block fits the replacement
        // connection as well.
        next->conformToConnection(*e.connection);
        next->setInput(e.source->outputBuses().front());
        e.sink->inputBus()->setConnection(next);
        e.sink->inputBus()->render(*buffer, e.info);
        EXPECT_EQ(buffer->valueAtFrame(0, 1), 0.5f);
    }
}

// A hop found plain on one block checks only the format on the next, until
// a change to the graph: each change made between two blocks is heard on the
// second.
TEST(QBLAudioBus, APlainHopSeesEveryChangeMadeAfterIt)
{
    // Outlives the edges of all cases, as it is registered on buses of some of them.
    CountingTarget target;
    struct Case {
        const char* name;
        std::function<void(Edge&)> change;
        float expected;  // sample 0 of the second block, which starts at 0.25
        bool told;
    } cases[] = {
        {"target on the input bus", [&](Edge& e) { e.sink->inputBus()->addPreRenderTarget(&target); }, 0.5f, true},
        {"target upstream", [&](Edge& e) { e.source->outputBus()->addPostRenderTarget(&target); }, 0.5f, true},
        {"switched off", [](Edge& e) { e.connection->setActive(false); }, 0.0f, false},
        {"source gone", [](Edge& e) { e.source->outputBus()->setSource(nullptr); }, 0.0f, false},
        {"upstream rewired",
         [](Edge& e) {
             auto other = QBLAudioProcessor::create<GraphTestSource>();
             other->setSettings({{"constant", 0.75}});
             // The connection does not keep its source alive, so the new one is handed to the
             // edge's own pointer next.
             e.connection->setInput(other->outputBuses().front());
             e.source = std::move(other);  // keeps it alive; the first source dies
         },
         0.75f, false},
        {"connection died", [](Edge& e) { e.connection.reset(); }, 0.0f, false},
        {"upstream processor died", [](Edge& e) { e.source.reset(); }, 0.0f, false},
        {"fewer frames allowed", [](Edge& e) { e.connection->setMaxFrames(8); }, 0.25f, false},
        {"another channel count", [](Edge& e) { e.connection->setNumberOfChannels(3); }, 0.25f, false},
    };
    for (const Case& c : cases) {
        target.before = target.after = 0;
        {
            // A new edge for each case keeps one change from affecting the next.
            Edge e;
            auto buffer = filledBuffer(2, 16, {0.25f, 0.25f});
            e.sink->inputBus()->render(*buffer, e.info);
            // The first block has to pass in full, otherwise the second would not follow a plain
            // hop and the case would show nothing.
            ASSERT_EQ(buffer->valueAtFrame(0), 0.5f) << c.name;
            c.change(e);
            // Refilled with 0.25 so that each outcome has its own value: 0.5 or 0.75 from a
            // source, 0 for silence, 0.25 for a refusal. With the maximum lowered to 8, for
            // instance, the 16 frames are refused and 0.25 stays.
            buffer = filledBuffer(2, 16, {0.25f, 0.25f});
            e.sink->inputBus()->render(*buffer, e.info);
            EXPECT_EQ(buffer->valueAtFrame(0), c.expected) << c.name;
            EXPECT_EQ(target.before + target.after > 0, c.told) << c.name;
        }
    }
}

TEST(QBLAudioConnection, ClearedFormatRefusesBuffersAndOpenEndsGiveSilence)
{
    Edge e;
    // Without a format even a block of one channel and one frame is refused, and the buffer keeps
    // its value.
    e.connection->clear();
    auto buffer = filledBuffer(1, 1, {0.25f});
    e.sink->inputBus()->render(*buffer, e.info);
    EXPECT_EQ(buffer->valueAtFrame(0), 0.25f);
    EXPECT_EQ(e.source->renders, 0);

    // The format now fits the block, so the open input is what decides, and the result is silence
    // instead of a refusal.
    e.connection->setNumberOfChannels(1);
    e.connection->setMaxFrames(1);
    e.connection->setInput(nullptr);
    e.sink->inputBus()->render(*buffer, e.info);
    EXPECT_EQ(buffer->valueAtFrame(0), 0.0f);
}

TEST(QBLAudioConnection, ConformCopiesTheFormatOnly)
{
    Edge e;
    e.connection->setIdentifier("edge");
    e.connection->setSampleRate(44100);
    // Differs from the edge in each property checked below, so anything copied beyond the format
    // would show.
    QBLAudioConnection other;
    other.setIdentifier("other");
    other.setSampleRate(96000);
    other.setNumberOfChannels(6);
    other.setMaxFrames(4096);
    other.setActive(false);
    e.connection->conformToConnection(other);
    EXPECT_EQ(e.connection->sampleRate(), 96000);
    EXPECT_EQ(e.connection->numberOfChannels(), 6u);
    EXPECT_EQ(e.connection->maxFrames(), 4096u);
    EXPECT_EQ(e.connection->identifier(), "edge");
    EXPECT_TRUE(e.connection->isActive());
    EXPECT_EQ(e.connection->outputBus(), e.source->outputBuses().front());
    EXPECT_EQ(e.connection->inputBus(), e.sink->inputBuses().front());
}

TEST(QBLAudioBus, TargetsAreToldOnceAndLeaveBeforeTheyDie)
{
    Edge e;
    CountingTarget target;
    auto bus = e.sink->inputBuses().front();
    bus->addPostRenderTarget(&target);
    // Registering the same target twice must still bring one call per render.
    bus->addPostRenderTarget(&target);
    bus->addPreRenderTarget(&target);
    auto buffer = filledBuffer(2, 64);
    bus->render(*buffer, e.info);
    EXPECT_EQ(target.before, 1);
    EXPECT_EQ(target.after, 1);
    EXPECT_EQ(target.seen, 0.5f);  // told after the upstream render
    // Leaves the registration for the call before the render in place, so that count goes on to 2
    // while the other stays at 1.
    bus->removePostRenderTarget(&target);
    bus->render(*buffer, e.info);
    EXPECT_EQ(target.after, 1);
    EXPECT_EQ(target.before, 2);

    {
        // Registered on two buses, once for each kind of call; its destruction has to clear both
        // lists.
        auto dying = std::make_unique<CountingTarget>();
        bus->addPostRenderTarget(dying.get());
        e.source->outputBus()->addPreRenderTarget(dying.get());
        EXPECT_EQ(bus->postRenderTargets().size(), 1u);
    }
    EXPECT_TRUE(bus->postRenderTargets().empty());
    EXPECT_TRUE(e.source->outputBus()->preRenderTargets().empty());
    bus->render(*buffer, e.info);  // would touch the dead target under AddressSanitizer
}

namespace {

// Reports that a render has come in, then holds it until the test lets go. A promise can be
// fulfilled once, so a further render needs new promises first.
struct BlockingSource : GraphTestSource {
    void render(QBLAudioBufferList& b, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& i) override
    {
        entered.set_value();
        release.get_future().wait();
        GraphTestSource::render(b, bus, i);
    }
    std::promise<void> entered;
    std::promise<void> release;
};

// A render pass through the edge's connection, held inside its source until
// release().
struct BlockedPass {
    // Puts the blocking source in place of the edge's own and returns once the render thread is
    // inside it, so a test starts with a pass known to be in progress. Call release() exactly once
    // before destruction: a second set_value() throws, and destroying a thread that is still
    // joinable ends the program.
    BlockedPass()
    {
        e.connection->setInput(source->outputBuses().front());
        source->outputBus()->setConnection(e.connection);
        auto entered = source->entered.get_future();
        renderer = std::thread([this] {
            auto buffer = filledBuffer(2, 64);
            e.sink->inputBus()->render(*buffer, e.info);
        });
        entered.wait();
    }
    void release()
    {
        source->release.set_value();
        renderer.join();
    }
    Edge e;
    std::shared_ptr<BlockingSource> source = QBLAudioProcessor::create<BlockingSource>();
    std::thread renderer;
};

}  // namespace

TEST(QBLAudioConnection, SetActiveWithTheCurrentValueDoesNotWaitForARender)
{
    BlockedPass pass;
    Edge& e = pass.e;
    e.connection->setActive(true);  // returns at once while the pass holds the lock
    // Runs on its own thread because it has to block: the pass can end only after this thread
    // calls release().
    auto off = std::async(std::launch::async, [&] { e.connection->setActive(false); });
    // Still waiting after 50 ms, so the switch-off has not returned while the pass is inside.
    EXPECT_EQ(off.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pass.release();
    off.wait();
    EXPECT_FALSE(e.connection->isActive());
}

// A switch-off waits for the pass in progress, but no pass waits for it or
// for another pass: a second render thread gets silence at once.
TEST(QBLAudioConnection, APassNeverWaitsWhileASwitchOffWaits)
{
    BlockedPass pass;
    Edge& e = pass.e;
    auto off = std::async(std::launch::async, [&] { e.connection->setActive(false); });
    // Bounds only guard against a hang; nothing here is timed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The connection already reads as inactive while setActive() is still waiting, which lets the
    // test see that the switch-off has begun.
    while (e.connection->isActive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(e.connection->isActive());
    auto second = std::async(std::launch::async, [&] {
        // Starts at 1, so a magnitude of 0 shows that silence was written.
        auto buffer = filledBuffer(2, 64, {1, 1});
        e.sink->inputBus()->render(*buffer, e.info);
        return buffer->magnitude() == 0.0f;
    });
    const bool secondDone = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(secondDone);
    EXPECT_NE(off.wait_for(std::chrono::seconds(0)), std::future_status::ready);  // the first pass is still inside
    // Has to come before the wait below, as the switch-off cannot return until the first pass has
    // left.
    pass.release();
    off.wait();
    // A pass that did not finish in time has already failed the test, so its result is not asked
    // for.
    if (secondDone) {
        EXPECT_TRUE(second.get());
    }
}

// Passes nest: a walk arrives once, at its outermost connection, yet a
// switch-off of any connection it crossed, outer or inner, waits for it.
TEST(QBLAudioConnection, ASwitchOffWaitsForAWalkDeeperUpstream)
{
    for (const bool outer : {true, false}) {
        SCOPED_TRACE(outer ? "outer connection" : "inner connection");
        BlockedPass pass;
        // The blocked pass is used here for its wiring; with its thread joined, the source can be
        // prepared for another walk.
        pass.release();  // the single-edge pass ends; the next walk crosses two
        Edge& e = pass.e;
        // source -> e.connection -> sink -> outerConnection -> head
        auto head = QBLAudioProcessor::create<GraphTestCounter>();
        auto outerConnection = std::make_shared<QBLAudioConnection>();
        // Same format as the inner connection, so one 64-frame buffer passes both hops.
        outerConnection->setNumberOfChannels(2);
        outerConnection->setMaxFrames(64);
        outerConnection->setInput(e.sink->outputBuses().front());
        e.sink->outputBus()->setConnection(outerConnection);
        outerConnection->setOutput(head->inputBuses().front());
        head->inputBus()->setConnection(outerConnection);

        BlockingSource* source = pass.source.get();
        // The first pass used up both promises, and each gives out its future once, so they are
        // replaced before the next render starts.
        source->entered = {};
        source->release = {};
        auto entered = source->entered.get_future();
        std::thread renderer([&] {
            auto buffer = filledBuffer(2, 64);
            head->inputBus()->render(*buffer, e.info);
        });
        entered.wait();
        // The walk is held upstream of both connections, so it has crossed whichever of them is
        // switched off.
        QBLAudioConnection& switched = outer ? *outerConnection : *e.connection;
        auto off = std::async(std::launch::async, [&] { switched.setActive(false); });
        EXPECT_EQ(off.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        source->release.set_value();
        renderer.join();
        off.wait();
        EXPECT_FALSE(switched.isActive());
    }
}

namespace {

// Holds each render inside it until that rendering thread's own flag is set.
struct HoldingSource : GraphTestSource {
    // Leaves the buffer as it is: the count tells the test how many renders are inside, and
    // wait(0) returns once the flag is no longer 0. Each rendering thread must point t_release at
    // its flag before it renders.
    void render(QBLAudioBufferList&, QBLAudioOutputBus&, QBLAudioStreamRenderInfo&) override
    {
        entered.fetch_add(1);
        entered.notify_all();
        t_release->wait(0);
    }
    static thread_local std::atomic<int>* t_release;
    std::atomic<int> entered{0};
};
thread_local std::atomic<int>* HoldingSource::t_release = nullptr;

}  // namespace

// More walks at once than rendering threads get places of their own: the
// last ones to arrive share, and a switch-off still waits for them.
TEST(QBLAudioConnection, ASwitchOffWaitsForWalksOfManyThreads)
{
    constexpr int kThreads = 200;
    Edge e;
    auto source = QBLAudioProcessor::create<HoldingSource>();
    e.connection->setInput(source->outputBuses().front());
    source->outputBus()->setConnection(e.connection);
    // Sized once up front, since atomics cannot be moved and the threads keep pointers to them.
    // All start at 0, which means hold.
    std::vector<std::atomic<int>> releases(kThreads);
    std::vector<std::thread> renderers;
    auto start = [&](int count) {
        // Takes the total wanted, not the number to add: after start(199), start(200) adds one
        // thread.
        for (int i = int(renderers.size()); i < count; ++i)
            renderers.emplace_back([&, i] {
                HoldingSource::t_release = &releases[size_t(i)];
                // One for each thread, so that the renders at once share no render info.
                QBLAudioStreamRenderInfo info;
                auto buffer = filledBuffer(2, 64);
                e.sink->inputBus()->render(*buffer, info);
            });
        // Returns when count renders are inside. The wait sleeps until the number differs from the
        // one last seen, and the loop then checks it again.
        for (int seen = source->entered.load(); seen < count; seen = source->entered.load())
            source->entered.wait(seen);
    };
    // Waiting for 199 renders first makes certain that the 200th finds all the others still
    // inside.
    start(kThreads - 1);
    start(kThreads);  // the last to arrive, while all the others are inside
    auto off = std::async(std::launch::async, [&] { e.connection->setActive(false); });
    // Lets go all but the last arrival, and joining them proves they have left. The switch-off
    // must then still be waiting, for that one walk alone.
    for (int i = 0; i + 1 < kThreads; ++i) {
        releases[size_t(i)] = 1;
        releases[size_t(i)].notify_one();
    }
    for (int i = 0; i + 1 < kThreads; ++i)
        renderers[size_t(i)].join();
    EXPECT_EQ(off.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // With the last walk gone, the switch-off can finish.
    releases.back() = 1;
    releases.back().notify_one();
    renderers.back().join();
    off.wait();
    EXPECT_FALSE(e.connection->isActive());
}
