// A document plays on the null device: what the device gets, aligned by the
// conductor's start frame and the layers' hinge delay, is sample for sample
// what an offline graph of copies of the same layers, a layer mixer, the
// master effect and a conductor renders.

#include "DocumentTestSupport.h"

#include "platform/audiodevice/AudioHardware.h"
#include "platform/foundation/MainThread.h"
#include "platform/midi/MIDILoopback.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMIDIController.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/document/OfflinePlayback.h"
#include "tests/project/document/PlaybackCapture.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace DocumentTest;
using namespace OfflinePlayback;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;

}  // namespace

TEST(PlaybackEndToEnd, TheDevicePlaysWhatAnOfflineRenderOfTheLayersGives)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a process that starts threads after spawning a child (sox)";
#endif
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = kBlock;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    QTemporaryDir dir;
    const double seconds = 1.0;

    auto document = Document::document();
    auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    ASSERT_TRUE(stream) << "no playback stream";
    const WorkspacePtr workspace = document->currentWorkspace();
    // Samples in memory: an untitled document has no asset folder yet.
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    // Bus order is layer order: add, then subtract from it, then ring it;
    // the disabled layer would add a loud tone.
    const std::vector<LayerSpec> specs = {
        {"add", true, {{"sine", "440", "vol", "0.5"}, {"sine", "330", "vol", "0.25"}}, {{0}, {1}}},
        {"subtract", true, {{"sine", "550", "vol", "0.2"}}, {{1}}},
        {"ring", true, {{"sine", "3", "vol", "0.9"}, {"sine", "7", "vol", "0.8"}}, {{0}, {1}}},
        {"add", false, {{"sine", "1000", "vol", "0.9"}}, {{0, 1}}},
    };
    QList<LayerPtr> layers;
    for (const auto& spec : specs) {
        layers.append(makePlayingLayer(spec, *controller, &dir, kRate, seconds));
        layers.back()->arrangement()->setAssetController(controller);
    }
    workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, layers.size()}));
    for (size_t i = 0; i < specs.size(); ++i) {
        layers[qsizetype(i)]->setLayeringType(QString::fromLatin1(specs[i].type));
        layers[qsizetype(i)]->setEnabled(specs[i].enabled);
    }
    const float masterScalar = 0.5f;
    auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    fader->setScalar(masterScalar);
    auto effect = Effect::effect();
    effect->setProcessor(fader);
    workspace->masterLayer()->insertEffects({effect}, IndexSet(0));
    endTurn();
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); })) << "the stream is not assembled";

    // From 0.1 s on, for half a second.
    const int64_t start = 4800;
    const int64_t played = int64_t(0.5 * kRate);
    const PlaybackInstructions instructions;
    PlaybackCapture capture(device, stream->conductor(), int64_t(3 * kRate));
    // Blocks missed while the graph was being built do not count.
    std::vector<uint64_t> late;
    for (const auto& layer : layers)
        late.push_back(layer->hingeProcessor()->lateBlocks());
    stream->setLocation(double(start) / kRate);
    stream->playWithInstructions(instructions);
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(start) >= 0; }));
    const int64_t first = capture.frameOfConductorStart(start);
    const int64_t delay = int64_t(layers[0]->hingeProcessor()->delay());
    EXPECT_TRUE(capture.waitForFrames(first + delay + played));
    stream->stopPlayback();
    capture.stop();
    // A hinge whose worker fell behind (a loaded machine) plays silence for
    // the blocks it missed: then there is nothing exact to compare.
    for (qsizetype i = 0; i < layers.size(); ++i)
        if (layers[i]->hingeProcessor()->lateBlocks() != late[size_t(i)]) {
            document->close();
            AudioHardware::configureNullDevice(device, {});
            GTEST_SKIP() << "a hinge fell behind while playing";
        }

    const auto expected = renderOffline(layers, controller, masterScalar, kRate, kBlock, start, played);
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<float> got = capture.channel(c);
        ASSERT_GE(int64_t(got.size()), first + delay + played);
        int64_t wrong = 0, firstWrong = -1;
        float peak = 0;
        for (int64_t k = 0; k < played; ++k) {
            const float g = got[size_t(first + delay + k)];
            peak = std::max(peak, std::abs(expected[c][size_t(k)]));
            if (g != expected[c][size_t(k)]) {
                if (firstWrong < 0)
                    firstWrong = k;
                ++wrong;
            }
        }
        EXPECT_GT(peak, 0.05f) << "channel " << c << " renders silence";
        EXPECT_EQ(wrong, 0) << "channel " << c << ", first difference at " << firstWrong;
    }
    document->close();
    AudioHardware::configureNullDevice(device, {});
}

// Effects come and go on one layer while the document plays: the other
// layer, alone on its output channel, plays on without a gap, sample for
// sample what an offline render of it alone gives.
TEST(PlaybackEndToEnd, EffectsChangingOnOneLayerLeaveTheOthersPlaying)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a process that starts threads after spawning a child (sox)";
#endif
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = kBlock;
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    QTemporaryDir dir;

    auto document = Document::document();
    auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    ASSERT_TRUE(stream);
    const WorkspacePtr workspace = document->currentWorkspace();
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const LayerSpec steady{"add", true, {{"sine", "440", "vol", "0.5"}}, {{0}}};
    const LayerSpec edited{"add", true, {{"sine", "330", "vol", "0.5"}}, {{1}}};
    QList<LayerPtr> layers;
    for (const auto& spec : {steady, edited}) {
        layers.append(makePlayingLayer(spec, *controller, &dir, kRate, 2.0));
        layers.back()->arrangement()->setAssetController(controller);
    }
    workspace->insertLayers(layers, IndexSet(IndexSet::Range{0, layers.size()}));
    endTurn();
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));

    const int64_t start = 4800;
    const int64_t played = int64_t(0.75 * kRate);
    PlaybackCapture capture(device, stream->conductor(), int64_t(4 * kRate));
    const uint64_t late = layers[0]->hingeProcessor()->lateBlocks();
    stream->setLocation(double(start) / kRate);
    stream->playWithInstructions(PlaybackInstructions());
    ASSERT_TRUE(waitUntil([&] { return capture.frameOfConductorStart(start) >= 0; }));
    const int64_t first = capture.frameOfConductorStart(start);
    const int64_t delay = int64_t(layers[0]->hingeProcessor()->delay());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(capture.waitForFrames(first + delay + (i + 1) * played / 8));
        if (i % 2 == 0) {
            auto effect = Effect::effect();
            effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
            layers[1]->insertEffects({effect}, IndexSet(layers[1]->countOfEffects()));
        } else {
            layers[1]->removeEffectsAtIndexes(IndexSet(0));
        }
        endTurn();
    }
    EXPECT_TRUE(capture.waitForFrames(first + delay + played));
    stream->stopPlayback();
    capture.stop();
    const bool behind = layers[0]->hingeProcessor()->lateBlocks() != late;
    document->close();
    AudioHardware::configureNullDevice(device, {});
    if (behind)
        GTEST_SKIP() << "the steady layer's hinge fell behind while playing";

    const auto expected = renderOffline({layers[0]}, controller, 1.0f, kRate, kBlock, start, played);
    const std::vector<float> got = capture.channel(0);
    ASSERT_GE(int64_t(got.size()), first + delay + played);
    int64_t wrong = 0, firstWrong = -1;
    for (int64_t k = 0; k < played; ++k)
        if (got[size_t(first + delay + k)] != expected[0][size_t(k)]) {
            if (firstWrong < 0)
                firstWrong = k;
            ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "first difference at " << firstWrong;
    // The edited layer came back after its changes.
    const std::vector<float> edits = capture.channel(1);
    float peak = 0;
    for (int64_t k = played * 7 / 8; k < played; ++k)
        peak = std::max(peak, std::abs(edits[size_t(first + delay + k)]));
    EXPECT_GT(peak, 0.4f);
}

// For the thread sanitizer: the main thread edits the model under a playing
// stream while MIDI notes arrive from the loopback thread and a second output
// device comes and goes. Each round waits for the device to render, so the
// threads overlap however slow the machine is.
TEST(PlaybackEndToEnd, EditingWhilePlayingWithMIDIAndADeviceListChange)
{
    useNullDevicesOnly();
    PlaybackDefaults::registerDefaults();
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    AudioHardware::NullDeviceConfiguration config;
    config.bufferFrames = 128;
    config.callbackFrames = {128, 64, 200};
    ASSERT_EQ(AudioHardware::configureNullDevice(device, config), 0);
    ASSERT_TRUE(settleDeviceEvents(device));
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) {
        cycles.fetch_add(1, std::memory_order_relaxed);
    });

    ASSERT_TRUE(MIDILoopback::setActive(true));
    MIDILoopback::reset();
    const int keys = MIDILoopback::addDevice(QStringLiteral("Keys"));
    MIDILoopback::addPort(keys, QStringLiteral("Keys Out"), true, false);
    QBLErrorRef error;
    ASSERT_TRUE(QBLMIDIController::startup(&error));
    QCoreApplication::processEvents();
    const auto input
        = QBLMIDIController::sharedController()->physicalInputs()->endpointWithID(MIDILoopback::endpoint(keys, 0));
    ASSERT_TRUE(input);

    auto document = Document::document();
    auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(input->addReceiver(stream.get()));
    document->setMidiPlaybackInstructionsKey(QStringLiteral("pitched"));
    const WorkspacePtr workspace = document->currentWorkspace();
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const LayerSpec tone{"add", true, {{"sine", "440", "vol", "0.5"}, {"sine", "220", "vol", "0.5"}}, {{0}, {1}}};
    for (int i = 0; i < 2; ++i) {
        auto layer = makePlayingLayer(tone, *controller, nullptr, kRate, 2.0);
        layer->arrangement()->setAssetController(controller);
        workspace->insertLayers({layer}, IndexSet(workspace->countOfLayers()));
    }
    endTurn();
    ASSERT_TRUE(waitUntil([&] { return stream->isInitialized(); }));
    stream->playWithInstructions(PlaybackInstructions::instructionsForKey(QStringLiteral("loopContent")));

    const char* types[] = {"add", "subtract", "ring"};
    AudioObjectID second = 0;
    for (int i = 0; i < 40; ++i) {
        const int seen = cycles.load();
        const LayerPtr layer = workspace->objectInLayersAtIndex(i % workspace->countOfLayers());
        layer->setLevel(0.2f + 0.1f * float(i % 7));
        layer->setEnabled(i % 5 != 0);
        if (i % workspace->countOfLayers() != 0)
            layer->setLayeringType(QString::fromLatin1(types[i % 3]));
        layer->objectInChannelsAtIndex(0)->setOutputChannelIndexes({QVariant(i % 2)});
        if (i % 6 == 1) {
            auto added = makePlayingLayer(tone, *controller, nullptr, kRate, 0.5);
            added->arrangement()->setAssetController(controller);
            workspace->insertLayers({added}, IndexSet(workspace->countOfLayers()));
        } else if (i % 6 == 4 && workspace->countOfLayers() > 2) {
            workspace->removeLayersAtIndexes(IndexSet(workspace->countOfLayers() - 1));
        }
        if (i % 4 == 2) {
            auto fader = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
            auto effect = Effect::effect();
            effect->setProcessor(fader);
            layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
        } else if (i % 4 == 0 && layer->countOfEffects() > 0) {
            layer->removeEffectsAtIndexes(IndexSet(0));
        }
        if (i % 3 == 0)
            stream->setLocation(0.1 * (i % 10));
        MIDILoopback::deliver(MIDILoopback::endpoint(keys, 0),
                              QList<QByteArray>{QByteArray::fromHex(i % 2 ? "904840" : "804800")});
        if (i == 10)
            second = AudioHardware::addNullOutputDeviceForTesting(QStringLiteral("Second Output"));
        if (i == 25)
            AudioHardware::removeNullOutputDeviceForTesting(second);
        if (!stream->isPlaying())
            stream->playWithInstructions(PlaybackInstructions::instructionsForKey(QStringLiteral("loopContent")));
        waitUntil([&] { return cycles.load() > seen; });
        endTurn();
    }
    MIDILoopback::waitForDeliveries();
    stream->stopPlayback();
    input->removeReceiver(stream.get());
    document->close();
    QBLMIDIController::shutdown();
    MIDILoopback::reset();
    AudioHardware::setNullDeviceHooks(device, {}, {});
    AudioHardware::configureNullDevice(device, {});
    endTurn();
    EXPECT_GT(cycles.load(), 0);
}
