// The playback stream's graph: the fixed nodes of its description, the
// workspace part built and torn down as the model changes, the router, the
// effect tap and the observations that follow the current workspace.
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/vector/AudioBufferList.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioDevice.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLOSXHardwareAudioProcessor.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/core/TapAudioProcessor.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "project/document/MasterLayer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/processors/QBLFaderAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/transport/TransportTestSupport.h"
#include "tests/support/TestProcess.h"

#include <QFile>
#include <QMetaMethod>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace {

// Every document of this executable makes a playing stream: never a sound card.
const bool s_nullDevices = useNullDevicesOnly();

std::shared_ptr<Stream> streamOf(const Document& document)
{
    return std::dynamic_pointer_cast<Stream>(document.stream());
}

// Both ends of every connection point back at it, every wired bus's
// connection is in the graph, and nothing is in the graph twice.
void expectConsistentGraph(const QBLAudioStream& stream)
{
    std::set<const void*> processors, connections;
    for (const auto& processor : stream.processors())
        EXPECT_TRUE(processors.insert(processor.get()).second) << "processor twice: " << processor->className().toStdString();
    for (const auto& connection : stream.connections()) {
        EXPECT_TRUE(connections.insert(connection.get()).second) << "connection twice";
        if (const auto bus = connection->outputBus()) {
            EXPECT_EQ(bus->connection(), connection);
        }
        if (const auto bus = connection->inputBus()) {
            EXPECT_EQ(bus->connection(), connection);
        }
    }
    for (const auto& processor : stream.processors()) {
        for (const auto& bus : processor->inputBuses()) {
            if (const auto connection = bus->connection()) {
                EXPECT_TRUE(connections.count(connection.get())) << processor->className().toStdString();
            }
        }
        for (const auto& bus : processor->outputBuses()) {
            if (const auto connection = bus->connection()) {
                EXPECT_TRUE(connections.count(connection.get())) << processor->className().toStdString();
            }
        }
    }
}

std::shared_ptr<Effect> faderEffect()
{
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::create<QBLFaderAudioProcessor>());
    return effect;
}

struct StreamTest : ::testing::Test {
    DocumentPtr document;
    std::shared_ptr<Stream> stream;

    void SetUp() override
    {
        PlaybackDefaults::registerDefaults();
        document = Document::document();
        stream = streamOf(*document);
        ASSERT_TRUE(stream);
    }
    void TearDown() override
    {
        if (document)
            document->close();
    }
    Workspace& workspace() { return *document->currentWorkspace(); }
    LayerPtr addLayer(int channels)
    {
        auto layer = DocumentTest::makeLayer(channels);
        workspace().insertLayers({layer}, IndexSet(workspace().countOfLayers()));
        return layer;
    }
    // Plays on past the end of the content, so the device runs until a stop.
    void play()
    {
        auto instructions = PlaybackInstructions::instructions();
        instructions.setStopAtEndContent(false);
        stream->playWithInstructions(instructions);
        ASSERT_TRUE(stream->isPlaying());
    }
    // Fixed nodes, five per layer, one per effect.
    uint64_t expectedProcessors(qsizetype effects) const
    {
        return 9 + 5 * uint64_t(document->currentWorkspace()->countOfLayers()) + uint64_t(effects);
    }
};

}  // namespace

// At volume 1 and 0 cents, with the scrubber off, what enters "scrubberInput"
// leaves the router sample for sample.
TEST(StreamDescription, FixedNodesPassSamplesUnchanged)
{
    QFile file(QStringLiteral(":/resources/Stream.plist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QVariantMap description = PropertyList::read(file.readAll()).toMap();
    QVariantList processors = description.value(QStringLiteral("processors")).toList();
    for (QVariant& entry : processors)
        if (entry.toMap().value(QStringLiteral("identifier")) == QStringLiteral("hardware"))
            entry = processorEntry(QStringLiteral("GraphTestOfflineHead"), QStringLiteral("hardware"),
                                   {{QStringLiteral("isRenderHead"), true}, {QStringLiteral("numberOfChannels"), 2}});
    processors.append(processorEntry(QStringLiteral("GraphTestSource"), QStringLiteral("source")));
    description.insert(QStringLiteral("processors"), processors);

    QBLErrorRef error;
    const auto stream = QBLAudioStream::withDescription(description, &error);
    ASSERT_TRUE(stream) << (error ? error->localizedDescription().toStdString() : "");
    for (const char* identifier : {"scrubber", "conductor", "tapper", "volume", "varispeed", "midiVarispeed", "router",
                                   "hardware", "layerMixer"})
        EXPECT_TRUE(stream->processorWithIdentifier(QString::fromLatin1(identifier))) << identifier;
    for (const char* identifier : {"scrubberInput", "conductorToTapper", "routerToOutput"})
        EXPECT_TRUE(stream->connectionWithIdentifier(QString::fromLatin1(identifier))) << identifier;
    EXPECT_FALSE(stream->connectionWithIdentifier(QStringLiteral("scrubberInput"))->outputBus());

    stream->connectOutputBus(stream->processorWithIdentifier(QStringLiteral("source"))->outputBuses().at(0),
                             stream->connectionWithIdentifier(QStringLiteral("scrubberInput")));
    auto router = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("router")));
    ASSERT_TRUE(router->setNumberOfInputChannels(2));
    ASSERT_TRUE(router->setNumberOfOutputChannels(2));
    auto ties = QBLAudioRouter::router();
    ties->tieInputChannel(0, 0);
    ties->tieInputChannel(1, 1);
    router->setRouter(ties);
    auto conductor = std::dynamic_pointer_cast<QBLConductorAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("conductor")));
    ASSERT_TRUE(stream->initialize(&error)) << (error ? error->localizedDescription().toStdString() : "");
    conductor->start();

    auto head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->renderHeadProcessor());
    ASSERT_TRUE(head);
    int64_t frame = 0;
    for (int block = 0; block < 8; ++block) {
        const QBLAudioBufferList& out = head->pull(512);
        for (uint64_t c = 0; c < 2; ++c) {
            const float* samples = static_cast<const float*>(out.audioBufferList()->mBuffers[c].mData);
            for (int64_t t = 0; t < 512; ++t)
                ASSERT_EQ(samples[t], GraphTestSource::sourceValue(frame + t, c)) << "block " << block << " channel " << c;
        }
        frame += 512;
    }
    stream->uninitialize();
}

// The router and every layer router feed the workspace's channel count, or
// the most channels of any layer (at least 2) when that is 0.
TEST_F(StreamTest, ChannelCountsFollowTheWorkspace)
{
    struct Case {
        QList<int> layers;
        quint64 workspaceChannels;
        uint64_t expected;
    };
    for (const Case& c : {Case{{}, 0, 2}, Case{{1, 6}, 0, 6}, Case{{1, 1}, 0, 2}, Case{{1, 6}, 4, 4}}) {
        SCOPED_TRACE(testing::Message() << "layers " << c.layers.size() << " workspace " << c.workspaceChannels);
        auto fresh = Document::document();
        document->close();
        document = fresh;
        stream = streamOf(*document);
        workspace().setNumberOfChannels(c.workspaceChannels);
        for (int channels : c.layers)
            addLayer(channels);
        EXPECT_EQ(stream->layerMixer()->inputBuses().size(), size_t(c.layers.size()));
        EXPECT_EQ(stream->router()->numberOfInputChannels(), c.expected);
        for (const auto& layer : workspace().layers())
            EXPECT_EQ(layer->routerProcessor()->numberOfOutputChannels(), c.expected);
        EXPECT_TRUE(stream->isInitialized());
        EXPECT_FALSE(stream->isRunning());  // nothing plays
        expectConsistentGraph(*stream);
    }
}

// With no layers the mixer has no inputs, and the device hears silence.
TEST_F(StreamTest, NoLayersPlaySilence)
{
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    std::atomic<int> cycles{0};
    std::atomic<bool> loud{false};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList* output, const AudioTimeStamp&) {
        for (uint32_t b = 0; b < output->mNumberBuffers; ++b) {
            const float* samples = static_cast<const float*>(output->mBuffers[b].mData);
            for (uint32_t i = 0; i < output->mBuffers[b].mDataByteSize / sizeof(float); ++i)
                if (samples[i] != 0)
                    loud = true;
        }
        ++cycles;
    });
    EXPECT_TRUE(stream->layerMixer()->inputBuses().empty());
    play();
    EXPECT_TRUE(stream->isRunning());
    EXPECT_TRUE(waitUntil([&] { return cycles.load() >= 4; }));
    AudioHardware::setNullDeviceHooks(device, {}, {});
    EXPECT_FALSE(loud.load());
}

// Layers and effects coming and going rebuild the graph: every chain closes
// (hinge into its mixer bus, converter through the effects into the fader,
// master effects after the mixer into the scrubber) and nothing stays twice.
TEST_F(StreamTest, AssemblyFollowsLayersAndEffects)
{
    auto first = addLayer(2);
    auto second = addLayer(1);
    auto effect = faderEffect();
    first->insertEffects({effect}, IndexSet(0));
    auto masterEffect = faderEffect();
    workspace().masterLayer()->insertEffects({masterEffect}, IndexSet(0));
    // While playing, so that every rebuild has to run the device again.
    play();

    auto check = [&](qsizetype effects) {
        expectConsistentGraph(*stream);
        EXPECT_EQ(stream->countOfProcessors(), expectedProcessors(effects));
        const auto buses = stream->layerMixer()->inputBuses();
        ASSERT_EQ(buses.size(), size_t(workspace().countOfLayers()));
        for (size_t i = 0; i < buses.size(); ++i) {
            const auto layer = workspace().objectInLayersAtIndex(qsizetype(i));
            EXPECT_EQ(layer->hingeOutputConnection()->inputBus(), buses[i]);
            EXPECT_EQ(layer->routerOutputConnection()->inputBus(), layer->hingeProcessor()->inputBuses().at(0));
            std::shared_ptr<QBLAudioOutputBus> previous = layer->converterProcessor()->outputBuses().at(0);
            for (const auto& e : layer->effects()) {
                EXPECT_EQ(e->connection()->outputBus(), previous);
                previous = e->processor()->outputBuses().at(0);
            }
            EXPECT_EQ(layer->faderInputConnection()->outputBus(), previous);
        }
        std::shared_ptr<QBLAudioOutputBus> previous = stream->layerMixer()->outputBuses().at(0);
        for (const auto& e : workspace().masterLayer()->effects()) {
            EXPECT_EQ(e->connection()->outputBus(), previous);
            previous = e->processor()->outputBuses().at(0);
        }
        EXPECT_EQ(stream->connectionWithIdentifier(QStringLiteral("scrubberInput"))->outputBus(), previous);
        EXPECT_TRUE(stream->isRunning());
        // The master layer plays at the device's rate.
        EXPECT_EQ(workspace().masterLayer()->sampleRate(),
                  stream->connectionWithIdentifier(QStringLiteral("routerToOutput"))->sampleRate());
        EXPECT_GT(workspace().masterLayer()->sampleRate(), 0);
    };
    {
        SCOPED_TRACE("built");
        check(2);
    }
    first->removeEffectsAtIndexes(IndexSet(0));
    {
        SCOPED_TRACE("effect removed");
        check(1);
        EXPECT_FALSE(stream->memberOfProcessors(effect->processor().get()));
        EXPECT_FALSE(effect->connection()->outputBus());
    }
    second->insertEffects({effect}, IndexSet(0));
    workspace().removeLayersAtIndexes(IndexSet(0));
    // A removed layer's chain leaves at the next turn of the event loop.
    QCoreApplication::processEvents();
    {
        SCOPED_TRACE("layer removed");
        check(2);
        EXPECT_FALSE(stream->memberOfProcessors(first->hingeProcessor().get()));
        EXPECT_FALSE(first->hingeOutputConnection()->inputBus());
    }
    workspace().masterLayer()->removeEffectsAtIndexes(IndexSet(0));
    {
        SCOPED_TRACE("master effect removed");
        check(1);
        EXPECT_FALSE(masterEffect->connection()->outputBus());
    }
}

// An assembly that fails leaves the graph silent and uninitialized; the
// next one removes exactly what the failed one added.
TEST_F(StreamTest, FailedAssemblyIsUndoneByTheNext)
{
    auto layer = addLayer(2);
    auto failing = QBLAudioProcessor::create<GraphTestCounter>();
    failing->fail = true;
    auto effect = Effect::effect();
    effect->setProcessor(failing);
    layer->insertEffects({effect}, IndexSet(0));
    EXPECT_FALSE(stream->isInitialized());
    EXPECT_TRUE(stream->memberOfProcessors(failing.get()));

    layer->removeEffectsAtIndexes(IndexSet(0));
    EXPECT_TRUE(stream->isInitialized());
    EXPECT_FALSE(stream->isRunning());  // nothing plays
    EXPECT_FALSE(stream->memberOfProcessors(failing.get()));
    EXPECT_EQ(stream->countOfProcessors(), expectedProcessors(0));
    expectConsistentGraph(*stream);

    // Assembling a layer that is in the graph adds nothing.
    const uint64_t processors = stream->countOfProcessors();
    const uint64_t connections = stream->countOfConnections();
    stream->disassemble(document->currentWorkspace());
    stream->assemble(document->currentWorkspace());
    QBLErrorRef error;
    EXPECT_TRUE(stream->assembleLayer(*layer, &error));
    EXPECT_EQ(stream->countOfProcessors(), processors);
    EXPECT_EQ(stream->countOfConnections(), connections);
}

// Turning on a second tap turns the first off; the tapper follows one
// effect's output, routed like its layer.
TEST_F(StreamTest, SecondTapClearsTheFirst)
{
    auto a = addLayer(2);
    auto b = addLayer(2);
    auto first = faderEffect();
    auto second = faderEffect();
    a->insertEffects({first}, IndexSet(0));
    b->insertEffects({second}, IndexSet(0));
    auto tapper = std::dynamic_pointer_cast<TapAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("tapper")));
    auto targets = [&](const std::shared_ptr<Effect>& effect) {
        const auto list = effect->processor()->outputBuses().at(0)->postRenderTargets();
        return std::count(list.begin(), list.end(), static_cast<QBLAudioBusPostRender*>(tapper.get()));
    };

    first->setTap(true);
    EXPECT_TRUE(tapper->useTapInput());
    EXPECT_EQ(targets(first), 1);
    EXPECT_EQ(tapper->router(), a->routerProcessor()->router());

    second->setTap(true);
    EXPECT_FALSE(first->tap());
    EXPECT_EQ(targets(first), 0);
    EXPECT_EQ(targets(second), 1);
    EXPECT_TRUE(tapper->useTapInput());
    EXPECT_EQ(tapper->router(), b->routerProcessor()->router());

    second->setTap(false);
    EXPECT_FALSE(tapper->useTapInput());
    EXPECT_EQ(targets(second), 0);
    EXPECT_FALSE(tapper->router());
}

// Stored routers keep only ties whose channels are integers in range.
TEST(StreamRouter, StoredTiesOutOfRangeOrOfTheWrongTypeAreDropped)
{
    auto tie = [](const QVariant& in, const QVariant& out) {
        return QVariant(QVariantMap{{QStringLiteral("inputChannel"), in}, {QStringLiteral("outputChannel"), out}});
    };
    const QVariantMap stored{{QStringLiteral("ties"),
                              QVariantList{tie(qint64(0), qint64(1)), tie(qint64(1), qint64(0)), tie(qint64(2), qint64(0)),
                                           tie(qint64(0), qint64(8)), tie(qint64(-1), qint64(0)), tie(QStringLiteral("1"), qint64(1)),
                                           tie(1.5, qint64(1)), tie(qint64(1), QVariant()), QVariant(QStringLiteral("tie")),
                                           tie(quint64(1), quint64(1))}}};
    const QVariantList ties = Stream::sanitizedRouterProperties(stored, 2, 8).value(QStringLiteral("ties")).toList();
    QList<std::pair<quint64, quint64>> kept;
    for (const QVariant& t : ties)
        kept.append({t.toMap().value(QStringLiteral("inputChannel")).toULongLong(),
                     t.toMap().value(QStringLiteral("outputChannel")).toULongLong()});
    EXPECT_EQ(kept, (QList<std::pair<quint64, quint64>>{{0, 1}, {1, 0}, {1, 1}}));
    for (const QVariant& junk : {QVariant(), QVariant(QStringLiteral("x")), QVariant(QVariantMap{{QStringLiteral("ties"), 3}})})
        EXPECT_TRUE(Stream::sanitizedRouterProperties(junk, 2, 2).value(QStringLiteral("ties")).toList().isEmpty());
}

// The defaults playback registers, and the stream's router following the
// stored router of its device.
TEST_F(StreamTest, DefaultsAndTheDeviceRouter)
{
    UserDefaults& defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("preRollLength")), 3.0);
    EXPECT_EQ(defaults.doubleForKey(QStringLiteral("postRollLength")), 3.0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("scrubberStyle")), 1);
    const auto device = QBLAudioDevice::defaultOutputDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("outputDeviceUID")), device->UID());
    const QString key = Stream::outputDeviceRouterKey(device->deviceID());
    const QVariantList registered = defaults.dictionaryForKey(key).value(QStringLiteral("ties")).toList();
    ASSERT_EQ(uint64_t(registered.size()), std::min<uint64_t>(device->numberOfOutputChannels(), 48));
    for (qsizetype i = 0; i < registered.size(); ++i) {
        EXPECT_EQ(registered[i].toMap().value(QStringLiteral("inputChannel")).toLongLong(), i);
        EXPECT_EQ(registered[i].toMap().value(QStringLiteral("outputChannel")).toLongLong(), i);
    }
    EXPECT_EQ(stream->router()->router()->ties().size(), size_t(std::min<uint64_t>(registered.size(), 2)));

    // A stored router with a crossed pair and junk: the junk is dropped.
    defaults.setValue(key, QVariantMap{{QStringLiteral("ties"),
                                        QVariantList{QVariantMap{{QStringLiteral("inputChannel"), 0}, {QStringLiteral("outputChannel"), 1}},
                                                     QVariantMap{{QStringLiteral("inputChannel"), 1}, {QStringLiteral("outputChannel"), 0}},
                                                     QVariantMap{{QStringLiteral("inputChannel"), 9}, {QStringLiteral("outputChannel"), 0}},
                                                     QStringLiteral("junk")}}});
    const auto ties = stream->router()->router()->ties();
    ASSERT_EQ(ties.size(), 2u);
    EXPECT_EQ(ties[0]->inputChannel(), 0u);
    EXPECT_EQ(ties[0]->outputChannel(), 1u);
    EXPECT_EQ(ties[1]->inputChannel(), 1u);
    EXPECT_EQ(ties[1]->outputChannel(), 0u);
    defaults.removeValue(key);
    EXPECT_EQ(stream->router()->router()->ties().size(), 2u);
}

// A workspace that stops being current loses its taps and is no longer
// followed; neither is a closed document. (Changes made to the old objects
// afterwards must not reach the graph.)
TEST_F(StreamTest, WorkspaceSwitchAndCloseLeaveNoObservation)
{
    auto layer = addLayer(2);
    auto effect = faderEffect();
    layer->insertEffects({effect}, IndexSet(0));
    effect->setTap(true);
    auto other = Workspace::workspace();
    document->insertWorkspaces({other}, IndexSet(1));
    auto old = document->currentWorkspace();
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(DocumentTest::makeEdit(0, 4), 0);
    stream->setLocation(1.5);
    stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(stream->isPlaying());
    auto tapper = std::dynamic_pointer_cast<TapAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("tapper")));
    auto volume = std::dynamic_pointer_cast<QBLFaderAudioProcessor>(stream->processorWithIdentifier(QStringLiteral("volume")));
    ASSERT_TRUE(tapper->useTapInput());

    document->setCurrentWorkspace(other);
    EXPECT_FALSE(effect->tap());
    EXPECT_FALSE(tapper->useTapInput());
    EXPECT_FALSE(stream->isPlaying());
    EXPECT_FALSE(stream->conductor()->isRunning());
    EXPECT_GE(old->playbackLocation(), 1.5);
    EXPECT_LE(old->playbackLocation(), 4.0);
    EXPECT_FALSE(stream->memberOfProcessors(layer->hingeProcessor().get()));
    const uint64_t processors = stream->countOfProcessors();
    EXPECT_EQ(processors, 9u);

    layer->setLevel(0.5f);
    EXPECT_EQ(layer->faderProcessor()->scalar(), 1.0f);
    effect->setTap(true);
    EXPECT_FALSE(tapper->useTapInput());
    layer->objectInChannelsAtIndex(0)->setOutputChannelIndexes({qint64(1)});
    EXPECT_EQ(layer->routerProcessor()->router()->tieForInputChannel(0, 1), nullptr);
    old->setNumberOfChannels(3);
    old->insertLayers({DocumentTest::makeLayer(1)}, IndexSet(0));
    EXPECT_EQ(stream->countOfProcessors(), processors);
    EXPECT_TRUE(stream->isRunning());

    // Back again, the workspace plays on from where it was left.
    const double left = old->playbackLocation();
    document->setCurrentWorkspace(old);
    EXPECT_NEAR(stream->location(), left, 1.0 / 48000);
    document->setCurrentWorkspace(other);

    auto kept = document;
    document->close();
    document.reset();
    EXPECT_FALSE(stream->isInitialized());
    kept->setVolume(0.5f);
    EXPECT_EQ(volume->scalar(), 1.0f);
    other->insertLayers({DocumentTest::makeLayer(2)}, IndexSet(0));
    EXPECT_EQ(stream->countOfProcessors(), 9u);
    EXPECT_FALSE(stream->isInitialized());
}

// When the output device goes away the graph moves to the default device,
// running again only if it ran before.
TEST_F(StreamTest, RemovedOutputDeviceMovesToTheDefault)
{
    UserDefaults& defaults = UserDefaults::standard();
    const auto fallback = QBLAudioDevice::defaultOutputDevice();
    ASSERT_TRUE(fallback);
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        const AudioObjectID added =
            AudioHardware::addNullOutputDeviceForTesting(running ? QStringLiteral("Stream A") : QStringLiteral("Stream B"));
        ASSERT_NE(added, 0u);
        const auto device = QBLAudioDevice::deviceWithID(added);
        defaults.setValue(QStringLiteral("outputDeviceUID"), device->UID());
        ASSERT_EQ(stream->hardware()->device()->deviceID(), added);
        EXPECT_FALSE(stream->isRunning());
        if (running)
            play();
        EXPECT_EQ(stream->isRunning(), running);

        AudioHardware::removeNullOutputDeviceForTesting(added);
        EXPECT_TRUE(waitUntil([&] {
            const auto head = stream->hardware()->device();
            return head && head->deviceID() == fallback->deviceID();
        }));
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("outputDeviceUID")), fallback->UID());
        EXPECT_EQ(stream->isRunning(), running);
        EXPECT_EQ(stream->router()->numberOfOutputChannels(), fallback->numberOfOutputChannels());
        stream->stopPlayback();
        EXPECT_TRUE(waitUntil([&] { return !stream->isRunning(); }));
    }
    defaults.removeValue(QStringLiteral("outputDeviceUID"));
}

// A channel switched while playing restarts the transport where it stood;
// while stopped it starts nothing.
TEST_F(StreamTest, ChannelSwitchWhilePlayingKeepsPlaying)
{
    auto layer = addLayer(2);
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(DocumentTest::makeEdit(0, 4), 0);
    stream->setLocation(1.0);
    stream->playWithInstructions(PlaybackInstructions::instructions());
    layer->objectInChannelsAtIndex(1)->setEnabled(false);
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(stream->conductor()->isRunning());
    EXPECT_GE(stream->conductor()->location(), 1.0);
    stream->pause();
    layer->objectInChannelsAtIndex(1)->setEnabled(true);
    EXPECT_FALSE(stream->conductor()->isRunning());
    EXPECT_FALSE(stream->isPlaying());
}

// The device runs while something plays or scrubs and rests otherwise: a
// stopped document has no audio thread waking the machine. After a stop it
// runs only until the output has died away (here at once: the layer is
// silent).
TEST_F(StreamTest, TheDeviceRunsOnlyWhilePlayingOrScrubbing)
{
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    std::atomic<int> cycles{0};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList*, const AudioTimeStamp&) { ++cycles; });
    // The count stands still across several turns of the event loop, which
    // is where a stopped stream would be woken.
    auto expectIdle = [&] {
        EXPECT_FALSE(AudioHardware::isRunning(device));
        EXPECT_FALSE(stream->isRunning());
        const int before = cycles.load();
        for (int turn = 0; turn < 5; ++turn)
            processEventsFor(40);
        EXPECT_EQ(cycles.load(), before);
    };
    auto layer = addLayer(2);
    layer->objectInChannelsAtIndex(0)->insertObjectInEditsAtIndex(DocumentTest::makeEdit(0, 4), 0);
    ASSERT_TRUE(stream->isInitialized());
    {
        SCOPED_TRACE("assembled");
        expectIdle();
    }

    play();
    EXPECT_TRUE(waitUntil([&] { return cycles.load() >= 4; }));
    // A rebuild while playing keeps the device going.
    addLayer(1);
    EXPECT_TRUE(stream->isRunning());
    const int rebuilt = cycles.load();
    EXPECT_TRUE(waitUntil([&] { return cycles.load() >= rebuilt + 4; }));
    stream->stopPlayback();
    EXPECT_TRUE(waitUntil([&] { return !AudioHardware::isRunning(device); }));
    {
        SCOPED_TRACE("stopped");
        expectIdle();
    }

    stream->setScrubEnabled(true);
    const int scrubbing = cycles.load();
    EXPECT_TRUE(waitUntil([&] { return cycles.load() >= scrubbing + 4; }));
    stream->setScrubEnabled(false);
    EXPECT_TRUE(waitUntil([&] { return !AudioHardware::isRunning(device); }));
    {
        SCOPED_TRACE("scrubbed");
        expectIdle();
    }

    play();
    stream->pause();
    EXPECT_TRUE(waitUntil([&] { return !AudioHardware::isRunning(device); }));
    {
        SCOPED_TRACE("paused");
        expectIdle();
    }
    AudioHardware::setNullDeviceHooks(device, {}, {});
}

namespace {

// One channel of `value` for ten seconds at 48 kHz, to output channel 0.
LayerPtr constantLayer(float value, const std::shared_ptr<QBLAudioArrangementAssetController>& controller)
{
    auto layer = DocumentTest::makeLayer(1);
    layer->arrangement()->setAssetController(controller);
    const std::vector<float> samples(48000 * 10, value);
    QString key;
    controller->addAssetData(
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float))), 48000, &key);
    auto edit = DocumentTest::makeEdit(0, 10);
    edit->setAssetKey(key);
    layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
    layer->objectInChannelsAtIndex(0)->setOutputChannelIndexes({0});
    return layer;
}

}  // namespace

// While the device plays, layers join, move and leave with only their own
// chains touched: the others are neither initialized again nor silenced,
// the new one is heard beside them, a removed one falls silent and its
// chain leaves the graph, and a moved one keeps its initialized chain.
TEST_F(StreamTest, LayersJoinMoveAndLeaveWhileOthersPlay)
{
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    std::atomic<float> peak{-1};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList* output, const AudioTimeStamp&) {
        if (!output || output->mNumberBuffers == 0 || !output->mBuffers[0].mData)
            return;
        const auto* samples = static_cast<const float*>(output->mBuffers[0].mData);
        float most = 0;
        for (size_t i = 0; i < output->mBuffers[0].mDataByteSize / sizeof(float); ++i)
            most = std::max(most, std::abs(samples[i]));
        peak.store(most);
    });
    const auto guard = qScopeGuard([&] { AudioHardware::setNullDeviceHooks(device, {}, {}); });
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const auto hears = [&](float level) {
        return waitUntil([&] { return std::abs(peak.load() - level) < 2e-3f; });
    };

    auto first = constantLayer(0.25f, controller);
    auto counter = QBLAudioProcessor::create<GraphTestCounter>();
    auto effect = Effect::effect();
    effect->setProcessor(counter);
    first->insertEffects({effect}, IndexSet(0));
    workspace().insertLayers({first}, IndexSet(0));
    // Until something plays, a chain's hinge has no ring and no worker.
    ASSERT_TRUE(first->hingeProcessor()->isInitialized());
    EXPECT_FALSE(first->hingeProcessor()->isWorkerRunning());
    play();
    EXPECT_TRUE(first->hingeProcessor()->isWorkerRunning());
    ASSERT_TRUE(hears(0.25f));
    const int initializations = counter->initializations;
    ASSERT_GT(initializations, 0);

    auto second = constantLayer(0.5f, controller);
    workspace().insertLayers({second}, IndexSet(0));
    EXPECT_TRUE(hears(0.75f));
    auto third = constantLayer(0.125f, controller);
    workspace().insertLayers({third}, IndexSet(1));
    EXPECT_TRUE(hears(0.875f));
    const auto thirdHinge = third->hingeProcessor();
    EXPECT_TRUE(thirdHinge->isWorkerRunning());

    workspace().moveLayers({third}, IndexSet(2));
    QCoreApplication::processEvents();
    EXPECT_TRUE(thirdHinge->isInitialized());
    EXPECT_TRUE(thirdHinge->isWorkerRunning());
    EXPECT_TRUE(stream->memberOfProcessors(thirdHinge.get()));

    // A layer that leaves gives its worker's thread back at once; its chain
    // stays initialized for a move until the event loop turns.
    const auto secondHinge = second->hingeProcessor();
    workspace().removeLayersAtIndexes(IndexSet(0));
    EXPECT_TRUE(secondHinge->isInitialized());
    EXPECT_FALSE(secondHinge->isWorkerRunning());
    EXPECT_TRUE(hears(0.375f));
    EXPECT_TRUE(waitUntil([&] { return !secondHinge->isInitialized(); }));
    EXPECT_FALSE(stream->memberOfProcessors(secondHinge.get()));
    EXPECT_FALSE(second->hingeOutputConnection()->inputBus());

    EXPECT_EQ(counter->initializations, initializations);
    EXPECT_EQ(counter->uninitializations, 0);
    EXPECT_TRUE(stream->isRunning());
    expectConsistentGraph(*stream);
    EXPECT_EQ(stream->countOfProcessors(), expectedProcessors(1));
    const auto buses = stream->layerMixer()->inputBuses();
    ASSERT_EQ(buses.size(), size_t(workspace().countOfLayers()));
    for (size_t i = 0; i < buses.size(); ++i)
        EXPECT_EQ(workspace().objectInLayersAtIndex(qsizetype(i))->hingeOutputConnection()->inputBus(), buses[i]) << i;
    // Undone, the removed layer plays again.
    workspace().undoManager()->undo();
    EXPECT_TRUE(hears(0.875f));
}

// A workspace made current again within the keep time plays through the
// chains it left with, never initialized again; after the keep time, or
// when a layer left it meanwhile, its chains are built anew. Either way it
// plays the sum of its layers as they are now.
TEST_F(StreamTest, WorkspaceSwitchedBackReusesItsChainsWithinTheKeepTime)
{
    const AudioObjectID device = AudioHardware::nullOutputDevice();
    std::atomic<float> peak{-1};
    AudioHardware::setNullDeviceHooks(device, {}, [&](AudioBufferList*, const AudioBufferList* output, const AudioTimeStamp&) {
        if (!output || output->mNumberBuffers == 0 || !output->mBuffers[0].mData)
            return;
        const auto* samples = static_cast<const float*>(output->mBuffers[0].mData);
        float most = 0;
        for (size_t i = 0; i < output->mBuffers[0].mDataByteSize / sizeof(float); ++i)
            most = std::max(most, std::abs(samples[i]));
        peak.store(most);
    });
    const auto guard = qScopeGuard([&] {
        AudioHardware::setNullDeviceHooks(device, {}, {});
        Stream::setKeepTimeForTesting(-1);
    });
    const auto controller = std::make_shared<QBLAudioArrangementAssetController>();
    const auto hears = [&](float level) {
        return waitUntil([&] { return std::abs(peak.load() - level) < 2e-3f; });
    };

    auto first = constantLayer(0.25f, controller);
    auto counter = QBLAudioProcessor::create<GraphTestCounter>();
    auto effect = Effect::effect();
    effect->setProcessor(counter);
    first->insertEffects({effect}, IndexSet(0));
    workspace().insertLayers({first}, IndexSet(0));
    auto second = constantLayer(0.5f, controller);
    workspace().insertLayers({second}, IndexSet(1));
    const auto old = document->currentWorkspace();
    const auto other = Workspace::workspace();
    document->insertWorkspaces({other}, IndexSet(1));
    play();
    ASSERT_TRUE(hears(0.75f));

    struct Case {
        const char* name;
        int keepMilliseconds;
        bool removeSecond;
        bool reused;
        float heard;
    };
    for (const Case& c : {Case{"within", 60000, false, true, 0.75f}, Case{"after", 1, false, false, 0.75f},
                          Case{"layer removed meanwhile", 60000, true, false, 0.25f}}) {
        SCOPED_TRACE(c.name);
        Stream::setKeepTimeForTesting(c.keepMilliseconds);
        const int initializations = counter->initializations;
        const auto hinge = first->hingeProcessor();
        document->setCurrentWorkspace(other);
        EXPECT_FALSE(stream->memberOfProcessors(hinge.get()));
        if (c.keepMilliseconds > 1)
            EXPECT_TRUE(hinge->isInitialized() && hinge->isSuspended());
        else
            EXPECT_TRUE(waitUntil([&] { return !hinge->isInitialized(); }));
        if (c.removeSecond)
            old->removeLayersAtIndexes(IndexSet(1));

        document->setCurrentWorkspace(old);
        play();
        EXPECT_TRUE(hears(c.heard));
        EXPECT_EQ(counter->initializations, initializations + (c.reused ? 0 : 1));
        EXPECT_TRUE(stream->memberOfProcessors(hinge.get()));
        EXPECT_FALSE(hinge->isSuspended());
        expectConsistentGraph(*stream);
        EXPECT_EQ(stream->countOfProcessors(), expectedProcessors(1));
        const auto buses = stream->layerMixer()->inputBuses();
        ASSERT_EQ(buses.size(), size_t(workspace().countOfLayers()));
        for (size_t i = 0; i < buses.size(); ++i)
            EXPECT_EQ(workspace().objectInLayersAtIndex(qsizetype(i))->hingeOutputConnection()->inputBus(), buses[i]) << i;
    }
}

// An assembly whose initialization waits (as the program's start holds it
// until the first window is shown) is initialized by the deferred work, or
// at once by a start or a scrub that comes first; the work then does nothing.
TEST_F(StreamTest, DeferredInitializationRunsLaterOrBeforeAStart)
{
    std::vector<std::function<void()>> deferred;
    Stream::setInitializationDeferral([&](QObject*, std::function<void()> work) { deferred.push_back(std::move(work)); });
    const auto reset = qScopeGuard([] { Stream::setInitializationDeferral({}); });
    const std::pair<const char*, std::function<void(Stream&)>> starts[] = {
        {"deferred work", [&](Stream&) { deferred.back()(); }},
        {"play", [&](Stream& s) {
             auto instructions = PlaybackInstructions::instructions();
             instructions.setStopAtEndContent(false);
             s.playWithInstructions(instructions);
         }},
        {"scrub", [&](Stream& s) { s.setScrubEnabled(true); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        deferred.clear();
        const auto other = Document::document();
        const auto closeOther = qScopeGuard([&] { other->close(); });
        const auto s = streamOf(*other);
        ASSERT_TRUE(s);
        ASSERT_EQ(deferred.size(), 1u);
        EXPECT_FALSE(s->isInitialized());
        // The master layer's rate is the one the graph will run at.
        const auto master = other->currentWorkspace()->masterLayer();
        ASSERT_TRUE(master);
        const double rate = master->sampleRate();
        EXPECT_GT(rate, 0);
        start(*s);
        EXPECT_TRUE(s->isInitialized());
        EXPECT_EQ(master->sampleRate(), rate);
        const bool running = s->isRunning();
        EXPECT_EQ(running, std::string(name) != "deferred work");
        deferred.back()();
        EXPECT_TRUE(s->isInitialized());
        EXPECT_EQ(s->isRunning(), running);
        s->stopPlayback();
        s->setScrubEnabled(false);
    }
}

// ---- layers past the address space: an allocation or a thread that fails
// while a layer is added fails the graph with an alert, never the process.

namespace {

constexpr char MemoryChild[] = "SONAVEL_STREAM_MEMORY_CHILD";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif
#else
constexpr bool sanitizedBuild = false;
#endif

}  // namespace

TEST(StreamMemory, Child)
{
    if (!qEnvironmentVariableIsSet(MemoryChild))
        GTEST_SKIP() << "runs as a child process only";
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    ASSERT_GT(pages, 0);
    // What the process has, and 1 GiB more: a hundred or so playing layers'
    // worth (each one's worker has a thread stack).
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    const rlimit bound{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bound), 0);
    int alerts = 0;
    QBLError::setAlertHook([&alerts](const QBLError&) { ++alerts; });
    PlaybackDefaults::registerDefaults();
    const auto document = Document::document();
    Workspace& workspace = *document->currentWorkspace();
    const auto stream = std::dynamic_pointer_cast<Stream>(document->stream());
    ASSERT_TRUE(stream);
    auto instructions = PlaybackInstructions::instructions();
    instructions.setStopAtEndContent(false);
    stream->playWithInstructions(instructions);
    int added = 0;
    for (; added < 3000 && alerts == 0; ++added)
        workspace.insertLayers({DocumentTest::makeLayer(2)}, IndexSet(workspace.countOfLayers()));
    // The add that failed left the document as it was, and the layers
    // before it still play.
    const bool kept = workspace.countOfLayers() == added - 1 && stream->isInitialized()
                      && stream->layerMixer()->numberOfInputBuses() == uint64_t(added - 1);
    std::printf("added %d alerts %d layers %lld kept %d\n", added, alerts, qlonglong(workspace.countOfLayers()), int(kept));
    std::fflush(stdout);
    // Ended here: the model's and the graph's teardown is no part of this.
    _exit(alerts > 0 ? (kept ? 0 : 4) : 3);
}

TEST(StreamMemory, LayersPastTheAddressSpaceFailTheGraphWithAnAlertNotTheProcess)
{
    if (sanitizedBuild)
        GTEST_SKIP() << "the sanitizers' shadow memory leaves no address-space limit to set";
    ChildProcess child(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=StreamMemory.Child")},
                       {QStringLiteral("%1=1").arg(QLatin1String(MemoryChild))}, {}, true);
    child.closeWriteChannel();
    const QString output = QString::fromUtf8(child.readAllOutput());
    ASSERT_TRUE(child.waitForFinished(300000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
}
