// The playback stream's transport on the null device: where starts begin,
// where the playhead goes after a stop, landmark stops handed to the main
// thread (and stale ones dropped), scrubbing on and off, MIDI notes over the
// loopback backend, and the document's play/stop toggle.
//
// Tests that need exact positions hold the graph (the device does not pull
// it), so the conductor stays where the transport put it.

#include "platform/audiounits/BuiltInUnits.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/MIDILoopback.h"
#include "project/arrangement/QBLAudioArrangementAudioGenerator.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLHingeAudioProcessor.h"
#include "project/core/QBLMIDIController.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/PlaybackDefaults.h"
#include "project/document/PlaybackLandmarks.h"
#include "project/document/Stream.h"
#include "project/document/Workspace.h"
#include "project/processors/APLSpeedAudioProcessors.h"
#include "project/processors/ScrubberAudioProcessor.h"
#include "tests/project/document/DocumentTestSupport.h"
#include "tests/project/transport/TransportTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>
#include <utility>

namespace {

const bool s_nullDevices = useNullDevicesOnly();
constexpr double Rate = 48000;

// Runs everything already queued for the main thread.
void drainMainThread()
{
    bool done = false;
    dispatchToMainThread([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

// Waits without running the main thread's queue.
bool waitWithoutEvents(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

PlaybackInstructions startingAt(const QVariant& start)
{
    auto instructions = PlaybackInstructions::instructions();
    instructions.setStartIdentifier(start);
    return instructions;
}

struct TransportTest : ::testing::Test {
    DocumentPtr document;
    std::shared_ptr<Stream> stream;
    std::shared_ptr<QBLAudioArrangementAssetController> assets = std::make_shared<QBLAudioArrangementAssetController>();
    QString assetKey;

    void SetUp() override
    {
        PlaybackDefaults::registerDefaults();
        assets->addAssetData(QByteArray(int(sizeof(float)) * int(Rate) * 10, 0), Rate, &assetKey);
        document = Document::document();
        stream = std::dynamic_pointer_cast<Stream>(document->stream());
        ASSERT_TRUE(stream);
    }
    void TearDown() override
    {
        if (document)
            document->close();
    }
    Workspace& workspace() { return *document->currentWorkspace(); }
    // A mono layer of `seconds` of silence.
    LayerPtr addLayer(double seconds)
    {
        auto layer = DocumentTest::makeLayer(1);
        layer->arrangement()->setAssetController(assets);
        auto edit = DocumentTest::makeEdit(0, seconds);
        edit->setAssetKey(assetKey);
        layer->objectInChannelsAtIndex(0)->insertEdits({edit}, IndexSet(0));
        workspace().insertLayers({layer}, IndexSet(workspace().countOfLayers()));
        return layer;
    }
    // Nothing pulls the graph, though playing runs the device; the graph
    // stays initialized.
    void holdGraph() { stream->connectionWithIdentifier(QStringLiteral("routerToOutput"))->setActive(false); }
};

}  // namespace

TEST_F(TransportTest, StartsResolveTheirLocation)
{
    addLayer(10);
    ASSERT_DOUBLE_EQ(workspace().length(), 10);
    workspace().setSelectionRange({4.0, 2.0});
    holdGraph();
    const double lastFrame = 10 - 1 / Rate;
    struct Case {
        const char* name;
        QVariant start;
        bool preRoll;
        double playhead;
        double expected;
    } cases[] = {
        {"none at the end starts over", QVariant(), false, 10, 0},
        {"none one frame before the end stays", QVariant(), false, lastFrame, lastFrame},
        {"none elsewhere stays", QVariant(), false, 7.5, 7.5},
        {"another string stays", QStringLiteral("somewhere"), false, 7.5, 7.5},
        {"beginning", QStringLiteral("beginning"), false, 7.5, 0},
        {"a number", 2.5, false, 7.5, 2.5},
        {"a number past the end", 12.0, false, 7.5, 12},
        {"selection start", QStringLiteral("selectionStart"), false, 0, 4},
        {"selection start pre-rolled", QStringLiteral("selectionStart"), true, 0, 1},
        {"selection end pre-rolled", QStringLiteral("selectionEnd"), true, 0, 3},
        {"a number is never pre-rolled", 5.0, true, 0, 5},
        {"previous start", QStringLiteral("previousStart"), false, 9, 5},
    };
    for (const auto& c : cases) {
        stream->pause();
        stream->setLocation(c.playhead);
        auto instructions = startingAt(c.start);
        instructions.setStartWithPreRoll(c.preRoll);
        stream->playWithInstructions(instructions);
        EXPECT_TRUE(stream->isPlaying()) << c.name;
        EXPECT_DOUBLE_EQ(stream->previousStartLocation(), c.expected) << c.name;
        EXPECT_DOUBLE_EQ(stream->location(), c.expected) << c.name;
    }

    // Pre-roll never goes below 0.
    workspace().setSelectionRange({1.0, 0.5});
    auto instructions = startingAt(QStringLiteral("selectionStart"));
    instructions.setStartWithPreRoll(true);
    stream->playWithInstructions(instructions);
    EXPECT_DOUBLE_EQ(stream->location(), 0);

    // No instructions: nothing changes.
    stream->pause();
    stream->playWithInstructions(std::nullopt);
    EXPECT_FALSE(stream->isPlaying());
}

TEST_F(TransportTest, StopMovesThePlayheadAsTheInstructionsSay)
{
    addLayer(10);
    workspace().setSelectionRange({4.0, 2.0});
    holdGraph();
    struct Case {
        const char* jump;
        double expected;
    } cases[] = {
        {nullptr, 8.5},         {"beginning", 0},     {"selectionStart", 4}, {"selectionEnd", 6},
        {"previousStart", 1.0}, {"elsewhere", 8.5},
    };
    for (const auto& c : cases) {
        // Pre-rolled from the selection start: "previousStart" goes back to
        // where playback began, not to the selection.
        auto instructions = startingAt(QStringLiteral("selectionStart"));
        instructions.setStartWithPreRoll(true);
        instructions.setOnStopJumpToIdentifier(c.jump ? QString::fromLatin1(c.jump) : QString());
        stream->playWithInstructions(instructions);
        stream->setLocation(8.5);  // as if played this far
        stream->stopPlayback();
        EXPECT_FALSE(stream->isPlaying());
        EXPECT_FALSE(stream->conductor()->isRunning());
        EXPECT_DOUBLE_EQ(stream->location(), c.expected) << (c.jump ? c.jump : "none");
    }

    // Pause keeps the playhead and the start; unpause runs on from there.
    stream->playWithInstructions(startingAt(2.0));
    stream->setLocation(3.0);
    stream->pause();
    EXPECT_FALSE(stream->conductor()->isRunning());
    EXPECT_DOUBLE_EQ(stream->location(), 3.0);
    stream->unpause();
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(stream->conductor()->isRunning());
    EXPECT_DOUBLE_EQ(stream->location(), 3.0);
    EXPECT_DOUBLE_EQ(stream->previousStartLocation(), 2.0);

    // The playhead stays after 0; past the end it stands where a run that
    // does not stop there would go.
    stream->setLocation(-1);
    EXPECT_DOUBLE_EQ(stream->location(), 0);
    stream->setLocation(11);
    EXPECT_DOUBLE_EQ(stream->location(), 11);
}

// Views follow main-thread moves of the playhead from the signal, always on
// the main thread: never from rendering.
TEST_F(TransportTest, MainThreadMovesTellLocationChanged)
{
    addLayer(10);
    QList<double> seen;
    bool offMainThread = false;
    QObject receiver;  // ends the connection with the test's locals
    QObject::connect(stream.get(), &Stream::locationChanged, &receiver, [&] {
        offMainThread |= QThread::currentThread() != qApp->thread();
        seen.append(stream->location());
    });
    auto take = [&] { return std::exchange(seen, {}); };

    stream->setLocation(2.5);
    EXPECT_EQ(take(), QList<double>{2.5});

    auto instructions = startingAt(1.0);
    instructions.setOnStopJumpToIdentifier(QStringLiteral("beginning"));
    stream->playWithInstructions(instructions);
    EXPECT_EQ(take(), QList<double>{1.0});
    stream->stopPlayback();
    EXPECT_EQ(take(), QList<double>{0.0});

    // A stop without a jump tells where rendering left the playhead; so
    // does a pause.
    stream->playWithInstructions(startingAt(3.0));
    take();
    stream->pause();
    ASSERT_EQ(take().size(), 1);
    stream->unpause();
    stream->stopPlayback();
    ASSERT_EQ(take().size(), 1);

    // A landmark's stop is told once the main thread picks it up, after the
    // jump; none comes while the device plays on.
    auto landmark = startingAt(0.0);
    landmark.setStopAtStopLocation(true);
    landmark.setStopLocation(0.05);
    landmark.setOnStopJumpToIdentifier(QStringLiteral("selectionStart"));
    workspace().setSelectionRange({4.0, 1.0});
    stream->playWithInstructions(landmark);
    take();
    ASSERT_TRUE(waitWithoutEvents([&] { return !stream->conductor()->isRunning(); }));
    EXPECT_TRUE(seen.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
    EXPECT_EQ(take(), QList<double>{4.0});
    EXPECT_FALSE(offMainThread);
}

TEST_F(TransportTest, StartsSetTheLandmarks)
{
    addLayer(10);
    holdGraph();
    struct Case {
        const char* key;
        double selectionLength;
        bool endStop, endJump, startStop, startJump, endSelStop, endSelJump, postRoll;
    } cases[] = {
        {"", 2, true, false, false, false, false, false, false},
        {"loopContent", 2, false, true, false, false, false, false, false},
        {"skipSelection", 2, true, false, false, true, false, false, false},
        {"loopSelection", 2, true, false, false, false, false, true, false},
        {"selectionOnlyWithRoll", 2, true, false, false, false, true, false, true},
        // Both edges of an empty selection stand on one frame: either stops.
        {"selectionOnly", 0, true, false, true, false, true, false, false},
        {"toSelectionStart", 0, true, false, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        workspace().setSelectionRange({4.0, c.selectionLength});
        stream->playWithInstructions(PlaybackInstructions::instructionsForKey(QString::fromLatin1(c.key)));
        const auto& end = stream->endContentLandmark();
        const auto& start = stream->selectionStartLandmark();
        const auto& selectionEnd = stream->selectionEndLandmark();
        EXPECT_EQ(end->stopWhenForward(), c.endStop) << c.key;
        EXPECT_EQ(end->jumpWhenForward(), c.endJump) << c.key;
        EXPECT_DOUBLE_EQ(end->jumpLocation(), 0) << c.key;
        EXPECT_EQ(start->stopWhenForward(), c.startStop) << c.key;
        EXPECT_EQ(start->jumpWhenForward(), c.startJump) << c.key;
        EXPECT_EQ(selectionEnd->stopWhenForward(), c.endSelStop) << c.key;
        EXPECT_EQ(selectionEnd->jumpWhenForward(), c.endSelJump) << c.key;
        EXPECT_EQ(start->postRoll(), c.postRoll) << c.key;
        EXPECT_EQ(selectionEnd->postRoll(), c.postRoll) << c.key;
        EXPECT_FALSE(stream->stopLandmark()->stopWhenForward()) << c.key;
    }
    auto instructions = PlaybackInstructions::instructions();
    instructions.setStopAtStopLocation(true);
    instructions.setStopLocation(7.25);
    stream->playWithInstructions(instructions);
    EXPECT_TRUE(stream->stopLandmark()->stopWhenForward());
    EXPECT_DOUBLE_EQ(stream->stopLandmark()->location(), 7.25);
}

// An empty selection with a stop at its end, pre-rolled: the device plays up
// to the selection point and stops there.
TEST_F(TransportTest, EmptySelectionStopsAtItsPoint)
{
    addLayer(10);
    workspace().setSelectionRange({0.25, 0});
    DocumentTest::DefaultsScope defaults({{QStringLiteral("preRollLength"), 3.0}});
    stream->playWithInstructions(PlaybackInstructions::instructionsForKey(QStringLiteral("selectionOnlyWithPreRoll")));
    EXPECT_DOUBLE_EQ(stream->previousStartLocation(), 0);
    ASSERT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
    EXPECT_DOUBLE_EQ(stream->location(), 0.25);
}

// The conductor stops on the render thread; the stop and its jump happen
// when the main thread's poll picks the stop up.
TEST_F(TransportTest, LandmarkStopHandsOverToTheMainThread)
{
    addLayer(10);
    auto instructions = startingAt(0.0);
    instructions.setStopAtStopLocation(true);
    instructions.setStopLocation(0.05);
    instructions.setOnStopJumpToIdentifier(QStringLiteral("beginning"));
    stream->playWithInstructions(instructions);
    ASSERT_TRUE(waitWithoutEvents([&] { return !stream->conductor()->isRunning(); }));
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_DOUBLE_EQ(stream->location(), 0.05);
    ASSERT_TRUE(waitUntil([&] { return !stream->isPlaying(); }));
    EXPECT_DOUBLE_EQ(stream->location(), 0);
}

// A stop left by a landmark of an earlier start does not stop a newer one.
TEST_F(TransportTest, StaleLandmarkStopIsDropped)
{
    addLayer(10);
    auto first = startingAt(0.0);
    first.setStopAtStopLocation(true);
    first.setStopLocation(0.05);
    stream->playWithInstructions(first);
    ASSERT_TRUE(waitWithoutEvents([&] { return !stream->conductor()->isRunning(); }));
    stream->playWithInstructions(startingAt(1.0));
    stream->deliverLandmarkStop();
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(stream->conductor()->isRunning());
    stream->stopPlayback();

    // The same after a pause and resume.
    stream->playWithInstructions(first);
    ASSERT_TRUE(waitWithoutEvents([&] { return !stream->conductor()->isRunning(); }));
    stream->pause();
    stream->setLocation(1.0);
    stream->unpause();
    stream->deliverLandmarkStop();
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(stream->conductor()->isRunning());
}

TEST_F(TransportTest, ScrubbingTurnsTheHingesOffAndResetsOnTheWayOut)
{
    const auto layers = QList<LayerPtr>{addLayer(10), addLayer(10)};
    holdGraph();
    const auto scrubber = std::dynamic_pointer_cast<ScrubberAudioProcessor>(
        stream->processorWithIdentifier(QStringLiteral("scrubber")));
    ASSERT_TRUE(scrubber);
    DocumentTest::DefaultsScope defaults({{QStringLiteral("scrubberStyle"), 2}});
    // Generators prepare half a buffer (1 s) before the playhead, never
    // before 0.
    struct Case {
        double playhead;
        int64_t currentFirst;
    } cases[] = {{0.2, 0}, {1.7, int64_t(1.2 * Rate)}};
    for (const auto& c : cases) {
        stream->setLocation(c.playhead);
        stream->setScrubEnabled(true);
        EXPECT_TRUE(stream->scrubEnabled());
        EXPECT_TRUE(stream->isPlaying());
        EXPECT_FALSE(stream->conductor()->isRunning());
        EXPECT_EQ(scrubber->style(), 2u);
        for (const auto& layer : layers) {
            EXPECT_FALSE(layer->hingeProcessor()->isEnabled());
            const auto current = layer->arrangementGenerator()->playbackBufferForRole(QStringLiteral("current"));
            ASSERT_TRUE(current);
            EXPECT_EQ(current->window().location, uint64_t(c.currentFirst)) << c.playhead;
        }
        // While scrubbing the playhead is the scrubber's.
        EXPECT_NEAR(stream->location(), c.playhead, 1 / Rate);
        stream->conductor()->setLocation(5.0);
        EXPECT_NEAR(stream->location(), c.playhead, 1 / Rate);

        stream->setScrubEnabled(false);
        EXPECT_FALSE(stream->scrubEnabled());
        EXPECT_FALSE(stream->isPlaying());
        EXPECT_NEAR(stream->location(), c.playhead, 1 / Rate);
        for (const auto& layer : layers) {
            EXPECT_TRUE(layer->hingeProcessor()->isEnabled());
            EXPECT_EQ(layer->arrangementGenerator()->playbackBufferForRole(QStringLiteral("current"))->window().length, 0u);
        }
        EXPECT_TRUE(stream->connectionWithIdentifier(QStringLiteral("scrubberInput"))->isActive());
    }
}

TEST_F(TransportTest, NothingPlaysWithoutACurrentWorkspace)
{
    addLayer(10);
    stream->setLocation(3);
    workspace().setCurrent(false);
    ASSERT_FALSE(document->currentWorkspace());
    stream->playWithInstructions(PlaybackInstructions::instructions());
    EXPECT_FALSE(stream->isPlaying());
    EXPECT_DOUBLE_EQ(stream->location(), 0);
    stream->setScrubEnabled(true);
    EXPECT_FALSE(stream->isPlaying());
}

TEST_F(TransportTest, DocumentPlaybackToggles)
{
    addLayer(10);
    holdGraph();
    document->setPlaybackInstructionsKey(QStringLiteral("startAtSelectionStart"));
    document->setPlaybackWithPreRoll(true);
    document->setPlaybackOnStopJumpToIdentifier(QStringLiteral("beginning"));

    document->playback();
    ASSERT_TRUE(stream->isPlaying());
    EXPECT_EQ(stream->playbackInstructions().startIdentifier(), QStringLiteral("selectionStart"));
    EXPECT_TRUE(stream->playbackInstructions().startWithPreRoll());
    EXPECT_EQ(stream->playbackInstructions().onStopJumpToIdentifier(), QStringLiteral("beginning"));
    // The script command does nothing while playing; the toggle stops.
    document->playScriptCommand();
    EXPECT_TRUE(stream->isPlaying());
    document->playback();
    EXPECT_FALSE(stream->isPlaying());

    // A represented key is used as it comes.
    document->playback(QStringLiteral("loopSelection"));
    ASSERT_TRUE(stream->isPlaying());
    EXPECT_FALSE(stream->playbackInstructions().startWithPreRoll());
    EXPECT_TRUE(stream->playbackInstructions().onStopJumpToIdentifier().isNull());
    EXPECT_FALSE(stream->playbackInstructions().selectionEndJumpToIdentifier().isNull());
    document->playback();
    document->playScriptCommand();
    EXPECT_TRUE(stream->isPlaying());
    EXPECT_TRUE(stream->playbackInstructions().startWithPreRoll());
}

// An opened document's varispeeds make no resampler until playback first
// starts; then both have one, whatever rate they are set to later.
TEST_F(TransportTest, VarispeedsMakeTheirResamplersAsPlaybackFirstStarts)
{
    addLayer(10);
    holdGraph();
    ASSERT_TRUE(stream->isInitialized());
    const auto made = [&](const char* identifier) {
        const auto varispeed = std::dynamic_pointer_cast<APLVarispeedAudioProcessor>(
            stream->processorWithIdentifier(QLatin1String(identifier)));
        uint32_t value = 0;
        return varispeed
            && varispeed->getUnsignedIntValue(value, BuiltInUnits::kVarispeedProperty_MakeResampler,
                                              kAudioUnitScope_Global, 0)
            && value == 1;
    };
    EXPECT_FALSE(made("varispeed"));
    EXPECT_FALSE(made("midiVarispeed"));
    document->setVarispeed(700);
    stream->playWithInstructions(PlaybackInstructions::instructions());
    ASSERT_TRUE(stream->isPlaying());
    EXPECT_TRUE(made("varispeed"));
    EXPECT_TRUE(made("midiVarispeed"));
    stream->stopPlayback();
}

// ---- MIDI over the loopback backend

namespace {

struct MIDITransportTest : TransportTest {
    int synth = 0;
    std::shared_ptr<QBLMIDIEndpoint> input;

    void SetUp() override
    {
        // Unset in the user's defaults: any channel.
        UserDefaults::standard().registerDefaults({{QStringLiteral("midiChannel"), 0}});
        ASSERT_TRUE(MIDILoopback::setActive(true));
        MIDILoopback::reset();
        synth = MIDILoopback::addDevice(QStringLiteral("Keys"));
        MIDILoopback::addPort(synth, QStringLiteral("Keys Out"), true, false);
        QBLErrorRef error;
        ASSERT_TRUE(QBLMIDIController::startup(&error)) << (error ? error->description().toStdString() : "");
        QCoreApplication::processEvents();
        input = QBLMIDIController::sharedController()->physicalInputs()->endpointWithID(MIDILoopback::endpoint(synth, 0));
        ASSERT_TRUE(input);
        TransportTest::SetUp();
        ASSERT_TRUE(input->addReceiver(stream.get()));
    }
    void TearDown() override
    {
        if (input && stream)
            input->removeReceiver(stream.get());
        input.reset();
        TransportTest::TearDown();
        QBLMIDIController::shutdown();
        MIDILoopback::reset();
        QCoreApplication::processEvents();
    }
    // Delivers the bytes and runs what they handed to the main thread.
    void send(const char* hex)
    {
        MIDILoopback::deliver(MIDILoopback::endpoint(synth, 0), QList<QByteArray>{QByteArray::fromHex(hex)});
        MIDILoopback::waitForDeliveries();
        drainMainThread();
    }
    float midiCents() const
    {
        return std::dynamic_pointer_cast<APLVarispeedAudioProcessor>(
                   stream->processorWithIdentifier(QStringLiteral("midiVarispeed")))
            ->cents();
    }
};

}  // namespace

TEST_F(MIDITransportTest, PitchedNotesSetTheVarispeedAndAnyNoteOffStops)
{
    addLayer(10);
    holdGraph();
    document->setMidiPlaybackInstructionsKey(QStringLiteral("pitched"));
    struct Case {
        const char* on;
        float cents;
        const char* off;
    } cases[] = {
        {"904864", 1200, "803000"},   // note 72; a note-off of another note stops
        {"903064", -1200, "904500"},  // note 48; a note-on of velocity 0 is a note-off
        {"903c64", 0, "8f3c00"},      // note 60 plays unchanged; the channel of a note-off does not matter
    };
    for (const auto& c : cases) {
        stream->setLocation(4);
        send(c.on);
        EXPECT_TRUE(stream->isPlaying()) << c.on;
        EXPECT_FLOAT_EQ(midiCents(), c.cents) << c.on;
        EXPECT_DOUBLE_EQ(stream->previousStartLocation(), 0) << c.on;
        send(c.off);
        EXPECT_FALSE(stream->isPlaying()) << c.off;
    }
    // Any other start resets the MIDI varispeed.
    send("904864");
    stream->playWithInstructions(PlaybackInstructions::instructions());
    EXPECT_FLOAT_EQ(midiCents(), 0);
}

TEST_F(MIDITransportTest, SliceNotesPlayTheRangesBetweenSlices)
{
    const auto layer = addLayer(10);
    QList<LabelPtr> labels;
    for (double location : {3.0, 1.0, 2.0}) {  // sorted by location when played
        auto label = Label::labelOfType(QStringLiteral("slice"));
        label->setLocation(location);
        labels.append(label);
    }
    auto marker = Label::labelOfType(QStringLiteral("marker"));
    marker->setLocation(0.5);
    labels.append(marker);
    layer->insertLabels(labels, IndexSet(IndexSet::Range{0, labels.size()}));
    workspace().setCurrentLayer(layer);
    document->setMidiPlaybackInstructionsKey(QStringLiteral("slices"));
    holdGraph();
    struct Case {
        const char* on;
        bool plays;
        double start;
        bool stops;
        double stopAt;
    } cases[] = {
        {"903c64", true, 0, true, 1},   // 60: from the beginning to the first slice
        {"903d64", true, 1, true, 2},   // 61: first slice to second
        {"903f64", true, 3, false, 0},  // 63: last slice to the end
        {"904064", false, 0, false, 0},  // 64: more slices than there are
        {"903b64", false, 0, false, 0},  // 59: below 60
    };
    for (const auto& c : cases) {
        stream->stopPlayback();
        stream->playWithInstructions(startingAt(7.0));  // a start the note must replace
        stream->pause();
        send(c.on);
        EXPECT_EQ(stream->isPlaying(), c.plays) << c.on;
        if (!c.plays) {
            EXPECT_DOUBLE_EQ(stream->previousStartLocation(), 7.0) << c.on;
            continue;
        }
        EXPECT_DOUBLE_EQ(stream->previousStartLocation(), c.start) << c.on;
        EXPECT_EQ(stream->stopLandmark()->stopWhenForward(), c.stops) << c.on;
        if (c.stops) {
            EXPECT_DOUBLE_EQ(stream->stopLandmark()->location(), c.stopAt) << c.on;
        }
    }
}

TEST_F(MIDITransportTest, MessagesAreFiltered)
{
    addLayer(10);
    holdGraph();
    struct Case {
        const char* key;
        int channel;
        const char* bytes;
        bool plays;
    } cases[] = {
        {"pitched", 2, "903c64", false},  // channel 1 while 2 is chosen
        {"pitched", 2, "913c64", true},
        {"pitched", 0, "9a3c64", true},   // any channel
        {"", 0, "903c64", false},         // MIDI playback off
        {"pitched", 0, "b00740", false},  // a controller
        {"pitched", 0, "a03c40", false},  // key pressure
        {"loopContent", 0, "903c64", true},
    };
    for (const auto& c : cases) {
        stream->stopPlayback();
        document->setMidiPlaybackInstructionsKey(QString::fromLatin1(c.key));
        DocumentTest::DefaultsScope defaults({{QStringLiteral("midiChannel"), c.channel}});
        send(c.bytes);
        EXPECT_EQ(stream->isPlaying(), c.plays) << c.key << " " << c.channel << " " << c.bytes;
    }
    // Other modes play the default instructions as they are.
    EXPECT_TRUE(stream->playbackInstructions() == PlaybackInstructions::instructions());
}
