/*
 * Checks how audio channels are routed from inputs to outputs by a list of ties. It starts with
 * the router alone, given plain buffers and saved property maps, then places it in small graphs
 * built from descriptions, where a test head pulls blocks through a router node or a tap. Constant
 * sources make the expected samples simple sums, so a missing, doubled or stale route shows up as
 * a wrong level. The graph tests build the stream, initialize it, and only then pull. The last
 * test changes ties, routers and connections on one thread while another renders.
 */
#include "platform/foundation/IndexSet.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/core/TapAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Builds one tie in its saved form, with the keys that setProperties and properties use, so a list
// of these can stand in for a saved router.
QVariantMap tie(int in, int out)
{
    return {{"inputChannel", in}, {"outputChannel", out}};
}

}  // namespace

TEST(QBLAudioRouter, RoutesTiedChannels)
{
    struct Case {
        const char* name;
        QVariantList ties;
        QList<float> input;
        uint64_t outputChannels;
        // Indexed by output channel, so it needs at least outputChannels entries.
        QList<float> expected;
    } cases[] = {
        {"two inputs into one output", {tie(0, 0), tie(1, 0)}, {0.5f, 0.25f}, 1, {0.75f}},
        {"mono to both outputs", {tie(0, 0), tie(0, 1)}, {0.5f}, 2, {0.5f, 0.5f}},
        {"missing input channel skipped", {tie(2, 0)}, {0.5f, 0.25f}, 1, {0.0f}},
        {"missing output channel skipped", {tie(0, 3), tie(1, 1)}, {0.5f, 0.25f}, 2, {0.0f, 0.25f}},
        {"repeated saved pair adds twice", {tie(0, 0), tie(0, 0)}, {0.25f}, 1, {0.5f}},
        {"no ties", {}, {0.5f, 0.5f}, 2, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        auto router = QBLAudioRouter::routerWithProperties({{"ties", c.ties}});
        auto input = filledBuffer(uint64_t(c.input.size()), 16, c.input);
        // The 9s are stale content. A channel that comes back as 0 proves that the router
        // overwrote it rather than left it alone.
        auto output = filledBuffer(c.outputChannels, 16, {9, 9});
        EXPECT_TRUE(router->routeInputs(input.get(), output.get())) << c.name;
        for (uint64_t ch = 0; ch < c.outputChannels; ++ch) {
            // Equal minimum and maximum mean that the whole channel holds the expected value, not
            // just one sample of it.
            EXPECT_EQ(output->minimumOfChannel(ch), c.expected[qsizetype(ch)]) << c.name << " channel " << ch;
            EXPECT_EQ(output->maximumOfChannel(ch), c.expected[qsizetype(ch)]) << c.name << " channel " << ch;
        }
    }

    // Lists wider than 64 channels: untied channels are silent too.
    auto wide = QBLAudioRouter::router();
    // Channel 66 lies beyond what one 64-bit mask could record, so this covers both the tied
    // channel and the silencing of the others in a wide list.
    wide->tieInputChannel(0, 66);
    auto wideOutput = filledBuffer(70, 16, QList<float>(70, 9.0f));
    EXPECT_TRUE(wide->routeInputs(filledBuffer(1, 16, {0.5f}).get(), wideOutput.get()));
    for (uint64_t ch = 0; ch < 70; ++ch) {
        const float expected = ch == 66 ? 0.5f : 0.0f;
        EXPECT_EQ(wideOutput->minimumOfChannel(ch), expected) << ch;
        EXPECT_EQ(wideOutput->maximumOfChannel(ch), expected) << ch;
    }

    auto router = QBLAudioRouter::router();
    router->tieInputChannel(0, 0);
    auto output = filledBuffer(1, 256, {9});
    // 512 input frames do not match the 256 of the output. The call reports failure and still
    // silences the output, so the old 9s cannot be heard.
    EXPECT_FALSE(router->routeInputs(filledBuffer(1, 512, {1}).get(), output.get()));
    EXPECT_EQ(output->magnitude(), 0.0f);
    // Without an output there is nowhere to write, which is a failure. Without an input, as
    // checked below, the call succeeds and writes silence.
    EXPECT_FALSE(router->routeInputs(output.get(), nullptr));
    // Refilled because the failed call above left zeros, which would make the next silence check
    // pass by itself.
    output = filledBuffer(1, 256, {9});
    EXPECT_TRUE(router->routeInputs(nullptr, output.get()));
    EXPECT_EQ(output->magnitude(), 0.0f);
}

TEST(QBLAudioRouter, TiesAndSavedForm)
{
    auto router = QBLAudioRouter::router();
    router->tieInputChannel(0, 1);
    // Tying the same pair again changes nothing: four calls leave three ties. A pair repeated in a
    // saved list is different, as it is kept and adds its input twice.
    router->tieInputChannel(0, 1);
    router->tieInputChannel(2, 1);
    router->tieInputChannel(0, 3);
    EXPECT_EQ(router->ties().size(), 3u);
    EXPECT_TRUE(router->isInputChannel(0, 1));
    // Ties have a direction: input 0 to output 1 does not imply input 1 to output 0.
    EXPECT_FALSE(router->isInputChannel(1, 0));
    EXPECT_EQ(router->inputChannelsTiedToOutputChannel(1), (IndexSet{0, 2}));
    EXPECT_EQ(router->outputChannelsTiedToInputChannel(0), (IndexSet{1, 3}));
    EXPECT_EQ(router->tieForInputChannel(2, 1)->description(), "input channel 2 -> output channel 1");
    router->untieInputChannel(2, 1);
    // Removing a pair that was never tied is harmless, so the count drops from three to two
    // through the line before alone.
    router->untieInputChannel(5, 5);
    EXPECT_EQ(router->ties().size(), 2u);

    const QVariantMap saved = router->properties();
    auto restored = QBLAudioRouter::routerWithProperties(saved);
    EXPECT_EQ(restored->properties(), saved);
    // A map without the "ties" key leaves the present ties as they are. Only an explicit list
    // replaces them, and an empty list removes them all.
    restored->setProperties({});
    EXPECT_EQ(restored->ties().size(), 2u);
    restored->setProperties({{"ties", QVariantList()}});
    EXPECT_TRUE(restored->ties().empty());
    // Channels missing from the saved map read as 0.
    EXPECT_EQ(QBLAudioRouterTie::tieWithProperties({})->properties(), tie(0, 0));
    router->clearTies();
    EXPECT_TRUE(router->ties().empty());
}

// Runs source, router node and head as one chain, and checks that the node follows changes to its
// router between pulls without a new initialization.
TEST(QBLRouterAudioProcessor, RendersThroughItsRouterAndGuardsChannelCounts)
{
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestOfflineHead", "head", {{"isRenderHead", true}, {"numberOfChannels", 1}, {"maxFrames", 64}}),
         processorEntry("QBLRouterAudioProcessor", "router", {{"numberOfInputChannels", 2}}),
         processorEntry("GraphTestSource", "s", {{"constant", 0.5}})},
        {connectionEntry("a", "s", "router"), connectionEntry("b", "router", "head")}));
    ASSERT_TRUE(stream);
    auto router = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(stream->processorWithIdentifier("router"));
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    ASSERT_TRUE(stream->initialize());
    // The channel count of the connection comes from the node's two input channels, while its 64
    // frames come from the head at the far end of the chain.
    EXPECT_EQ(stream->connectionWithIdentifier("a")->numberOfChannels(), 2u);
    EXPECT_EQ(stream->connectionWithIdentifier("a")->maxFrames(), 64u);
    EXPECT_EQ(head->pull(64).magnitude(), 0.0f);  // no ties: silence
    router->router()->tieInputChannel(0, 0);
    router->router()->tieInputChannel(1, 0);
    // Both inputs carry 0.5 and end in output 0, so each sample is 0.5 + 0.5 = 1.0.
    EXPECT_EQ(head->pull(64).minimum(), 1.0f);
    auto other = QBLAudioRouter::router();
    other->tieInputChannel(1, 0);
    router->setRouter(other);
    // The new router has one tie, so the level falls to 0.5. A maximum of 1.0 would mean that the
    // old router was still in use.
    EXPECT_EQ(head->pull(64).maximum(), 0.5f);

    QBLErrorRef error;
    // The channel counts are fixed while the stream is initialized: both setters refuse with code
    // 1. The same setter succeeds further down, after uninitialize.
    EXPECT_FALSE(router->setNumberOfInputChannels(1, &error));
    EXPECT_EQ(error->code(), 1);
    error.reset();
    EXPECT_FALSE(router->setNumberOfOutputChannels(1, &error));
    EXPECT_EQ(error->code(), 1);
    // Settings are applied even now, unlike a call to the setter.
    router->setSettings({{"numberOfInputChannels", 1}});
    EXPECT_EQ(router->numberOfInputChannels(), 1u);
    const QVariantMap settings = router->settings();
    EXPECT_EQ(settings.value("numberOfInputChannels").toULongLong(), 1u);
    EXPECT_EQ(settings.value("router").toMap(), other->properties());

    // Without input channels the node stays silent and pulls nothing.
    stream->uninitialize();
    ASSERT_TRUE(router->setNumberOfInputChannels(0));
    ASSERT_TRUE(stream->initialize());
    EXPECT_EQ(head->pull(64).magnitude(), 0.0f);
}

// Follows a tap through its modes: passing its input on, silent without a router, routing what it
// heard from the effect's bus, and silent again once the router is gone.
TEST(TapAudioProcessor, OutputsTheRoutedTapOrItsInput)
{
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestOfflineHead", "head", {{"isRenderHead", true}, {"numberOfChannels", 2}, {"maxFrames", 32}}),
         processorEntry("TapAudioProcessor", "tapper"), processorEntry("GraphTestCounter", "effect"),
         processorEntry("GraphTestSource", "s", {{"constant", 0.5}})},
        {connectionEntry("a", "s", "effect"), connectionEntry("b", "effect", "tapper"), connectionEntry("c", "tapper", "head")}));
    ASSERT_TRUE(stream);
    auto tap = std::dynamic_pointer_cast<TapAudioProcessor>(stream->processorWithIdentifier("tapper"));
    auto effect = stream->processorWithIdentifier("effect");
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    ASSERT_TRUE(stream->initialize());
    EXPECT_EQ(head->pull(32).minimum(), 0.5f);
    tap->setUseTapInput(true);
    EXPECT_EQ(head->pull(32).magnitude(), 0.0f);  // no router: silence

    auto router = QBLAudioRouter::router();
    // Both inputs go to output 1, giving 0.5 + 0.5 = 1.0 there, while output 0 has no tie and must
    // be silent.
    router->tieInputChannel(0, 1);
    router->tieInputChannel(1, 1);
    tap->setRouter(router);
    // This hands the effect's rendered output to the tap. The bus is given a plain pointer, so the
    // tap has to be taken off the bus before it dies.
    effect->outputBus()->addPostRenderTarget(tap.get());
    const QBLAudioBufferList& out = head->pull(32);
    EXPECT_EQ(out.maximumOfChannel(0), 0.0f);
    EXPECT_EQ(out.minimumOfChannel(1), 1.0f);
    // Without its router again the tap is silent: nothing routed before replays.
    tap->setRouter(nullptr);
    EXPECT_EQ(head->pull(32).magnitude(), 0.0f);

    // A tap that dies leaves the bus it listened to.
    stream->uninitialize();
    // The stream and the local variable both own the tap. Its destructor runs only when both have
    // let go, so the bus can be checked only after the reset below.
    stream->removeProcessorsObject(tap);
    tap.reset();
    EXPECT_TRUE(effect->outputBus()->postRenderTargets().empty());
}

// Ties, routers and connections change on another thread while a graph renders.
TEST(QBLAudioRouter, TiesChangeWhileTheGraphRenders)
{
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestOfflineHead", "head", {{"isRenderHead", true}, {"numberOfChannels", 2}, {"maxFrames", 128}}),
         processorEntry("TapAudioProcessor", "tapper"),
         processorEntry("QBLRouterAudioProcessor", "router", {{"numberOfInputChannels", 2}, {"ties", QVariantList{tie(0, 0), tie(1, 1)}}}),
         processorEntry("GraphTestSource", "s", {{"constant", 0.25}})},
        {connectionEntry("a", "s", "router"), connectionEntry("b", "router", "tapper"), connectionEntry("c", "tapper", "head")}));
    ASSERT_TRUE(stream);
    auto node = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(stream->processorWithIdentifier("router"));
    auto tap = std::dynamic_pointer_cast<TapAudioProcessor>(stream->processorWithIdentifier("tapper"));
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    auto connection = stream->connectionWithIdentifier("a");
    ASSERT_TRUE(stream->initialize());

    // Set by the renderer after its last block, so the changes go on for as long as there is
    // rendering to disturb.
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread renderer([&] {
        for (int block = 0; block < 3000; ++block) {
            const QBLAudioBufferList& out = head->pull(128);
            // Every sample is a sum of whole inputs of 0.25 (routed twice
            // through the tap, so several ties can add up).
            for (uint64_t c = 0; c < 2; ++c)
                for (uint64_t n = 0; n < 128; ++n) {
                    // Times 4, whole inputs become whole numbers: 0.75 gives 3, while a half-mixed
                    // 0.3 gives 1.2 and counts as bad. The range test comes first so that NaN and
                    // huge values are caught before the conversion to int.
                    const float v = out.channel(c)[n] * 4.0f;
                    if (!(v >= 0 && v <= 64) || v != float(int(v)))
                        bad.fetch_add(1);
                }
        }
        done = true;
    });
    auto spare = QBLAudioRouter::router();
    spare->tieInputChannel(1, 0);
    // The different divisors make the changes overlap in shifting combinations. At i = 5, for
    // example, input 1 is tied to output 0, input 1 is untied from output 1, and the connection is
    // switched on.
    for (int i = 0; !done; ++i) {
        auto router = node->router();
        router->tieInputChannel(uint64_t(i % 2), uint64_t((i / 2) % 2));
        router->untieInputChannel(uint64_t((i / 3) % 2), uint64_t(i % 2));
        if (i % 7 == 0)
            router->clearTies();
        if (i % 11 == 0)
            router->setProperties({{"ties", QVariantList{tie(0, 1), tie(1, 0), tie(1, 0)}}});
        // The node alternates between the spare and a fresh router. It is asked for its router
        // again below, because the local variable still holds the replaced one.
        if (i % 13 == 0) {
            node->setRouter(i % 26 == 0 ? spare : QBLAudioRouter::router());
            node->router()->tieInputChannel(0, 0);
        }
        if (i % 5 == 0)
            connection->setActive(i % 10 != 0);
        // The spare may now serve the node and the tap at once, so one router can be used from two
        // places in the same graph.
        if (i % 17 == 0) {
            tap->setRouter(spare);
            tap->setUseTapInput(i % 34 == 0);
            node->outputBus()->addPostRenderTarget(tap.get());
        }
        if (i % 19 == 0)
            node->outputBus()->removePostRenderTarget(tap.get());
        std::this_thread::yield();
    }
    // The thread uses these locals by reference, so it must end before they go out of scope and
    // before the count is final.
    renderer.join();
    EXPECT_EQ(bad.load(), 0);
    // The loop can stop with the tap still on the bus, depending on the last value of i.
    node->outputBus()->removePostRenderTarget(tap.get());
}
