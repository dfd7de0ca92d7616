// The flatten and process jobs: what they write beside the document's
// assets, compared with a render of the same range and with the source
// samples, and the arrangement and labels they hand back.

#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/MasterLayer.h"
#include "project/jobs/FlattenOperation.h"
#include "project/jobs/ProcessOperation.h"
#include "project/jobs/RenderOperation.h"
#include "project/processors/InvertPhaseAudioProcessor.h"

#include "JobsTestSupport.h"
#include "RenderTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace RenderTest;

namespace {

// Prepares and starts the job on the calling thread, then drains the main thread's queue so that
// work posted there is done before the test looks at the result. A failed job is returned like a
// good one, so callers check error() first.
template <class Job>
std::shared_ptr<Job> run(const QVariantMap& instructions)
{
    auto job = std::make_shared<Job>();
    job->setInstructions(instructions);
    job->prepare();
    job->start();
    drainMainThread();
    return job;
}

// A rate of 0 leaves the key out altogether, and the job then has to find a rate from its source.
// With the tail off, the result is exactly as long as the range, which the sample counts in the
// tests depend on.
QVariantMap flattenOf(const ScriptableObjectPtr& source, double start, double end, double rate = 0)
{
    QVariantMap instructions{{"source", QVariant::fromValue(source)}, {"start", start}, {"end", end},
                             {"retainTail", false}, {"maximumTailLength", 10.0}, {"minimumTailLevel", -80.0}};
    if (rate > 0)
        instructions.insert("sampleRate", rate);
    return instructions;
}

QVariantList channelsOf(const AssetJob& job) { return job.arrangement().value("channels").toList(); }

// The samples of result channel c, read from its registered file.
std::vector<float> samplesOf(const Package& package, const AssetJob& job, qsizetype c)
{
    // Each value() call gives an empty value when the index or key is absent, so a result with too
    // few channels ends in an empty asset key here and not in a failed access.
    const QVariantMap edit = channelsOf(job).value(c).toMap().value("edits").toList().value(0).toMap();
    return JobsTest::readFloats(package.assetsPath(edit.value("assetKey").toString()));
}

// An effect whose copy does the same (a fader's level is not among its
// settings, so a copied fader would pass its input unchanged).
std::shared_ptr<Effect> invertEffect()
{
    auto effect = Effect::effect();
    effect->setProcessor(QBLAudioProcessor::create<InvertPhaseAudioProcessor>());
    return effect;
}

// The strongest frequency of a raw float file, by numpy.
double frequencyOf(const QString& file, double rate)
{
    // The Hann window limits leakage, and the search skips the first and last bins so that the
    // peak has a neighbour on both sides. A parabola through the three log magnitudes then places
    // the peak between bins. For 5 s at 48000 the bins are 0.2 Hz apart, well inside the 1 Hz the
    // tests allow. The 1e-30 keeps the logarithm finite for an empty bin.
    const QString script = QStringLiteral(
        "import sys, numpy as np\n"
        "x = np.fromfile(sys.argv[1], dtype='<f4')\n"
        "w = np.abs(np.fft.rfft(x * np.hanning(len(x))))\n"
        "k = int(np.argmax(w[1:-1])) + 1\n"
        "a, b, c = np.log(w[k - 1] + 1e-30), np.log(w[k] + 1e-30), np.log(w[k + 1] + 1e-30)\n"
        "p = 0.5 * (a - c) / (a - 2 * b + c)\n"
        "print((k + p) * float(sys.argv[2]) / len(x))\n");
    // Output that is not a number converts to 0, which is far from any frequency expected here, so
    // a failing script fails the test.
    return runToolForOutput(JobsTest::python(), {"-c", script, file, QString::number(rate)}).trimmed().toDouble();
}

}  // namespace

// Flattens and renders the same second of one workspace and expects equal samples, bit for bit in
// value and not just close. The layers differ in rate, so the 44100 one must be converted to
// 48000, and the subtracting layer and the inverting master effect bring layering and master
// processing into the comparison.
TEST(FlattenOperation, AWorkspaceFlattenIsTheRenderOfItsRange)
{
    Package package;
    package.addLayer({sine(440, 0.5f), sine(660, 0.25f)}, 44100, 2.0);
    package.addLayer({sine(220, 0.3f)}, 48000, 2.0, {{0, 1}})->setLayeringType("subtract");
    package.workspace->masterLayer()->insertEffects({invertEffect()}, IndexSet(0));
    auto layer = package.workspace->objectInLayersAtIndex(0);
    // The marker lies at 1.25 s in the workspace. The flattened range begins at 0.5 s, so the
    // label handed back must be at 1.25 - 0.5 = 0.75 s.
    auto marker = Label::labelOfType("marker");
    marker->setLocation(1.25);
    layer->insertLabels({marker}, IndexSet(0));

    const auto flatten = run<FlattenOperation>(flattenOf(package.workspace, 0.5, 1.5, 48000));
    ASSERT_FALSE(flatten->error()) << qPrintable(flatten->error()->localizedDescription());
    EXPECT_DOUBLE_EQ(flatten->sampleRate(), 48000);
    ASSERT_EQ(channelsOf(*flatten).size(), 2);
    ASSERT_EQ(flatten->labels().size(), 1);
    EXPECT_DOUBLE_EQ(flatten->labels()[0].value("location").toDouble(), 0.75);

    auto render = std::make_shared<RenderOperation>();
    // Range and rate repeat those of the flatten. The 32-bit float encoding stores the samples
    // without rounding them to integers, which the exact comparison below needs.
    render->prepare(package.workspace, {{"format", "WAVE File"}, {"encoding", "lpcm"}, {"sampleRate", 48000.0},
                                        {"bitDepth", 32}, {"isFloatingPoint", true}, {"converter", "Apple"},
                                        {"start", 0.5}, {"end", 1.5}});
    render->start();
    drainMainThread();
    ASSERT_FALSE(render->error());
    const auto mix = waveFloats(render->resultURLs()[0].toLocalFile());
    // One second at 48000 in two interleaved channels. This must hold before the loop, which
    // indexes the mix without further checks.
    ASSERT_EQ(mix.size(), size_t(2 * 48000));
    float peak = 0;
    for (qsizetype c = 0; c < 2; ++c) {
        const auto flat = samplesOf(package, *flatten, c);
        ASSERT_EQ(flat.size(), size_t(48000));
        size_t wrong = 0, firstWrong = 0;
        for (size_t k = 0; k < flat.size(); ++k) {
            // The mix is interleaved, so frame 10 of channel 1 is mix[21]. The count is raised
            // after it is tested, so only the first mismatch sets firstWrong, while the later ones
            // are still counted.
            if (flat[k] != mix[2 * k + size_t(c)] && !wrong++)
                firstWrong = k;
            peak = std::max(peak, std::abs(flat[k]));
        }
        EXPECT_EQ(wrong, 0u) << "channel " << c << " first at " << firstWrong << ": " << flat[firstWrong] << " vs "
                             << mix[2 * firstWrong + size_t(c)];
    }
    // Two silent results would also be equal; a peak above 0.1 shows that there was signal to
    // compare.
    EXPECT_GT(peak, 0.1f);
}

// Flattens at different points of the signal path and checks which processing is included at each:
// a layer, a single effect, a whole workspace and a master effect. The source is known in closed
// form, so the samples are compared with the computed sines and not with another render.
TEST(FlattenOperation, TapsAndTheirChannels)
{
    Package package;
    // 1 + 2 channels: the mix is two wide.
    auto mono = package.addLayer({sine(440, 0.5f)}, 48000, 1.0, {{1}});
    // With the fader included the peak would be 0.5 * 0.25 = 0.125, so the comparison with a 0.5
    // sine below fails clearly if the level is applied.
    mono->setLevel(0.25f);
    mono->objectInChannelsAtIndex(0)->setName("Voice");
    auto stereo = package.addLayer({sine(330, 0.5f), sine(550, 0.5f)}, 48000, 1.0);
    stereo->insertEffects({invertEffect(), invertEffect()}, IndexSet(IndexSet::Range{0, 2}));
    auto label = Label::labelOfType("marker");
    label->setLocation(0.75);
    mono->insertLabels({label}, IndexSet(0));

    // A layer tap skips the fader and the routing.
    const auto layer = run<FlattenOperation>(flattenOf(mono, 0.25, 0.75));
    ASSERT_FALSE(layer->error()) << qPrintable(layer->error()->localizedDescription());
    ASSERT_EQ(channelsOf(*layer).size(), 1);
    const QVariantMap channel = channelsOf(*layer)[0].toMap();
    EXPECT_EQ(channel.value("name").toString(), "Voice");
    // The channel was routed to output 1 alone. The result carries that routing as a setting,
    // while its samples are still a single channel.
    EXPECT_EQ(channel.value("outputChannelIndexes").toList(), QVariantList{1});
    const auto samples = samplesOf(package, *layer, 0);
    ASSERT_EQ(samples.size(), size_t(24000));
    double error = 0;
    // The range starts at 0.25 s, which is frame 12000 at 48000, so result frame 0 is compared
    // with source frame 12000.
    for (size_t k = 0; k < samples.size(); ++k)
        error = std::max(error, std::abs(double(samples[k]) - sine(440, 0.5f)(int64_t(k) + 12000, 48000)));
    EXPECT_LT(error, 1e-6);
    ASSERT_EQ(layer->labels().size(), 1);
    // The label moves with the start of the range: 0.75 - 0.25 = 0.5.
    EXPECT_DOUBLE_EQ(layer->labels()[0].value("location").toDouble(), 0.5);

    // An effect tap: after the first inversion, before the second.
    const auto effect = run<FlattenOperation>(flattenOf(stereo->effects().at(0), 0, 0.5));
    ASSERT_FALSE(effect->error());
    ASSERT_EQ(channelsOf(*effect).size(), 2);
    const auto inverted = samplesOf(package, *effect, 1);
    ASSERT_EQ(inverted.size(), size_t(24000));
    error = 0;
    // The samples are added, not subtracted, because one inversion makes them the negative of the
    // source and the sum vanishes. With no inversion, or with both, the sum would reach about 1.0.
    for (size_t k = 0; k < inverted.size(); ++k)
        error = std::max(error, std::abs(double(inverted[k]) + sine(550, 0.5f)(int64_t(k), 48000)));
    EXPECT_LT(error, 1e-6);

    // A workspace of one mono layer: one channel, routed to both outputs.
    Package single;
    single.addLayer({sine(440, 0.5f)}, 48000, 1.0);
    single.workspace->masterLayer()->insertEffects({invertEffect()}, IndexSet(0));
    const auto whole = run<FlattenOperation>(flattenOf(single.workspace, 0, 0.5, 48000));
    ASSERT_FALSE(whole->error());
    ASSERT_EQ(channelsOf(*whole).size(), 1);
    EXPECT_EQ(channelsOf(*whole)[0].toMap().value("outputChannelIndexes").toList(), (QVariantList{0, 1}));
    // A master effect: the rate from the instructions, else the master
    // layer's, which without playback is none.
    const auto masterEffect = single.workspace->masterLayer()->effects().at(0);
    // The same tap succeeds with a rate in the instructions and fails without one, so the missing
    // rate alone causes the error checked next.
    EXPECT_FALSE(run<FlattenOperation>(flattenOf(masterEffect, 0, 0.5, 44100))->error());
    const auto noRate = run<FlattenOperation>(flattenOf(masterEffect, 0, 0.5));
    ASSERT_TRUE(noRate->error());
    EXPECT_EQ(noRate->error()->code(), FlattenOperation::NoSampleRate);

    // Anything else as the source: an error, no file.
    const QStringList before = QDir(single.assetsPath()).entryList(QDir::Files);
    // No value at all, a value of the wrong type, and a scriptable object that is not something to
    // flatten. All three must give the same code.
    for (const QVariant& source : {QVariant(), QVariant("Workspace 1"), QVariant::fromValue(ScriptableObjectPtr(label))}) {
        QVariantMap instructions = flattenOf(single.workspace, 0, 0.5, 48000);
        // Inserting replaces the workspace already stored under this key; the other instructions
        // stay valid, so only the source can be refused.
        instructions.insert("source", source);
        const auto refused = run<FlattenOperation>(instructions);
        ASSERT_TRUE(refused->error());
        EXPECT_EQ(refused->error()->code(), FlattenOperation::UnknownSource);
    }
    // The earlier flattens left files in this folder, so it is compared with the listing taken
    // just before the loop and not with an empty one.
    EXPECT_EQ(QDir(single.assetsPath()).entryList(QDir::Files), before);
}

// Processes two channels out of four at changed speed and pitch. Both chosen channels hold 440 Hz
// and the others 100 and 200 Hz, so reading the wrong channel shows up in the measured frequency
// as well as in the names.
TEST(ProcessOperation, SpeedPitchAndChannels)
{
    Package package;
    auto layer = package.addLayer({sine(100, 0.5f), sine(440, 0.5f), sine(200, 0.5f), sine(440, 0.5f)}, 48000, 20.0,
                                  {{0}, {1}, {0, 1}, {1}});
    for (qsizetype c = 0; c < 4; ++c) {
        layer->objectInChannelsAtIndex(c)->setName(QString("Ch %1").arg(c));
        layer->objectInChannelsAtIndex(c)->setAbbreviation(QString("C%1").arg(c));
    }
    // The start and end are seconds in the source, before the change of speed. The index set has a
    // gap on purpose: layer channels 1 and 3 become result channels 0 and 1.
    auto instructions = [&](const char* processor, double rate, double pitch, double start, double end) {
        IndexSet channels;
        channels.addIndex(1);
        channels.addIndex(3);
        return QVariantMap{{"layer", QVariant::fromValue(ScriptableObjectPtr(layer))},
                           {"channelIndexes", QVariant::fromValue(channels)},
                           {"processor", processor},
                           {"rate", rate},
                           {"pitch", pitch},
                           {"quality", 1.0},
                           {"start", start},
                           {"end", end}};
    };
    // Rate 2 over 10 s to 20 s writes 5 s; channels 1 and 3 keep their
    // names and routing.
    const auto varispeed = run<ProcessOperation>(instructions("APLVarispeedAudioProcessor", 2, 2, 10, 20));
    ASSERT_FALSE(varispeed->error()) << qPrintable(varispeed->error()->localizedDescription());
    const QVariantList channels = channelsOf(*varispeed);
    ASSERT_EQ(channels.size(), 2);
    // Result 0 comes from layer channel 1 and result 1 from layer channel 3, so the names follow
    // the source channels while the positions close up.
    EXPECT_EQ(channels[0].toMap().value("name").toString(), "Ch 1");
    EXPECT_EQ(channels[1].toMap().value("abbreviation").toString(), "C3");
    EXPECT_EQ(channels[1].toMap().value("outputChannelIndexes").toList(), QVariantList{1});
    const QVariantMap edit = channels[0].toMap().value("edits").toList().value(0).toMap();
    EXPECT_DOUBLE_EQ(edit.value("length").toDouble(), 5.0);
    // The key's suffix counts result channels: layer channel 1 ends in .00 and layer channel 3 in
    // .01.
    EXPECT_TRUE(edit.value("assetKey").toString().endsWith(".00"));
    EXPECT_TRUE(channels[1].toMap().value("edits").toList().value(0).toMap().value("assetKey").toString().endsWith(".01"));
    ASSERT_EQ(samplesOf(package, *varispeed, 0).size(), size_t(5 * 48000));
    const QString sped = package.assetsPath(edit.value("assetKey").toString());
    // Playing twice as fast doubles 440 to 880 Hz. The pitch of 2 in the instructions must have no
    // further effect, or the result would be 1760 Hz.
    EXPECT_NEAR(frequencyOf(sped, 48000), 880, 1);

    // The time-pitch unit keeps the pitch at half the length.
    const auto timePitch = run<ProcessOperation>(instructions("APLNewTimePitchAudioProcessor", 2, 1, 10, 20));
    ASSERT_FALSE(timePitch->error()) << qPrintable(timePitch->error()->localizedDescription());
    const QString kept = package.assetsPath(
        channelsOf(*timePitch)[0].toMap().value("edits").toList().value(0).toMap().value("assetKey").toString());
    EXPECT_EQ(JobsTest::readFloats(kept).size(), size_t(5 * 48000));
    EXPECT_NEAR(frequencyOf(kept, 48000), 440, 1);

    // Cents from the pitch, none for the varispeed.
    for (const auto& [pitch, cents] : {std::pair{2.0, 1200.0}, std::pair{0.5, -1200.0}}) {
        auto job = std::make_shared<ProcessOperation>();
        job->setInstructions(instructions("APLNewTimePitchAudioProcessor", 1, pitch, 0, 1));
        // The processor is created and set up by prepare(), so its parameters can be read without
        // starting the job or writing a file. Cents are 1200 times the base-2 logarithm of the
        // pitch ratio: 2 gives 1200 and 0.5 gives -1200.
        job->prepare();
        ASSERT_TRUE(job->processor());
        EXPECT_NEAR(job->processor()->valueForParameterKey("cents").toDouble(), cents, 1e-3);
    }
    auto plain = std::make_shared<ProcessOperation>();
    plain->setInstructions(instructions("APLVarispeedAudioProcessor", 2, 2, 0, 1));
    plain->prepare();
    EXPECT_NEAR(plain->processor()->valueForParameterKey("cents").toDouble(), 0, 1e-9);

    // Only the three speed classes; nothing is written for anything else.
    const QStringList before = QDir(package.assetsPath()).entryList(QDir::Files);
    // A processor that does not change speed, an unknown name and an empty one are all refused
    // with the same code.
    for (const char* name : {"QBLFaderAudioProcessor", "NoSuchProcessor", ""}) {
        const auto refused = run<ProcessOperation>(instructions(name, 1, 1, 0, 1));
        ASSERT_TRUE(refused->error()) << name;
        EXPECT_EQ(refused->error()->code(), ProcessOperation::UnknownProcessor);
    }
    EXPECT_EQ(QDir(package.assetsPath()).entryList(QDir::Files), before);
}
