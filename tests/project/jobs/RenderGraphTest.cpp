// The render job's graph: the converter and dither its instructions name,
// channel counts, disabled and empty layers, and which hosted units are
// switched to offline rendering.

#include "platform/audiounits/AudioUnitTypes.h"
#include "project/core/QBLAudioProcessorDock.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLExtension.h"
#include "project/document/Effect.h"
#include "project/document/MasterLayer.h"
#include "project/jobs/JobGraph.h"
#include "project/processors/APLConverterAudioProcessor.h"
#include "project/processors/APLSpeedAudioProcessors.h"
#include "project/processors/TNZConverterAudioProcessor.h"
#include "project/processors/TNZDitherAudioProcessor.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace RenderTest;

namespace {
QString path(const QUrl& url) { return url.toLocalFile(); }
}  // namespace

TEST(RenderOperation, ConverterAndDitherFollowTheirNames)
{
    Package package;
    package.addLayer({sine(440, 0.5f)}, 44100, 1.0);
    // Extras are merged over the base instructions, replacing entries with the same key. The
    // returned shared pointer keeps the converter usable after the job is gone, and a job without
    // a graph gives null, so the caller's cast fails instead of crashing here.
    auto converterOf = [&](const QVariantMap& extra) {
        QVariantMap instructions = waveInstructions(48000, 24, false);
        instructions.insert(extra);
        const auto job = prepared(package, instructions);
        EXPECT_FALSE(job->error());
        return job->graph() ? job->graph()->layers().at(0)->converterProcessor() : nullptr;
    };
    const uint32_t standard = QBLExtension::fourCharCode("norm");
    auto apple = std::dynamic_pointer_cast<APLConverterAudioProcessor>(converterOf({{"converter", "Apple Standard"}}));
    ASSERT_TRUE(apple);
    EXPECT_EQ(apple->complexity(), standard);
    EXPECT_TRUE(apple->isLatencyCompensationEnabled());
    EXPECT_EQ(std::dynamic_pointer_cast<APLConverterAudioProcessor>(converterOf({{"converter", "Apple High Quality"}}))
                  ->complexity(),
              QBLExtension::fourCharCode("bats"));
    // The value of a fresh converter is read instead of written down, so the check below holds
    // whatever the default is: "Apple Other" still gives an Apple converter, but one whose
    // complexity nobody has changed.
    const uint32_t initial = QBLAudioProcessor::create<APLConverterAudioProcessor>()->complexity();
    EXPECT_EQ(std::dynamic_pointer_cast<APLConverterAudioProcessor>(converterOf({{"converter", "Apple Other"}}))
                  ->complexity(),
              initial);
    auto tellvane = std::dynamic_pointer_cast<TNZConverterAudioProcessor>(
        converterOf({{"converter", "Tellvane SRC"}, {"filterType", "minimumPhase"}, {"srcQuality", 1.0}}));
    ASSERT_TRUE(tellvane);
    EXPECT_EQ(tellvane->filterType(), "minimumPhase");
    EXPECT_FLOAT_EQ(tellvane->quality(), 1.0f);

    // The dither is not a direct part of the stream: it sits in a dock found by its identifier.
    // What comes back is the dock's content, which is null when nothing is docked.
    auto dockOf = [&](const QVariantMap& extra) {
        QVariantMap instructions = waveInstructions(48000, 16, false);
        instructions.insert(extra);
        const auto job = prepared(package, instructions);
        return std::dynamic_pointer_cast<QBLAudioProcessorDock>(
                   job->graph()->stream()->processorWithIdentifier("ditherDock"))
            ->processor();
    };
    auto dither = std::dynamic_pointer_cast<TNZDitherAudioProcessor>(
        dockOf({{"ditherType", "tellvane"}, {"ditherBitDepth", 16}, {"ditherAutoBlanking", true}}));
    ASSERT_TRUE(dither);
    EXPECT_EQ(dither->bitDepth(), 16u);
    EXPECT_TRUE(dither->isAutoBlankingEnabled());
    // "none" and a missing key must end the same way, with the dock present in the stream but
    // empty.
    EXPECT_FALSE(dockOf({{"ditherType", "none"}}));
    EXPECT_FALSE(dockOf({}));

    // A converter family nobody knows: an error that names it, no file.
    QVariantMap unknown = waveInstructions(48000, 24, false);
    unknown.insert("converter", "Mystery SRC");
    // This goes through render instead of prepared, since only a job that was really run can show
    // that neither a finished file nor a working file stays behind.
    const auto job = render(package, unknown);
    ASSERT_TRUE(job->error());
    EXPECT_EQ(job->error()->code(), RenderOperation::UnknownConverter);
    EXPECT_TRUE(job->error()->localizedDescription().contains("Mystery SRC"));
    EXPECT_TRUE(job->resultURLs().isEmpty());
    EXPECT_TRUE(package.renders().isEmpty());
    EXPECT_TRUE(package.leftovers().isEmpty());
}

TEST(RenderOperation, ChannelsLayersAndOfflineUnits)
{
    // Mono layers only: a mono file.
    {
        // The block has a package of its own, so that no wider layer can raise the channel count.
        Package package;
        package.addLayer({sine(440, 0.5f)}, 48000, 0.5);
        const auto job = render(package, waveInstructions(48000, 32, true));
        ASSERT_FALSE(job->error());
        EXPECT_EQ(soxChannels(path(job->resultURLs()[0])), 1);
    }
    // Channel count 0: the widest layer's; a layer without edits renders
    // with the rest; a disabled layer is silent.
    Package package;
    // The layer has one channel, sent to outputs 0 and 1. That is why both sides of the stereo
    // render are later compared with the same mono samples.
    auto played = package.addLayer({sine(440, 0.5f)}, 48000, 0.5, {{0, 1}});
    // This is the only layer with two channels, so the stereo result below shows that a disabled
    // layer still counts for the width. Its 0.9 level would be plain in the samples if it were
    // heard.
    auto loud = package.addLayer({sine(1000, 0.9f), sine(1000, 0.9f)}, 48000, 0.5);
    loud->setEnabled(false);
    auto empty = Layer::layer();
    empty->insertChannels({Channel::channel()}, IndexSet(0));
    package.workspace->insertLayers({empty}, IndexSet(2));
    const auto all = render(package, waveInstructions(48000, 32, true));
    ASSERT_FALSE(all->error()) << qPrintable(all->error()->localizedDescription());
    ASSERT_EQ(soxChannels(path(all->resultURLs()[0])), 2);
    package.workspace->removeLayersAtIndexes(IndexSet(IndexSet::Range{1, 2}));
    // With the two-channel layer gone the same instructions give a mono file: the count follows
    // the channels a layer has, not the outputs they are sent to.
    const auto alone = render(package, waveInstructions(48000, 32, true));
    ASSERT_FALSE(alone->error());
    const auto mixed = waveFloats(path(all->resultURLs()[0]));
    const auto single = waveFloats(path(alone->resultURLs()[0]));
    ASSERT_EQ(mixed.size(), 2 * single.size());
    size_t wrong = 0;
    // The stereo file is interleaved, so frame k lies at 2k and 2k + 1. The comparison is exact:
    // any trace of the other two layers would count as wrong.
    for (size_t k = 0; k < single.size(); ++k)
        wrong += mixed[2 * k] != single[k] || mixed[2 * k + 1] != single[k];
    EXPECT_EQ(wrong, 0u);

    // The offline-render property goes on a layer's unit, not the master's.
    auto layerEffect = Effect::effect();
    layerEffect->setProcessor(QBLAudioProcessor::create<APLVarispeedAudioProcessor>());
    played->insertEffects({layerEffect}, IndexSet(0));
    auto masterEffect = Effect::effect();
    masterEffect->setProcessor(QBLAudioProcessor::create<APLVarispeedAudioProcessor>());
    package.workspace->masterLayer()->insertEffects({masterEffect}, IndexSet(0));
    const auto job = prepared(package, waveInstructions(48000, 32, true));
    ASSERT_FALSE(job->error());
    // The value starts at 7, which is neither answer, so a read that fails to fill it in cannot
    // pass for 0 or 1.
    auto offline = [](const std::shared_ptr<Layer>& layer) {
        auto unit = std::dynamic_pointer_cast<APLAudioUnitAudioProcessor>(layer->effects().at(0)->processor());
        uint32_t value = 7;
        EXPECT_TRUE(unit->getUnsignedIntValue(value, kAudioUnitProperty_OfflineRender, kAudioUnitScope_Global, 0));
        return value;
    };
    EXPECT_EQ(offline(job->graph()->layers().at(0)), 1u);
    EXPECT_EQ(offline(job->graph()->masterLayer()), 0u);
}

