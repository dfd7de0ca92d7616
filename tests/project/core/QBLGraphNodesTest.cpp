/*
 * Builds small audio graphs around the mixer, splitter, delay and dock processors and checks the
 * samples that come out. Three tests describe the graph as maps, let QBLAudioStream create it,
 * initialize it and pull blocks through an offline head; the splitter test wires its stream by
 * hand and renders the output buses directly. Sources give a constant or a value computed from
 * frame and channel, so a lost, repeated or shifted block shows up as a wrong number.
 */
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessorDock.h"
#include "project/core/QBLDelayAudioProcessor.h"
#include "project/core/QBLMixerAudioProcessor.h"
#include "project/core/QBLSplitterAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"

#include <gtest/gtest.h>

namespace {

QVariantMap head(uint64_t channels, uint64_t maxFrames)
{
    return processorEntry("GraphTestOfflineHead", "head",
                          {{"isRenderHead", true}, {"numberOfChannels", quint64(channels)}, {"maxFrames", quint64(maxFrames)}});
}

QVariantMap constant(const QString& id, double value)
{
    return processorEntry("GraphTestSource", id, {{"constant", value}});
}

// Bus i is named "in" plus its index, so buses(4) gives in0 to in3, the names the connection
// entries use as destinations.
QVariantList buses(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(QVariantMap{{"identifier", QStringLiteral("in%1").arg(i)}});
    return list;
}

// Owns the stream built from a description and looks up its head, which must be listed under the
// identifier "head". get() returns null when the processor found is not a T, so the type asked for
// must match the description.
struct Graph {
    explicit Graph(const QVariantMap& d)
    {
        QBLErrorRef error;
        stream = QBLAudioStream::withDescription(d, &error);
        if (!stream)
            ADD_FAILURE() << error->localizedDescription().toStdString();
        head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
    }
    template <class T>
    std::shared_ptr<T> get(const QString& id) const
    {
        return std::dynamic_pointer_cast<T>(stream->processorWithIdentifier(id));
    }
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<GraphTestOfflineHead> head;
};

}  // namespace

TEST(QBLMixerAudioProcessor, SumsConnectedInputs)
{
    Graph g(description({head(2, 64), processorEntry("QBLMixerAudioProcessor", "mixer", {{"inputBuses", buses(4)}}),
                         constant("a", 0.25), constant("b", 0.25), constant("c", 0.25), constant("d", 4.0)},
                        {connectionEntry("out", "mixer", "head"), connectionEntry("ca", "a", "in0"),
                         connectionEntry("cb", "b", "in1"), connectionEntry("cc", "c", "in2"),
                         connectionEntry("cd", "d", "in3")}));
    // With this 4.0 mixed in, the sum would be 4.75 instead of 3 * 0.25 = 0.75. These values are
    // exact in binary, so the floats can be compared for equality.
    g.stream->connectionWithIdentifier("cd")->setActive(false);  // adds nothing
    ASSERT_TRUE(g.stream->initialize());
    const QBLAudioBufferList& out = g.head->pull(64);
    EXPECT_EQ(out.minimum(), 0.75f);
    EXPECT_EQ(out.maximum(), 0.75f);

    // A refused pull must not bring back the previous input's audio.
    g.stream->connectionWithIdentifier("cd")->setActive(true);
    // The graph was initialized with a stereo head, so a one-channel connection gets its pull
    // refused. If c's 0.25 were still in the buffer and added again, the result would be 1.0.
    g.stream->connectionWithIdentifier("cd")->setNumberOfChannels(1);
    EXPECT_EQ(g.head->pull(64).maximum(), 0.75f);

    g.stream->uninitialize();
    auto mixer = g.get<QBLMixerAudioProcessor>("mixer");
    ASSERT_TRUE(mixer->setNumberOfInputBuses(0));
    ASSERT_TRUE(g.stream->initialize());
    EXPECT_EQ(g.head->pull(64).magnitude(), 0.0f);
}

TEST(QBLSplitterAudioProcessor, OutputsCopiesOfTheFirstBusPull)
{
    auto splitter = QBLAudioProcessor::create<QBLSplitterAudioProcessor>();
    auto source = QBLAudioProcessor::create<GraphTestSource>();
    auto stream = std::make_shared<QBLAudioStream>();
    stream->addProcessorsObject(splitter);
    stream->addProcessorsObject(source);
    ASSERT_TRUE(splitter->setNumberOfOutputBuses(3));
    std::vector<std::shared_ptr<QBLAudioConnection>> outs;
    for (int i = 0; i < 3; ++i) {
        auto c = std::make_shared<QBLAudioConnection>();
        c->setNumberOfChannels(i == 2 ? 1 : 2);
        c->setMaxFrames(32);
        stream->addConnectionsObject(c);
        stream->connectOutputBus(splitter->outputBuses()[size_t(i)], c);
        outs.push_back(c);
    }
    auto in = std::make_shared<QBLAudioConnection>();
    stream->addConnectionsObject(in);
    stream->connectOutputBus(source->outputBuses()[0], in);
    stream->connectInputBus(splitter->inputBuses()[0], in);

    ASSERT_TRUE(splitter->initializeForRender());
    splitter->setInitialized(true);
    EXPECT_EQ(in->numberOfChannels(), 2u);
    EXPECT_TRUE(splitter->initializeForRender());  // reached again: nothing changes

    QBLAudioStreamRenderInfo info;
    auto first = filledBuffer(2, 32);
    auto second = filledBuffer(2, 32);
    // Rendering bus 0 is what pulls the source; bus 1 reads the copy kept from that pull. So bus 1
    // first gives source frame 5, and gives frame 32 + 5 = 37 only after bus 0 has rendered at
    // sample time 32.
    splitter->outputBuses()[0]->render(*first, info);
    info.setSampleTime(32);
    // Pulled before the first bus in this cycle: last cycle's audio.
    splitter->outputBuses()[1]->render(*second, info);
    EXPECT_EQ(second->valueAtFrame(5, 1), GraphTestSource::sourceValue(5, 1));
    splitter->outputBuses()[0]->render(*first, info);
    splitter->outputBuses()[1]->render(*second, info);
    EXPECT_EQ(second->valueAtFrame(5, 1), GraphTestSource::sourceValue(37, 1));
    auto mono = filledBuffer(1, 32, {0.5f});
    splitter->outputBuses()[2]->render(*mono, info);
    EXPECT_EQ(mono->valueAtFrame(5), 0.5f);  // another channel count: unchanged

    // Pushed audio goes to every output in order.
    int pushes = 0;
    // Counts pushes in an int shared by the receivers; count must point to it before audio
    // arrives, because input() dereferences it.
    struct Receiver : GraphTestCounter {
        void input(QBLAudioBufferList&, QBLAudioInputBus&, QBLAudioStreamRenderInfo&) override { ++*count; }
        int* count = nullptr;
    };
    std::vector<std::shared_ptr<Receiver>> receivers;
    for (int i = 0; i < 2; ++i) {
        auto r = QBLAudioProcessor::create<Receiver>();
        r->count = &pushes;
        stream->connectInputBus(r->inputBuses()[0], outs[size_t(i)]);
        receivers.push_back(r);
    }
    splitter->input(*first, *splitter->inputBus(), info);
    EXPECT_EQ(pushes, 2);
}

TEST(QBLDelayAudioProcessor, DelaysByWholeFrames)
{
    // No delay, one shorter than a 512-frame block, and one longer, which has to reach back over
    // more than one pull.
    for (uint64_t delay : {0u, 100u, 700u}) {
        Graph g(description({head(2, 512), processorEntry("QBLDelayAudioProcessor", "delay"), processorEntry("GraphTestSource", "s")},
                            {connectionEntry("a", "s", "delay"), connectionEntry("b", "delay", "head")}));
        auto d = g.get<QBLDelayAudioProcessor>("delay");
        d->setMaximumFrameDelay(1000);
        d->setFrameDelay(delay);
        ASSERT_TRUE(g.stream->initialize());
        int64_t t = 0;
        for (int block = 0; block < 6; ++block) {
            // The short fourth block starts at frame 1536 and moves the next two to 1636 and 2148,
            // so they no longer start on multiples of 512.
            const QBLAudioBufferList& out = g.head->pull(block == 3 ? 100 : 512);
            for (uint64_t c = 0; c < 2; ++c)
                for (uint64_t n = 0; n < out.frames(); ++n) {
                    const int64_t at = t + int64_t(n);
                    // With a delay of 700, frame 699 is still silence, frame 700 is source frame 0
                    // and frame 1536 is source frame 836.
                    const float expected = at >= int64_t(delay) ? GraphTestSource::sourceValue(at - int64_t(delay), c) : 0.0f;
                    ASSERT_EQ(out.channel(c)[n], expected) << "delay " << delay << " frame " << at;
                }
            t += int64_t(out.frames());
        }
    }
    auto d = QBLAudioProcessor::create<QBLDelayAudioProcessor>();
    EXPECT_EQ(d->maximumFrameDelay(), 48000u);
    // A delay above the maximum is cut to it: 60000 becomes 48000.
    d->setFrameDelay(60000);
    EXPECT_EQ(d->frameDelay(), 48000u);
}

TEST(QBLAudioProcessorDock, PassesThroughOrDocks)
{
    Graph g(description({head(1, 64), processorEntry("QBLAudioProcessorDock", "dock"), constant("s", 0.5)},
                        {connectionEntry("a", "s", "dock"), connectionEntry("b", "dock", "head")}));
    auto dock = g.get<QBLAudioProcessorDock>("dock");
    ASSERT_TRUE(g.stream->initialize());
    EXPECT_EQ(g.head->pull(64).maximum(), 0.5f);
    EXPECT_TRUE(dock->isInitialized());
    auto counter = QBLAudioProcessor::create<GraphTestCounter>();
    dock->setProcessor(counter);  // ignored while the dock itself is initialized
    EXPECT_EQ(dock->processor(), nullptr);
    g.stream->uninitialize();

    dock->setProcessor(counter);
    EXPECT_EQ(counter->stream(), g.stream);
    EXPECT_EQ(dock->latency(), 7u);
    ASSERT_TRUE(g.stream->initialize());
    // The dock passes initialization, rendering and uninitialization on to the processor it holds,
    // so each counter goes up by one here.
    EXPECT_EQ(counter->initializations, 1);
    EXPECT_TRUE(dock->isInitialized());
    EXPECT_EQ(g.head->pull(64).maximum(), 0.5f);
    EXPECT_EQ(counter->renders, 1);
    g.stream->uninitialize();
    EXPECT_EQ(counter->uninitializations, 1);
    EXPECT_FALSE(counter->isInitialized());

    dock->setProcessor(nullptr);
    EXPECT_EQ(dock->latency(), 0u);
    ASSERT_TRUE(g.stream->initialize());
    EXPECT_EQ(g.head->pull(64).maximum(), 0.5f);
    // Still 1 from the earlier pull: the removed counter is no longer in the audio path.
    EXPECT_EQ(counter->renders, 1);
}
