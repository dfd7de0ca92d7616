// A graph playing through the null device while the main thread edits the
// transport and the routing: run under the thread sanitizer in CI's
// sanitizer build.
#include "GraphFixtures.h"
#include "TransportTestSupport.h"
#include "platform/foundation/IndexSet.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct StopCounter : QBLConductorAudioProcessorDelegate {
    void conductorDidStop(QBLConductorAudioProcessor*) override { ++stops; }
    std::atomic<int> stops{0};
};

}  // namespace

TEST(PlaybackRace, MainThreadEditsWhileTheDevicePlays)
{
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 128;
    c.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);

    auto stream = std::make_shared<QBLAudioStream>();
    auto generator = QBLAudioProcessor::create<TimeGenerator>();
    auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    auto hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
    auto router = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
    auto head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    ASSERT_TRUE(router->setNumberOfInputChannels(2));
    router->router()->tieInputChannel(0, 0);
    router->router()->tieInputChannel(1, 1);
    for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{generator, conductor, hinge, router, head})
        stream->addProcessorsObject(p);
    connect(*stream, *generator, *conductor);
    connect(*stream, *conductor, *hinge);
    connect(*stream, *hinge, *router);
    connect(*stream, *router, *head);
    stream->setRenderHeadProcessor(head);
    StopCounter delegate;
    conductor->setDelegate(&delegate);
    ASSERT_TRUE(stream->initialize());
    conductor->start();
    ASSERT_TRUE(stream->start());

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        auto loop = QBLConductorLandmark::landmark();
        loop->setLocation(0.01 + 0.001 * (i % 7));
        loop->setJumpWhenForward(true);
        loop->setJumpLocation(0.002);
        conductor->insertObjectInLandmarksAtIndex(loop, 0);
        auto stopAt = QBLConductorLandmark::landmark();
        stopAt->setLocation(0.02);
        conductor->insertLandmarks({stopAt}, IndexSet(IndexSet::Index(1)));
        loop->setJumpLocation(0.001 * (i % 3));
        stopAt->setStopWhenForward(i % 2 == 0);
        router->router()->untieInputChannel(i % 2, i % 2);
        router->router()->tieInputChannel(i % 2, (i + 1) % 2);
        if (i % 5 == 0)
            conductor->setLocation(0.001 * (i % 11));
        if (i % 4 == 0)
            conductor->setReverse(!conductor->isReverse());
        if (!conductor->isRunning())
            conductor->start();
        hinge->setEnabled(i % 9 != 0);
        (void)conductor->location();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (conductor->countOfLandmarks() > 6)
            conductor->removeLandmarksAtIndexes(IndexSet(IndexSet::Range{0, 4}));
        router->router()->clearTies();
        router->router()->tieInputChannel(0, 0);
    }
    ASSERT_TRUE(stream->stop());
    EXPECT_GT(generator->renders, 10);
    ASSERT_TRUE(stream->uninitialize());
    AudioHardware::configureNullDevice(device, {});
}
