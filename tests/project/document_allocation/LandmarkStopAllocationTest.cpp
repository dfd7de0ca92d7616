// A landmark's stop reaches the playback stream from the render thread
// without allocating, and the stream's main-thread poll then stops playing.

#include "project/core/QBLConductorAudioProcessor.h"
#include "project/document/Document.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

// The stream is set playing first, so that the stop shows as a change. A second graph is then
// built here and pulled by hand, which lets each pull be counted by itself on the thread of the
// test.
TEST(LandmarkStopRendering, ReachesTheStreamWithoutAllocating)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    auto document = Document::document();
    auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    ASSERT_TRUE(stream);
    stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(stream->isPlaying());

    // A conductor of a graph pulled here reports its stops to the stream, as
    // the stream's own conductor does on the device's thread.
    QVariantList processors{
        processorEntry("GraphTestOfflineHead", "head",
                       {{"isRenderHead", true}, {"numberOfChannels", quint64(2)}, {"maxFrames", quint64(512)}}),
        processorEntry("QBLConductorAudioProcessor", "conductor"), processorEntry("GraphTestSource", "source")};
    QVariantList connections{connectionEntry("in", "source", "conductor"), connectionEntry("out", "conductor", "head")};
    auto graph = QBLAudioStream::withDescription(description(processors, connections));
    ASSERT_TRUE(graph);
    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(graph->processorWithIdentifier("head"));
    auto conductor = std::dynamic_pointer_cast<QBLConductorAudioProcessor>(graph->processorWithIdentifier("conductor"));
    ASSERT_TRUE(head && conductor);
    ASSERT_TRUE(graph->initialize());
    conductor->setDelegate(stream.get());
    auto stop = QBLConductorLandmark::landmark();
    stop->setStopWhenForward(true);
    // Dividing by the sample rate turns frame 5000 into a time. Pulls alternate between 300 and
    // 512 frames, so twelve blocks end at frame 4872 and the stop falls 128 frames into the
    // thirteenth, inside a block and not on its edge.
    stop->setLocation(5000 / head->sampleRate);
    conductor->insertObjectInLandmarksAtIndex(stop, 0);
    conductor->start();

    long counted = 0;
    for (int block = 0; block < 20; ++block) {
        const long before = CountingAllocator::allocations();
        CountingAllocator::setCounting(true);
        head->pull(block % 2 ? 512 : 300);
        CountingAllocator::setCounting(false);
        counted += CountingAllocator::allocations() - before;
    }
    EXPECT_EQ(counted, 0);
    EXPECT_FALSE(conductor->isRunning());
    // Twenty blocks would run to frame 8120, so a position of 5000 shows that the conductor
    // stopped at the landmark and did not move on in the later pulls.
    EXPECT_EQ(conductor->currentSampleFrame(), 5000);
    EXPECT_TRUE(waitUntil([&] { return !stream->isPlaying(); })) << "the stop never reached the stream";

    // The delegate was given as a raw pointer, so it is cleared while the stream is still alive
    // and before the graph is taken down.
    conductor->setDelegate(nullptr);
    EXPECT_TRUE(graph->uninitialize());
    document->close();
}
