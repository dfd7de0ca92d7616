// "add" places an asset into a workspace or onto a layer; re-import copies
// the audio an asset's edits play into this document's folder.

#include "platform/scripting/ScriptCommand.h"
#include "project/document/Asset.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/ImportOperation.h"

#include "JobsTestSupport.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Packs the asset with its target under "to", so each test can call handleAddScriptCommand
// directly and then read the error number from the same command.
std::shared_ptr<ScriptCommand> addCommand(const AssetPtr& asset, const ScriptableObjectPtr& to, const ScriptValue& at = {})
{
    auto command = std::make_shared<ScriptCommand>();
    QHash<QString, ScriptValue> arguments{{"to", ScriptValue::object(to)}};
    // A default `at` is a missing value. The key is then left out entirely, which is how the tests
    // reach the case of a script that gives no position.
    if (!at.isMissing())
        arguments.insert("at", at);
    command->configure(nullptr, nullptr, asset, {}, arguments);
    return command;
}

// findExecutable returns an empty string when sox is not on the PATH. Nothing here skips the tests
// in that case.
QString sox() { return QStandardPaths::findExecutable("sox"); }

// An asset over a sox-made file imported into `folder`: one edit per
// channel over the whole file.
AssetPtr importedAsset(const JobsTest::AssetFolder& folder, const QString& file)
{
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(folder.controller);
    job->setSource(QUrl::fromLocalFile(file));
    // The job is started directly, not through a queue, and its error and arrangement are read
    // straight afterwards. This relies on the import being finished when start() returns.
    job->start();
    EXPECT_FALSE(job->error());
    auto asset = Asset::asset();
    asset->setName("Source");
    // The asset gets the same controller the import wrote through, so the keys in its edits refer
    // to files that controller knows.
    asset->arrangement()->setAssetController(folder.controller);
    auto arrangement = Arrangement::arrangement();
    arrangement->setProperties(job->arrangement());
    const auto channels = arrangement->documentChannels();
    // The channels are taken out of the temporary arrangement before they go into the asset, so
    // they never sit in two arrangements at once. The `channels` list keeps hold of them in
    // between.
    arrangement->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
    asset->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
    return asset;
}

// Decodes any input to headerless 24-bit integers on standard output, so a raw float file and a
// 24-bit WAV can be compared byte for byte. Raw input has no header, so `input` must put its
// format options before the file name. Effects come last because sox expects them after the
// output.
QByteArray integers(const QStringList& input, const QStringList& effects = {})
{
    // -D turns dither off. Dither adds random noise when the bit depth is reduced, so two decodes
    // of equal audio could differ.
    QStringList arguments{"-D"};
    arguments += input;
    arguments << "-t" << "raw" << "-e" << "signed-integer" << "-b" << "24" << "-";
    arguments += effects;
    return runToolForOutput(sox(), arguments);
}

}  // namespace

TEST(AssetAdd, IntoAWorkspaceAtAnIndexOrPastItsEnd)
{
    auto workspace = Workspace::workspace();
    for (int i = 0; i < 3; ++i)
        workspace->insertLayers({Layer::layer()}, IndexSet(i));
    auto asset = Asset::asset();
    asset->setName("Tone");
    asset->insertChannels({Channel::channel()}, IndexSet(0));
    auto label = Label::labelOfType("marker");
    asset->setLabels({label});
    asset->setIncludeLabels(true);

    // With three layers, index 3 is one past the last and still a valid place to insert. The new
    // layer becomes the fourth.
    auto command = addCommand(asset, workspace, ScriptValue::integer(3));
    const ScriptValue result = asset->handleAddScriptCommand(*command);
    ASSERT_EQ(workspace->countOfLayers(), 4);
    EXPECT_EQ(result.objectValue(), workspace->objectInLayersAtIndex(3));
    EXPECT_EQ(workspace->objectInLayersAtIndex(3)->name(), "Tone");
    EXPECT_EQ(workspace->objectInLayersAtIndex(3)->countOfChannels(), 1);
    EXPECT_EQ(workspace->objectInLayersAtIndex(3)->countOfLabels(), 1);
    // The layer must hold its own copy of the label, otherwise moving the label on the layer would
    // also move it in the asset.
    EXPECT_NE(workspace->objectInLayersAtIndex(3)->objectInLabelsAtIndex(0), label);

    // Both sides of the valid range are tried: 5 is beyond the end of four layers and -1 is before
    // the start. A refusal shows as a missing result plus an error number on the command, and the
    // layer count must stay at 4.
    for (const ScriptValue& at : {ScriptValue::integer(5), ScriptValue::integer(-1)}) {
        command = addCommand(asset, workspace, at);
        EXPECT_TRUE(asset->handleAddScriptCommand(*command).isMissing());
        EXPECT_EQ(command->scriptErrorNumber(), 1203);
    }
    EXPECT_EQ(workspace->countOfLayers(), 4);
    // Without "at": the end.
    asset->handleAddScriptCommand(*addCommand(asset, workspace));
    EXPECT_EQ(workspace->countOfLayers(), 5);
}

TEST(AssetAdd, OntoALayerOfNoRateOrTheSameRate)
{
    JobsTest::AssetFolder folder;
    QString key44, key48;
    // At four bytes a sample, 4 * 44100 zero bytes are one second of silence, enough for the half
    // second each edit plays.
    folder.controller->addAssetData(QByteArray(4 * 44100, 0), 44100, &key44);
    folder.controller->addAssetData(QByteArray(4 * 48000, 0), 48000, &key48);
    auto assetAt = [&](const QString& key) {
        auto asset = Asset::asset();
        asset->setName("Rated");
        asset->arrangement()->setAssetController(folder.controller);
        auto channel = Channel::channel();
        auto edit = Edit::edit();
        edit->setLength(0.5);
        edit->setAssetKey(key);
        channel->insertObjectInEditsAtIndex(edit, 0);
        asset->insertChannels({channel, channel->copy()}, IndexSet(IndexSet::Range{0, 2}));
        return asset;
    };
    auto workspace = Workspace::workspace();
    auto layer = Layer::layer();
    layer->arrangement()->setAssetController(folder.controller);
    workspace->insertLayers({layer}, IndexSet(0));
    // A rate of 0 means the layer has none yet. The first add below gives it 44100, and the
    // mismatch check after that depends on it.
    ASSERT_EQ(layer->sampleRate(), 0);

    auto first = assetAt(key44);
    auto command = addCommand(first, layer, ScriptValue::real(1.5));
    EXPECT_EQ(first->handleAddScriptCommand(*command).objectValue(), layer);
    ASSERT_EQ(layer->countOfChannels(), 2);
    // assetAt never sets a location, so 1.5 comes from "at". Looking at the second channel shows
    // that the shift is not limited to the first.
    EXPECT_DOUBLE_EQ(layer->objectInChannelsAtIndex(1)->editAt(0)->location(), 1.5);
    EXPECT_EQ(layer->sampleRate(), 44100);

    auto other = assetAt(key48);
    command = addCommand(other, layer);
    EXPECT_TRUE(other->handleAddScriptCommand(*command).isMissing());
    EXPECT_EQ(command->scriptErrorNumber(), 1201);
    EXPECT_EQ(command->scriptErrorString(),
              "The asset \u201cRated\u201d cannot be added to the layer; it has a mismatched sample rate.");
    // A layer whose effect takes one channel cannot take a stereo asset.
    auto mono = Layer::layer();
    mono->arrangement()->setAssetController(folder.controller);
    workspace->insertLayers({mono}, IndexSet(1));
    auto effect = Effect::effect();
    // The only configuration listed is one channel in and one out, while the asset has two. This
    // layer has no rate yet, so the refusal with 1202 cannot come from the rate check.
    ASSERT_TRUE(effect->setSettings({{"class", "InvertPhaseAudioProcessor"},
                                     {"channelConfigurations", QVariantList{QVariant(QVariantList{1, 1})}}}));
    mono->insertEffects({effect}, IndexSet(0));
    command = addCommand(first, mono);
    EXPECT_TRUE(first->handleAddScriptCommand(*command).isMissing());
    EXPECT_EQ(command->scriptErrorNumber(), 1202);
    EXPECT_EQ(mono->countOfChannels(), 0);

    // Anything else takes nothing and says nothing.
    command = addCommand(first, first);
    EXPECT_TRUE(first->handleAddScriptCommand(*command).isMissing());
    EXPECT_EQ(command->scriptErrorNumber(), 0);
}

TEST(ReImport, EachEditBecomesAFileOfWhatItPlays)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Long.wav");
    // The channels carry different waves, a 300 Hz sine on the left and a 77 Hz square on the
    // right, so swapped channels would show in the comparisons below.
    ASSERT_EQ(runTool(sox(), {"-n", "-b", "24", "-r", "8000", "-c", "2", file, "synth", "13", "sine", "300", "square",
                              "77", "vol", "0.7"}),
              0);
    JobsTest::AssetFolder from;
    auto source = importedAsset(from, file);
    // The left edit plays seconds 10 to 12 only.
    auto left = source->objectInChannelsAtIndex(0)->editAt(0);
    left->setAssetStart(10);
    left->setLength(2);
    left->setGain(0.5);
    auto label = Label::labelOfType("region");
    label->setLocation(1);
    source->setLabels({label});
    source->setMetadata({{"title", "Long"}});

    JobsTest::AssetFolder to;
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(to.controller);
    job->setSource(*source);
    job->start();
    ASSERT_FALSE(job->error());
    EXPECT_EQ(job->sourceAssetName(), "Source");
    EXPECT_EQ(job->sampleRate(), 8000);
    EXPECT_EQ(job->labels(), QList<QVariantMap>{label->properties()});
    EXPECT_EQ(job->metadata(), (QVariantMap{{"title", "Long"}}));
    const QVariantList channels = job->arrangement().value("channels").toList();
    ASSERT_EQ(channels.size(), 2);
    const QVariantMap leftEdit = channels[0].toMap()["edits"].toList()[0].toMap();
    const QVariantMap rightEdit = channels[1].toMap()["edits"].toList()[0].toMap();
    // The new file starts with the first sample the edit plays, so the start moves from 10 to 0.
    EXPECT_EQ(leftEdit["assetStart"].toDouble(), 0);
    // The gain stays a property of the edit and is not rendered into the file. The comparison with
    // the unscaled source below would fail if it were applied there too.
    EXPECT_EQ(leftEdit["gain"].toDouble(), 0.5);
    // Keys are compared up to the first dot, so two that differ only in what follows it would
    // count as the same.
    EXPECT_NE(leftEdit["assetKey"].toString().section('.', 0, 0), rightEdit["assetKey"].toString().section('.', 0, 0));
    const QString leftFile = to.path(leftEdit["assetKey"].toString());
    // Two seconds at 8000 Hz and four bytes a sample make 64000 bytes. An exact match also shows
    // that the file has no header.
    EXPECT_EQ(QFileInfo(leftFile).size(), 2 * 8000 * 4);
    const QStringList raw{"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "8000", "-c", "1"};
    // remix 1 picks the left channel, and trim 10 2 keeps the two seconds that the edit plays.
    EXPECT_TRUE(integers(raw + QStringList{leftFile}) == integers({file}, {"remix", "1", "trim", "10", "2"}));
    EXPECT_TRUE(integers(raw + QStringList{to.path(rightEdit["assetKey"].toString())}) ==
                integers({file}, {"remix", "2"}));

    // No edits: the arrangement, and no file.
    auto empty = Asset::asset();
    empty->insertChannels({Channel::channel()}, IndexSet(0));
    JobsTest::AssetFolder none;
    job = std::make_shared<ImportOperation>();
    job->setAssetController(none.controller);
    job->setSource(*empty);
    job->start();
    EXPECT_FALSE(job->error());
    EXPECT_EQ(job->arrangement().value("channels").toList().size(), 1);
    EXPECT_EQ(none.files(), QStringList());
}

TEST(ReImport, AFailureKeepsNoFileOfTheEditsBefore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Two.wav");
    ASSERT_EQ(runTool(sox(), {"-n", "-b", "16", "-r", "8000", "-c", "2", file, "synth", "1", "sine", "300"}), 0);
    JobsTest::AssetFolder from;
    // Both edits start out playing the whole second. Only the one in the second channel is
    // emptied, so a good edit comes before the bad one.
    auto source = importedAsset(from, file);
    // The second edit plays nothing: the writer refuses an empty range.
    source->objectInChannelsAtIndex(1)->editAt(0)->setLength(0);
    JobsTest::AssetFolder to;
    auto job = std::make_shared<ImportOperation>();
    job->setAssetController(to.controller);
    job->setSource(*source);
    job->start();
    EXPECT_TRUE(job->error());
    EXPECT_EQ(to.files(), QStringList());
    // The folder and the controller's key list are checked separately, since a key could stay
    // registered after its file is gone.
    EXPECT_TRUE(to.controller->assetKeys().isEmpty());
}
