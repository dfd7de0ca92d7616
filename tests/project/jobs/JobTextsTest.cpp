// The generated texts against the real jobs: a file imported through the
// import text arrives sample for sample, and a "generate" command waits
// for its job and ends with the filled asset.

#include "platform/scripting/ScriptCommand.h"
#include "project/document/Asset.h"
#include "project/document/AssetJob.h"
#include "project/document/Document.h"
#include "project/document/DocumentController.h"
#include "project/document/Edit.h"
#include "project/document/JobScripts.h"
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
    QBL_CLASS(TextsGenerateCommand)
    ScriptValue performDefaultImplementation() override
    {
        const auto root = std::dynamic_pointer_cast<TextsRoot>(application()->root());
        const auto document = root ? root->document.lock() : nullptr;
        if (!document)
            return {};
        QVariantMap instructions = evaluatedArguments();
        instructions.insert("scriptCommand", AssetJob::scriptCommandValue(shared_from_this()));
        suspendExecution();
        document->generateWithInstructions(instructions);
        return {};
    }
};

QByteArray integers(const QStringList& input, const QStringList& effects = {})
{
    QStringList arguments{"-D"};
    arguments += input;
    arguments << "-t" << "raw" << "-e" << "signed-integer" << "-b" << "24" << "-";
    arguments += effects;
    return runToolForOutput(QStandardPaths::findExecutable("sox"), arguments);
}

}  // namespace

COMMANDS_TEST_REGISTER_TEXTS_APPLICATION
QBL_REGISTER_CLASS(TextsGenerateCommand, ScriptCommand);

TEST(JobTexts, AWaveImportedThroughItsTextEqualsTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("Take \"1\".wav");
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
    const QStringList raw{"-t", "raw", "-e", "floating-point", "-b", "32", "-r", "8000", "-c", "1"};
    const QString folder = document->assetController()->assetDirectory().toLocalFile();
    EXPECT_TRUE(folder.startsWith(document->autosavedContentsFileURL().toLocalFile()));
    for (int c = 0; c < 2; ++c) {
        const QString key = asset->objectInChannelsAtIndex(c)->documentEdits().first()->assetKey();
        EXPECT_TRUE(integers(raw + QStringList{folder + "/" + key}) == integers({file}, {"remix", QString::number(c + 1)}))
            << "channel " << c;
    }
    document->close();
}

TEST(JobTexts, AGenerateCommandWaitsForItsJob)
{
    auto document = Document::document();
    DocumentController::shared().addDocument(document);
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
