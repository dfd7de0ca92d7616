// The layer mixer: layering types applied in bus order onto silence, disabled
// layers pulled but not mixed, and the per-bus state following the layers'
// signals and the workspace's layer list.

#include "project/core/QBLAudioConnection.h"
#include "project/document/LayerMixerAudioProcessor.h"
#include "tests/project/core/GraphTestSupport.h"
#include "tests/project/document/DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

namespace {

// Serves both as the head's maximum block size and as the length of each pull, so each pull
// renders one full block.
constexpr uint64_t Frames = 64;

// One source per layer: a constant, or GraphTestSource's ramp when none.
struct LayerSpec {
    QString type;
    bool enabled = true;
    std::optional<float> constant;
};

// A stream with one source per spec, all feeding the mixer, which feeds a two-channel head.
// `layers` and `sources` are in bus order. The layers carry only type and enabled flag and are not
// given to the mixer here: a test must call setLayerCollection, or nothing is mixed.
struct MixerGraph {
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<GraphTestOfflineHead> head;
    std::shared_ptr<LayerMixerAudioProcessor> mixer;
    QList<LayerPtr> layers;
    QList<std::shared_ptr<GraphTestSource>> sources;

    explicit MixerGraph(const QList<LayerSpec>& specs)
    {
        // Identifiers carry the bus number: source "s0" reaches mixer bus "in0" through connection
        // "c0". Tests look connections up by these names.
        QVariantList buses;
        QVariantList processors{
            processorEntry("GraphTestOfflineHead", "head",
                           {{"isRenderHead", true}, {"numberOfChannels", quint64(2)}, {"maxFrames", quint64(Frames)}})};
        QVariantList connections{connectionEntry("out", "mixer", "head")};
        for (qsizetype i = 0; i < specs.size(); ++i) {
            const QString n = QString::number(i);
            buses.append(QVariantMap{{"identifier", "in" + n}});
            QVariantMap extra;
            if (specs[i].constant)
                extra.insert("constant", double(*specs[i].constant));
            processors.append(processorEntry("GraphTestSource", "s" + n, extra));
            connections.append(connectionEntry("c" + n, "s" + n, "in" + n));
        }
        processors.append(processorEntry("LayerMixerAudioProcessor", "mixer", {{"inputBuses", buses}}));
        QBLErrorRef error;
        stream = QBLAudioStream::withDescription(description(processors, connections), &error);
        // A failed build leaves `head` and `mixer` null and both lists empty, so the constructor
        // returns before touching the stream.
        if (!stream) {
            ADD_FAILURE() << error->localizedDescription().toStdString();
            return;
        }
        head = std::dynamic_pointer_cast<GraphTestOfflineHead>(stream->processorWithIdentifier("head"));
        mixer = std::dynamic_pointer_cast<LayerMixerAudioProcessor>(stream->processorWithIdentifier("mixer"));
        for (qsizetype i = 0; i < specs.size(); ++i) {
            auto layer = Layer::layer();
            layer->setLayeringType(specs[i].type);
            layer->setEnabled(specs[i].enabled);
            layers.append(layer);
            sources.append(
                std::dynamic_pointer_cast<GraphTestSource>(stream->processorWithIdentifier("s" + QString::number(i))));
        }
    }
};

float ramp(int64_t t, uint64_t c) { return GraphTestSource::sourceValue(t, c); }

}  // namespace

TEST(LayerMixerAudioProcessor, MixesByLayeringTypeInBusOrder)
{
    // `expect` gives output sample (t, c); r is the ramp source's sample.
    struct Case {
        const char* name;
        QList<LayerSpec> layers;
        std::function<float(float r)> expect;
    };
    // The mix starts as silence and each layer is applied to the result so far, which is why a
    // lone subtract gives 0 - r and a leading ring gives 0 x 0.5. Types have no precedence: "A - B
    // x C" is (r - 0.25) x 2, not r - 0.5. The constants are exact in binary and each expectation
    // calculates in bus order, so outputs are compared for equality.
    const std::vector<Case> cases = {
        {"two adds sum", {{"add", true, 0.5f}, {"add", true, 0.25f}}, [](float) { return 0.75f; }},
        {"a disabled layer adds nothing", {{"add", false, 0.5f}, {"add", true, {}}}, [](float r) { return r; }},
        {"subtract alone inverts", {{"subtract", true, {}}}, [](float r) { return -r; }},
        {"ring first gives silence, later layers add to it", {{"ring", true, 0.5f}, {"add", true, {}}},
         [](float r) { return r; }},
        {"A x B + C", {{"add", true, {}}, {"ring", true, 0.5f}, {"add", true, 0.25f}},
         [](float r) { return r * 0.5f + 0.25f; }},
        {"A - B x C", {{"add", true, {}}, {"subtract", true, 0.25f}, {"ring", true, 2.0f}},
         [](float r) { return (r - 0.25f) * 2.0f; }},
        {"a disabled ring does not multiply", {{"add", true, {}}, {"ring", false, 0.0f}}, [](float r) { return r; }},
        {"an unknown type adds", {{"xor", true, 0.5f}, {"", true, {}}}, [](float r) { return 0.5f + r; }},
        {"no buses is silent", {}, [](float) { return 0.0f; }},
    };
    for (const Case& c : cases) {
        MixerGraph g(c.layers);
        ASSERT_TRUE(g.mixer) << c.name;
        g.mixer->setLayerCollection(LayerCollection::ofLayers(g.layers));
        ASSERT_TRUE(g.stream->initialize()) << c.name;
        // The second block shows that the mixer starts from silence again instead of adding to its
        // previous output.
        for (int block = 0; block < 2; ++block) {
            // Has to be read before the pull: it is the time of the block's first frame, from
            // which the expected ramp is calculated.
            const int64_t start = g.head->info().sampleTime();
            const QBLAudioBufferList& out = g.head->pull(Frames);
            for (uint64_t ch = 0; ch < 2; ++ch)
                for (uint64_t n = 0; n < Frames; ++n)
                    ASSERT_EQ(out.channel(ch)[n], c.expect(ramp(start + int64_t(n), ch)))
                        << c.name << " channel " << ch << " frame " << n;
        }
        // Every chain is pulled, enabled or not.
        for (const auto& source : g.sources)
            EXPECT_EQ(source->renders.load(), 2) << c.name;
    }
}

TEST(LayerMixerAudioProcessor, WithoutCollectionNothingIsMixed)
{
    // With no collection the bus has no layer to say how it is mixed, so the output is silent
    // although the source is still rendered once. The collection can be set or cleared between
    // blocks without initializing the stream again.
    MixerGraph g({{"add", true, 0.5f}});
    ASSERT_TRUE(g.stream->initialize());
    EXPECT_EQ(g.head->pull(Frames).magnitude(), 0.0f);
    EXPECT_EQ(g.sources[0]->renders.load(), 1);

    g.mixer->setLayerCollection(LayerCollection::ofLayers(g.layers));
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.5f);
    // Cleared by the owner when it takes the graph apart.
    g.mixer->setLayerCollection(std::shared_ptr<LayerCollection>());
    EXPECT_EQ(g.head->pull(Frames).magnitude(), 0.0f);
}

TEST(LayerMixerAudioProcessor, FollowsLayerChangesAtTheNextBlock)
{
    MixerGraph g({{"add", true, 0.5f}, {"add", true, 0.25f}});
    g.mixer->setLayerCollection(LayerCollection::ofLayers(g.layers));
    ASSERT_TRUE(g.stream->initialize());
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.75f);

    // Changes are made on the layers alone, with no call to the mixer, and must be heard in the
    // very next block: 0.5 - 0.25 = 0.25, then 0.5 x 0.25 = 0.125. With the first layer off, the
    // ring multiplies silence.
    g.layers[1]->setLayeringType("subtract");
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.25f);
    g.layers[1]->setLayeringType("ring");
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.125f);
    g.layers[0]->setEnabled(false);
    EXPECT_EQ(g.head->pull(Frames).magnitude(), 0.0f);  // ring onto silence
    g.layers[1]->setEnabled(false);
    EXPECT_EQ(g.head->pull(Frames).magnitude(), 0.0f);
    g.layers[0]->setEnabled(true);
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.5f);

    // A layer the mixer no longer uses is not followed.
    const LayerPtr old = g.layers[0];
    g.mixer->setLayerCollection(LayerCollection::ofLayers({Layer::layer(), g.layers[1]}));
    old->setLayeringType("subtract");
    // The new layer on bus 0 adds its 0.5 and the layer on bus 1 is disabled. Had the mixer still
    // listened to `old`, bus 0 would be subtracted and the maximum would be -0.5.
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.5f);
}

TEST(LayerMixerAudioProcessor, FollowsTheWorkspaceLayerList)
{
    DocumentTest::WorkspaceFixture fixture;
    const LayerPtr first = fixture.addLayer(0);
    first->setLayeringType("subtract");
    MixerGraph g({{"add", true, 0.5f}, {"add", true, 0.25f}});
    // The workspace itself is the collection here, so its layers drive the mix and the graph's own
    // layers play no part.
    g.mixer->setLayerCollection(fixture.workspace);
    ASSERT_TRUE(g.stream->initialize());
    // Bus 1 has no layer yet.
    EXPECT_EQ(g.head->pull(Frames).minimum(), -0.5f);

    const LayerPtr second = fixture.addLayer(0);
    second->setLayeringType("ring");
    // The layer added after initialization takes bus 1: -0.5 x 0.25 = -0.125.
    EXPECT_EQ(g.head->pull(Frames).minimum(), -0.125f);

    // Removing the first layer moves the ring layer onto bus 0.
    fixture.workspace->removeLayersAtIndexes(IndexSet(0));
    EXPECT_EQ(g.head->pull(Frames).magnitude(), 0.0f);
    first->setLayeringType("add");  // no longer in the list
    EXPECT_EQ(g.head->pull(Frames).magnitude(), 0.0f);
    // Layers are matched to buses by position, so the remaining layer now controls the 0.5 source.
    // Bus 1 has lost its layer and adds nothing.
    second->setLayeringType("add");
    EXPECT_EQ(g.head->pull(Frames).maximum(), 0.5f);
}

TEST(LayerMixerAudioProcessor, ShapesInputsAfterTheOutputAndKeepsItsBuffer)
{
    MixerGraph g({{"add", true, 0.5f}, {"add", true, 0.25f}});
    ASSERT_TRUE(g.stream->initialize());
    // The inputs take two channels and 64 frames from the head's format, which reaches them
    // through the mixer.
    for (const char* id : {"c0", "c1"}) {
        const auto connection = g.stream->connectionWithIdentifier(id);
        EXPECT_EQ(connection->numberOfChannels(), 2u) << id;
        EXPECT_EQ(connection->maxFrames(), Frames) << id;
    }
    EXPECT_TRUE(g.mixer->reset());
    EXPECT_TRUE(g.stream->uninitialize());
    // Uninitialized: no scratch buffer, silence.
    QBLAudioStreamRenderInfo info;
    // Filled with ones so that silence afterwards proves that render wrote to the buffer. The
    // enabled layers are set before the direct call, so a missing collection can't be the reason
    // for the silence.
    auto out = filledBuffer(2, Frames, {1.0f, 1.0f});
    g.mixer->setLayerCollection(LayerCollection::ofLayers(g.layers));
    g.mixer->render(*out, *g.mixer->outputBus(), info);
    EXPECT_EQ(out->magnitude(), 0.0f);
}

TEST(LayerMixerAudioProcessor, IsMadeByName)
{
    auto processor = QBLAudioProcessor::processorOfClass("LayerMixerAudioProcessor");
    ASSERT_TRUE(processor);
    // Growing the bus count must create the mixer's own bus type for each new input, since the
    // per-layer state lives there.
    EXPECT_TRUE(processor->setNumberOfInputBuses(40));
    EXPECT_EQ(processor->numberOfInputBuses(), 40u);
    for (const auto& bus : processor->inputBuses())
        EXPECT_TRUE(dynamic_cast<LayerMixerAudioProcessor::InputBus*>(bus.get()));
    EXPECT_EQ(LayerMixerAudioProcessor::modeForLayeringType("ring"), LayerMixerAudioProcessor::Mode::Ring);
}

TEST(LayerMixerAudioProcessor, LayersChangeWhileAnotherThreadRenders)
{
    MixerGraph g({{"add", true, 0.5f}, {"subtract", true, 0.25f}, {"ring", true, 2.0f}});
    g.mixer->setLayerCollection(LayerCollection::ofLayers(g.layers));
    ASSERT_TRUE(g.stream->initialize());
    // The renderer runs until this is set and at least 50 blocks are done, so it still renders
    // enough when the loop of changes finishes early.
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread renderer([&] {
        // Every result is one of the mixes the flags allow; none is torn.
        while (!done.load() || blocks.load() < 50) {
            // Which changes a block sees depends on thread timing, so no exact value can be
            // expected, only a finite one.
            const float v = g.head->pull(Frames).channel(0)[0];
            EXPECT_TRUE(std::isfinite(v));
            blocks.fetch_add(1);
        }
    });
    const QString types[] = {"add", "subtract", "ring"};
    for (int i = 0; i < 300; ++i) {
        // Each layer gets each type in turn, and its flag goes both ways: at i = 0 layer 0 becomes
        // "add" and layer 1 is enabled, at i = 3 layer 0 becomes "subtract" and layer 1 is
        // disabled.
        g.layers[i % 3]->setLayeringType(types[(i / 3) % 3]);
        g.layers[(i + 1) % 3]->setEnabled(i % 2 == 0);
    }
    done.store(true);
    // The thread uses the graph and both atomics by reference, so it must have ended before the
    // stream is uninitialized and these locals are destroyed.
    renderer.join();
    EXPECT_GE(blocks.load(), 50);
    EXPECT_TRUE(g.stream->uninitialize());
}
