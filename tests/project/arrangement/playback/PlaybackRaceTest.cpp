// Both generators play through the null device with their real fillers
// while the main thread edits the arrangement, moves the transport, prepares
// and resets: run under the thread sanitizer in CI's sanitizer build.

#include "PlaybackTestSupport.h"

#include "platform/foundation/IndexSet.h"
#include "project/arrangement/QBLAudioFileAudioGenerator.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/files/QBLAudioFileReader.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace PlaybackTest;

// Runs the arrangement and file generators into two mixer inputs, then through conductor, hinge,
// router and hardware head, which the null device drives while this thread changes nearly
// everything it can. The few checks at the end cover the windows' lifetime; the main yield is the
// interleaving of edits and rendering.
TEST(PlaybackRace, GeneratorsPlayWhileTheMainThreadEdits)
{
    useNullDevicesOnly();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration c;
    c.bufferFrames = 128;
    // Callbacks come in sizes both below and above the 128-frame buffer, so blocks don't fall on a
    // regular grid.
    c.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, c), 0);
    ASSERT_TRUE(settleDeviceEvents(device));

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("noise.wav");
    ASSERT_TRUE(writeWave(path, 2, 44100, 44100 * 4));
    const auto reader = QBLAudioFileReader::withURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(reader);
    Content content(2, 44100, 44100 * 4);

    auto stream = std::make_shared<QBLAudioStream>();
    auto arranged = QBLAudioProcessor::create<QBLAudioArrangementAudioGenerator>();
    auto file = QBLAudioProcessor::create<QBLAudioFileAudioGenerator>();
    auto mixer = QBLAudioProcessor::create<QBLMixerAudioProcessor>();
    auto conductor = QBLAudioProcessor::create<QBLConductorAudioProcessor>();
    auto hinge = QBLAudioProcessor::create<QBLHingeAudioProcessor>();
    auto router = QBLAudioProcessor::create<QBLRouterAudioProcessor>();
    auto head = QBLAudioProcessor::create<QBLOSXHardwareAudioProcessor>();
    ASSERT_TRUE(head->setDevice(QBLAudioDevice::deviceWithID(device)));
    // The second input has to exist before the file generator is connected to bus 1 below.
    ASSERT_TRUE(mixer->setNumberOfInputBuses(2));
    ASSERT_TRUE(router->setNumberOfInputChannels(2));
    router->router()->tieInputChannel(0, 0);
    router->router()->tieInputChannel(1, 1);
    arranged->setArrangement(content.arrangement);
    // 0.05 s is 2205 frames, so a 400 ms run passes through about eight windows even without
    // jumps.
    arranged->setPlaybackBufferLength(0.05);  // many crossings in a short run
    file->setAudioFile(reader);
    file->setConductor(conductor);
    for (const auto& p : std::initializer_list<std::shared_ptr<QBLAudioProcessor>>{arranged, file, mixer, conductor,
                                                                                  hinge, router, head})
        stream->addProcessorsObject(p);
    connect(*stream, *arranged, *mixer, 0);
    connect(*stream, *file, *mixer, 1);
    connect(*stream, *mixer, *conductor);
    connect(*stream, *conductor, *hinge);
    connect(*stream, *hinge, *router);
    connect(*stream, *router, *head);
    stream->setRenderHeadProcessor(head);
    ASSERT_TRUE(stream->initialize());
    // Preparing follows initialization and comes before the start, so the first callbacks find
    // windows set up at location 0.
    arranged->prepareForPlaybackFromLocation(0);
    file->prepareForPlaybackFromLocation(0);
    conductor->start();
    ASSERT_TRUE(stream->start());

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // With at least 3 ms of sleep a round, there are at most 134 rounds. The differing moduli
    // below make the edits, jumps and resets meet in changing combinations.
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        auto& edit = content.edits[size_t(i) % content.edits.size()];
        edit->setGain(float(i % 5) * 0.2f);
        edit->setLocation(0.01 * (i % 4));
        auto lane = content.arrangement->objectInChannelsAtIndex(i % 2);
        auto extra = QBLAudioArrangementEdit::edit();
        extra->setAssetKey(edit->assetKey());
        // The edit joins the lane before its location and length are set, so those changes also
        // reach an arrangement that is being played.
        lane->insertObjectInEditsAtIndex(extra, lane->countOfEdits());
        extra->setLocation(0.5 + 0.1 * (i % 3));
        extra->setLength(0.2);
        if (i % 3 == 0) {
            auto loop = QBLConductorLandmark::landmark();
            // Landmarks lie from 0.2 to 0.35 s and jump to between 0 and 0.08 s, so each one jumps
            // backwards and forms a loop.
            loop->setLocation(0.2 + 0.05 * (i % 4));
            loop->setJumpWhenForward(true);
            loop->setJumpLocation(0.02 * (i % 5));
            conductor->insertObjectInLandmarksAtIndex(loop, 0);
        }
        // A round adds at most one landmark, so removing one here is enough to hold the count at
        // four.
        if (conductor->countOfLandmarks() > 4)
            conductor->removeObjectFromLandmarksAtIndex(conductor->countOfLandmarks() - 1);
        if (i % 5 == 0) {
            // The stream's own jump: stop, move, prepare, start.
            conductor->stop();
            // The location is set first because both prepares read it back. The stream itself
            // keeps running, so callbacks may arrive while the windows are replaced.
            conductor->setLocation(0.1 * (i % 13));
            arranged->prepareForPlaybackFromLocation(conductor->location());
            file->prepareForPlaybackFromLocation(conductor->location());
            conductor->start();
        } else if (i % 5 == 2) {
            conductor->setLocation(0.07 * (i % 17));  // a jump the windows learn of while playing
        }
        if (i % 4 == 1)
            conductor->setReverse(!conductor->isReverse());
        // No prepare follows directly, so rendering may go on with generators that have just been
        // reset.
        if (i % 11 == 4) {
            arranged->reset();
            file->reset();
        }
        arranged->setAntiClickOnStart(i % 2 == 0);
        file->setAntiClickOnStop(i % 3 == 0);
        // The transport may have come to a halt during the round; restarting it keeps later rounds
        // from editing around a standstill.
        if (!conductor->isRunning())
            conductor->start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Takes the lane back to the number of edits it had before this round. Waiting until after
        // the sleep gives the callbacks time to play the added edit, and since one was just
        // appended the index can't fall below zero.
        lane->removeEditsAtIndexes(IndexSet(IndexSet::Index(lane->countOfEdits() - 1)));
    }
    ASSERT_TRUE(stream->stop());
    // Stopping keeps the windows; uninitializing is what releases them, as the check after it
    // shows.
    EXPECT_TRUE(arranged->playbackBufferForRole("current"));
    EXPECT_TRUE(file->playbackBufferForRole("current"));
    ASSERT_TRUE(stream->uninitialize());
    EXPECT_FALSE(arranged->playbackBufferForRole("current"));
    // Puts the null device back to its default configuration for tests that run later in the same
    // process.
    AudioHardware::configureNullDevice(device, {});
}
