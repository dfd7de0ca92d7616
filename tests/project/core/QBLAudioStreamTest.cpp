/*
 * Checks a stream's whole life: building processors and connections from a description,
 * initializing them, rendering or pushing blocks, and taking it all down again. For rendering,
 * initialization walks upstream from the render head and the connections take on a format on the
 * way; for input it walks downstream from the input head. The small processor classes here are
 * registered by name, so descriptions can create them like the real ones. Errors are told apart by
 * their codes. Several tests make sure that a failure leaves no processor or connection half set
 * up.
 */
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLDelayAudioProcessor.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLSplitterAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Reads the resource "GraphTestStream.plist" compiled into this test.
class GraphTestStream : public QBLAudioStream {
public:
    QBL_CLASS(GraphTestStream)
};
// No resource matches this class name, so creating it fails with code 2 in the test of description
// errors.
class GraphTestMissingStream : public QBLAudioStream {
public:
    QBL_CLASS(GraphTestMissingStream)
};

// Accepts initialization for rendering without passing the request on to whatever feeds it.
class GraphTestIO : public QBLIOAudioProcessor {
public:
    QBL_CLASS(GraphTestIO)
    bool initializeForRender(QBLErrorRef*) override { return true; }
};
// Registration under its superclass is what lets a description create the class by name.
QBL_REGISTER_CLASS(GraphTestIO, QBLIOAudioProcessor);

// Gives null both when the identifier is unknown and when the processor has another type, so
// callers assert on the result before using it.
template <class T>
std::shared_ptr<T> find(const QBLAudioStream& stream, const QString& identifier)
{
    return std::dynamic_pointer_cast<T>(stream.processorWithIdentifier(identifier));
}

QVariantMap headEntry(const QString& id = "head")
{
    return processorEntry("GraphTestOfflineHead", id, {{"isRenderHead", true}, {"numberOfChannels", 1}, {"maxFrames", 64}});
}

}  // namespace

// Renders a graph in which the source reaches the head twice, once directly and once through a
// delay of 100 frames, and compares each sample with the sum computed from the source's own
// formula.
TEST(QBLAudioStream, PropertyListDescriptionRendersBlockByBlock)
{
    QBLErrorRef error;
    auto stream = QBLAudioStream::create<GraphTestStream>(&error);
    ASSERT_TRUE(stream) << (error ? error->localizedDescription().toStdString() : std::string());
    auto head = find<GraphTestOfflineHead>(*stream, "head");
    auto delay = find<QBLDelayAudioProcessor>(*stream, "delay");
    auto source = find<GraphTestCounter>(*stream, "counter");
    ASSERT_TRUE(head && delay && source);
    EXPECT_EQ(stream->renderHeadProcessor(), head);
    EXPECT_EQ(head->stream(), stream);
    delay->setFrameDelay(100);

    ASSERT_TRUE(stream->initialize(&error)) << error->localizedDescription().toStdString();
    EXPECT_TRUE(stream->isInitialized());
    // Reached through both outputs of the splitter.
    EXPECT_EQ(source->initializations, 2);
    for (const auto& connection : stream->connections()) {
        EXPECT_EQ(connection->numberOfChannels(), 2u) << connection->identifier().toStdString();
        EXPECT_EQ(connection->maxFrames(), 512u);
        EXPECT_EQ(connection->sampleRate(), 44100);
    }

    int64_t t = 0;
    // The block sizes differ so that the delay has to carry its history across calls. The 37-frame
    // block covers frames 1024 to 1060, and its delayed part is source frames 924 to 960, all from
    // the block before.
    for (uint64_t frames : {512u, 512u, 37u, 512u}) {
        const QBLAudioBufferList& out = head->pull(frames);
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t n = 0; n < frames; ++n) {
                const int64_t at = t + int64_t(n);
                const float dry = GraphTestSource::sourceValue(at, c);
                // Frame 99 still has a silent delayed part, and frame 100 is the first to hear
                // source frame 0.
                const float wet = at >= 100 ? GraphTestSource::sourceValue(at - 100, c) : 0.0f;
                ASSERT_EQ(out.channel(c)[n], dry + wet) << "frame " << at << " channel " << c;
            }
        t += int64_t(frames);
    }

    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(stream->isRunning());
    // A running stream can be neither initialized nor reset: both refuse with code 9 and it has to
    // be stopped first.
    EXPECT_FALSE(stream->initialize(&error));
    EXPECT_EQ(error->code(), 9);
    EXPECT_FALSE(stream->reset(&error));
    EXPECT_EQ(error->code(), 9);
    ASSERT_TRUE(stream->uninitialize());  // stops first
    EXPECT_FALSE(stream->isRunning());
    EXPECT_FALSE(stream->isInitialized());
    // Uninitializing also clears the formats that the connections took on.
    EXPECT_EQ(stream->connectionWithIdentifier("toHead")->maxFrames(), 0u);
    // Although it was initialized once for each path, the source is taken down just once.
    EXPECT_EQ(source->uninitializations, 1);
}

TEST(QBLAudioStream, DescriptionErrors)
{
    const QVariantMap head = headEntry();
    // Each case is wrong in one respect, and the code says which: 2 for the shape of the
    // description, 3 for a missing class, 4 for a class that yields no processor, 6 for an unknown
    // end of a connection, 7 for a bus already in use.
    struct Case {
        const char* name;
        QVariantMap description;
        qint64 code;
    } cases[] = {
        {"empty", {}, 2},
        {"no class", description({head, QVariantMap{{"class", ""}}}, {}), 3},
        {"unknown class", description({head, processorEntry("NoSuchProcessor", "x")}, {}), 4},
        {"not a processor", description({head, processorEntry("GraphTestAutomation", "x")}, {}), 4},
        {"abstract class", description({processorEntry("QBLAudioAutomation", "x")}, {}), 4},
        {"unknown bus", description({head}, {connectionEntry("c", "nowhere", "head")}), 6},
        {"unknown output", description({head}, {connectionEntry("c", "", "nowhere")}), 6},
        {"bus taken", description({head, processorEntry("GraphTestSource", "s")},
                                  {connectionEntry("c1", "s", "head"), connectionEntry("c2", "s", "")}), 7},
        {"input bus taken", description({head, processorEntry("GraphTestSource", "s"), processorEntry("GraphTestSource", "t")},
                                        {connectionEntry("c1", "s", "head"), connectionEntry("c2", "t", "head")}), 7},
        {"bus count", description({processorEntry("QBLDelayAudioProcessor", "d", {{"inputBuses", QVariantList{{}, {}}}})}, {}), 2},
    };
    for (const Case& c : cases) {
        // Made directly instead of with withDescription, which returns null on failure and would
        // leave no stream to inspect.
        auto stream = std::make_shared<QBLAudioStream>();
        QBLErrorRef error;
        EXPECT_FALSE(stream->initWithDescription(c.description, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        // Even when earlier entries were valid, such as both processors in the "bus taken" case,
        // none of them may remain in the stream.
        EXPECT_EQ(stream->countOfProcessors(), 0u) << c.name;
        EXPECT_EQ(stream->countOfConnections(), 0u) << c.name;
    }

    QBLErrorRef error;
    EXPECT_EQ(QBLAudioStream::create<GraphTestMissingStream>(&error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->domain(), "QBLAudioStreamErrorDomain");

    error.reset();
    EXPECT_FALSE(QBLAudioStream::withDescription(description({head, processorEntry("Missing", "m")}, {}), &error));
    // The message has to name the class that could not be created.
    EXPECT_TRUE(error->localizedDescription().contains("Missing"));
}

// Connects a mixer by processor and by bus identifier, leaves one connection without a source, and
// attaches that source later by hand.
TEST(QBLAudioStream, ConnectionsByProcessorOrBusIdentifierAndOpenEnds)
{
    auto stream = QBLAudioStream::withDescription(description(
        {headEntry(),
         processorEntry("QBLMixerAudioProcessor", "mixer",
                        {{"inputBuses", QVariantList{QVariantMap{{"identifier", "in0"}}, QVariantMap(),
                                                     QVariantMap{{"identifier", "in2"}}}}}),
         processorEntry("GraphTestSource", "source")},
        {connectionEntry("a", "source", "in2"), connectionEntry("b", "mixer", "head"), connectionEntry("open", "", "in0")}));
    ASSERT_TRUE(stream);
    auto mixer = stream->processorWithIdentifier("mixer");
    ASSERT_EQ(mixer->numberOfInputBuses(), 3u);
    EXPECT_EQ(mixer->inputBuses()[0]->identifier(), "in0");
    EXPECT_TRUE(mixer->inputBuses()[1]->identifier().isEmpty());
    // A processor's identifier stands for its first input bus. The other buses can be reached only
    // by identifiers of their own.
    EXPECT_EQ(stream->inputBusWithIdentifier("mixer"), mixer->inputBuses()[0]);
    EXPECT_EQ(stream->inputBusWithIdentifier("in2"), mixer->inputBuses()[2]);
    EXPECT_EQ(stream->connectionWithIdentifier("a")->outputBus(), stream->processorWithIdentifier("source")->outputBuses()[0]);
    EXPECT_EQ(stream->connectionWithIdentifier("a")->inputBus(), mixer->inputBuses()[2]);
    // An empty identifier in the description leaves that end open and is not an error, while an
    // unknown one is.
    EXPECT_EQ(stream->connectionWithIdentifier("open")->outputBus(), nullptr);
    EXPECT_EQ(mixer->inputBuses()[0]->connection(), stream->connectionWithIdentifier("open"));
    for (const QString nothing : {"nothing", ""}) {
        EXPECT_EQ(stream->processorWithIdentifier(nothing), nullptr);
        EXPECT_EQ(stream->connectionWithIdentifier(nothing), nullptr);
        EXPECT_EQ(stream->outputBusWithIdentifier(nothing), nullptr);
    }

    // The open end is attached later by whoever loaded the description.
    auto extra = QBLAudioProcessor::create<GraphTestSource>();
    extra->setSettings({{"constant", 0.25}});
    stream->addProcessorsObject(extra);
    EXPECT_EQ(extra->stream(), stream);
    // Attached before initialize, so that the walk from the head also reaches the added source.
    stream->connectOutputBus(extra->outputBuses()[0], stream->connectionWithIdentifier("open"));
    ASSERT_TRUE(stream->initialize());
    auto head = find<GraphTestOfflineHead>(*stream, "head");
    const QBLAudioBufferList& out = head->pull(8);
    // in0 brings the constant 0.25 and in2 the source's default signal. The middle input has no
    // connection and adds nothing.
    EXPECT_FLOAT_EQ(out.valueAtFrame(3), 0.25f + GraphTestSource::sourceValue(3, 0));

    stream->uninitialize();
    // Only the output end is detached. The connection stays in the stream and can be found by its
    // identifier, open again.
    stream->disconnectOutputBus(extra->outputBuses()[0]);
    EXPECT_EQ(extra->outputBus()->connection(), nullptr);
    EXPECT_EQ(stream->connectionWithIdentifier("open")->outputBus(), nullptr);
    stream->removeProcessorsObject(extra);
    EXPECT_EQ(extra->stream(), nullptr);
}

// One processor plays both the render head and the input head, to check what start, stop and
// initialize report at each stage.
TEST(QBLAudioStream, LifecycleCodesAndHeads)
{
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestOfflineHead", "head", {{"isRenderHead", true}, {"isInputHead", true}})}, {}));
    ASSERT_TRUE(stream);
    auto head = find<GraphTestOfflineHead>(*stream, "head");
    QBLErrorRef error;
    head->setInitialized(false);
    // The head is its own input head and cannot be initialized for input.
    EXPECT_FALSE(stream->start(&error));
    // Starting before initialization is refused with code 8.
    EXPECT_EQ(error->code(), 8);
    EXPECT_FALSE(stream->initialize(&error));
    EXPECT_EQ(error->code(), 6);

    // With the input role gone, only the render side has to be initialized, and that succeeds.
    head->setIsInputHead(false);
    ASSERT_TRUE(stream->initialize());
    stream->setInputHeadProcessor(head);
    head->setInitialized(true);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(stream->stop());
    // The head now holds both roles again, yet it is started and stopped once, not once per role.
    EXPECT_EQ(head->starts, 1);
    EXPECT_EQ(head->stops, 1);

    stream->setRenderHeadProcessor(nullptr);
    stream->setInputHeadProcessor(nullptr);
    EXPECT_FALSE(stream->start(&error));
    // Without any head there is nothing to start or stop, and both calls report code 1.
    EXPECT_EQ(error->code(), 1);
    error.reset();
    EXPECT_FALSE(stream->stop(&error));
    EXPECT_EQ(error->code(), 1);
}

namespace {

// Exits with an empty stream held by a static made before the strings tables.
[[noreturn]] void exitHoldingAStream()
{
    // Statics are destroyed in reverse order of construction, so this one has to be made first to
    // outlive the strings tables.
    static const auto held = std::make_shared<QBLAudioStream>();
    // The tables are first made here, after `held`, and so go before it.
    if (QBLLocalizedString(QStringLiteral("QBLAudioStream_action_stopping")).isEmpty())
        std::exit(1);
    // std::exit runs the destructors of statics, which is the step under test. Status 1 above is
    // kept apart for a missing text, which would mean that the lookup did not do its part.
    std::exit(0);
}

}  // namespace

// A stream still held at the exit (as a benchmark's scene holds its
// documents) stops itself after the strings tables are gone: its destructor
// asks for no error, so no text is looked up and the sanitizer builds see no
// freed memory touched.
TEST(QBLAudioStream, AStreamFreedDuringTheExitLooksUpNoText)
{
    // In this style the child process starts the test program afresh and runs just this test. A
    // plain fork would inherit tables made by earlier tests, and they would then be older than the
    // held stream.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitHoldingAStream(), ::testing::ExitedWithCode(0), "");
}

// The failing processor sits between the source and the delay, so the cleanup has to cover both
// sides of it.
TEST(QBLAudioStream, FailedInitializationLeavesNothingInitialized)
{
    auto stream = QBLAudioStream::withDescription(description(
        {headEntry(), processorEntry("QBLDelayAudioProcessor", "delay"), processorEntry("GraphTestCounter", "bad", {{"fail", true}}),
         processorEntry("GraphTestSource", "source")},
        {connectionEntry("a", "source", "bad"), connectionEntry("b", "bad", "delay"), connectionEntry("c", "delay", "head")}));
    ASSERT_TRUE(stream);
    QBLErrorRef error;
    EXPECT_FALSE(stream->initialize(&error));
    ASSERT_TRUE(error);
    // The code and domain are those of the processor that failed, passed on by the stream.
    EXPECT_EQ(error->code(), 5);
    EXPECT_EQ(error->domain(), "QBLAudioProcessorErrorDomain");
    for (const auto& p : stream->processors())
        EXPECT_FALSE(p->isInitialized()) << p->identifier().toStdString();
    for (const auto& c : stream->connections()) {
        EXPECT_EQ(c->numberOfChannels(), 0u);
        EXPECT_EQ(c->maxFrames(), 0u);
        EXPECT_EQ(c->sampleRate(), 0);
    }
    EXPECT_EQ(find<GraphTestOfflineHead>(*stream, "head")->buffer(), nullptr);  // released by uninitialize
    EXPECT_FALSE(stream->isInitialized());
}

// A mixer fed by its own output through a splitter would keep a walk going round for ever, so the
// loop has to be detected.
TEST(QBLAudioStream, FeedbackLoopFailsInitializationAndTouchesNothing)
{
    // source -> mixer.in0, mixer -> splitter, splitter.out0 -> head,
    // splitter.out1 -> mixer.in1.
    auto stream = QBLAudioStream::withDescription(description(
        {headEntry(), processorEntry("GraphTestCounter", "source"),
         processorEntry("QBLMixerAudioProcessor", "mixer", {{"inputBuses", QVariantList{QVariantMap{{"identifier", "m0"}}, QVariantMap{{"identifier", "m1"}}}}}),
         processorEntry("QBLSplitterAudioProcessor", "splitter",
                        {{"outputBuses", QVariantList{QVariantMap{{"identifier", "s0"}}, QVariantMap{{"identifier", "s1"}}}}})},
        {connectionEntry("a", "source", "m0"), connectionEntry("b", "mixer", "splitter"), connectionEntry("c", "s0", "head"),
         connectionEntry("d", "s1", "m1")}));
    ASSERT_TRUE(stream);
    QBLErrorRef error;
    EXPECT_FALSE(stream->initialize(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLAudioStreamErrorDomain");
    EXPECT_EQ(error->code(), 10);
    EXPECT_EQ(error->localizedFailureReason(), "its connections feed back into themselves");
    // The loop is found before any processor is initialized, so not even the source outside the
    // loop was touched.
    EXPECT_EQ(find<GraphTestCounter>(*stream, "source")->initializations, 0);
    for (const auto& p : stream->processors())
        EXPECT_FALSE(p->isInitialized()) << p->identifier().toStdString();
    for (const auto& c : stream->connections())
        EXPECT_EQ(c->maxFrames(), 0u);
    EXPECT_FALSE(stream->isInitialized());

    // The walks themselves stop at the loop as well.
    const auto head = stream->renderHeadProcessor();
    error.reset();
    // Called directly to show that this walk has its own guard against loops and does not rely on
    // the check in initialize.
    EXPECT_FALSE(stream->initializeForRender(head.get(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 10);
    stream->uninitialize();
    // With each processor marked as initialized, the loop is the only reason left for the query to
    // answer false. Without this the check would pass for the wrong reason.
    for (const auto& p : stream->processors())
        p->setInitialized(true);
    EXPECT_FALSE(stream->isProcessorInitializedForRender(head.get()));
    // Takes the artificial marks back, so that the initialization below starts from a clean state.
    for (const auto& p : stream->processors())
        p->setInitialized(false);

    // Broken at the splitter's second output, the same graph initializes.
    stream->disconnectInputBus(stream->inputBusWithIdentifier("m1"));
    ASSERT_TRUE(stream->initialize());
    EXPECT_TRUE(stream->isInitialized());
}

// An IO processor ends the walk, so what is connected behind it is not initialized, yet the stream
// as a whole counts as initialized.
TEST(QBLAudioStream, IOProcessorStopsTheWalk)
{
    auto stream = QBLAudioStream::withDescription(description(
        {headEntry(), processorEntry("GraphTestIO", "io"), processorEntry("GraphTestCounter", "behind")},
        {connectionEntry("a", "behind", "io"), connectionEntry("b", "io", "head")}));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->initialize());
    EXPECT_EQ(find<GraphTestCounter>(*stream, "behind")->initializations, 0);
    EXPECT_TRUE(stream->isInitialized());
}

TEST(QBLHardwareAudioProcessor, NameYieldsTheDeviceHeadOrSaysThereIsNone)
{
    const QString deviceHead = QBLHardwareAudioProcessor::deviceHeadClassName();
    // The registry is shared by the whole test program, so the present entry is kept in order to
    // put it back afterwards.
    const auto saved = ClassRegistry::shared().descriptor(deviceHead);
    const QVariantMap desc = description({processorEntry("QBLHardwareAudioProcessor", "out")}, {});
    // Where no device head is registered, the description must fail and name the class it looked
    // for.
    if (!saved) {
        QBLErrorRef error;
        EXPECT_EQ(QBLAudioStream::withDescription(desc, &error), nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 4);
        EXPECT_TRUE(error->localizedDescription().contains(deviceHead));
    }
    ClassDescriptor fake;
    fake.name = deviceHead;
    fake.superclassName = "QBLHeadAudioProcessor";
    // Stands in for the device head, so the test needs no sound hardware.
    fake.factory = [] { return std::static_pointer_cast<RegisteredObject>(std::make_shared<GraphTestOfflineHead>()); };
    ClassRegistry::shared().registerClass(fake);
    auto stream = QBLAudioStream::withDescription(desc);
    ClassDescriptor restore = saved ? *saved : ClassDescriptor{deviceHead, "QBLHeadAudioProcessor", {}, {}};
    ClassRegistry::shared().registerClass(restore);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("out")));
}

namespace {

// Input head: fixes its output connection and pushes blocks downstream.
class GraphTestInputHead : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(GraphTestInputHead)
    bool initializeForInput(QBLErrorRef*) override
    {
        // This head starts the chain, so it sets the format that the processors further down start
        // from.
        const auto output = outputConnection();
        output->setSampleRate(8000);
        output->setNumberOfChannels(1);
        output->setMaxFrames(32);
        return true;
    }
    void push(QBLAudioBufferList& buffer) { outputBus()->input(buffer, info()); }
};
QBL_REGISTER_CLASS(GraphTestInputHead, QBLHeadAudioProcessor);

class GraphTestSink : public QBLAudioProcessor {
public:
    QBL_CLASS(GraphTestSink)
    bool initializeForInput(QBLErrorRef*) override { return true; }
    void input(QBLAudioBufferList& buffer, QBLAudioInputBus&, QBLAudioStreamRenderInfo&) override
    {
        channels = buffer.numberOfChannels();
        // Reads the last channel, so the buffer needs at least one: channels is unsigned and would
        // wrap at 0.
        last = buffer.valueAtFrame(3, channels - 1);
    }
    uint64_t channels = 0;
    float last = 0;
};
QBL_REGISTER_CLASS(GraphTestSink, QBLAudioProcessor);

}  // namespace

// Pushes one mono block through a router and a splitter into two sinks, after checking that the
// format travelled downstream.
TEST(QBLAudioStream, InputChainIsInitializedDownstreamAndPushed)
{
    auto stream = QBLAudioStream::withDescription(description(
        {processorEntry("GraphTestInputHead", "in", {{"isInputHead", true}}),
         processorEntry("QBLRouterAudioProcessor", "router", {{"numberOfOutputChannels", 2}, {"ties", QVariantList{QVariantMap{{"inputChannel", 0}, {"outputChannel", 1}}}}}),
         processorEntry("QBLSplitterAudioProcessor", "splitter", {{"outputBuses", QVariantList{QVariantMap{{"identifier", "s0"}}, QVariantMap{{"identifier", "s1"}}}}}),
         processorEntry("GraphTestSink", "a"), processorEntry("GraphTestSink", "b")},
        {connectionEntry("c0", "in", "router"), connectionEntry("c1", "router", "splitter"),
         connectionEntry("c2", "s0", "a"), connectionEntry("c3", "s1", "b")}));
    ASSERT_TRUE(stream);
    QBLErrorRef error;
    ASSERT_TRUE(stream->initialize(&error)) << error->localizedDescription().toStdString();
    EXPECT_TRUE(stream->isInitialized());
    // The router turns the mono input into two channels, so its output and both splitter branches
    // carry 2. Frames and rate pass through unchanged from the head. c0 is left out because it
    // stays mono.
    for (const char* id : {"c1", "c2", "c3"}) {
        EXPECT_EQ(stream->connectionWithIdentifier(id)->numberOfChannels(), 2u) << id;
        EXPECT_EQ(stream->connectionWithIdentifier(id)->maxFrames(), 32u) << id;
        EXPECT_EQ(stream->connectionWithIdentifier(id)->sampleRate(), 8000) << id;
    }
    // One channel of 32 frames, the format that the input head gave to its connection.
    auto buffer = filledBuffer(1, 32, {0.5f});
    std::dynamic_pointer_cast<GraphTestInputHead>(stream->inputHeadProcessor())->push(*buffer);
    for (const char* id : {"a", "b"}) {
        auto sink = find<GraphTestSink>(*stream, id);
        EXPECT_EQ(sink->channels, 2u) << id;
        // The tie sends input 0 to output 1, the last channel and the one the sink reads, so 0.5
        // has to arrive on both branches.
        EXPECT_EQ(sink->last, 0.5f) << id;
    }
}
