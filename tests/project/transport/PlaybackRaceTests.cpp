// A graph playing through the null device while the main thread edits the
// transport and the routing: run under the thread sanitizer in CI's
// sanitizer build.
#include "GraphFixtures.h"
#include "TransportTestSupport.h"
#include "platform/foundation/IndexSet.h"
#include "platform/foundation/NotificationCenter.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Plays small processor graphs on a null output device while the main thread stops them, changes
// the device's rate or edits landmarks and routing. The generators at the top count their renders,
// and the tests use those counts to know that audio is really flowing before they interfere. Each
// test configures the device before it builds a graph, initializes the stream before starting it,
// and puts the device's configuration back at the end. Most of the value lies in the overlap of
// threads, so the checks on results are few.
struct StopCounter : QBLConductorAudioProcessorDelegate {
    void conductorDidStop(QBLConductorAudioProcessor*) override { ++stops; }
    std::atomic<int> stops{0};
};

// Sources -> mixer -> hinge -> router -> device head, added to the stream in
// that order (upstream first), with the mixer's second source costly, so
// the hinge's worker is inside the mixer most of the time.
struct HingedGraph {
    // Only builds and wires the graph; the tests initialize and start it. The checks are EXPECTs
    // because gtest's ASSERT macros return from the function, which a constructor does not allow.
    explicit HingedGraph(AudioObjectID device)
    {
        stream = std::make_shared<QBLAudioStream>();
        quick = QBLAudioProcessor::create<TimeGenerator>();
        costly = QBLAudioProcessor::create<TimeGenerator>();
        // A block of 128 frames lasts about 2.67 ms at 48000 Hz, so 1.5 ms of spinning fills more
        // than half of it.
        costly->spinMicros = 1500;
        mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
        hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
        router = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
        head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
        EXPECT_TRUE(head->setDevice(QBLAudioDevice::deviceWithID(device)));
        // Must come before the wiring: the costly source is connected to input bus 1, which is
        // looked up with at().
        EXPECT_TRUE(mixer->setNumberOfInputBuses(2));
        EXPECT_TRUE(router->setNumberOfInputChannels(2));
        router->router()->tieInputChannel(0, 0);
        // The list's type is spelled out because the pointers have different types, from which a
        // braced list cannot deduce a common one.
        for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{quick, costly, mixer, hinge, router, head})
            stream->addProcessorsObject(p);
        connect(*stream, *quick, *mixer, 0);
        connect(*stream, *costly, *mixer, 1);
        connect(*stream, *mixer, *hinge);
        connect(*stream, *hinge, *router);
        connect(*stream, *router, *head);
        stream->setRenderHeadProcessor(head);
    }
    // Until the costly branch has rendered `blocks` more times.
    bool play(int blocks)
    {
        // The counter is never reset, so the target is relative to the present count; this lets
        // one graph be played again round after round. False means that the wait ran out.
        const int from = costly->renders;
        return waitUntil([&] { return costly->renders >= from + blocks; });
    }

    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<TimeGenerator> quick, costly;
    std::shared_ptr<QBLMixerAudioProcessor> mixer;
    std::shared_ptr<QBLHingeAudioProcessor> hinge;
    std::shared_ptr<QBLRouterAudioProcessor> router;
    std::shared_ptr<QBLOSXHardwareAudioProcessor> head;
};

}  // namespace

// The hinge's worker is still rendering when playback stops; what it renders
// through must outlive its job, whatever the order of the stream's processors.
TEST(PlaybackRace, StopAndUninitializeWhileTheHingeWorks)
{
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 128;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);
    HingedGraph graph(device);
    // Where the stop falls within the worker's job is a matter of timing, so the cycle is repeated
    // on the same graph to hit different moments.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(graph.stream->initialize()) << round;
        ASSERT_TRUE(graph.stream->start()) << round;
        // Returns right after a costly render has been counted, so the stop below comes while the
        // graph is in full play.
        ASSERT_TRUE(graph.play(3)) << round;
        ASSERT_TRUE(graph.stream->stop()) << round;
        ASSERT_TRUE(graph.stream->uninitialize()) << round;
    }
    AudioHardware::configureNullDevice(device, {});
}

// The device head restarts the stream on the main thread when the device's
// rate changes, while the hinge's worker renders.
TEST(PlaybackRace, DeviceRateChangesDuringPlayback)
{
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 128;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);
    // Lets events from the configuration above pass first; otherwise one of them could be counted
    // as a restart that no rate change caused.
    ASSERT_TRUE(settleDeviceEvents(device));
    std::atomic<int> restarts{0};
    // Lives outside the graph's block, so it is still listening while the graph is torn down.
    ScopedObserver observer("QBLAudioDeviceSampleRateChanged", nullptr, [&](const Notification&) { ++restarts; });
    {
        HingedGraph graph(device);
        ASSERT_TRUE(graph.stream->initialize());
        ASSERT_TRUE(graph.stream->start());
        // Even changes go to 44100 and odd ones to 48000, so each differs from the one before it,
        // and the last, number 7, ends on 48000.
        for (int change = 0; change < 8; ++change) {
            ASSERT_TRUE(graph.play(3)) << change;
            ASSERT_TRUE(QBLAudioDevice::deviceWithID(device)->setSampleRate(change % 2 == 0 ? 44100 : 48000)) << change;
            // After change 0 the count must reach 1, after change 7 it must reach 8. Waiting each
            // time keeps the changes from piling up.
            ASSERT_TRUE(waitUntil([&] { return restarts > change; })) << change;
            EXPECT_TRUE(graph.head->isRunning()) << change;
        }
        ASSERT_TRUE(graph.play(3));
        // The final rate must have reached the connection inside the graph and not just the
        // device.
        EXPECT_EQ(graph.hinge->inputConnection()->sampleRate(), 48000);
    }
    AudioHardware::configureNullDevice(device, {});
}

// Here the hinge stands below a conductor, whose landmarks, location and direction are edited as
// it plays, along with the router's ties. Values derive from the pass number, so the sequence of
// edits is the same in every run and only its timing against the audio varies.
TEST(PlaybackRace, MainThreadEditsWhileTheDevicePlays)
{
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 128;
    // Callbacks of 64 and 200 frames fall below and above the buffer size of 128, so blocks do not
    // always match the configured size.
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

    // At least 300 ms, and on until the device has rendered a few times,
    // which a busy machine may not have let it do by then.
    const auto start = std::chrono::steady_clock::now();
    // If only 4 blocks have been rendered after 300 ms, the loop goes on until the count reaches
    // 11 or 20 seconds have passed.
    const auto playing = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now < start + std::chrono::milliseconds(300)
            || (generator->renders <= 10 && now < start + std::chrono::seconds(20));
    };
    for (int i = 0; playing(); ++i) {
        auto loop = QBLConductorLandmark::landmark();
        // The loop point moves between 0.010 and 0.016 and jumps back to 0.002, ahead of the stop
        // point at 0.02.
        loop->setLocation(0.01 + 0.001 * (i % 7));
        loop->setJumpWhenForward(true);
        loop->setJumpLocation(0.002);
        conductor->insertObjectInLandmarksAtIndex(loop, 0);
        auto stopAt = QBLConductorLandmark::landmark();
        stopAt->setLocation(0.02);
        conductor->insertLandmarks({stopAt}, IndexSet(IndexSet::Index(1)));
        // Both landmarks are changed after they were inserted, so the edits hit objects that the
        // conductor already holds.
        loop->setJumpLocation(0.001 * (i % 3));
        stopAt->setStopWhenForward(i % 2 == 0);
        // Crosses one channel over: pass 0 moves input 0 to output 1, pass 1 moves input 1 to
        // output 0.
        router->router()->untieInputChannel(i % 2, i % 2);
        router->router()->tieInputChannel(i % 2, (i + 1) % 2);
        if (i % 5 == 0)
            conductor->setLocation(0.001 * (i % 11));
        if (i % 4 == 0)
            conductor->setReverse(!conductor->isReverse());
        // A landmark with its stop flag set may have stopped the conductor; without a restart the
        // remaining passes would edit an idle transport.
        if (!conductor->isRunning())
            conductor->start();
        hinge->setEnabled(i % 9 != 0);
        (void)conductor->location();
        // Shorter than a block of 128 frames at 48000 Hz, so successive edits fall at different
        // points of the rendering.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Every pass adds two landmarks, so the list first exceeds 6 on the fourth pass, with 8.
        // Trimming keeps it from growing for as long as the loop runs.
        if (conductor->countOfLandmarks() > 6)
            conductor->removeLandmarksAtIndexes(IndexSet(IndexSet::Range{0, 4}));
        // Leaves only input 0 tied, so each pass starts from the same routing, and on odd passes
        // the untie above meets a pair that is not tied.
        router->router()->clearTies();
        router->router()->tieInputChannel(0, 0);
    }
    ASSERT_TRUE(stream->stop());
    // Fails if the loop ended at its 20 second limit with too little rendered for the edits to
    // have met any playback.
    EXPECT_GT(generator->renders, 10);
    ASSERT_TRUE(stream->uninitialize());
    AudioHardware::configureNullDevice(device, {});
}
