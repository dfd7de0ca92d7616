// The generated texts against the real jobs: a file imported through the
// import text arrives sample for sample, and a "generate" command waits
// for its job and ends with the filled asset.

#include "platform/foundation/ClassRegistry.h"
#include "platform/scripting/ScriptCommand.h"
#include "project/document/Asset.h"
#include "project/document/AssetJob.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/JobScripts.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/jobs/Analysis.h"
#include "project/processors/InvertPhaseAudioProcessor.h"
#include "tests/project/document_commands/TextsApplication.h"

#include "JobsTestSupport.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace CommandsTest;

namespace {

// "generate" as the shell's command class does it: the instructions from
// the arguments, the command suspended, the document's generation.
class TextsGenerateCommand : public ScriptCommand {
public:
    // The dictionary in the generate test names this class as a string, so a new name has to be
    // changed there as well as in the registration.
    QBL_CLASS(TextsGenerateCommand)
    ScriptValue performDefaultImplementation() override
    {
        const auto root = std::dynamic_pointer_cast<TextsRoot>(application()->root());
        const auto document = root ? root->document.lock() : nullptr;
        // Without a document no job would start, so the command returns before it is suspended
        // rather than wait for nothing.
        if (!document)
            return {};
        QVariantMap instructions = evaluatedArguments();
        // The command itself goes into the instructions, which ties the job to the command that
        // waits for it.
        instructions.insert("scriptCommand", AssetJob::scriptCommandValue(shared_from_this()));
        // Suspending comes before the generation starts, so the command is already waiting however
        // soon the job ends.
        suspendExecution();
        document->generateWithInstructions(instructions);
        // This empty value is not the script's result: the generate test gets the new asset from
        // the same command.
        return {};
    }
};

// Has sox decode the input to headerless 24-bit integers on its standard output, so that files of
// different formats can be compared byte by byte. The input may carry format options ahead of its
// file name, and effects must come after the output, as sox reads its arguments in that order.
QByteArray integers(const QStringList& input, const QStringList& effects = {})
{
    // Dither would add noise to the samples and spoil an exact comparison.
    QStringList arguments{"-D"};
    arguments += input;
    arguments << "-t" << "raw" << "-e" << "signed-integer" << "-b" << "24" << "-";
    arguments += effects;
    return runToolForOutput(QStandardPaths::findExecutable("sox"), arguments);
}

// A document whose first workspace holds one layer: a sox-made file
// imported through the import text.
struct ImportedLayer {
    // Declared first and so destroyed last, after the document and the application.
    QTemporaryDir dir;
    DocumentPtr document = Document::document();
    std::unique_ptr<TextsApplication> application;
    // Null when the import or the insertion failed. The tests assert it before they use it, since
    // the constructor can only record a failure.
    LayerPtr layer;
    // The arguments follow sox's "synth", so the first is the length in seconds: "0.5" at 8000 Hz
    // makes 4000 frames in each of two channels.
    explicit ImportedLayer(const QStringList& synth)
    {
        const QString file = dir.filePath("source.wav");
        EXPECT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                          QStringList{"-n", "-b", "24", "-r", "8000", "-c", "2", file, "synth"} + synth),
                  0);
        DocumentController::shared().addDocument(document);
        application = std::make_unique<TextsApplication>(document);
        // Objects a command hands back are reached through their document,
        // which the shell's application holds.
        document->setScriptingContainer(application->root, QStringLiteral("documents"));
        run(JobScripts::importFiles({QUrl::fromLocalFile(file)}, false));
        const auto workspace = document->objectInWorkspacesAtIndex(0);
        // A failed import leaves no asset to read at index 0. The workspace then stays without a
        // layer and the pointer below becomes null.
        if (document->countOfAssets() == 1)
            workspace->insertAssets({document->objectInAssetsAtIndex(0)}, IndexSet(0));
        layer = workspace->countOfLayers() == 1 ? workspace->objectInLayersAtIndex(0) : nullptr;
        EXPECT_TRUE(layer);
    }
    // Closes the document also when an assertion ends a test early.
    ~ImportedLayer() { document->close(); }
    // Runs a text against this document's application and returns its value. An error is recorded
    // together with the text but does not stop the test, so callers check what they get back.
    ScriptValue run(const QString& text) const
    {
        Script script(text, application->options(JobScripts::Timeout));
        ScriptError error;
        const ScriptValue result = script.execute(&error);
        EXPECT_TRUE(error.isNull()) << error.message.toStdString() << "\n" << text.toStdString();
        return result;
    }
    EffectPtr addInversion(const QString& name) const
    {
        auto effect = Effect::effect();
        effect->setProcessor(QBLAudioProcessor::create<InvertPhaseAudioProcessor>());
        effect->setName(name);
        // Inserting at the current count appends, so effects are numbered in scripts in the order
        // they were added: the first call makes effect 1.
        layer->insertEffects({effect}, IndexSet(layer->countOfEffects()));
        return effect;
    }
    // Each channel's samples of the asset a script handed back.
    std::vector<std::vector<float>> samplesOf(const ScriptValue& value) const
    {
        std::vector<std::vector<float>> channels;
        const auto asset = std::dynamic_pointer_cast<Asset>(value.objectValue());
        // A value that is no asset gives an empty list, which the callers' comparisons then
        // report.
        if (!asset)
            return channels;
        const QString folder = document->assetController()->assetDirectory().toLocalFile();
        // Only the first edit of a channel is read, and from the start of its file. This suits
        // assets whose channels are one whole file each; a channel without edits would break it.
        for (qsizetype c = 0; c < asset->countOfChannels(); ++c)
            channels.push_back(JobsTest::readFloats(
                folder + "/" + asset->objectInChannelsAtIndex(c)->documentEdits().first()->assetKey()));
        return channels;
    }
};

}  // namespace

COMMANDS_TEST_REGISTER_TEXTS_APPLICATION
QBL_REGISTER_CLASS(TextsGenerateCommand, ScriptCommand);

// Compares the imported audio with its source by decoding both to the same integers with sox, one
// channel at a time.
TEST(JobTexts, AWaveImportedThroughItsTextEqualsTheFile)
{
    QTemporaryDir dir;
    // The quotes in the name make the import text carry them through its own string quoting. The
    // asset's name below shows whether they survived.
    const QString file = dir.filePath("Take \"1\".wav");
    // The channels get different waves, a sine and a square, so that swapped channels would not
    // pass.
    ASSERT_EQ(runTool(QStandardPaths::findExecutable("sox"),
                      {"-n", "-b", "24", "-r", "8000", "-c", "2", file, "synth", "1.5", "sine", "300", "square", "77", "vol", "0.7"}),
              0);
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    TextsApplication application(document);
    Script script(JobScripts::importFiles({QUrl::fromLocalFile(file)}, false), application.options(JobScripts::Timeout));
    ScriptError error;
    const ScriptValue result = script.execute(&error);
    ASSERT_TRUE(error.isNull()) << error.message.toStdString();
    ASSERT_EQ(document->countOfAssets(), 1);
    const auto asset = document->objectInAssetsAtIndex(0);
    EXPECT_EQ(asset->name(), "Take \"1\".wav");
    ASSERT_EQ(asset->countOfChannels(), 2);
    // The asset files have no header, so sox must be told their format: one channel of 32-bit
    // floats at 8000 Hz.
    const QStringList raw{"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "8000", "-c", "1"};
    const QString folder = document->assetController()->assetDirectory().toLocalFile();
    EXPECT_TRUE(folder.startsWith(document->autosavedContentsFileURL().toLocalFile()));
    for (int c = 0; c < 2; ++c) {
        const QString key = asset->objectInChannelsAtIndex(c)->documentEdits().first()->assetKey();
        // A 32-bit float holds every 24-bit integer sample exactly, so the bytes must match
        // without tolerance. sox counts channels from 1, hence c + 1. Comparing inside EXPECT_TRUE
        // keeps a failure from printing the whole audio.
        EXPECT_TRUE(integers(raw + QStringList{folder + "/" + key}) == integers({file}, {"remix", QString::number(c + 1)}))
            << "channel " << c;
    }
    document->close();
}

TEST(JobTexts, AGenerateCommandWaitsForItsJob)
{
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
    // Each parameter maps the words used in the script to a key of the job's instructions, so
    // "sample rate 8000" becomes sampleRate and "channels 2" becomes numberOfChannels.
    const QVariantList generate{QVariantMap{
        {"term", "generate"},
        {"kind", "command class"},
        {"className", "TextsGenerateCommand"},
        {"parameters",
         QVariantList{QVariantMap{{"term", "waveform"}, {"key", "waveform"}, {"type", "text"}},
                      QVariantMap{{"term", "frequency"}, {"key", "frequency"}, {"type", "real"}},
                      QVariantMap{{"term", "level"}, {"key", "level"}, {"type", "real"}},
                      QVariantMap{{"term", "sample rate"}, {"key", "sampleRate"}, {"type", "real"}},
                      QVariantMap{{"term", "channels"}, {"key", "numberOfChannels"}, {"type", "integer"}},
                      QVariantMap{{"term", "length"}, {"key", "length"}, {"type", "real"}}}}}};
    TextsApplication application(document, generate);
    // The second line makes the variable's value the result of the script, so the test can compare
    // it with the document's asset.
    Script script("set anAsset to generate waveform \"sine\" frequency 440 level -6 sample rate 8000 channels 2 length 0.5\n"
                  "anAsset\n",
                  application.options(JobScripts::Timeout));
    ScriptError error;
    const ScriptValue result = script.execute(&error);
    ASSERT_TRUE(error.isNull()) << error.message.toStdString();
    ASSERT_EQ(document->countOfAssets(), 1);
    EXPECT_EQ(result.objectValue(), document->objectInAssetsAtIndex(0));
    // It ended only once the job had filled the asset.
    EXPECT_EQ(document->objectInAssetsAtIndex(0)->countOfChannels(), 2);
    EXPECT_DOUBLE_EQ(document->objectInAssetsAtIndex(0)->length(), 0.5);
    document->close();
}

TEST(JobTexts, AnEffectFlattenIsTheLayerTappedThere)
{
    // Two inversions cancel: the layer sounds as its source, tapped between
    // them it sounds inverted.
    ImportedLayer open({"0.5", "sine", "300", "vol", "0.6", "dcshift", "0.2"});
    ASSERT_TRUE(open.layer);
    open.addInversion("First");
    open.addInversion("Second");
    // Starts with a space and ends the line, so that it completes "flatten effect 1" into a whole
    // statement.
    const QString of = " of layer 1 of workspace 1 of front document\n";
    // The layer as heard after both inversions is the reference for the two taps.
    const auto layer = open.samplesOf(open.run("flatten layer 1 of workspace 1 of front document\n"));
    ASSERT_EQ(layer.size(), 2u);
    // Half a second at 8000 Hz is 4000 samples. The check keeps empty or very short lists from
    // comparing equal below.
    ASSERT_GT(layer[0].size(), 3000u);
    auto inverted = layer;
    for (auto& channel : inverted)
        for (float& v : channel)
            v = -v;
    // The tap comes after the named effect, so effect 1 gives one inversion and effect 2 gives
    // both. Negating a float changes only its sign, which allows an exact comparison.
    EXPECT_EQ(open.samplesOf(open.run("flatten effect 1" + of)), inverted);
    EXPECT_EQ(open.samplesOf(open.run("flatten effect 2" + of)), layer);
    // The flatten of effect 2 ran last, so its asset is the last in the document and bears that
    // effect's name.
    EXPECT_EQ(open.document->objectInAssetsAtIndex(open.document->countOfAssets() - 1)->name(), "Second (flattened)");
}

TEST(JobTexts, AnEffectAnalysisIsReachableByScript)
{
    // The offset of 0.2 gives the signal a sign that can be measured: a plain sine would average
    // near zero with or without the inversion.
    ImportedLayer open({"0.5", "sine", "300", "vol", "0.5", "dcshift", "0.2"});
    ASSERT_TRUE(open.layer);
    open.addInversion("Flip");
    const ScriptValue result = open.run("analyze effect 1 of layer 1 of workspace 1 of front document from 0.1 to 0.4\n");
    const auto workspace = open.document->objectInWorkspacesAtIndex(0);
    ASSERT_EQ(workspace->countOfRecords(WorkspaceRecord::Kind::Analysis), 1);
    const auto analysis = std::dynamic_pointer_cast<Analysis>(workspace->records(WorkspaceRecord::Kind::Analysis).first());
    ASSERT_TRUE(analysis);
    EXPECT_EQ(result.objectValue(), analysis);
    EXPECT_EQ(analysis->name(), "Flip");
    // In doubles 0.4 - 0.1 is not exactly 0.3, and this comparison allows for such rounding.
    EXPECT_DOUBLE_EQ(analysis->length(), 0.3);
    // Measured after the inversion: the offset comes out negative.
    EXPECT_NEAR(analysis->dcOffset(), -0.2, 0.01);
    ASSERT_EQ(analysis->countOfChannels(), 2);
    const auto channel = analysis->objectInChannelsAtIndex(1);
    // The script below asks for negative maximum 1, so there has to be one.
    ASSERT_GT(channel->countOf(AnalysisChannel::NegativeMaximums), 0);

    // The record, its channels and their lists, by the dictionary's terms.
    const QString record = "analysis 1 of workspace 1 of front document";
    // Scripts count from 1, so channel 2 here is the one read at index 1 above.
    const QString second = "analysis channel 2 of " + record;
    EXPECT_EQ(open.run("name of " + record).string(), "Flip");
    EXPECT_NEAR(open.run("dc offset of " + record).toReal(), analysis->dcOffset(), 1e-6);
    EXPECT_EQ(open.run("count of analysis channels of " + record).toInteger(), 2);
    EXPECT_EQ(open.run("title of " + second).string(), channel->title());
    EXPECT_NEAR(open.run("value of negative maximum 1 of " + second).toReal(),
                channel->objectIn(AnalysisChannel::NegativeMaximums, 0)->value(), 1e-6);
    EXPECT_NEAR(open.run("location of peak value 1 of " + second).toReal(),
                channel->objectIn(AnalysisChannel::Peaks, 0)->location(), 1e-9);
    // The sine at half level reaches from -0.5 to 0.5, with the offset from -0.3 to 0.7 and
    // inverted from -0.7 to 0.3, so nothing comes near full scale.
    EXPECT_EQ(open.run("count of clip events of " + second).toInteger(), 0);
    // The dictionary names its classes as strings, which the compiler cannot check. An entry whose
    // class is not registered is found here; entries without a class name are skipped.
    for (const auto& cls : DocumentScripting::dictionary()->classes())
        if (!cls.className.isEmpty()) {
            EXPECT_TRUE(ClassRegistry::shared().contains(cls.className)) << cls.className.toStdString();
        }
    // The name is the one property scripts may set.
    open.run("set name of " + record + " to \"Flipped\"");
    EXPECT_EQ(analysis->name(), "Flipped");
}

TEST(JobTexts, ALayerFlattenedThroughItsTextSoundsAsBefore)
{
    // The text bakes the inversion into new audio and puts it back at the
    // layer's place: the mix is unchanged, the effect is gone.
    ImportedLayer open({"0.5", "sine", "300", "vol", "0.6", "dcshift", "0.2"});
    ASSERT_TRUE(open.layer);
    open.addInversion("Flip");
    // Away from 0, so that a flatten which lost the layer's place would shift the mix and fail the
    // comparison.
    open.layer->setLocation(0.25);
    const QString mix = "flatten workspace 1 of front document\n";
    const auto before = open.samplesOf(open.run(mix));
    ASSERT_EQ(before.size(), 2u);
    // The layer starts 2000 frames in and lasts 4000, so the mix has about 6000. More than 5000
    // shows that the gap before the layer is part of it.
    ASSERT_GT(before[0].size(), 5000u);

    open.run(JobScripts::flattenLayer(1, 1));
    const auto workspace = open.document->objectInWorkspacesAtIndex(0);
    ASSERT_EQ(workspace->countOfLayers(), 1);
    // The flatten must keep the same layer object and change its content, so pointers held
    // elsewhere, like the one in this test, still refer to it.
    EXPECT_EQ(workspace->objectInLayersAtIndex(0), open.layer);
    EXPECT_EQ(open.layer->countOfEffects(), 0);
    EXPECT_EQ(open.layer->countOfChannels(), 2);
    EXPECT_DOUBLE_EQ(open.layer->location(), 0.25);
    // The same mix is made again and must agree sample for sample, with no tolerance.
    EXPECT_EQ(open.samplesOf(open.run(mix)), before);
}
