// Rendering allocates nothing once a graph is initialized: every allocation
// made on a thread that is counting is recorded.

#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLDelayAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/core/TapAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

namespace {

QVariantMap tie(int in, int out)
{
    return {{"inputChannel", in}, {"outputChannel", out}};
}

}  // namespace

TEST(GraphRendering, MixerRouterDelayGraphAllocatesNothing)
{
    // a -> router -> delay -> mixer.in0; b -> splitter (dry -> mixer.in1,
    // wet -> tap, which listens to the router's output) -> mixer.in2 -> head
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestOfflineHead", "head", {{"isRenderHead", true}, {"numberOfChannels", 2}, {"maxFrames", 512}}),
         processorEntry("QBLMixerAudioProcessor", "mixer",
                        {{"inputBuses", QVariantList{QVariantMap{{"identifier", "m0"}}, QVariantMap{{"identifier", "m1"}},
                                                     QVariantMap{{"identifier", "m2"}}}}}),
         processorEntry("QBLDelayAudioProcessor", "delay"),
         processorEntry("QBLRouterAudioProcessor", "router", {{"numberOfInputChannels", 2}, {"ties", QVariantList{tie(0, 1), tie(1, 0)}}}),
         processorEntry("QBLSplitterAudioProcessor", "splitter",
                        {{"outputBuses", QVariantList{QVariantMap{{"identifier", "dry"}}, QVariantMap{{"identifier", "wet"}}}}}),
         processorEntry("TapAudioProcessor", "tap"), processorEntry("GraphTestSource", "a"),
         processorEntry("GraphTestSource", "b", {{"constant", 0.125}})},
        {connectionEntry("c0", "a", "router"), connectionEntry("c1", "router", "delay"), connectionEntry("c2", "delay", "m0"),
         connectionEntry("c3", "b", "splitter"), connectionEntry("c4", "dry", "m1"), connectionEntry("c5", "wet", "tap"),
         connectionEntry("c6", "tap", "m2"), connectionEntry("c7", "mixer", "head")}));
    ASSERT_TRUE(stream);
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    auto tap = std::dynamic_pointer_cast<TapAudioProcessor>(stream->processorWithIdentifier("tap"));
    std::dynamic_pointer_cast<QBLDelayAudioProcessor>(stream->processorWithIdentifier("delay"))->setFrameDelay(300);
    auto router = QBLAudioRouter::router();
    router->tieInputChannel(0, 0);
    tap->setRouter(router);
    tap->setUseTapInput(true);
    stream->processorWithIdentifier("router")->outputBus()->addPostRenderTarget(tap.get());
    ASSERT_TRUE(stream->initialize());

    // The count runs over the whole process (and repeated runs of the test).
    const long before = CountingAllocator::allocations();
    CountingAllocator::setCounting(true);
    for (int block = 0; block < 1000; ++block)
        head->pull(block % 3 == 0 ? 512 : 300);
    CountingAllocator::setCounting(false);
    EXPECT_EQ(CountingAllocator::allocations() - before, 0);
    EXPECT_GT(head->buffer()->magnitude(), 0.0f);

    // The hook itself counts. The pointer escapes through a volatile, or
    // clang drops the new/delete pair.
    static int* volatile probe = nullptr;
    CountingAllocator::setCounting(true);
    probe = new int(1);
    CountingAllocator::setCounting(false);
    delete probe;
    EXPECT_EQ(CountingAllocator::allocations() - before, 1);
    stream->processorWithIdentifier("router")->outputBus()->removePostRenderTarget(tap.get());
}
