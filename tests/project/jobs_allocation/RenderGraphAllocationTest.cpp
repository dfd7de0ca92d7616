// A render job's graph (layer chains with a resampling converter and an
// effect, the layer mixer, a master effect, dither, router) pulls 1,000
// blocks after its first without allocating.

#include "platform/foundation/KeyedArchive.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLBufferList.h"
#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioStream.h"
#include "project/document/Channel.h"
#include "project/document/DocumentModel.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "project/jobs/JobGraph.h"
#include "project/jobs/RenderOperation.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include "tests/support/CountingAllocator.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The little a workspace needs of its document here: one asset controller, shared by the test,
// which fills it, and the edits, which name their audio by key.
struct Document : ScriptableObject, WorkspaceDocument {
    std::shared_ptr<QBLAudioArrangementAssetController> controller = std::make_shared<QBLAudioArrangementAssetController>();
    ScriptSpecifierRef objectSpecifier() const override { return nullptr; }
    void updateChangeCount() override {}
    std::shared_ptr<QBLAudioArrangementAssetController> assetController() override { return controller; }
    qsizetype indexOfObjectInWorkspaces(const Workspace*) const override { return 0; }
};

std::shared_ptr<Effect> fader(float scalar)
{
    auto processor = QBLAudioProcessor::create<QBLFaderAudioProcessor>();
    processor->setScalar(scalar);
    auto effect = Effect::effect();
    effect->setProcessor(processor);
    return effect;
}

}  // namespace

TEST(RenderGraphAllocation, AThousandPullsAllocateNothing)
{
    QTemporaryDir dir;
    // mkpath creates both levels, the document folder and the assets folder inside it.
    QDir(dir.path()).mkpath("Doc.sonavel/assets");
    const QString assets = QDir(dir.path()).filePath("Doc.sonavel/assets");
    // An empty asset list is on disk before the controller is pointed at the directory.
    KeyedArchive::archiveFile(QVariantList{}, QDir(assets).filePath("assets.plist"));
    auto document = std::make_shared<Document>();
    document->controller->setAssetDirectory(QUrl::fromLocalFile(assets));
    auto workspace = Workspace::workspace();
    workspace->setDocument(document);
    for (int l = 0; l < 3; ++l) {
        // The job renders at 48000, so only the first layer needs its rate converted; the other
        // two already match.
        const double rate = l == 0 ? 44100 : 48000;
        std::vector<float> samples(size_t(rate * 10));
        // Each layer gets its own pitch, a multiple of the first one's step per sample.
        for (size_t k = 0; k < samples.size(); ++k)
            samples[k] = 0.3f * float(std::sin(0.01 * double(k) * (l + 1)));
        // Filled in by addAssetData; the edit below finds its samples through this key alone.
        QString key;
        document->controller->addAssetData(QByteArray(reinterpret_cast<const char*>(samples.data()),
                                                      qsizetype(samples.size() * sizeof(float))),
                                           rate, &key);
        auto layer = Layer::layer();
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        // Ten seconds, the length of the samples made above at either rate.
        edit->setLength(10);
        edit->setAssetKey(key);
        channel->insertEdits({edit}, IndexSet(0));
        // The single channel goes to both outputs, so left and right both carry sound.
        channel->setOutputChannelIndexes({0, 1});
        layer->insertChannels({channel}, IndexSet(0));
        layer->insertEffects({fader(0.5f)}, IndexSet(0));
        workspace->insertLayers({layer}, IndexSet(l));
    }
    workspace->setNumberOfChannels(2);
    workspace->masterLayer()->insertEffects({fader(0.7f)}, IndexSet(0));

    for (const char* converter : {"Apple Standard", "Tellvane SRC"}) {
        auto job = std::make_shared<RenderOperation>();
        job->prepare(workspace, {{"format", "WAVE File"}, {"encoding", "lpcm"}, {"sampleRate", 48000.0},
                                 {"bitDepth", 24}, {"converter", converter}, {"ditherType", "tellvane"},
                                 {"ditherBitDepth", 24}, {"ditherAmount", "normal"}, {"ditherShape", "none"}});
        // The streamed message is evaluated only if the assertion fails, so a null error is not
        // dereferenced on success. The same holds for failure below.
        ASSERT_FALSE(job->error()) << qPrintable(job->error()->localizedDescription());
        auto graph = job->graph();
        // Needed for its input bus and render info. Pulling that bus directly runs the graph ahead
        // of the writer without calling the writer's own render.
        auto writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(
            graph->stream()->processorWithIdentifier("writer"));
        writer->setBaseDirectory(QUrl::fromLocalFile(dir.path()));
        QBLErrorRef failure;
        ASSERT_TRUE(graph->stream()->initialize(&failure)) << qPrintable(failure->localizedDescription());
        auto buffer = QBLAudioBufferList::withChannels(2, 256);
        auto pull = [&] {
            // Set again for each pull, so that every block asks for 256 frames even if a render
            // changed the count.
            buffer->setFrames(256);
            writer->inputBus()->render(*buffer, writer->info());
            // Nothing else in this loop moves the time on, so without this step each pull would
            // ask for the same block.
            writer->info().setSampleTime(writer->info().sampleTime() + 256);
        };
        // The first block stays outside the count, as it may set up what later blocks reuse.
        pull();
        const long before = CountingAllocator::allocations();
        CountingAllocator::setCounting(true);
        // With the first pull this makes 1001 blocks, 256256 frames or about 5.3 s at 48000, well
        // inside the ten seconds of audio.
        for (int block = 0; block < 1000; ++block)
            pull();
        CountingAllocator::setCounting(false);
        EXPECT_EQ(CountingAllocator::allocations(), before) << converter;
        // The buffer still holds the last block. A graph that rendered silence would pass the
        // allocation check too, so this shows that sound came through. With the faders as plain
        // factors, one layer peaks near 0.3 * 0.5 * 0.7 = 0.105.
        float peak = 0;
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t k = 0; k < buffer->frames(); ++k)
                peak = std::max(peak, std::abs(buffer->channel(c)[k]));
        EXPECT_GT(peak, 0.01f) << converter;
        EXPECT_TRUE(graph->stream()->uninitialize());
    }
}
